/*
 * Tests the logger that InitLog sets up and leaves in the global gpLog. It covers how environment
 * variables choose the file and the two level thresholds, where each line goes and how it is laid
 * out, which existing paths the log file may be opened at, and the debugger hold at start-up. The
 * LogTest fixture gives each test a log path keyed by the process id. It clears the KEYWARD_
 * variables before each test and deletes gpLog and the file afterwards, so every test starts with
 * no logger. Tests that call InitLog again delete and null gpLog first, because a second InitLog
 * keeps the logger it finds.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/log.h"

namespace {

// Reads the whole file into a string; a file that cannot be opened gives an empty string, because
// nothing is inserted from the unopened buffer.
std::string ReadFile(const std::string& strPath) {
  std::ifstream in(strPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A null value makes the variable absent, which the cases treat differently from an empty string.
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
    // The path carries the process id so separate test processes never share a file; the unlink
    // removes a file left by an earlier run.
    mPath = "/tmp/kwlogtest." + std::to_string(getpid()) + ".log";
    unlink(mPath.c_str());
    // Clears every variable InitLog reads, so values from the shell or an earlier test cannot
    // change the outcome.
    for (const char* p :
         {"KEYWARD_DEBUG_INIT", "KEYWARD_LOG_FILE", "KEYWARD_LOG_LEVEL", "KEYWARD_COL_LEVEL"}) {
      unsetenv(p);
    }
  }
  void TearDown() override {
    // Deleting a null pointer does nothing, so tests that never made a logger pass through here
    // unchanged.
    delete gpLog;
    gpLog = nullptr;
    unlink(mPath.c_str());
  }
  std::string mPath;
};

/* Named so that the header of its line is predictable. */
unsigned LogLayoutProbe() {
  LOG(LOG_LEVEL_WARNING, "hello %d\n", 42);
  // The LOG call must stay on the line directly above, since the layout test expects this line
  // number minus one in the header.
  return __LINE__ - 1;
}

}  // namespace

// Values are read by their leading number: "abc" and "" give 0, "3x" gives 3 and " 4" gives 4, and
// these are kept. "9" and "-1" for the file, and "6" for the console, fall outside 0..5, so the
// defaults 2 and 1 stay.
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
    // Pointing at the fixture path keeps every case away from the per-user default file.
    setenv("KEYWARD_LOG_FILE", mPath.c_str(), 1);
    InitLog();
    ASSERT_NE(gpLog, nullptr);
    EXPECT_EQ(gpLog->GetLogLevel(), c.nFile) << (c.pLogLevel ? c.pLogLevel : "(absent)");
    EXPECT_EQ(gpLog->GetConsoleLevel(), c.nConsole) << (c.pColLevel ? c.pColLevel : "(absent)");
    // Needed before the next case, because InitLog leaves an existing logger in place.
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
  // The level 5 set between the calls is ignored; the first logger's default of 2 remains.
  EXPECT_EQ(gpLog->GetLogLevel(), 2);
}

TEST_F(LogTest, DefaultFileIsPerUser) {
  // Used both when the variable is unset and when it is empty. Lines are appended, so earlier runs
  // may have left text there; the check therefore looks for a marker unique to this process and
  // case.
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

// An unopenable path prints one line on stderr and leaves gpLog null; LOG then writes to neither
// stdout nor any file.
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
  // The header is the function name, the line of the LOG call and the level text exactly as the
  // logger spells it.
  const std::string strHead = "LogLayoutProbe " + std::to_string(nLine) + " WARNNING:";
  EXPECT_EQ(ReadFile(mPath), strHead + "hello 42\n");
  // The console repeats the header on a line of its own and adds an empty line after the message,
  // while the file keeps header and message on one line.
  EXPECT_EQ(strOut, strHead + "\nhello 42\n\n");
}

