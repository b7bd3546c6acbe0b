/* The plug-in's refusals and failures for the page author: its log lines
 * at levels 0-2 (PANIC, ERROR, WARNNING), read back from the log file as
 * "plugin: MESSAGE". The plug-in's logger is left as it is: the runner
 * only chooses the file (a private one unless KEYWARD_LOG_FILE is set)
 * before the plug-in starts, and reads what was appended. */
#ifndef KEYWARD_HOST_PAGE_PLUGIN_LOG_H
#define KEYWARD_HOST_PAGE_PLUGIN_LOG_H

#include <functional>
#include <string>

class CPluginLogReader {
 public:
  CPluginLogReader() = default;
  ~CPluginLogReader();
  CPluginLogReader(const CPluginLogReader&) = delete;
  CPluginLogReader& operator=(const CPluginLogReader&) = delete;

  /* Before the plug-in is loaded: points KEYWARD_LOG_FILE at a private
   * file unless the user chose one (then read from its present end). */
  void Prepare();
  /* After NP_Initialize: the plug-in holds its file open, so a private one
   * loses its name now. */
  void Started();
  /* Hands each complete new line worth showing to fnLine. */
  void Drain(const std::function<void(const std::string&)>& fnLine);

 private:
  void Forget();

  std::string mPath;
  std::string mPrivateDir;  // set while a private file has a name
  long long mStart = 0;     // bytes of a user's file before we began
  int mFd = -1;
  std::string mPending;    // a line not complete yet
  bool mbShowing = false;  // continuation lines follow their first line
};

/* "Func 12 WARNNING:message" -> "plugin: message" for levels 0-2, else
 * "". Lines without a level prefix continue the previous line. */
std::string PluginLogLine(const std::string& strLine, bool* pShowing);

#endif
