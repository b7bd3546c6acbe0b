/* The bytes the logger writes, file and standard output, for one scripted
 * session, against the output recorded before the thresholds were tested
 * ahead of formatting. Source line numbers are the one part that moves with
 * every edit, so they are masked; the rest must match byte for byte.
 * KW_UPDATE_GOLDEN=1 rewrites the recorded files (after a deliberate change
 * of what is logged). */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/host_runner.h"

namespace {

const std::vector<std::string> kSession = {
    "type abc123",      "get TextData",     "set cm5ts \"1700000000\"", "set CryptoMode 6",
    "get TextData",     "set CryptoMode 9", "set MaxLength 300",        "get MaxLength",
    "get PasswordMode", "call EchoTest",    "get NoSuchName",           "destroy 1"};

std::string ReadAll(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string MaskLines(const std::string& strLog) {
  static const std::regex kHeader("(\\S+) [0-9]+ (PANIC|ERROR|WARNNING|INFO|DEBUG|TRACE):");
  return std::regex_replace(strLog, kHeader, "$1 # $2:");
}

void ExpectGolden(const std::string& strName, const std::string& strActual) {
  const std::string strPath = std::string(KW_GOLDEN_DIR) + "/" + strName;
  const char* pUpdate = getenv("KW_UPDATE_GOLDEN");
  if (pUpdate != nullptr && std::string(pUpdate) == "1") {
    std::ofstream(strPath, std::ios::binary) << strActual;
  }
  const std::string strGolden = ReadAll(strPath);
  ASSERT_FALSE(strGolden.empty()) << strPath;
  EXPECT_EQ(strActual, strGolden) << strName;
}

class LogGolden : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrivateDisplay(); }
};

TEST_F(LogGolden, FileSinkWritesTheRecordedBytes) {
  const std::string strLog = "/tmp/kwgolden_" + std::to_string(getpid()) + ".log";
  unlink(strLog.c_str());
  const SRunResult run = RunHost(
      kSession, {},
      {{"KEYWARD_LOG_LEVEL", "5"}, {"KEYWARD_COL_LEVEL", "0"}, {"KEYWARD_LOG_FILE", strLog}});
  const std::string strWritten = ReadAll(strLog);
  unlink(strLog.c_str());
  ASSERT_EQ(run.nExit, 0) << run.strErr;
  ExpectGolden("session_file.log", MaskLines(strWritten));
}

TEST_F(LogGolden, ConsoleSinkWritesTheRecordedBytes) {
  const std::string strLog = "/tmp/kwgolden_" + std::to_string(getpid()) + ".con";
  unlink(strLog.c_str());
  const SRunResult run = RunHost(
      kSession, {},
      {{"KEYWARD_LOG_LEVEL", "0"}, {"KEYWARD_COL_LEVEL", "4"}, {"KEYWARD_LOG_FILE", strLog}});
  const std::string strWritten = ReadAll(strLog);
  unlink(strLog.c_str());
  ASSERT_EQ(run.nExit, 0) << run.strErr;
  EXPECT_EQ(strWritten, "");
  ExpectGolden("session_console.log", MaskLines(run.strOut));
}

}  // namespace
