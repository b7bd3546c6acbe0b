/* The socket process: spawning, the line protocol, its end. */
#include "browser/foreign_socket.h"

#include <gtk/gtk.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "browser/program_place.h"

namespace {

// An empty path is rejected before access(). X_OK asks whether this process may execute the file.
bool IsExecutable(const std::string& strPath) {
  return !strPath.empty() && access(strPath.c_str(), X_OK) == 0;
}

// Drains pending GTK events without blocking, so this process's own windows keep working while it
// waits on the helper.
void HandleOwnEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace

CForeignSocket::~CForeignSocket() { Quit(); }

// Order of search: a non-empty KEYWARD_SOCKET_HELPER, then the program's own directory, then the
// installed layout, then the build tree, then a fixed path.
std::string CForeignSocket::HelperPath() {
  const char* pEnv = getenv("KEYWARD_SOCKET_HELPER");
  if (pEnv != nullptr && *pEnv != '\0') return pEnv;
  const std::string strDir = ProgramDir();
  if (!strDir.empty()) {
    if (IsExecutable(strDir + "/keyward-socket")) return strDir + "/keyward-socket";
    /* Installed: /usr/bin/keyward-host with its helper in /usr/libexec. */
    const std::string strInstalled = strDir + "/../libexec/keyward/keyward-socket";
    if (IsExecutable(strInstalled)) return strInstalled;
  }
  // The last two choices are returned without an executability check, and a bad path surfaces as a
  // spawn failure in Start.
  const std::string strTree = BuildTreeRoot();
  return strTree.empty() ? "/usr/libexec/keyward/keyward-socket"
                         : strTree + "/browser/keyward-socket";
}

bool CForeignSocket::Start(uint32_t nWidth, uint32_t nHeight, std::string* pError) {
  // Ends any earlier helper and its pipes before a new one starts.
  Quit();
  /* A helper that died under us must not take this process with it. */
  signal(SIGPIPE, SIG_IGN);
  const std::string strPath = HelperPath();
  const std::string strWidth = std::to_string(nWidth);
  const std::string strHeight = std::to_string(nHeight);
  gchar* argv[] = {const_cast<gchar*>(strPath.c_str()), const_cast<gchar*>(strWidth.c_str()),
                   const_cast<gchar*>(strHeight.c_str()), nullptr};
  GError* pGError = nullptr;
  GPid nPid = 0;
  // DO_NOT_REAP_CHILD leaves the exit status for waitpid in Reap. The helper's stdin and stdout
  // become mToHelper and mFromHelper, and its stderr is inherited.
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                &nPid, &mToHelper, &mFromHelper, nullptr, &pGError)) {
    if (pError != nullptr) {
      *pError = "cannot start " + strPath + ": " + (pGError != nullptr ? pGError->message : "?");
    }
    if (pGError != nullptr) g_error_free(pGError);
    return false;
  }
  mPid = nPid;
  std::string strLine;
  std::istringstream in;
  std::string strWord;
  // Within 20 s the first line must read "ready <socket id> <toplevel id>". The comma operator
  // loads the line into the stream before the words are parsed. A socket id of 0 counts as
  // failure, and any failure kills the helper.
  if (!ReadLine(&strLine, 20000) ||
      (in.str(strLine), !(in >> strWord >> mSocketXid >> mToplevelXid)) || strWord != "ready" ||
      mSocketXid == 0) {
    if (pError != nullptr) *pError = strPath + " did not report its window: '" + strLine + "'";
    Kill();
    return false;
  }
  return true;
}

bool CForeignSocket::ReadLine(std::string* pLine, int nTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  for (;;) {
    // Buffered lines come first, so several lines from one read() are handed out one per call.
    const size_t nEnd = mBuffer.find('\n');
    if (nEnd != std::string::npos) {
      *pLine = mBuffer.substr(0, nEnd);
      mBuffer.erase(0, nEnd + 1);
      return true;
    }
    // Once the pipe is closed only buffered lines remain. The deadline is checked on every round.
    if (mFromHelper < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    pollfd item = {mFromHelper, POLLIN, 0};
    // Polls in 2 ms slices so HandleOwnEvents runs between them.
    if (poll(&item, 1, 2) > 0) {
      char szBuffer[256];
      const ssize_t nRead = read(mFromHelper, szBuffer, sizeof(szBuffer));
      // End of file or a read error closes the read end. The loop goes on to return a complete
      // line still buffered, then false.
      if (nRead <= 0) {
        close(mFromHelper);
        mFromHelper = -1;
        continue;
      }
      mBuffer.append(szBuffer, static_cast<size_t>(nRead));
    }
    HandleOwnEvents();
  }
}

// One request line, one answer line. Returns false on a short write or when no answer arrives in
// time, and SIGPIPE is ignored so a dead helper only makes write() fail.
bool CForeignSocket::Command(const std::string& strLine, std::string* pAnswer, int nTimeoutMs) {
  if (pAnswer != nullptr) pAnswer->clear();
  if (mToHelper < 0) return false;
  const std::string strOut = strLine + "\n";
  if (write(mToHelper, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size())) {
    return false;
  }
  std::string strAnswer;
  if (!ReadLine(&strAnswer, nTimeoutMs)) return false;
  if (pAnswer != nullptr) *pAnswer = strAnswer;
  return true;
}

bool CForeignSocket::IsRunning() {
  Reap(false);
  return mPid > 0;
}

// Without bWait the check does not block. Once the child has exited its pid is released and mPid
// becomes -1.
void CForeignSocket::Reap(bool bWait) {
  if (mPid <= 0) return;
  int nStatus = 0;
  if (waitpid(mPid, &nStatus, bWait ? 0 : WNOHANG) == mPid) {
    g_spawn_close_pid(mPid);
    mPid = -1;
  }
}

// SIGKILL followed by a blocking reap, so no zombie stays. The pipes are closed and partial input
// is dropped.
void CForeignSocket::Kill() {
  if (mPid > 0) {
    kill(mPid, SIGKILL);
    Reap(true);
  }
  if (mToHelper >= 0) close(mToHelper);
  if (mFromHelper >= 0) close(mFromHelper);
  mToHelper = mFromHelper = -1;
  mBuffer.clear();
}

void CForeignSocket::Quit() {
  if (mPid > 0 && mToHelper >= 0) {
    /* End of input ends it; wait a little, then make sure. */
    close(mToHelper);
    mToHelper = -1;
    // Up to 1000 rounds of 2 ms sleeps, about two seconds plus event handling, before Kill forces
    // the end.
    for (int i = 0; i < 1000 && mPid > 0; ++i) {
      Reap(false);
      if (mPid > 0) {
        HandleOwnEvents();
        usleep(2000);
      }
    }
  }
  Kill();
}
