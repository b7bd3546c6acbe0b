/* A server's keyward-decrypt spends its life waiting for the next request:
 * while it waits, no plain text of the answers it gave may remain anywhere
 * in its writable memory (heap, stack, stdio or our own buffers). The
 * program is driven through pipes like a server drives it, and its memory
 * is read through /proc while it is blocked reading its input. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mbedtls/des.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "server/reader.h"
#include "tests/support/plugin_cipher.h"

namespace {

const char kCanary[] = "Qz8#Lm2!Vr5&Tx9?Hk4@";
constexpr unsigned long kMaxMapping = 256UL << 20;

char StateOf(pid_t nPid) {
  std::ifstream file("/proc/" + std::to_string(nPid) + "/stat");
  std::string strStat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t nClose = strStat.rfind(')');
  return nClose != std::string::npos && nClose + 2 < strStat.size() ? strStat[nClose + 2] : '?';
}

/* Where strNeedle occurs in the process's writable mappings, as text. */
std::string FindInMemory(pid_t nPid, const std::string& strNeedle) {
  std::ifstream maps("/proc/" + std::to_string(nPid) + "/maps");
  const int nMem = open(("/proc/" + std::to_string(nPid) + "/mem").c_str(), O_RDONLY);
  if (nMem < 0) return "cannot open /proc/PID/mem";
  std::string strFound;
  std::string strLine;
  while (std::getline(maps, strLine)) {
    unsigned long nStart = 0;
    unsigned long nEnd = 0;
    char szPerms[5] = {0};
    if (std::sscanf(strLine.c_str(), "%lx-%lx %4s", &nStart, &nEnd, szPerms) != 3) continue;
    // The sanitizers' shadow reservations are terabytes of nothing.
    if (szPerms[0] != 'r' || szPerms[1] != 'w' || nEnd - nStart > kMaxMapping) continue;
    std::string strBytes(nEnd - nStart, '\0');
    const ssize_t nRead = pread(nMem, &strBytes[0], strBytes.size(), static_cast<off_t>(nStart));
    if (nRead <= 0) continue;
    strBytes.resize(static_cast<size_t>(nRead));
    if (strBytes.find(strNeedle) != std::string::npos) strFound += strLine + "\n";
  }
  close(nMem);
  return strFound;
}

}  // namespace

TEST(DecryptIdleMemory, NoAnswerTextWhileWaiting) {
  keyward::CReaderKeys keys;
  ASSERT_EQ(keys.LoadBuiltIn(), "");
  const struct {
    const char* pName;
    std::string mArgs;
    std::string mLine;
    std::string mAnswer;
  } kCases[] = {
      {"mode 4", "", Encrypt(keys.GetBundle(4), keyward::kPrefixMode4, kCanary),
       std::string("4 text=") + kCanary},
      {"mode 6, tagged", "--tag",
       "req-1 " + Encrypt(keys.GetBundle(6), keyward::kPrefixMode6,
                          std::string("1700000000123password") + kCanary),
       std::string("req-1 6 timestamp=1700000000123 text=") + kCanary},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pName);
    int aIn[2];
    int aOut[2];
    ASSERT_EQ(pipe(aIn), 0);
    ASSERT_EQ(pipe(aOut), 0);
    const pid_t nPid = fork();
    ASSERT_GE(nPid, 0);
    if (nPid == 0) {
      dup2(aIn[0], STDIN_FILENO);
      dup2(aOut[1], STDOUT_FILENO);
      for (int nFd : {aIn[0], aIn[1], aOut[0], aOut[1]}) close(nFd);
      if (c.mArgs.empty()) {
        execl(KW_DECRYPT_BIN, KW_DECRYPT_BIN, static_cast<char*>(nullptr));
      } else {
        execl(KW_DECRYPT_BIN, KW_DECRYPT_BIN, c.mArgs.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(aIn[0]);
    close(aOut[1]);
    const std::string strRequest = c.mLine + "\n";
    ASSERT_EQ(write(aIn[1], strRequest.data(), strRequest.size()),
              static_cast<ssize_t>(strRequest.size()));
    std::string strAnswer;
    char cByte = 0;
    while (strAnswer.find('\n') == std::string::npos && read(aOut[0], &cByte, 1) == 1) {
      strAnswer.push_back(cByte);
    }
    EXPECT_EQ(strAnswer, c.mAnswer + "\n");
    // Answered; now it waits for the next line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (StateOf(nPid) != 'S' && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(StateOf(nPid), 'S');
    EXPECT_EQ(FindInMemory(nPid, kCanary), "") << "plain text left in these mappings";
    close(aIn[1]);
    int nStatus = 0;
    EXPECT_EQ(waitpid(nPid, &nStatus, 0), nPid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    close(aOut[0]);
  }
}
