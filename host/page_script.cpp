/* One Duktape heap per page. Script text keeps its place in its file:
 * inline scripts are preceded by as many newlines as lines before them, so
 * the engine's own line numbers are the page's. */
#include "host/page_script.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/command_line.h"

// Text of the page's DOM script, compiled in Init under the name kDomFile; its value is called as
// a function with the natives object, the page object and the global object, and whatever it
// returns becomes the page control.
extern const char kPageDom[];

namespace {

// Global-stash keys: kSelfKey holds a raw pointer to the owning CPageScript so the static natives
// can reach it, and kControlKey holds the page control that CallControl invokes.
const char kSelfKey[] = "kwSelf";
const char kControlKey[] = "kwPage";

/* No core file: the process holds the box's text. */
void Fatal(void*, const char* pMessage) {
  std::fprintf(stderr, "keyward-host: script engine failed: %s\n", pMessage);
  std::fflush(nullptr);
  // _exit skips destructors and stdio cleanup, so the flush just above is what gets the message
  // out.
  _exit(kExitScriptStopped);
}

/* The page's heap has a ceiling, so a script that only grows is stopped
 * by the engine's own out-of-memory error and the page goes on. */
const size_t kHeapLimit = size_t(256) << 20;
// Running total of bytes the engine has requested, passed as the allocator's user data; the
// kHeader bytes added to each block are not counted.
struct SHeapUse {
  size_t nBytes = 0;
};
// Each block starts with a kHeader-byte header that records its requested size, so HeapFree and
// HeapRealloc can take that size back off the total.
const size_t kHeader = 16;  // keeps the engine's blocks aligned

void* HeapAlloc(void* pUse, duk_size_t nSize) {
  SHeapUse* pHeap = static_cast<SHeapUse*>(pUse);
  // The check is written as a subtraction so it cannot overflow, because nBytes never exceeds
  // kHeapLimit. For example, with 250 MiB in use there are 6 MiB left, so a 7 MiB request returns
  // nullptr, and the engine turns that into its out-of-memory error.
  if (nSize > kHeapLimit - pHeap->nBytes) return nullptr;
  char* pBlock = static_cast<char*>(std::malloc(nSize + kHeader));
  if (pBlock == nullptr) return nullptr;
  // The size goes in through memcpy because the header's start carries no alignment promise for a
  // size_t store.
  std::memcpy(pBlock, &nSize, sizeof(nSize));
  pHeap->nBytes += nSize;
  return pBlock + kHeader;
}

void HeapFree(void* pUse, void* pPtr) {
  if (pPtr == nullptr) return;
  char* pBlock = static_cast<char*>(pPtr) - kHeader;
  size_t nSize = 0;
  std::memcpy(&nSize, pBlock, sizeof(nSize));
  static_cast<SHeapUse*>(pUse)->nBytes -= nSize;
  std::free(pBlock);
}

void* HeapRealloc(void* pUse, void* pPtr, duk_size_t nSize) {
  // A null pointer means a fresh allocation, which also gets the ceiling check.
  if (pPtr == nullptr) return HeapAlloc(pUse, nSize);
  SHeapUse* pHeap = static_cast<SHeapUse*>(pUse);
  char* pBlock = static_cast<char*>(pPtr) - kHeader;
  size_t nOld = 0;
  std::memcpy(&nOld, pBlock, sizeof(nOld));
  // Only growth is checked against the ceiling, so shrinking always proceeds. For example, going
  // from 100 bytes to 40 skips the check and lowers nBytes by 60.
  if (nSize > nOld && nSize - nOld > kHeapLimit - pHeap->nBytes) return nullptr;
  char* pNew = static_cast<char*>(std::realloc(pBlock, nSize + kHeader));
  // When realloc fails the old block and its header are untouched, so the running total is still
  // right.
  if (pNew == nullptr) return nullptr;
  std::memcpy(pNew, &nSize, sizeof(nSize));
  pHeap->nBytes = pHeap->nBytes - nOld + nSize;
  return pNew + kHeader;
}

// One counter shared by every heap created through Init.
SHeapUse gHeapUse;

// Pads with nLine-1 newlines so the source's first line is counted as nLine. For example, nLine 12
// gives 11 newlines, and nLine 0 or 1 gives none.
std::string Positioned(unsigned nLine, const std::string& strSource) {
  return std::string(nLine > 1 ? nLine - 1 : 0, '\n') + strSource;
}

// These strings reach the DOM script as each element's kind; any kind not listed becomes "other".
const char* KindName(EPageElementKind eKind) {
  switch (eKind) {
    case kElementBox:
      return "box";
    case kElementField:
      return "field";
    case kElementForm:
      return "form";
    default:
      return "other";
  }
}

}  // namespace

