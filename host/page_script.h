/* The page's script engine: one Duktape heap holding the page's document,
 * running the page's scripts in document order and the session's js and
 * submit commands. Page output (console, alert, posted forms, script
 * errors) goes out one line at a time. */
#ifndef KEYWARD_HOST_PAGE_SCRIPT_H
#define KEYWARD_HOST_PAGE_SCRIPT_H

#include <functional>
#include <string>

#include "host/page_document.h"
#include "host/page_npobject.h"
#include "host/page_watchdog.h"

struct duk_hthread;

/* The file name the runner's own DOM code runs under. */
constexpr char kDomFile[] = "keyward-page-dom";

/* Control bytes would break the one-line output: \xNN instead. */
std::string OneLine(const char* pText, size_t nLen);

class CPageScript {
 public:
  struct SHost {
    SPageBridge bridge;
    std::function<void(const std::string&)> output;  // one line of page output
    std::function<void(const std::string&)> title;   // document.title written
  };

  /* pWatchdog (may be null) guards every run of page script. */
  CPageScript(const SHost& host, CScriptWatchdog* pWatchdog);
  /* Drops the heap, and with it every reference script held. */
  ~CPageScript();
  CPageScript(const CPageScript&) = delete;
  CPageScript& operator=(const CPageScript&) = delete;

  /* Builds the document; false with a reason when the heap cannot be made. */
  bool Init(const SPage& page, std::string* pError);
  /* The page's scripts in document order, then its load handlers; errors
   * are reported as page output and the next script runs. */
  void RunScripts(const SPage& page);
  /* Session answers: "ok <value>" or "exception FILE:LINE: ERROR". */
  std::string Eval(const std::string& strSource);
  /* "ok" when posted, "false" when the page cancelled, "error ..." when
   * there is no such form. Empty strForm: the first form. */
  std::string Submit(const std::string& strForm, bool bHaveForm);

  /* The value at the top of the stack as an answer word ("number 6"). */
  static std::string DescribeValue(duk_hthread* pCtx);
  /* "FILE:LINE: Name: message" for the error at the top of the stack.
   * Any thrown value: what throws while it is read (getters, toString) is
   * caught and named instead. strPlace stands in when the value names no
   * place of its own (a thrown string, a getter that throws). */
  static std::string DescribeError(duk_hthread* pCtx, const std::string& strPlace = std::string());

 private:
  static bool SafeString(duk_hthread* pCtx, const char* pName, std::string* pOut);
  static bool SafeNumber(duk_hthread* pCtx, const char* pName, std::string* pOut);
  static std::string SafeText(duk_hthread* pCtx);
  static std::string ErrorMessage(duk_hthread* pCtx);
  static int Print(duk_hthread* pCtx);
  static int Post(duk_hthread* pCtx);
  static int SetTitle(duk_hthread* pCtx);
  static int ReportError(duk_hthread* pCtx);
  static int Handler(duk_hthread* pCtx);
  static CPageScript* Self(duk_hthread* pCtx);
  void PushPage(const SPage& page);
  /* Calls the page control's function pName (with pArg when given);
   * leaves the result or the error on the stack; true on success. */
  bool CallControl(const char* pName, const std::string* pArg);
  void Idle();

  SHost mHost;
  CScriptWatchdog* mpWatchdog;
  std::string mPagePath;
  duk_hthread* mpCtx = nullptr;
};

#endif
