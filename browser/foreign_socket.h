/* The browser side of an XEmbed window owned by another process (the
 * keyward-socket helper), as browsers that run plug-ins out of process
 * have it. The plug-in gets the helper's socket id; page script stays in
 * this process. */
#ifndef KEYWARD_BROWSER_FOREIGN_SOCKET_H
#define KEYWARD_BROWSER_FOREIGN_SOCKET_H

#include <sys/types.h>

#include <cstdint>
#include <string>

class CForeignSocket {
 public:
  CForeignSocket() = default;
  /* Quits the helper (kills it when it does not answer). */
  ~CForeignSocket();
  CForeignSocket(const CForeignSocket&) = delete;
  CForeignSocket& operator=(const CForeignSocket&) = delete;

  /* Starts the helper and waits for its window; false with a reason. */
  bool Start(uint32_t nWidth, uint32_t nHeight, std::string* pError);
  /* One command line, one answer line. This process's events are handled
   * while waiting: the helper may be waiting on us. */
  bool Command(const std::string& strLine, std::string* pAnswer = nullptr, int nTimeoutMs = 10000);
  /* The helper dies at once, as a crashed browser process does. */
  void Kill();
  void Quit();
  /* Started and not known to have ended. */
  bool IsRunning();

  unsigned long SocketXid() const { return mSocketXid; }
  unsigned long ToplevelXid() const { return mToplevelXid; }
  pid_t Pid() const { return mPid; }

  /* $KEYWARD_SOCKET_HELPER, else keyward-socket beside this program, else
   * the one built with the stand-in. */
  static std::string HelperPath();

 private:
  bool ReadLine(std::string* pLine, int nTimeoutMs);
  void Reap(bool bWait);

  pid_t mPid = -1;
  int mToHelper = -1;
  int mFromHelper = -1;
  std::string mBuffer;
  unsigned long mSocketXid = 0;
  unsigned long mToplevelXid = 0;
};

#endif
