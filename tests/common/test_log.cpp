#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/log.h"

namespace {

std::string ReadFile(const std::string& strPath) {
  std::ifstream in(strPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SetOrUnset(const char* pName, const char* pValue) {
  if (pValue != nullptr) {
    setenv(pName, pValue, 1);
  } else {
    unsetenv(pName);
  }
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mPath = "/tmp/kwlogtest." + std::to_string(getpid()) + ".log";
    unlink(mPath.c_str());
    for (const char* p :
         {"KEYWARD_DEBUG_INIT", "KEYWARD_LOG_FILE", "KEYWARD_LOG_LEVEL", "KEYWARD_COL_LEVEL"}) {
      unsetenv(p);
    }
  }
  void TearDown() override {
    delete gpLog;
    gpLog = nullptr;
    unlink(mPath.c_str());
  }
  std::string mPath;
};

/* Named so that the header of its line is predictable. */
unsigned LogLayoutProbe() {
  LOG(LOG_LEVEL_WARNING, "hello %d\n", 42);
  return __LINE__ - 1;
}

}  // namespace

TEST_F(LogTest, EnvironmentDecidesThresholds) {
  struct {
    const char* pLogLevel;
    const char* pColLevel;
    int32_t nFile;
    int32_t nConsole;
  } const kCases[] = {
      {nullptr, nullptr, 2, 1}, {"5", nullptr, 5, 1},   {"9", nullptr, 2, 1},
      {"-1", nullptr, 2, 1},    {"abc", nullptr, 0, 1}, {"3x", nullptr, 3, 1},
      {" 4", "0", 4, 0},        {"", "5", 0, 5},        {"0", "6", 0, 1},
  };
  for (const auto& c : kCases) {
    SetOrUnset("KEYWARD_LOG_LEVEL", c.pLogLevel);
    SetOrUnset("KEYWARD_COL_LEVEL", c.pColLevel);
    setenv("KEYWARD_LOG_FILE", mPath.c_str(), 1);
    InitLog();
    ASSERT_NE(gpLog, nullptr);
    EXPECT_EQ(gpLog->GetLogLevel(), c.nFile) << (c.pLogLevel ? c.pLogLevel : "(absent)");
    EXPECT_EQ(gpLog->GetConsoleLevel(), c.nConsole) << (c.pColLevel ? c.pColLevel : "(absent)");
    delete gpLog;
    gpLog = nullptr;
  }
}

TEST_F(LogTest, SecondInitKeepsTheLogger) {
  setenv("KEYWARD_LOG_FILE", mPath.c_str(), 1);
  InitLog();
  CLog* pFirst = gpLog;
  setenv("KEYWARD_LOG_LEVEL", "5", 1);
  InitLog();
  EXPECT_EQ(gpLog, pFirst);
  EXPECT_EQ(gpLog->GetLogLevel(), 2);
}

TEST_F(LogTest, DefaultFileIsPerUser) {
  const std::string strDefault = "/tmp/." + std::to_string(getuid()) + ".keyward.log";
  for (const char* pFile : {static_cast<const char*>(nullptr), ""}) {
    SetOrUnset("KEYWARD_LOG_FILE", pFile);
    InitLog();
    ASSERT_NE(gpLog, nullptr);
    const std::string strMarker = "marker " + std::to_string(getpid()) + (pFile ? " empty" : "");
    LOG(LOG_LEVEL_PANIC, "%s\n", strMarker.c_str());
    EXPECT_NE(ReadFile(strDefault).find("PANIC:" + strMarker + "\n"), std::string::npos);
    delete gpLog;
    gpLog = nullptr;
  }
}

TEST_F(LogTest, UnopenableFileLeavesLoggingOff) {
  setenv("KEYWARD_LOG_FILE", "/nonexistent-keyward-dir/x.log", 1);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  InitLog();
  LOG(LOG_LEVEL_PANIC, "must go nowhere\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open /nonexistent-keyward-dir/x.log\n");
  EXPECT_EQ(gpLog, nullptr);
}

TEST_F(LogTest, FileAndConsoleLayout) {
  gpLog = new CLog(mPath, LOG_LEVEL_TRACE, LOG_LEVEL_TRACE);
  testing::internal::CaptureStdout();
  const unsigned nLine = LogLayoutProbe();
  const std::string strOut = testing::internal::GetCapturedStdout();
  const std::string strHead = "LogLayoutProbe " + std::to_string(nLine) + " WARNNING:";
  EXPECT_EQ(ReadFile(mPath), strHead + "hello 42\n");
  EXPECT_EQ(strOut, strHead + "\nhello 42\n\n");
}

TEST_F(LogTest, ThresholdsPerSink) {
  gpLog = new CLog(mPath, LOG_LEVEL_WARNING, LOG_LEVEL_ERROR);
  testing::internal::CaptureStdout();
  for (int32_t nLevel = -1; nLevel <= 6; ++nLevel) {
    EXPECT_EQ(gpLog->LogMessage(nLevel, "L%d;", nLevel), 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "L-1;\nL0;\nL1;\n");
  EXPECT_EQ(ReadFile(mPath), "L-1;L0;L1;L2;");
}

TEST_F(LogTest, LongMessageIsCut) {
  gpLog = new CLog(mPath, LOG_LEVEL_TRACE, LOG_LEVEL_PANIC);
  const std::string strLong(2000, 'x');
  gpLog->LogMessage(LOG_LEVEL_ERROR, "%s", strLong.c_str());
  EXPECT_EQ(ReadFile(mPath), std::string(1023, 'x'));
}

TEST_F(LogTest, LevelTextsAndSetters) {
  gpLog = new CLog(mPath, LOG_LEVEL_WARNING, LOG_LEVEL_ERROR);
  const char* const kTexts[] = {"PANIC:", "ERROR:", "WARNNING:", "INFO:", "DEBUG:", "TRACE:"};
  for (int32_t n = 0; n < 6; ++n) EXPECT_STREQ(gpLog->GetLevelStr(n), kTexts[n]);
  EXPECT_STREQ(gpLog->GetLevelStr(6), "");
  EXPECT_STREQ(gpLog->GetLevelStr(7), "");
  EXPECT_STREQ(gpLog->GetLevelStr(-1), "");
  EXPECT_EQ(gpLog->SetLogLevel(6), 1);
  EXPECT_EQ(gpLog->SetLogLevel(-1), 1);
  EXPECT_EQ(gpLog->GetLogLevel(), 2);
  EXPECT_EQ(gpLog->SetLogLevel(5), 0);
  EXPECT_EQ(gpLog->SetConsoleLevel(0), 0);
  EXPECT_EQ(gpLog->GetLogLevel(), 5);
  EXPECT_EQ(gpLog->GetConsoleLevel(), 0);
}

TEST_F(LogTest, AppendsNeverTruncates) {
  { std::ofstream(mPath) << "earlier\n"; }
  gpLog = new CLog(mPath, LOG_LEVEL_TRACE, LOG_LEVEL_PANIC);
  gpLog->LogMessage(LOG_LEVEL_ERROR, "later\n");
  EXPECT_EQ(ReadFile(mPath), "earlier\nlater\n");
}

/* The debugger hold ends by itself after the seconds the variable gives. */
TEST_F(LogTest, DebugInitHoldEndsAndStartUpGoesOn) {
  setenv("KEYWARD_DEBUG_INIT", "0", 1);
  setenv("KEYWARD_LOG_FILE", mPath.c_str(), 1);
  testing::internal::CaptureStderr();
  InitLog();
  const std::string strErr = testing::internal::GetCapturedStderr();
  EXPECT_NE(strErr.find("KEYWARD_DEBUG_INIT"), std::string::npos);
  EXPECT_NE(gpLog, nullptr);
  EXPECT_EQ(gKeywardDebugHold, 0);
}