TEST_F(LogTest, ThresholdsPerSink) {
  gpLog = new CLog(mPath, LOG_LEVEL_WARNING, LOG_LEVEL_ERROR);
  testing::internal::CaptureStdout();
  // Thresholds are inclusive and -1 passes both: the file at 2 takes -1..2, the console at 1 takes
  // -1..1. Levels 3..6 reach no sink, yet LogMessage still returns 0.
  for (int32_t nLevel = -1; nLevel <= 6; ++nLevel) {
    EXPECT_EQ(gpLog->LogMessage(nLevel, "L%d;", nLevel), 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "L-1;\nL0;\nL1;\n");
  EXPECT_EQ(ReadFile(mPath), "L-1;L0;L1;L2;");
}

/* A line below both thresholds evaluates and formats nothing; a line that
 * either sink takes is formatted once per call, as before. */
TEST_F(LogTest, ArgumentsAreEvaluatedOnlyWhenASinkTakesTheLine) {
  const struct {
    int32_t nFile;
    int32_t nConsole;
    int32_t nLevel;
    int nEvaluated;
  } cases[] = {
      {LOG_LEVEL_WARNING, LOG_LEVEL_ERROR, LOG_LEVEL_TRACE, 0},
      {LOG_LEVEL_WARNING, LOG_LEVEL_ERROR, LOG_LEVEL_INFO, 0},
      {LOG_LEVEL_WARNING, LOG_LEVEL_ERROR, LOG_LEVEL_WARNING, 1},
      {LOG_LEVEL_PANIC, LOG_LEVEL_INFO, LOG_LEVEL_INFO, 1},
      {LOG_LEVEL_TRACE, LOG_LEVEL_TRACE, LOG_LEVEL_LAST, 0},
  };
  for (const auto& c : cases) {
    // In each case the argument ++nEvaluated counts whether the LOG macro formatted the line: it
    // stays 0 when the level is above both thresholds, including LOG_LEVEL_LAST at TRACE
    // thresholds.
    SCOPED_TRACE(c.nLevel);
    delete gpLog;
    gpLog = new CLog(mPath, c.nFile, c.nConsole);
    int nEvaluated = 0;
    testing::internal::CaptureStdout();
    LOG(c.nLevel, "n=%d\n", ++nEvaluated);
    // The captured console text is discarded; capturing only keeps it out of the test output.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nEvaluated, c.nEvaluated);
  }
}

TEST_F(LogTest, LongMessageIsCut) {
  // With the console at PANIC only the file receives the ERROR line, and the 2000-character
  // message is cut to its first 1023 characters.
  gpLog = new CLog(mPath, LOG_LEVEL_TRACE, LOG_LEVEL_PANIC);
  const std::string strLong(2000, 'x');
  gpLog->LogMessage(LOG_LEVEL_ERROR, "%s", strLong.c_str());
  EXPECT_EQ(ReadFile(mPath), std::string(1023, 'x'));
}

TEST_F(LogTest, LevelTextsAndSetters) {
  gpLog = new CLog(mPath, LOG_LEVEL_WARNING, LOG_LEVEL_ERROR);
  const char* const kTexts[] = {"PANIC:", "ERROR:", "WARNNING:", "INFO:", "DEBUG:", "TRACE:"};
  // Levels 0..5 have texts; 6, 7 and -1 give an empty string.
  for (int32_t n = 0; n < 6; ++n) EXPECT_STREQ(gpLog->GetLevelStr(n), kTexts[n]);
  EXPECT_STREQ(gpLog->GetLevelStr(6), "");
  EXPECT_STREQ(gpLog->GetLevelStr(7), "");
  EXPECT_STREQ(gpLog->GetLevelStr(-1), "");
  // Out-of-range levels return 1 and leave the file level at its previous 2; valid levels return
  // 0.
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
  // The text written before the logger opens must survive, which shows the file is opened for
  // appending.
  gpLog = new CLog(mPath, LOG_LEVEL_TRACE, LOG_LEVEL_PANIC);
  gpLog->LogMessage(LOG_LEVEL_ERROR, "later\n");
  EXPECT_EQ(ReadFile(mPath), "earlier\nlater\n");
}

/* The debugger hold ends by itself after the seconds the variable gives. */
TEST_F(LogTest, DebugInitHoldEndsAndStartUpGoesOn) {
  // A hold of 0 seconds ends at once; stderr still names the variable, and the flag is 0
  // afterwards.
  setenv("KEYWARD_DEBUG_INIT", "0", 1);
  setenv("KEYWARD_LOG_FILE", mPath.c_str(), 1);
  testing::internal::CaptureStderr();
  InitLog();
  const std::string strErr = testing::internal::GetCapturedStderr();
  EXPECT_NE(strErr.find("KEYWARD_DEBUG_INIT"), std::string::npos);
  EXPECT_NE(gpLog, nullptr);
  EXPECT_EQ(gKeywardDebugHold, 0);
}

namespace {

std::string Slurp(const std::string& strPath) { return ReadFile(strPath); }

/* The log path as someone else may have prepared it in a shared folder. */
struct SPlanted {
  // Label shown through SCOPED_TRACE and in the skip message.
  const char* pName;
  /* Prepares mPath (and files beside it, named mPath + ".x"); false: skip. */
  bool (*pPlant)(const std::string& strPath);
  // Whether InitLog must produce a logger for this preparation.
  bool bAccepted;
  unsigned nMode;  // permission bits of an accepted file afterwards
};

bool PlantNothing(const std::string&) { return true; }

// The unusual mode 0640 shows whether the logger keeps an existing file's mode instead of
// resetting it.
bool PlantOurFile(const std::string& strPath) {
  std::ofstream(strPath) << "earlier\n";
  return chmod(strPath.c_str(), 0640) == 0;
}

bool PlantSymlinkToOurFile(const std::string& strPath) {
  // The target beside mPath holds text that must be unchanged after a refused open.
  std::ofstream(strPath + ".x") << "victim\n";
  return symlink((strPath + ".x").c_str(), strPath.c_str()) == 0;
}

bool PlantDanglingSymlink(const std::string& strPath) {
  // The link points at a file that does not exist; a refused open must not create it.
  return symlink((strPath + ".x").c_str(), strPath.c_str()) == 0;
}

bool PlantHardLinkToOurFile(const std::string& strPath) {
  std::ofstream(strPath + ".x") << "victim\n";
  // A second name for the same file, so its link count is above one.
  return link((strPath + ".x").c_str(), strPath.c_str()) == 0;
}

// Opening a FIFO for writing waits for a reader unless the open is non-blocking.
bool PlantFifo(const std::string& strPath) { return mkfifo(strPath.c_str(), 0666) == 0; }

bool PlantDirectory(const std::string& strPath) { return mkdir(strPath.c_str(), 0777) == 0; }

/* Needs root, as CI has. */
bool PlantNobodysFile(const std::string& strPath) {
  // Changing a file's owner needs root, so other users skip this case.
  if (geteuid() != 0) return false;
  std::ofstream(strPath) << "theirs\n";
  return chown(strPath.c_str(), 65534, 65534) == 0;
}

void RemovePlanted(const std::string& strPath) {
  // One of the three removals applies to each kind of preparation; the failures of the others are
  // ignored.
  unlink(strPath.c_str());
  rmdir(strPath.c_str());
  unlink((strPath + ".x").c_str());
}

/* InitLog on its own thread, so a FIFO that blocks the open is seen as a
 * hang (and then released by opening its other end) instead of hanging
 * the test. False when it did not return within two seconds. */
bool InitLogReturnsAtOnce(const std::string& strPath) {
  std::atomic<bool> bDone{false};
  std::thread init([&bDone] {
    InitLog();
    bDone = true;
  });
  // Polls every 10 ms, 200 times, for about two seconds in all.
  for (int i = 0; i < 200 && !bDone; ++i) usleep(10 * 1000);
  const bool bInTime = bDone;
  if (!bInTime) {
    // Opening the read end lets a write-open blocked on the FIFO complete, so the join below
    // returns.
    const int nReader = open(strPath.c_str(), O_RDONLY | O_NONBLOCK);
    init.join();
    if (nReader >= 0) close(nReader);
  } else {
    init.join();
  }
  return bInTime;
}

}  // namespace

TEST_F(LogTest, OnlyARegularFileOfOursIsOpened) {
  const SPlanted kCases[] = {
      {"missing: created for the user alone", PlantNothing, true, 0600},
      {"our own file: appended, mode kept", PlantOurFile, true, 0640},
      {"symlink to a file of ours", PlantSymlinkToOurFile, false, 0},
      {"symlink to a missing file", PlantDanglingSymlink, false, 0},
      {"hard link to a file of ours", PlantHardLinkToOurFile, false, 0},
      {"FIFO without a reader", PlantFifo, false, 0},
      {"directory", PlantDirectory, false, 0},
      {"file owned by nobody", PlantNobodysFile, false, 0},
  };
  // Under umask 022 a mode of 0600 can only come from the logger itself, not from the mask.
  const mode_t nOldMask = umask(022);
  setenv("KEYWARD_LOG_FILE", mPath.c_str(), 1);
  // Console level 0 keeps the ERROR line of accepted cases off stdout.
  setenv("KEYWARD_COL_LEVEL", "0", 1);
  for (const SPlanted& c : kCases) {
    SCOPED_TRACE(c.pName);
    RemovePlanted(mPath);
    if (!c.pPlant(mPath)) {
      printf("[ skipped ] %s: cannot be prepared as this user\n", c.pName);
      continue;
    }
    struct stat before;
    // lstat does not follow symlinks, so the FIFO is recognised by the path itself.
    const bool bFifo = lstat(mPath.c_str(), &before) == 0 && S_ISFIFO(before.st_mode);
    /* Reading a FIFO would wait for a writer. */
    const std::string strBefore = bFifo ? "" : Slurp(mPath);
    const std::string strBeside = Slurp(mPath + ".x");
    testing::internal::CaptureStderr();
    const bool bInTime = InitLogReturnsAtOnce(mPath);
    const std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(bInTime) << "the open waited";
    if (c.bAccepted) {
      ASSERT_NE(gpLog, nullptr);
      EXPECT_EQ(strErr, "");
      LOG(LOG_LEVEL_ERROR, "now\n");
      const std::string strText = Slurp(mPath);
      // The earlier content must remain as the prefix of the file, so accepted files are appended
      // to, never truncated.
      EXPECT_EQ(strText.compare(0, strBefore.size(), strBefore), 0) << strText;
      EXPECT_NE(strText.find("ERROR:now\n"), std::string::npos) << strText;
      struct stat after;
      ASSERT_EQ(stat(mPath.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 0777, c.nMode);
    } else {
      EXPECT_EQ(gpLog, nullptr);
      EXPECT_EQ(strErr, "Failed to open " + mPath + "\n");
      if (!bFifo) {
        EXPECT_EQ(Slurp(mPath), strBefore);
      }
      EXPECT_EQ(Slurp(mPath + ".x"), strBeside);
      struct stat target;
      if (c.pPlant == PlantDanglingSymlink) {
        // stat follows the path, so a failure here means the symlink's missing target was not
        // created.
        EXPECT_NE(stat((mPath + ".x").c_str(), &target), 0) << "the symlink's target was created";
      }
    }
    delete gpLog;
    gpLog = nullptr;
  }
  RemovePlanted(mPath);
  // Restores the caller's mask so later tests create files as usual.
  umask(nOldMask);
}

/* A child started by the browser (a helper, a download handler) must not
 * get the log file. */
TEST_F(LogTest, ChildProcessesDoNotInheritTheFile) {
  setenv("KEYWARD_LOG_FILE", mPath.c_str(), 1);
  InitLog();
  ASSERT_NE(gpLog, nullptr);
  int nLogFd = -1;
  // readlink does not add a terminator; the zeroed buffer and the size minus one leave room for
  // it.
  for (int nFd = 0; nFd < 1024 && nLogFd < 0; ++nFd) {
    char szLink[64];
    char szTarget[512] = {0};
    snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", nFd);
    if (readlink(szLink, szTarget, sizeof(szTarget) - 1) > 0 && mPath == szTarget) nLogFd = nFd;
  }
  ASSERT_GE(nLogFd, 0) << "the log file is not open";
  const std::string strCommand =
      "test -e /proc/$$/fd/" + std::to_string(nLogFd) + " && exit 3 || exit 4";
  const int nStatus = system(strCommand.c_str());
  ASSERT_TRUE(WIFEXITED(nStatus));
  EXPECT_EQ(WEXITSTATUS(nStatus), 4) << "descriptor " << nLogFd << " was inherited";
}

/* A huge number of seconds is cut to an hour; the hold still ends when a
 * debugger (here: another thread) clears the flag. */
TEST_F(LogTest, DebugInitHoldIsClamped) {
  // A value far above the limit must be cut to 3600 seconds, which the stderr message reports.
  setenv("KEYWARD_DEBUG_INIT", "99999999999999999999", 1);
  setenv("KEYWARD_LOG_FILE", mPath.c_str(), 1);
  std::atomic<bool> bStop{false};
  std::thread debugger([&bStop] {
    while (!bStop) {
      // Stands in for a debugger by clearing the flag, so InitLog goes on instead of waiting the
      // full hour.
      if (gKeywardDebugHold != 0) gKeywardDebugHold = 0;
      usleep(1000);
    }
  });
  testing::internal::CaptureStderr();
  InitLog();
  const std::string strErr = testing::internal::GetCapturedStderr();
  bStop = true;
  debugger.join();
  EXPECT_NE(strErr.find(" waits 3600 s "), std::string::npos) << strErr;
  EXPECT_NE(gpLog, nullptr);
}
