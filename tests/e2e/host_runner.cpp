/* Child processes for the end-to-end tests. */
#include "tests/e2e/host_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/command_line.h"

namespace {

// Read in binary so the child's output bytes stay as written; a missing file gives an empty
// string.
std::string ReadFile(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TempPath(const char* pTag) {
  // mkstemp both picks a unique name and creates the file, so the child can open it later without
  // O_CREAT; the descriptor itself is not needed and is closed at once.
  std::string strPath = std::string("/tmp/kwe2e_") + pTag + "_XXXXXX";
  int nFd = mkstemp(&strPath[0]);
  if (nFd >= 0) close(nFd);
  return strPath;
}

class CPrivateX {
 public:
  // Starts Xvfb only when it is present; on any failure mDisplay stays empty and the children use
  // whatever DISPLAY is inherited.
  CPrivateX() {
    int fds[2];
    if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return;
    mPid = fork();
    if (mPid == 0) {
      close(fds[0]);
      const int nNull = open("/dev/null", O_RDWR);
      dup2(nNull, 1);
      dup2(nNull, 2);
      const std::string strFd = std::to_string(fds[1]);
      // With -displayfd, Xvfb picks a free display itself and writes its number to the write end
      // of the pipe, which stays open across exec.
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", strFd.c_str(), "-screen", "0", "1024x768x24",
            "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    // With the parent's copy of the write end closed, read returns end of file if Xvfb exits
    // without writing.
    close(fds[1]);
    char szBuf[32] = {0};
    size_t nGot = 0;
    /* Xvfb writes the display number and a newline once it is ready. */
    while (nGot < sizeof(szBuf) - 1) {
      const ssize_t n = read(fds[0], szBuf + nGot, 1);
      if (n <= 0 || szBuf[nGot] == '\n') break;
      ++nGot;
    }
    close(fds[0]);
    // "99\n" gives ":99"; if nothing was read, Display stays empty.
    if (nGot > 0) mDisplay = ":" + std::string(szBuf, nGot);
  }
  ~CPrivateX() {
    if (mPid > 0) {
      // The destructor of the function-local static runs at process exit, so the server ends with
      // the test binary.
      kill(mPid, SIGTERM);
      waitpid(mPid, nullptr, 0);
    }
  }
  const std::string& Display() const { return mDisplay; }

 private:
  pid_t mPid = -1;
  std::string mDisplay;
};

}  // namespace

SRunResult RunProgram(const std::vector<std::string>& args, const std::string& strInput,
                      const EnvList& env, int nTimeoutSec) {
  // The child's three standard streams go through temporary files rather than pipes, so a child
  // that writes a lot cannot block on a full pipe while the parent polls.
  SRunResult result;
  const std::string strIn = TempPath("in");
  const std::string strOut = TempPath("out");
  const std::string strErr = TempPath("err");
  std::ofstream(strIn, std::ios::binary) << strInput;
  const pid_t nPid = fork();
  if (nPid == 0) {
    const int nIn = open(strIn.c_str(), O_RDONLY);
    const int nOut = open(strOut.c_str(), O_WRONLY | O_TRUNC);
    const int nErr = open(strErr.c_str(), O_WRONLY | O_TRUNC);
    dup2(nIn, 0);
    dup2(nOut, 1);
    dup2(nErr, 2);
    for (const auto& item : env) {
      // An empty value unsets the variable instead of setting it to "".
      if (item.second.empty()) {
        unsetenv(item.first.c_str());
      } else {
        setenv(item.first.c_str(), item.second.c_str(), 1);
      }
    }
    std::vector<char*> argv;
    for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so args[0] must be a path; if the exec fails the child exits
    // with 127.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int nStatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nTimeoutSec);
  while (waitpid(nPid, &nStatus, WNOHANG) == 0) {
    // After the deadline the child is killed and reaped, so its status reports the signal.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(nPid, SIGKILL);
      waitpid(nPid, &nStatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child killed by a signal reports 128 plus its number: SIGKILL gives 137.
  result.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  result.strOut = ReadFile(strOut);
  result.strErr = ReadFile(strErr);
  std::stringstream ss(result.strOut);
  std::string strLine;
  while (std::getline(ss, strLine)) result.lines.push_back(strLine);
  unlink(strIn.c_str());
  unlink(strOut.c_str());
  unlink(strErr.c_str());
  return result;
}

const std::string& PrivateDisplay() {
  static CPrivateX privateX;
  return privateX.Display();
}

SRunResult RunHost(const std::vector<std::string>& session, const std::vector<std::string>& extra,
                   const EnvList& env, bool bValgrind) {
  std::vector<std::string> args;
  if (bValgrind) {
    // Valgrind exits 99 when it finds errors; leak checking is off.
    args = {KW_VALGRIND_BIN, "--quiet", "--error-exitcode=99", "--leak-check=no"};
  }
  args.push_back(KW_HOST_BIN);
  args.push_back("--plugin");
  args.push_back(KW_PLUGIN_LIB);
  args.insert(args.end(), extra.begin(), extra.end());
  std::string strInput;
  for (const std::string& strLine : session) strInput += strLine + "\n";
  EnvList fullEnv;
  if (!PrivateDisplay().empty()) fullEnv.emplace_back("DISPLAY", PrivateDisplay());
  fullEnv.insert(fullEnv.end(), env.begin(), env.end());
  // Runs under valgrind get 300 seconds, plain runs 60.
  return RunProgram(args, strInput, fullEnv, bValgrind ? 300 : 60);
}

bool AnswerString(const std::string& strAnswer, std::string* pText) {
  const std::string strHead = "ok string \"";
  // The size check needs at least one character after the head, so a bare `ok string "` is refused
  // even though it ends in a quote.
  if (strAnswer.compare(0, strHead.size(), strHead) != 0 || strAnswer.size() < strHead.size() + 1 ||
      strAnswer.back() != '"') {
    return false;
  }
  return UnescapeText(strAnswer.substr(strHead.size(), strAnswer.size() - strHead.size() - 1),
                      pText);
}

std::string ReaderLine(const std::string& strInput) {
  // The cipher text goes after "--" so one starting with '-' is not taken as an option; only the
  // reader's first line is used.
  SRunResult result = RunProgram({KW_DECRYPT_BIN, "--", strInput}, "");
  return result.lines.empty() ? std::string() : result.lines[0];
}

// Turns "\\" into one backslash and "\xNN" into the byte NN, copying everything else: "a\x41"
// gives "aA".
std::string ReaderUnescape(const std::string& strText) {
  std::string strOut;
  for (size_t i = 0; i < strText.size(); ++i) {
    if (strText[i] == '\\' && i + 1 < strText.size() && strText[i + 1] == '\\') {
      strOut.push_back('\\');
      ++i;
    } else if (strText[i] == '\\' && i + 3 < strText.size() && strText[i + 1] == 'x') {
      strOut.push_back(
          static_cast<char>(std::strtol(strText.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      strOut.push_back(strText[i]);
    }
  }
  return strOut;
}