CPageScript::CPageScript(const SHost& host, CScriptWatchdog* pWatchdog)
    : mHost(host), mpWatchdog(pWatchdog) {}

CPageScript::~CPageScript() {
  if (mpCtx != nullptr) duk_destroy_heap(mpCtx);
}

// Reads the pointer Init stored and pops both pushed values, so the caller's stack is left as it
// was.
CPageScript* CPageScript::Self(duk_hthread* pCtx) {
  duk_push_global_stash(pCtx);
  duk_get_prop_string(pCtx, -1, kSelfKey);
  CPageScript* pSelf = static_cast<CPageScript*>(duk_get_pointer(pCtx, -1));
  duk_pop_2(pCtx);
  return pSelf;
}

bool CPageScript::Init(const SPage& page, std::string* pError) {
  mPagePath = page.strPath;
  CWatchedScope watch(mpWatchdog, mPagePath + ": the page's document");
  mpCtx = duk_create_heap(HeapAlloc, HeapRealloc, HeapFree, &gHeapUse, Fatal);
  if (mpCtx == nullptr) {
    *pError = "cannot make the script engine's heap";
    return false;
  }
  // The pointer is stashed before any script runs because natives can be called while the DOM
  // script itself is being evaluated.
  duk_push_global_stash(mpCtx);
  duk_push_pointer(mpCtx, this);
  duk_put_prop_string(mpCtx, -2, kSelfKey);
  duk_pop(mpCtx);

  duk_push_string(mpCtx, kPageDom);
  duk_push_string(mpCtx, kDomFile);
  // As an eval, the DOM text's value is left on the stack; this is the function called below. On
  // failure the error is on top and DescribeError reads it.
  if (duk_pcompile(mpCtx, DUK_COMPILE_EVAL) != 0 || duk_pcall(mpCtx, 0) != 0) {
    *pError = "page document: " + DescribeError(mpCtx);
    return false;
  }
  // This becomes the first argument; the stack for the call is then function, natives, page,
  // global.
  duk_push_object(mpCtx);  // N: the natives
  static const duk_function_list_entry kNatives[] = {
      {"print", Print, 1},       {"post", Post, 3},
      {"setTitle", SetTitle, 1}, {"reportError", ReportError, 1},
      {"handler", Handler, 2},   {nullptr, nullptr, 0}};
  duk_put_function_list(mpCtx, -1, kNatives);
  PutBridgeNatives(mpCtx, &mHost.bridge);
  PushPage(page);
  duk_push_global_object(mpCtx);
  // The three arguments and the function are replaced by the return value, which is the page
  // control.
  if (duk_pcall(mpCtx, 3) != 0) {
    *pError = "page document: " + DescribeError(mpCtx);
    return false;
  }
  duk_push_global_stash(mpCtx);
  // Puts the stash under the control so the control can be stored as the stash's property; popping
  // the stash then leaves the stack empty.
  duk_swap_top(mpCtx, -2);
  duk_put_prop_string(mpCtx, -2, kControlKey);
  duk_pop(mpCtx);
  return true;
}

