/* Debug logger. */
#include "common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>

CLog* gpLog = nullptr;
volatile int gKeywardDebugHold = 0;

namespace {

const int32_t kDefaultLogLevel = LOG_LEVEL_WARNING;
const int32_t kDefaultConsoleLevel = LOG_LEVEL_ERROR;
const long kDefaultHoldSeconds = 60;
/* An hour is ample for attaching a debugger, and keeps the count of waiting
 * steps far from overflowing a 32-bit long. */
const long kMaxHoldSeconds = 3600;

/* libstdc++ appends ": iostream error" to what(); the message must read
 * exactly "Failed to open <name>". */
class COpenFailure : public std::ios_base::failure {
 public:
  explicit COpenFailure(const std::string& strMsg) : std::ios_base::failure(strMsg), mMsg(strMsg) {}
  const char* what() const noexcept override { return mMsg.c_str(); }

 private:
  std::string mMsg;
};

/* strtol semantics: leading blanks and sign, stops at the first non-digit,
 * no digits gives 0; anything outside 0..5 takes the default. */
int32_t LevelFromEnv(const char* pName, int32_t nDefault) {
  const char* pValue = getenv(pName);
  if (pValue == nullptr) return nDefault;
  long nLevel = strtol(pValue, nullptr, 10);
  if (nLevel < LOG_LEVEL_PANIC || nLevel >= LOG_LEVEL_LAST) return nDefault;
  return static_cast<int32_t>(nLevel);
}

/* A debugger ends the hold by clearing gKeywardDebugHold; without one it
 * ends by itself after the number of seconds the variable gives (60 when
 * it gives none), so a forgotten variable never hangs a browser for good. */
void DebugInitHold(const char* pValue) {
  char* pEnd = nullptr;
  long nSeconds = strtol(pValue, &pEnd, 10);
  if (pEnd == pValue || nSeconds < 0) nSeconds = kDefaultHoldSeconds;
  if (nSeconds > kMaxHoldSeconds) nSeconds = kMaxHoldSeconds;
  fprintf(stderr,
          "keyward: KEYWARD_DEBUG_INIT: pid %ld waits %ld s for a debugger "
          "(set gKeywardDebugHold = 0 to go on)\n",
          static_cast<long>(getpid()), nSeconds);
  gKeywardDebugHold = 1;
  const long nStepNs = 10L * 1000 * 1000;
  for (long nWaited = 0; gKeywardDebugHold != 0 && nWaited < nSeconds * 100; ++nWaited) {
    struct timespec tStep = {0, nStepNs};
    nanosleep(&tStep, nullptr);
  }
  gKeywardDebugHold = 0;
}

/* The default path lies in a folder everyone may write to: open without
 * following a symlink or waiting on a FIFO, not inherited by children, new
 * files for the user alone; then accept only a regular file of ours with no
 * other name. -1 when refused. */
int OpenLogFile(const std::string& strName) {
  const int nFd =
      open(strName.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
           S_IRUSR | S_IWUSR);
  if (nFd < 0) return -1;
  struct stat st;
  if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    close(nFd);
    return -1;
  }
  /* Writes to a regular file never wait; plain blocking mode from here. */
  fcntl(nFd, F_SETFL, O_APPEND);
  return nFd;
}

/* All of it, also when a signal cuts a write short. */
bool WriteAll(int nFd, const char* pData, size_t nLen) {
  while (nLen > 0) {
    const ssize_t nDone = write(nFd, pData, nLen);
    if (nDone < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    pData += nDone;
    nLen -= static_cast<size_t>(nDone);
  }
  return true;
}

}  // namespace

CLog::CLog(const std::string& strName, int32_t nLogLevel, int32_t nConsoleLevel)
    : mLogFd(OpenLogFile(strName)),
      mLogName(strName),
      mLogLevel(nLogLevel),
      mConsoleLevel(nConsoleLevel) {
  static const char* const kPrefix[] = {
      "PANIC:", "ERROR:", "WARNNING:", "INFO:", "DEBUG:", "TRACE:"};
  for (int32_t nLevel = LOG_LEVEL_PANIC; nLevel < LOG_LEVEL_LAST; ++nLevel) {
    mLevelStr[nLevel] = kPrefix[nLevel];
  }
  CheckParamValid();
}

CLog::~CLog() {
  if (mLogFd >= 0) close(mLogFd);
}

void CLog::CheckParamValid() {
  assert(!mLogName.empty());
  assert(LOG_LEVEL_PANIC <= mLogLevel && mLogLevel < LOG_LEVEL_LAST);
  assert(LOG_LEVEL_PANIC <= mConsoleLevel && mConsoleLevel < LOG_LEVEL_LAST);
  if (mLogFd < 0) {
    throw COpenFailure("Failed to open " + mLogName);
  }
}

int32_t CLog::SetLogLevel(int32_t nLevel) {
  if (static_cast<uint32_t>(nLevel) > LOG_LEVEL_TRACE) return 1;
  mLogLevel = nLevel;
  return 0;
}

int32_t CLog::SetConsoleLevel(int32_t nLevel) {
  if (static_cast<uint32_t>(nLevel) > LOG_LEVEL_TRACE) return 1;
  mConsoleLevel = nLevel;
  return 0;
}

const char* CLog::GetLevelStr(int32_t nLevel) const {
  if (static_cast<uint32_t>(nLevel) > LOG_LEVEL_TRACE) return "";
  return mLevelStr.find(nLevel)->second.c_str();
}

int32_t CLog::LogMessage(int32_t nLevel, const char* pFormat, ...) {
  if (!Wants(nLevel)) return 0;
  char szBuf[1024] = {0};
  va_list args;
  va_start(args, pFormat);
  vsnprintf(szBuf, sizeof(szBuf), pFormat, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
  va_end(args);
  if (nLevel > LOG_LEVEL_TRACE) return 0;
  try {
    if (nLevel <= mConsoleLevel) std::cout << szBuf << std::endl;
    if (nLevel <= mLogLevel && !WriteAll(mLogFd, szBuf, strlen(szBuf))) return 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}

void InitLog() {
  const char* pHold = getenv("KEYWARD_DEBUG_INIT");
  if (pHold != nullptr) DebugInitHold(pHold);
  if (gpLog != nullptr) return;

  CLog* pLog = nullptr;
  try {
    std::string strName;
    const char* pFile = getenv("KEYWARD_LOG_FILE");
    if (pFile != nullptr && pFile[0] != '\0') {
      strName = pFile;
    } else {
      /* An empty name cannot be opened; the per-user default is used. */
      strName = "/tmp/." + std::to_string(static_cast<unsigned long>(getuid())) + ".keyward.log";
    }
    int32_t nLogLevel = LevelFromEnv("KEYWARD_LOG_LEVEL", kDefaultLogLevel);
    int32_t nConsoleLevel = LevelFromEnv("KEYWARD_COL_LEVEL", kDefaultConsoleLevel);
    pLog = new (std::nothrow) CLog(strName, nLogLevel, nConsoleLevel);
    if (pLog == nullptr) std::cerr << "Failed to alloc memory" << std::endl;
    gpLog = pLog;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    delete pLog;
    gpLog = nullptr;
  }
}
