/* Process-wide debug logger: a per-user file and standard output, each with
 * its own threshold, configured once from the environment by InitLog. */
#ifndef KEYWARD_COMMON_LOG_H
#define KEYWARD_COMMON_LOG_H

#include <cstdint>
#include <map>
#include <string>

enum {
  LOG_LEVEL_PANIC = 0,
  LOG_LEVEL_ERROR = 1,
  LOG_LEVEL_WARNING = 2,
  LOG_LEVEL_INFO = 3,
  LOG_LEVEL_DEBUG = 4,
  LOG_LEVEL_TRACE = 5,
  LOG_LEVEL_LAST = 6
};

class CLog {
 public:
  /* Throws std::ios_base::failure when the file cannot be opened, or is not
   * a regular file of this user (a symlink, FIFO, directory or someone
   * else's file planted at the path), or has other names (a hard link). */
  CLog(const std::string& strName, int32_t nLogLevel, int32_t nConsoleLevel);
  ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  int32_t SetLogLevel(int32_t nLevel);
  int32_t SetConsoleLevel(int32_t nLevel);
  int32_t GetLogLevel() const { return mLogLevel; }
  int32_t GetConsoleLevel() const { return mConsoleLevel; }
  /* Whether a message of this level reaches either sink: tested before
   * anything is formatted, so lines below both thresholds cost a compare. */
  bool Wants(int32_t nLevel) const {
    return nLevel <= LOG_LEVEL_TRACE && (nLevel <= mLogLevel || nLevel <= mConsoleLevel);
  }

  int32_t LogMessage(int32_t nLevel, const char* pFormat, ...)
      __attribute__((format(printf, 3, 4)));
  const char* GetLevelStr(int32_t nLevel) const;

 private:
  void CheckParamValid();

  /* Appending, close-on-exec; -1 when the open was refused. */
  int mLogFd;
  std::string mLogName;
  int32_t mLogLevel;
  int32_t mConsoleLevel;
  std::map<int32_t, std::string> mLevelStr;
};

extern CLog* gpLog;

/* Debugger hold of KEYWARD_DEBUG_INIT: cleared from a debugger to go on. */
extern volatile int gKeywardDebugHold;

void InitLog();

/* Header "function line prefix", then the message; nothing is evaluated
 * while logging is off or the level is below both thresholds. LOG_AS names
 * the function explicitly, for helpers that report on behalf of their
 * caller. */
#define LOG_AS(pFunc, nLevel, ...)                                                      \
  do {                                                                                  \
    if (gpLog != nullptr && gpLog->Wants(nLevel)) {                                     \
      gpLog->LogMessage((nLevel), "%s %u %s", (pFunc), static_cast<unsigned>(__LINE__), \
                        gpLog->GetLevelStr(nLevel));                                    \
      gpLog->LogMessage((nLevel), __VA_ARGS__);                                         \
    }                                                                                   \
  } while (0)

#define LOG(nLevel, ...) LOG_AS(__func__, nLevel, __VA_ARGS__)

#endif
