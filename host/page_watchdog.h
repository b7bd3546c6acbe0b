/* The page runner's guard against script that never ends. The engine the
 * runner links cannot be interrupted, and a heap stopped from outside is
 * unusable, so a script past its time ends the process: a clear line on
 * standard output and standard error, then exit status kExitScriptStopped,
 * without a core file (the process holds the box's text). */
#ifndef KEYWARD_HOST_PAGE_WATCHDOG_H
#define KEYWARD_HOST_PAGE_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

const int kExitScriptStopped = 6;

class CScriptWatchdog {
 public:
  explicit CScriptWatchdog(double dSeconds);
  ~CScriptWatchdog();
  CScriptWatchdog(const CScriptWatchdog&) = delete;
  CScriptWatchdog& operator=(const CScriptWatchdog&) = delete;

  /* From now, strWhat ("PAGE:LINE: <script>") has the whole time. */
  void Arm(const std::string& strWhat);
  void Disarm();

 private:
  void Watch();

  std::chrono::duration<double> mLimit;
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mbArmed = false;
  bool mbQuit = false;
  std::chrono::steady_clock::time_point mDeadline;
  std::string mLine;  // written when the time is up
  std::thread mThread;
};

/* Arms for the lifetime of a scope. */
class CWatchedScope {
 public:
  CWatchedScope(CScriptWatchdog* pWatchdog, const std::string& strWhat) : mpWatchdog(pWatchdog) {
    if (mpWatchdog != nullptr) mpWatchdog->Arm(strWhat);
  }
  ~CWatchedScope() {
    if (mpWatchdog != nullptr) mpWatchdog->Disarm();
  }
  CWatchedScope(const CWatchedScope&) = delete;
  CWatchedScope& operator=(const CWatchedScope&) = delete;

 private:
  CScriptWatchdog* mpWatchdog;
};

#endif
