/* Session language: words, value typing, answers. */
#include "host/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "browser/browser.h"

namespace {

// Gives the value 0 to 15 of one hex digit in either case, or -1 for any other character, which
// ReadEscape tests for.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Reads one escape at strText[*pPos] (just after the backslash). */
bool ReadEscape(const std::string& strText, size_t* pPos, std::string* pOut) {
  // A backslash at the very end of the text has no escape letter, so it fails. The escape letter
  // is consumed before the switch, so on failure *pPos has already moved; every caller gives up on
  // false.
  if (*pPos >= strText.size()) return false;
  const char c = strText[(*pPos)++];
  switch (c) {
    case '"':
    case '\\':
      pOut->push_back(c);
      return true;
    case 'n':
      pOut->push_back('\n');
      return true;
    case 't':
      pOut->push_back('\t');
      return true;
    case 'r':
      pOut->push_back('\r');
      return true;
    case 'b':
      pOut->push_back('\b');
      return true;
    case 'x': {
      // \x takes exactly two hex digits, so "\x4" at the end fails. "\x4A" gives 4*16+10 = 74. The
      // position moves past the digits only on success.
      if (*pPos + 2 > strText.size()) return false;
      const int nHigh = HexDigit(strText[*pPos]);
      const int nLow = HexDigit(strText[*pPos + 1]);
      if (nHigh < 0 || nLow < 0) return false;
      pOut->push_back(static_cast<char>(nHigh * 16 + nLow));
      *pPos += 2;
      return true;
    }
    // Any other letter, such as \a or \0, is refused rather than kept as it is.
    default:
      return false;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Blank runs separate words, and an empty or all-blank line gives no words and true. pWords is
// cleared first, so after a failure it holds the words read so far. Example: set "a b" 5 gives
// set, a b (quoted) and 5.
bool SplitWords(const std::string& strLine, std::vector<SWord>* pWords, std::string* pError) {
  pWords->clear();
  size_t nPos = 0;
  while (nPos < strLine.size()) {
    if (IsBlank(strLine[nPos])) {
      ++nPos;
      continue;
    }
    // A quoted "" yields an empty quoted word; an unquoted word always has at least one byte,
    // because it starts at a non-blank.
    SWord word{std::string(), false};
    if (strLine[nPos] == '"') {
      word.bQuoted = true;
      ++nPos;
      bool bClosed = false;
      while (nPos < strLine.size()) {
        const char c = strLine[nPos++];
        if (c == '"') {
          bClosed = true;
          break;
        }
        if (c != '\\') {
          word.strText.push_back(c);
        } else if (!ReadEscape(strLine, &nPos, &word.strText)) {
          *pError = "bad escape in quoted text";
          return false;
        }
      }
      if (!bClosed) {
        *pError = "unterminated quote";
        return false;
      }
      /* "a"b would silently glue two words; refuse it. */
      if (nPos < strLine.size() && !IsBlank(strLine[nPos])) {
        *pError = "text after closing quote";
        return false;
      }
    } else {
      // Unquoted words take every byte up to a blank as it stands: a\nb keeps its backslash, and
      // a"b keeps its quote.
      while (nPos < strLine.size() && !IsBlank(strLine[nPos]))
        word.strText.push_back(strLine[nPos++]);
    }
    pWords->push_back(word);
  }
  return true;
}

NPVariant TypeValue(const SWord& word) {
  const std::string& strText = word.strText;
  // Quoted words and empty text are always strings: "5" gives String "5", while 5 gives Int32 5.
  if (!word.bQuoted && !strText.empty()) {
    if (strText == "true" || strText == "false") return CBrowser::MakeBool(strText == "true");
    if (strText == "null") return CBrowser::MakeNull();
    /* Digits only (optional sign): an integer, Int32 when it fits, as
     * browsers pass integral numbers; larger ones stay numbers (Double). */
    const char* pStart = strText.c_str();
    char* pEnd = nullptr;
    // errno is reset so that an ERANGE seen below comes from this strtoll call only.
    errno = 0;
    const long long nValue = std::strtoll(pStart, &pEnd, 10);
    // The character check refuses leading blanks and other text strtoll would skip or stop at.
    // "+-5" passes the check, but strtoll converts nothing, so pEnd == pStart. "2147483648" is
    // above INT32_MAX and goes on to the double path.
    const bool bDigitsOnly = strText.find_first_not_of("+-0123456789") == std::string::npos;
    if (bDigitsOnly && *pEnd == '\0' && pEnd != pStart && errno == 0 && nValue >= INT32_MIN &&
        nValue <= INT32_MAX) {
      return CBrowser::MakeInt32(static_cast<int32_t>(nValue));
    }
    /* Only number-like text is a number: "inf", "nan" and hex stay strings. */
    const bool bNumberChars = strText.find_first_not_of("+-.0123456789eE") == std::string::npos;
    pEnd = nullptr;
    const double dValue = std::strtod(pStart, &pEnd);
    // "1e3" gives Double 1000. "1e999" overflows to infinity and stays a string, as does "nan",
    // which fails the character check.
    if (bNumberChars && *pEnd == '\0' && pEnd != pStart && std::isfinite(dValue)) {
      return CBrowser::MakeDouble(dValue);
    }
  }
  return CBrowser::MakeString(strText);
}

std::string EscapeText(const std::string& strText) {
  std::string strOut;
  strOut.reserve(strText.size());
  for (const char c : strText) {
    // Example: a tab becomes \x09, a quote becomes \", and bytes from 0x80 up are kept. The hex is
    // upper case, which ReadEscape also accepts, so UnescapeText gives the bytes back.
    const unsigned char nByte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      strOut.push_back('\\');
      strOut.push_back(c);
    } else if (nByte < 0x20 || nByte == 0x7F) {
      // Eight bytes hold "\xNN" and its terminator.
      char szBuf[8];
      std::snprintf(szBuf, sizeof(szBuf), "\\x%02X", nByte);
      strOut += szBuf;
    } else {
      strOut.push_back(c);
    }
  }
  return strOut;
}

// Accepts every escape ReadEscape knows, not only those EscapeText writes. After a false return,
// pOut holds a partial result.
bool UnescapeText(const std::string& strText, std::string* pOut) {
  pOut->clear();
  size_t nPos = 0;
  while (nPos < strText.size()) {
    const char c = strText[nPos++];
    if (c != '\\') {
      pOut->push_back(c);
    } else if (!ReadEscape(strText, &nPos, pOut)) {
      return false;
    }
  }
  return true;
}

std::string DescribeVariant(const NPVariant& value) {
  switch (value.type) {
    case NPVariantType_Void:
      return "void";
    case NPVariantType_Null:
      return "null";
    case NPVariantType_Bool:
      return std::string("bool ") + (NPVARIANT_TO_BOOLEAN(value) ? "true" : "false");
    case NPVariantType_Int32:
      return "int " + std::to_string(NPVARIANT_TO_INT32(value));
    case NPVariantType_Double:
      return "double " + CBrowser::VariantToString(value);
    case NPVariantType_String:
      return "string \"" + EscapeText(CBrowser::VariantToString(value)) + "\"";
    case NPVariantType_Object:
      return "object";
  }
  // Reached only for a type value outside the enum, which is printed as a number.
  return "unknown " + std::to_string(static_cast<int>(value.type));
}

std::string ErrorLine(const std::string& strMessage) { return "error " + strMessage; }

bool ParseIndex(const std::string& strText, size_t* pIndex) {
  // At most six digits keeps the value at or below 999999, so strtoul cannot overflow. "007" reads
  // as 7. "0" writes 0 to *pIndex and then fails the check below.
  if (strText.empty() || strText.find_first_not_of("0123456789") != std::string::npos ||
      strText.size() > 6) {
    return false;
  }
  *pIndex = static_cast<size_t>(std::strtoul(strText.c_str(), nullptr, 10));
  return *pIndex >= 1;
}