// Leaves one object on the stack: { title, elements: [ { kind, tag, attrs: [[name, value], ...],
// form, box, line, text } ] }. The length-aware pushes keep any embedded NUL bytes.
void CPageScript::PushPage(const SPage& page) {
  duk_push_object(mpCtx);
  duk_push_lstring(mpCtx, page.strTitle.data(), page.strTitle.size());
  duk_put_prop_string(mpCtx, -2, "title");
  duk_push_array(mpCtx);
  duk_uarridx_t nAt = 0;
  for (const SPageElement& element : page.elements) {
    duk_push_object(mpCtx);
    duk_push_string(mpCtx, KindName(element.eKind));
    duk_put_prop_string(mpCtx, -2, "kind");
    duk_push_string(mpCtx, element.strTag.c_str());
    duk_put_prop_string(mpCtx, -2, "tag");
    duk_push_array(mpCtx);
    duk_uarridx_t nAttr = 0;
    for (const auto& attr : element.attrs) {
      duk_push_array(mpCtx);
      duk_push_lstring(mpCtx, attr.first.data(), attr.first.size());
      duk_put_prop_index(mpCtx, -2, 0);
      duk_push_lstring(mpCtx, attr.second.data(), attr.second.size());
      duk_put_prop_index(mpCtx, -2, 1);
      // Stack here is the pair at -1 and the attrs array at -2, so the pair goes in at index
      // nAttr.
      duk_put_prop_index(mpCtx, -2, nAttr++);
    }
    duk_put_prop_string(mpCtx, -2, "attrs");
    duk_push_int(mpCtx, element.nForm);
    duk_put_prop_string(mpCtx, -2, "form");
    duk_push_uint(mpCtx, static_cast<duk_uint_t>(element.nBox));
    duk_put_prop_string(mpCtx, -2, "box");
    duk_push_uint(mpCtx, element.nSubmitLine);
    duk_put_prop_string(mpCtx, -2, "line");
    duk_push_lstring(mpCtx, element.strText.data(), element.strText.size());
    duk_put_prop_string(mpCtx, -2, "text");
    duk_put_prop_index(mpCtx, -2, nAt++);
  }
  duk_put_prop_string(mpCtx, -2, "elements");
}

void CPageScript::RunScripts(const SPage& page) {
  for (const SPageScript& script : page.scripts) {
    // A script the page loader could not take is reported with its file and line and skipped, and
    // no idle call follows it.
    if (!script.strError.empty()) {
      mHost.output("script error " + script.strFile + ":" + std::to_string(script.nLine) + ": " +
                   script.strError);
      continue;
    }
    const std::string strSource = Positioned(script.nLine, script.strSource);
    const std::string strPlace = script.strFile + ":" + std::to_string(script.nLine);
    CWatchedScope watch(mpWatchdog, strPlace + ": <script>");
    duk_push_lstring(mpCtx, strSource.data(), strSource.size());
    duk_push_string(mpCtx, script.strFile.c_str());
    // Flag 0 compiles the text as a program. Whether compile or call fails, exactly one value
    // (result or error) is left, and the single pop removes it.
    if (duk_pcompile(mpCtx, 0) != 0 || duk_pcall(mpCtx, 0) != 0) {
      mHost.output("script error " + DescribeError(mpCtx, strPlace));
    }
    duk_pop(mpCtx);
    // Lets the control's idle function run after each script, before the next one starts.
    Idle();
  }
  {
    CWatchedScope watch(mpWatchdog, mPagePath + ": the load handlers");
    // The load handlers run once, after every script; CallControl leaves a result or an error,
    // which is popped either way.
    if (!CallControl("loaded", nullptr)) mHost.output("script error " + DescribeError(mpCtx));
    duk_pop(mpCtx);
  }
  Idle();
}

// The eval flag makes the last statement's value the answer; for example, "1+2" gives "ok number
// 3". The watchdog label shows at most the first 60 bytes, with control bytes escaped.
std::string CPageScript::Eval(const std::string& strSource) {
  CWatchedScope watch(
      mpWatchdog,
      mPagePath + ": js " + OneLine(strSource.data(), std::min<size_t>(strSource.size(), 60)));
  duk_push_lstring(mpCtx, strSource.data(), strSource.size());
  duk_push_string(mpCtx, "js");
  std::string strAnswer;
  if (duk_pcompile(mpCtx, DUK_COMPILE_EVAL) != 0 || duk_pcall(mpCtx, 0) != 0) {
    strAnswer = "exception " + DescribeError(mpCtx);
  } else {
    strAnswer = "ok " + DescribeValue(mpCtx);
  }
  duk_pop(mpCtx);
  Idle();
  return strAnswer;
}

