/*
 * A background thread ends the process when one run of page script outlives a time limit. Arm
 * builds the message ahead of time, then sets the deadline and the armed flag under the mutex and
 * wakes the thread. Watch sleeps until it is armed, then until the deadline, and rechecks both
 * after waking before it writes the message to standard output and standard error and exits with
 * kExitScriptStopped. Disarm clears the flag, and the destructor sets mbQuit and joins the thread.
 */
#include "host/page_watchdog.h"

#include <unistd.h>

#include <cstdio>

namespace {

void WriteAll(int nFd, const std::string& strText) {
  const char* pData = strText.data();
  size_t nLeft = strText.size();
  while (nLeft > 0) {
    const ssize_t nDone = write(nFd, pData, nLeft);
    // Gives up on an error or a zero-byte write, because the process exits right after.
    if (nDone <= 0) return;
    pData += nDone;
    nLeft -= static_cast<size_t>(nDone);
  }
}

std::string Seconds(double dSeconds) {
  char szText[32];
  std::snprintf(szText, sizeof(szText), "%g", dSeconds);
  return szText;
}

}  // namespace

CScriptWatchdog::CScriptWatchdog(double dSeconds)
    : mLimit(dSeconds), mThread(&CScriptWatchdog::Watch, this) {}

CScriptWatchdog::~CScriptWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mbQuit = true;
  }
  mWake.notify_one();
  mThread.join();
}

void CScriptWatchdog::Arm(const std::string& strWhat) {
  /* Made now: when the time is up, the main thread may hold any lock. */
  std::string strLine = "script error " + strWhat + ": still running after " +
                        Seconds(mLimit.count()) +
                        " s (--script-timeout); the page runner stops here\n";
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mLine.swap(strLine);
    mDeadline = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(mLimit);
    mbArmed = true;
  }
  mWake.notify_one();
}

void CScriptWatchdog::Disarm() {
  std::lock_guard<std::mutex> lock(mMutex);
  mbArmed = false;
}

void CScriptWatchdog::Watch() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mbQuit) {
    if (!mbArmed) {
      mWake.wait(lock);
      continue;
    }
    // An early wake, a re-arm or a disarm goes back round the loop, so the current deadline and
    // flag are always read afresh.
    if (mWake.wait_until(lock, mDeadline) != std::cv_status::timeout) continue;
    if (!mbArmed || std::chrono::steady_clock::now() < mDeadline) continue;
    /* Standard output is flushed after every line the runner writes. */
    WriteAll(STDOUT_FILENO, mLine);
    WriteAll(STDERR_FILENO, "keyward-host: " + mLine);
    _exit(kExitScriptStopped);
  }
}
