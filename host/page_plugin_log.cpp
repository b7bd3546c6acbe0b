/*
 * Picks the plug-in's log file and reads it back so that its severe lines reach the page author.
 * Prepare runs before the plug-in loads. It either remembers the length of a user-chosen
 * KEYWARD_LOG_FILE, or creates a private directory and exports a file path in it. Started opens
 * that file read-only and non-blocking at the remembered offset, then unlinks a private one. Drain
 * reads everything appended, splits off complete lines and passes each through PluginLogLine,
 * whose mbShowing state lets unprefixed continuation lines follow the verdict of the line before
 * them.
 */
#include "host/page_plugin_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

std::string PluginLogLine(const std::string& strLine, bool* pShowing) {
  static const struct {
    const char* pPrefix;
    bool bShow;
  } kLevels[] = {{"PANIC:", true}, {"ERROR:", true},  {"WARNNING:", true},
                 {"INFO:", false}, {"DEBUG:", false}, {"TRACE:", false}};
  /* "<function> <line> <PREFIX>:" */
  const size_t nFirst = strLine.find(' ');
  const size_t nSecond = nFirst == std::string::npos ? nFirst : strLine.find(' ', nFirst + 1);
  // Needs a non-empty run of digits between the first two spaces: in "Func 12 ERROR:x" the level
  // is sought at offset 8, giving "plugin: x".
  if (nSecond != std::string::npos && nSecond > nFirst + 1 &&
      strLine.find_first_not_of("0123456789", nFirst + 1) == nSecond) {
    for (const auto& level : kLevels) {
      if (strLine.compare(nSecond + 1, std::strlen(level.pPrefix), level.pPrefix) == 0) {
        *pShowing = level.bShow;
        return level.bShow ? "plugin: " + strLine.substr(nSecond + 1 + std::strlen(level.pPrefix))
                           : std::string();
      }
    }
  }
  return *pShowing ? "plugin: " + strLine : std::string();
}

CPluginLogReader::~CPluginLogReader() {
  Forget();
  if (mFd >= 0) close(mFd);
}

void CPluginLogReader::Prepare() {
  const char* pFile = std::getenv("KEYWARD_LOG_FILE");
  if (pFile != nullptr && pFile[0] != '\0') {
    mPath = pFile;
    struct stat st;
    if (stat(mPath.c_str(), &st) == 0) mStart = st.st_size;
    return;
  }
  const char* pTmp = std::getenv("TMPDIR");
  std::string strTemplate =
      std::string(pTmp != nullptr && pTmp[0] == '/' ? pTmp : "/tmp") + "/keyward-host.XXXXXX";
  if (mkdtemp(&strTemplate[0]) == nullptr) return;  // then the plug-in's default, unread
  mPrivateDir = strTemplate;
  mPath = mPrivateDir + "/plugin.log";
  setenv("KEYWARD_LOG_FILE", mPath.c_str(), 1);
}

void CPluginLogReader::Started() {
  if (mPath.empty() || mFd >= 0) return;
  mFd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (mFd >= 0) {
    struct stat st;
    if (fstat(mFd, &st) != 0 || !S_ISREG(st.st_mode) || lseek(mFd, mStart, SEEK_SET) < 0) {
      close(mFd);
      mFd = -1;
    }
  }
  // Called whether or not the open succeeded, so the private name is dropped either way.
  Forget();
}

void CPluginLogReader::Forget() {
  if (mPrivateDir.empty()) return;
  unlink(mPath.c_str());
  rmdir(mPrivateDir.c_str());
  mPrivateDir.clear();
}

void CPluginLogReader::Drain(const std::function<void(const std::string&)>& fnLine) {
  if (mFd < 0) return;
  char szBuf[4096];
  ssize_t nRead = 0;
  while ((nRead = read(mFd, szBuf, sizeof(szBuf))) > 0) {
    mPending.append(szBuf, static_cast<size_t>(nRead));
  }
  size_t nEnd = 0;
  while ((nEnd = mPending.find('\n')) != std::string::npos) {
    const std::string strShown = PluginLogLine(mPending.substr(0, nEnd), &mbShowing);
    mPending.erase(0, nEnd + 1);
    if (!strShown.empty()) fnLine(strShown);
  }
}
