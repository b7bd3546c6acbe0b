/* What the page's script threw or answered, as answer-line text. Reading a
 * thrown value runs the page's own code (getters, toString), so every read
 * is guarded and nothing it throws escapes. */
#include "host/page_script.h"

#include <duktape.h>

#include <sstream>
#include <string>

#include "common/wire_format.h"
#include "host/command_line.h"

/* Control bytes would break the one-line output: \xNN instead. */
std::string OneLine(const char* pText, size_t nLen) {
  std::string strOut;
  for (size_t i = 0; i < nLen; ++i) {
    const unsigned char c = static_cast<unsigned char>(pText[i]);
    if (c < 0x20 || c == 0x7F) {
      strOut += "\\x";
      keyward::AppendHexByte(&strOut, c);
    } else {
      strOut += static_cast<char>(c);
    }
  }
  return strOut;
}

std::string CPageScript::DescribeValue(duk_hthread* pCtx) {
  switch (duk_get_type(pCtx, -1)) {
    case DUK_TYPE_UNDEFINED:
      return "undefined";
    case DUK_TYPE_NULL:
      return "null";
    case DUK_TYPE_BOOLEAN:
      return duk_get_boolean(pCtx, -1) ? "bool true" : "bool false";
    case DUK_TYPE_NUMBER: {
      duk_dup_top(pCtx);
      const std::string strNumber = duk_to_string(pCtx, -1);
      duk_pop(pCtx);
      return "number " + strNumber;
    }
    case DUK_TYPE_STRING: {
      duk_size_t nLen = 0;
      const char* pText = duk_get_lstring(pCtx, -1, &nLen);
      return "string \"" + EscapeText(std::string(pText, nLen)) + "\"";
    }
    default:
      return duk_is_function(pCtx, -1) ? "function" : "object";
  }
}

/* Reading a thrown value may run the page's code (getters, toString):
 * each read is a protected call that only pushes values, and a read that
 * throws counts as absent. No C++ object lives across these calls. */
static duk_ret_t ReadProperty(duk_context* pCtx, void* pName) {
  duk_get_prop_string(pCtx, -1, static_cast<const char*>(pName));
  return 1;
}

static duk_ret_t ToText(duk_context* pCtx, void*) {
  duk_to_string(pCtx, -1);
  return 1;
}

/* Leaves the property (or the error it threw) on the stack. */
static bool PushSafeProperty(duk_context* pCtx, const char* pName) {
  duk_dup_top(pCtx);
  return duk_safe_call(pCtx, ReadProperty, const_cast<char*>(pName), 1, 1) == DUK_EXEC_SUCCESS;
}

bool CPageScript::SafeString(duk_hthread* pCtx, const char* pName, std::string* pOut) {
  const bool bRead = PushSafeProperty(pCtx, pName) && duk_is_string(pCtx, -1);
  if (bRead) {
    duk_size_t nLen = 0;
    const char* pText = duk_get_lstring(pCtx, -1, &nLen);
    pOut->assign(pText, nLen);
  }
  duk_pop(pCtx);
  return bRead;
}

bool CPageScript::SafeNumber(duk_hthread* pCtx, const char* pName, std::string* pOut) {
  const bool bRead = PushSafeProperty(pCtx, pName) && duk_is_number(pCtx, -1);
  if (bRead) *pOut = std::to_string(duk_get_int(pCtx, -1));
  duk_pop(pCtx);
  return bRead;
}

/* The value as text; when that throws, what it threw, once. */
std::string CPageScript::SafeText(duk_hthread* pCtx) {
  duk_dup_top(pCtx);
  std::string strText;
  if (duk_safe_call(pCtx, ToText, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
    duk_size_t nLen = 0;
    const char* pText = duk_get_lstring(pCtx, -1, &nLen);
    strText = OneLine(pText, nLen);
  } else if (duk_safe_call(pCtx, ToText, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
    duk_size_t nLen = 0;
    const char* pText = duk_get_lstring(pCtx, -1, &nLen);
    strText = "a thrown value whose conversion to text threw " + OneLine(pText, nLen);
  } else {
    strText = "a thrown value that cannot be shown as text";
  }
  duk_pop(pCtx);
  return strText;
}

/* An error's message for an answer line, or its text. */
std::string CPageScript::ErrorMessage(duk_hthread* pCtx) {
  std::string strMessage;
  if (duk_is_error(pCtx, -1) && SafeString(pCtx, "message", &strMessage)) {
    return OneLine(strMessage.data(), strMessage.size());
  }
  return SafeText(pCtx);
}

/* The page's own place in a traceback: the first entry that is neither
 * the engine's, the runner's natives nor the page document's glue. */
static std::string PageFrame(const std::string& strStack) {
  std::istringstream lines(strStack);
  std::string strLine;
  while (std::getline(lines, strLine)) {
    if (strLine.compare(0, 7, "    at ") != 0) continue;
    const size_t nOpen = strLine.find(" (");
    const size_t nClose = strLine.rfind(')');
    if (nOpen == std::string::npos || nClose == std::string::npos || nClose <= nOpen + 2) continue;
    const std::string strRest = strLine.substr(nClose + 1);
    std::string strPlace = strLine.substr(nOpen + 2, nClose - nOpen - 2);
    if (strRest.find("internal") != std::string::npos ||
        strRest.find("native") != std::string::npos ||
        strPlace.compare(0, sizeof(kDomFile) - 1, kDomFile) == 0) {
      continue;
    }
    return strPlace;
  }
  return std::string();
}

std::string CPageScript::DescribeError(duk_hthread* pCtx, const std::string& strPlace) {
  std::string strWhere;
  if (duk_is_error(pCtx, -1)) {
    std::string strStack;
    if (SafeString(pCtx, "stack", &strStack)) strWhere = PageFrame(strStack);
  }
  if (strWhere.empty() && duk_is_error(pCtx, -1)) {
    std::string strLine;
    if (SafeString(pCtx, "fileName", &strWhere) && SafeNumber(pCtx, "lineNumber", &strLine)) {
      strWhere += ":" + strLine;
    }
  }
  if (strWhere.empty()) strWhere = strPlace.empty() ? std::string("(unknown place)") : strPlace;
  return OneLine(strWhere.data(), strWhere.size()) + ": " + SafeText(pCtx);
}