std::string CPageScript::Submit(const std::string& strForm, bool bHaveForm) {
  CWatchedScope watch(mpWatchdog, mPagePath + ": submit");
  std::string strAnswer;
  // Without a form argument the control receives no argument at all, while an explicit empty name
  // is passed as "". A truthy result gives "ok" and a falsy one gives "false".
  if (!CallControl("submit", bHaveForm ? &strForm : nullptr)) {
    strAnswer = "error " + ErrorMessage(mpCtx);
  } else {
    strAnswer = duk_to_boolean(mpCtx, -1) ? "ok" : "false";
  }
  duk_pop(mpCtx);
  Idle();
  return strAnswer;
}

bool CPageScript::CallControl(const char* pName, const std::string* pArg) {
  duk_push_global_stash(mpCtx);
  duk_get_prop_string(mpCtx, -1, kControlKey);
  duk_remove(mpCtx, -2);
  duk_push_string(mpCtx, pName);
  if (pArg != nullptr) duk_push_lstring(mpCtx, pArg->data(), pArg->size());
  // Stack is control, name and an optional argument, so the control sits at -3 with an argument
  // and at -2 without. The call leaves control then result, and removing -2 leaves only the result
  // (or the error) for the caller to pop.
  const duk_int_t nRc = duk_pcall_prop(mpCtx, pArg != nullptr ? -3 : -2, pArg != nullptr ? 1 : 0);
  duk_remove(mpCtx, -2);
  return nRc == DUK_EXEC_SUCCESS;
}

void CPageScript::Idle() {
  CWatchedScope watch(mpWatchdog, mPagePath + ": a timer");
  if (!CallControl("idle", nullptr)) mHost.output("script error " + DescribeError(mpCtx));
  duk_pop(mpCtx);
}

int CPageScript::Print(duk_hthread* pCtx) {
  duk_size_t nLen = 0;
  // Using the safe conversion means a value whose toString throws still prints, instead of
  // throwing out of the native.
  const char* pText = duk_safe_to_lstring(pCtx, 0, &nLen);
  Self(pCtx)->mHost.output(OneLine(pText, nLen));
  return 0;
}

int CPageScript::Post(duk_hthread* pCtx) {
  CPageScript* pSelf = Self(pCtx);
  // The header line carries the count, and that many lines follow, one per entry. For example,
  // post("POST", "/x", ["a=1", "b=2"]) writes `submit POST "/x" 2` followed by two lines.
  const duk_size_t nCount = duk_get_length(pCtx, 2);
  pSelf->mHost.output(std::string("submit ") + duk_safe_to_string(pCtx, 0) + " \"" +
                      EscapeText(duk_safe_to_string(pCtx, 1)) + "\" " + std::to_string(nCount));
  for (duk_size_t i = 0; i < nCount; ++i) {
    duk_get_prop_index(pCtx, 2, static_cast<duk_uarridx_t>(i));
    pSelf->mHost.output(duk_safe_to_string(pCtx, -1));
    duk_pop(pCtx);
  }
  return 0;
}

int CPageScript::SetTitle(duk_hthread* pCtx) {
  CPageScript* pSelf = Self(pCtx);
  // The title callback is optional; without one the call is ignored.
  if (pSelf->mHost.title) pSelf->mHost.title(duk_safe_to_string(pCtx, 0));
  return 0;
}

int CPageScript::ReportError(duk_hthread* pCtx) {
  // DescribeError reads the top of the stack, so the argument is copied there first.
  duk_dup(pCtx, 0);
  Self(pCtx)->mHost.output("script error " + DescribeError(pCtx));
  return 0;
}

/* An inline handler attribute, compiled where it stands in the page. */
int CPageScript::Handler(duk_hthread* pCtx) {
  const unsigned nLine = static_cast<unsigned>(duk_get_uint_default(pCtx, 1, 1));
  {
    /* A program whose value is the function: it keeps the file's name. */
    const std::string strSource = Positioned(
        nLine, "(function onsubmit(event) {" + std::string(duk_safe_to_string(pCtx, 0)) + "\n})");
    duk_push_lstring(pCtx, strSource.data(), strSource.size());
    duk_push_string(pCtx, Self(pCtx)->mPagePath.c_str());
  }
  // Errors are rethrown to the calling script; on success the compiled program's value, the
  // function, is returned.
  if (duk_pcompile(pCtx, 0) != 0 || duk_pcall(pCtx, 0) != 0) return duk_throw(pCtx);
  return 1;
}
