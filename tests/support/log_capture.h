/* Test helpers: read log files and capture the process-wide logger. */
#ifndef KEYWARD_TESTS_LOG_CAPTURE_H
#define KEYWARD_TESTS_LOG_CAPTURE_H

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/log.h"

/* Lines of a log file in the layout "<function> <line> <prefix><message>". */
class CLogLines {
 public:
  explicit CLogLines(const std::string& strPath) : mPath(strPath) {}

  std::string Text() const {
    std::ifstream in(mPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bool Has(const std::string& strFunc, const std::string& strPrefix,
           const std::string& strMessage) const {
    return Count(strFunc, strPrefix, strMessage) > 0;
  }

  /* How often strFunc wrote strMessage with that prefix. */
  int Count(const std::string& strFunc, const std::string& strPrefix,
            const std::string& strMessage) const {
    const std::string strText = Text();
    int nCount = 0;
    const std::string strTail = " " + strPrefix + strMessage;
    for (size_t nPos = 0; (nPos = strText.find(strTail, nPos)) != std::string::npos;
         nPos += strTail.size()) {
      size_t nStart = strText.rfind('\n', nPos);
      nStart = nStart == std::string::npos ? 0 : nStart + 1;
      static const std::regex kHead("^(\\S+) [0-9]+$");
      std::smatch m;
      const std::string strHead = strText.substr(nStart, nPos - nStart);
      if (std::regex_match(strHead, m, kHead) && m[1] == strFunc) ++nCount;
    }
    return nCount;
  }

  void Clear() const { std::ofstream(mPath, std::ios::trunc); }

  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

/* Points the process-wide logger at a fresh file that takes every level. */
class CLogCapture : public CLogLines {
 public:
  CLogCapture() : CLogLines(MakeTemp()) {
    delete gpLog;
    gpLog = new CLog(Path(), LOG_LEVEL_TRACE, LOG_LEVEL_PANIC);
  }
  ~CLogCapture() {
    delete gpLog;
    gpLog = nullptr;
    unlink(Path().c_str());
  }
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;

  static std::string MakeTemp() {
    char szPath[] = "/tmp/kwlogtestXXXXXX";
    int nFd = mkstemp(szPath);
    if (nFd >= 0) close(nFd);
    return szPath;
  }
};

#endif
