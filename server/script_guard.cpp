#include "server/script_guard.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace keyward {

namespace {

constexpr int kExitScript = 2;
// Set before the timer starts; read by the handler only.
char gszTimeoutLine[128];
size_t gnTimeoutLine = 0;

/* The load cannot be interrupted inside Lua or C code and resumed safely,
 * and the program cannot answer without keys: it ends, as any script
 * fault ends it. Only async-signal-safe calls here. */
void OnTimeout(int) {
  ssize_t nIgnored = write(STDERR_FILENO, gszTimeoutLine, gnTimeoutLine);
  (void)nIgnored;
  _exit(kExitScript);
}

void SetTimer(unsigned nSeconds) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(nSeconds);
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

std::string LoadKeysGuarded(CReaderKeys* pKeys, bool bBuiltIn, const std::string& strScript,
                            unsigned nSeconds, const char* pProgram) {
  const int nLen = std::snprintf(gszTimeoutLine, sizeof(gszTimeoutLine),
                                 "%s: script: script runs too long\n", pProgram);
  gnTimeoutLine = nLen > 0 ? static_cast<size_t>(nLen) : 0;

  // print() and friends write through stdio: nothing of ours may be pending.
  std::fflush(stdout);
  const int nSavedOut = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);

  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnTimeout;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, &previous);
  SetTimer(nSeconds);

  std::string strError = bBuiltIn ? pKeys->LoadBuiltIn() : pKeys->LoadFile(strScript);

  SetTimer(0);
  sigaction(SIGALRM, &previous, nullptr);
  std::fflush(stdout);  // the script's prints, to standard error
  if (nSavedOut >= 0) {
    dup2(nSavedOut, STDOUT_FILENO);
    close(nSavedOut);
  } else {
    close(STDOUT_FILENO);  // it was closed before
  }
  return strError;
}

}  // namespace keyward
