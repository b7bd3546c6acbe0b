/* End to end: keyward-host loads the built plug-in, types into its box
 * through XTest, page script reads "TextData", keyward-decrypt reads it
 * back. Also the box's look, two boxes on a page, a destroyed instance
 * whose object page script kept, the plug-in's log file and the host's
 * handling of bad input. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "tests/e2e/host_runner.h"

namespace {

/* What the reader printed for one TextData answer, split into parts. */
struct SReading {
  // Holds "4" or "6" only when the reader's line matched a pattern; otherwise it holds a "not a
  // string answer:" or "reader said:" text, so a failed mode check prints the cause.
  std::string strMode;  // "4", "6" or "error"
  std::string strStamp;
  std::string strText;
};

// Unwraps an `ok string "..."` answer with AnswerString, runs keyward-decrypt on the cipher text
// through ReaderLine, and splits the reader's single line into mode, stamp and text.
SReading ReadBack(const std::string& strAnswer) {
  SReading reading;
  std::string strCipher;
  if (!AnswerString(strAnswer, &strCipher)) {
    reading.strMode = "not a string answer: " + strAnswer;
    return reading;
  }
  const std::string strLine = ReaderLine(strCipher);
  // Static, so each pattern is compiled once for all calls; everything after "text=" is the text,
  // so "4 text=a b" gives "a b" with its space kept.
  static const std::regex k4("^4 text=(.*)$");
  // The stamp is \S*, so it ends at the first space and the text group takes the rest, spaces
  // included: "6 timestamp=42 text=x y" gives stamp "42" and text "x y".
  static const std::regex k6("^6 timestamp=(\\S*) text=(.*)$");
  std::smatch m;
  if (std::regex_match(strLine, m, k4)) {
    reading = {"4", "", ReaderUnescape(m[1])};
  } else if (std::regex_match(strLine, m, k6)) {
    reading = {"6", ReaderUnescape(m[1]), ReaderUnescape(m[2])};
  } else {
    // The reader's own line goes into strMode, so the mode check fails showing what the reader
    // printed.
    reading.strMode = "reader said: " + strLine;
  }
  return reading;
}

// EscapeText plus surrounding quotes lets text with spaces, quotes or backslashes reach the host
// as one argument; the bad-command test shows that unterminated quotes and bad escapes are
// refused.
std::string Quote(const std::string& strText) { return "\"" + EscapeText(strText) + "\""; }

std::string TempName(const std::string& strTag) {
  // The process id keeps files of test runs going on at the same time apart; the tag keeps files
  // of one run apart.
  return "/tmp/kwe2e_" + std::to_string(getpid()) + "_" + strTag;
}

/* Pixels of a PNG, or "" when it cannot be read. */
std::string Pixels(const std::string& strPath) {
  // With no error pointer, a failed load just returns nullptr, and the empty result lets callers
  // assert that a screenshot was written.
  GdkPixbuf* pPixbuf = gdk_pixbuf_new_from_file(strPath.c_str(), nullptr);
  if (pPixbuf == nullptr) return std::string();
  const int nRows = gdk_pixbuf_get_height(pPixbuf);
  const int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
  // Only width times channels bytes are copied from each row, dropping rowstride padding, so equal
  // images compare equal: width 3 with 3 channels copies 9 bytes even if the stride is 12.
  const int nRowBytes = gdk_pixbuf_get_width(pPixbuf) * gdk_pixbuf_get_n_channels(pPixbuf);
  const guchar* pData = gdk_pixbuf_get_pixels(pPixbuf);
  std::string strPixels;
  for (int y = 0; y < nRows; ++y) {
    strPixels.append(reinterpret_cast<const char*>(pData + y * nStride), nRowBytes);
  }
  // The string holds its own copy of the bytes, so the pixbuf can be released here.
  g_object_unref(pPixbuf);
  return strPixels;
}

class HostE2E : public ::testing::Test {
 protected:
  // PrivateDisplay starts one Xvfb on first call and keeps it for the whole process, so every test
  // in the suite shares that display; when it is empty the children keep the inherited DISPLAY.
  static void SetUpTestSuite() { PrivateDisplay(); }
};

/* Typed text -> TextData (mode 4, then mode 6) -> reader -> the same text. */
TEST_F(HostE2E, TypedTextComesBackInModes4And6) {
  const struct {
    const char* pText;
    const char* pStamp;
  } cases[] = {
      {"Tr0ub4dor&3", "1700000000"},
      {"a b~!@#$%^&*()_+", "42"},
      {"{}|:<>?\"\\'`=-[];,./", "9"},
      {"p", "1"},
      /* Characters the keymap lacks: typed through a remapped keycode. */
      {"Grüße пароль €😀", "1700000123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pText);
    // The text is typed once and read twice: first in the starting mode 4, then after cm5ts sets
    // the stamp and CryptoMode switches to 6, so both encodings carry the same text.
    const SRunResult run =
        RunHost({"type " + Quote(c.pText), "get TextData", "set cm5ts " + Quote(c.pStamp),
                 "set CryptoMode 6", "get TextData", "get CryptoMode"});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    // Exactly one line per command; any extra output on standard output fails here.
    ASSERT_EQ(run.lines.size(), 6u) << run.strOut;
    EXPECT_EQ(run.lines[0], "ok");
    const SReading mode4 = ReadBack(run.lines[1]);
    EXPECT_EQ(mode4.strMode, "4");
    EXPECT_EQ(mode4.strText, c.pText);
    // Index 4 is the second "get TextData"; indices 2 and 3 are the two set answers.
    const SReading mode6 = ReadBack(run.lines[4]);
    EXPECT_EQ(mode6.strMode, "6");
    EXPECT_EQ(mode6.strStamp, c.pStamp);
    EXPECT_EQ(mode6.strText, c.pText);
    EXPECT_EQ(run.lines[5], "ok int 6");
  }
}

/* The box keeps at most MaxLength characters; out-of-range values keep the
 * previous limit. */
TEST_F(HostE2E, MaxLengthLimitsTheTypedText) {
  // Thirty characters, longer than every limit kept below, so each limit shows as a prefix.
  const std::string strTyped = "abcdefghijklmnopqrstuvwxyz0123";  // 30
  const struct {
    const char* pValue;
    size_t nKept;
  } cases[] = {{"8", 8}, {"6", 6}, {"12", 12}, {"5", 20}, {"257", 20}, {"256", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pValue);
    const SRunResult run =
        RunHost({"set MaxLength " + std::string(c.pValue), "type " + strTyped, "get TextData"});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    ASSERT_EQ(run.lines.size(), 3u) << run.strOut;
    // Index 2 is the "get TextData" that follows the set and the typing.
    const SReading reading = ReadBack(run.lines[2]);
    EXPECT_EQ(reading.strMode, "4");
    EXPECT_EQ(reading.strText, strTyped.substr(0, c.nKept));
  }
}

/* The box's look, compared as pixels: password mode hides which characters
 * were typed, visible mode shows them. */
TEST_F(HostE2E, PasswordModeHidesAndVisibleModeShowsTheCharacters) {
  struct SShot {
    const char* pText;
    bool bPassword;
  };
  // Every shot is its own host run, and all three commands must answer "ok" before Pixels decodes
  // the PNG the screenshot wrote.
  auto shoot = [](const SShot& shot, const std::string& strPath) {
    const SRunResult run =
        RunHost({std::string("set PasswordMode ") + (shot.bPassword ? "true" : "false"),
                 "type " + Quote(shot.pText), "screenshot " + Quote(strPath)});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "ok\nok\nok\n");
    return Pixels(strPath);
  };
  const struct {
    SShot first;
    SShot second;
    // Whether the two shots must be identical pixel for pixel.
    bool bSame;
  } cases[] = {
      {{"abc123", true}, {"xyz789", true}, true},     // same length, hidden
      {{"abc123", false}, {"xyz789", false}, false},  // visible text differs
      {{"abc123", true}, {"abc123", false}, false},   // hidden vs shown
      {{"abc123", true}, {"abc1234", true}, false},   // one more bullet
  };
  int nCase = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(nCase);
    const std::string strA = TempName("a" + std::to_string(nCase) + ".png");
    const std::string strB = TempName("b" + std::to_string(nCase) + ".png");
    const std::string strPixelsA = shoot(c.first, strA);
    const std::string strPixelsB = shoot(c.second, strB);
    // Both must be non-empty first; otherwise two failed screenshots would compare equal and pass
    // a "same" row.
    ASSERT_FALSE(strPixelsA.empty());
    ASSERT_FALSE(strPixelsB.empty());
    EXPECT_EQ(strPixelsA == strPixelsB, c.bSame);
    unlink(strA.c_str());
    unlink(strB.c_str());
    ++nCase;
  }
}

/* Turning password mode off after typing shows the text already there. */
TEST_F(HostE2E, PasswordModeSwitchRedrawsTheBox) {
  const std::string strHidden = TempName("hidden.png");
  const std::string strShown = TempName("shown.png");
  const std::string strHiddenAgain = TempName("hidden2.png");
  // No PasswordMode is set before the first screenshot, so that shot shows the box's starting
  // mode, which the test expects to hide the text.
  const SRunResult run = RunHost(
      {"type secret1", "screenshot " + strHidden, "set PasswordMode false", "get PasswordMode",
       "screenshot " + strShown, "set PasswordMode true", "screenshot " + strHiddenAgain});
  ASSERT_EQ(run.nExit, 0) << run.strErr;
  // Seven commands, seven answers; the get answer shows that script sees false after the switch.
  EXPECT_EQ(run.strOut, "ok\nok\nok\nok bool false\nok\nok\nok\n");
  EXPECT_NE(Pixels(strHidden), Pixels(strShown));
  // Switching back must give the very pixels of the first hidden shot, so nothing of the shown
  // text is left drawn.
  EXPECT_EQ(Pixels(strHidden), Pixels(strHiddenAgain));
  for (const std::string& strPath : {strHidden, strShown, strHiddenAgain}) unlink(strPath.c_str());
}

/* Two boxes on one page keep their own text and settings. */
TEST_F(HostE2E, TwoInstancesKeepSeparateTextAndSettings) {
  // "instance N" picks the box that later commands go to. Box 1 gets limit 6, stamp 777 and mode 6
  // before typing, so "first-box-text" is cut to "first-"; box 2 keeps the defaults.
  const SRunResult run =
      RunHost({"instance 1", "set MaxLength 6", "set cm5ts \"777\"", "set CryptoMode 6",
               "type first-box-text", "instance 2", "type second", "get TextData", "get MaxLength",
               "get CryptoMode", "instance 1", "get TextData", "get MaxLength", "get CryptoMode"},
              {"--embed", "--embed", "name=second,width=200"});
  ASSERT_EQ(run.nExit, 0) << run.strErr;
  ASSERT_EQ(run.lines.size(), 14u) << run.strOut;
  // Index 7 is box 2's TextData: mode 4 and the whole "second" show that none of box 1's settings
  // carried over.
  const SReading second = ReadBack(run.lines[7]);
  EXPECT_EQ(second.strMode, "4");
  EXPECT_EQ(second.strText, "second");
  // 20 is the starting limit, as in the MaxLength rows.
  EXPECT_EQ(run.lines[8], "ok int 20");
  EXPECT_EQ(run.lines[9], "ok int 4");
  // Index 11 reads box 1 again after box 2 was used; its mode, stamp and cut text are still its
  // own.
  const SReading first = ReadBack(run.lines[11]);
  EXPECT_EQ(first.strMode, "6");
  EXPECT_EQ(first.strStamp, "777");
  EXPECT_EQ(first.strText, "first-");
  EXPECT_EQ(run.lines[12], "ok int 6");
  EXPECT_EQ(run.lines[13], "ok int 6");
}

/* Page script keeps the object past NPP_Destroy: every use answers false,
 * the host refuses window commands, the other box goes on. Under valgrind
 * too when it is there, so a use of freed memory fails the test. */
TEST_F(HostE2E, KeptObjectAnswersFalseAfterDestroy) {
  // Box 1 is kept by page script, then destroyed: get, set and both calls on the kept object
  // answer "false", while type, screenshot and a second destroy are refused by the host. Box 2
  // still works, and after its own destroy the last get, still aimed at box 2, answers "false".
  const std::vector<std::string> session = {"instance 1",
                                            "type abc12345",
                                            "keep",
                                            "destroy",
                                            "get TextData",
                                            "get PasswordMode",
                                            "set MaxLength 10",
                                            "call ci1",
                                            "call EchoTest",
                                            "type more",
                                            "screenshot /tmp/kwe2e_never.png",
                                            "destroy 1",
                                            "instance 2",
                                            "type other12",
                                            "call EchoTest",
                                            "destroy 2",
                                            "get TextData"};
  // The plain run always happens; a run under valgrind is added only when KW_VALGRIND_BIN is a
  // non-empty path.
  std::vector<bool> modes = {false};
  if (std::string(KW_VALGRIND_BIN).size() > 0) modes.push_back(true);
  for (bool bValgrind : modes) {
    SCOPED_TRACE(bValgrind ? "valgrind" : "plain");
    // Under valgrind RunHost passes --error-exitcode=99, so a reported memory error makes nExit 99
    // and fails the next assertion.
    const SRunResult run = RunHost(session, {"--embed", "--embed"}, {}, bValgrind);
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    const std::vector<std::string> expected = {"ok",
                                               "ok",
                                               "ok",
                                               "ok",
                                               "false",
                                               "false",
                                               "false",
                                               "false",
                                               "false",
                                               "error instance 1 is destroyed",
                                               "error instance 1 is destroyed",
                                               "error instance 1 is destroyed",
                                               "ok",
                                               "ok",
                                               "ok int 1",
                                               "ok",
                                               "false"};
    // Comparing the whole vector prints every answer when any one differs.
    EXPECT_EQ(run.lines, expected) << run.strOut;
  }
}

/* The plug-in's log: KEYWARD_LOG_LEVEL and KEYWARD_LOG_FILE from the
 * environment, lines "<function> <line> <PREFIX>:<message>". */
TEST_F(HostE2E, LogFileHasEntryLinesInTheDocumentedLayout) {
  /* NP_GetMIMEDescription comes before NP_Initialize sets the log up. */
  const std::vector<std::string> entries = {"NP_Initialize", "NPP_New",     "NPP_SetWindow",
                                            "NPP_GetValue",  "NPP_Destroy", "NP_Shutdown"};
  // bTrace tells whether TRACE lines, the "Enter" lines among them, must appear: level 5 gives
  // them, levels 4 and 1 must not.
  const struct {
    const char* pLevel;
    bool bTrace;
  } cases[] = {{"5", true}, {"4", false}, {"1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pLevel);
    const std::string strLog = TempName("log.txt");
    // Every row uses the same file name, so any file left over is removed first and the lines read
    // belong to this run only.
    unlink(strLog.c_str());
    const SRunResult run = RunHost({"type abc123", "get TextData", "call ci1"}, {},
                                   {{"KEYWARD_LOG_LEVEL", c.pLevel}, {"KEYWARD_LOG_FILE", strLog}});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    std::ifstream in(strLog);
    std::string strLine;
    std::vector<std::string> lines;
    while (std::getline(in, strLine)) lines.push_back(strLine);
    unlink(strLog.c_str());
    // Every line must fit the layout; the six level names are matched exactly as the plug-in
    // spells them, "WARNNING" included.
    static const std::regex kLayout("^\\S+ [0-9]+ (PANIC|ERROR|WARNNING|INFO|DEBUG|TRACE):.*$");
    static const std::regex kTrace("^\\S+ [0-9]+ TRACE:.*$");
    size_t nTrace = 0;
    for (const std::string& strEach : lines) {
      EXPECT_TRUE(std::regex_match(strEach, kLayout)) << strEach;
      if (std::regex_match(strEach, kTrace)) ++nTrace;
    }
    for (const std::string& strFunc : entries) {
      const std::regex kEnter("^" + strFunc + " [0-9]+ TRACE:Enter$");
      bool bFound = false;
      // The || stops running the pattern once a match is found.
      for (const std::string& strEach : lines) bFound = bFound || std::regex_match(strEach, kEnter);
      EXPECT_EQ(bFound, c.bTrace) << strFunc;
    }
    // At levels 4 and 1 no TRACE line of any kind may appear, not only the Enter lines.
    EXPECT_EQ(nTrace > 0, c.bTrace);
    /* Nothing of the plain text reaches the log at any level. */
    for (const std::string& strEach : lines) EXPECT_EQ(strEach.find("abc123"), std::string::npos);
  }
}

/* Standard output holds only answers unless the plug-in's console output
 * is asked for. */
TEST_F(HostE2E, ConsoleLevelDecidesWhetherLogLinesMixIntoAnswers) {
  const struct {
    // An empty value makes RunProgram unset the variable, so the first row checks the unset case.
    const char* pColLevel;  // "" = not set
    bool bLogLines;
  } cases[] = {{"", false}, {"0", false}, {"5", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pColLevel);
    const SRunResult run = RunHost({"call EchoTest"}, {}, {{"KEYWARD_COL_LEVEL", c.pColLevel}});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    bool bOther = false;
    // Any line other than the single answer counts as plug-in output mixed into standard output.
    for (const std::string& strLine : run.lines) bOther = bOther || strLine != "ok int 1";
    EXPECT_EQ(bOther, c.bLogLines) << run.strOut;
    // Even with log lines mixed in, the answer must still stand on a line of its own.
    EXPECT_NE(run.strOut.find("ok int 1\n"), std::string::npos);
  }
}

/* A bad command gets an error line and the session goes on. */
TEST_F(HostE2E, BadCommandsAnswerErrorAndTheSessionGoesOn) {
  const struct {
    const char* pCommand;
    // A prefix: rfind at position 0 returns 0 only when the line starts with it, so an error may
    // carry more text after it.
    const char* pAnswerStart;
  } cases[] = {
      {"bogus", "error unknown command: bogus"},
      {"get", "error missing argument"},
      {"set MaxLength", "error missing argument"},
      {"set cm5pk two words", "error too many arguments"},
      {"type \"unterminated", "error unterminated quote"},
      {"type \"bad\\q\"", "error bad escape"},
      {"instance 3", "error no such instance: 3"},
      {"instance 0", "error no such instance: 0"},
      {"focus x", "error no such instance: x"},
      {"screenshot /nonexistent-dir/x.png", "error cannot write"},
      {"get NoSuchProperty", "false"},
      {"call NoSuchMethod", "false"},
  };
  std::vector<std::string> session;
  for (const auto& c : cases) {
    session.push_back(c.pCommand);
    // The echo after each bad command must answer "ok int 1", which proves that the session went
    // on and that the bad command took exactly one line.
    session.push_back("call EchoTest");
  }
  const SRunResult run = RunHost(session);
  ASSERT_EQ(run.nExit, 0) << run.strErr;
  ASSERT_EQ(run.lines.size(), session.size()) << run.strOut;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].pCommand);
    // Even indices are the bad commands' answers, odd ones the echoes.
    EXPECT_EQ(run.lines[2 * i].rfind(cases[i].pAnswerStart, 0), 0u) << run.lines[2 * i];
    EXPECT_EQ(run.lines[2 * i + 1], "ok int 1");
  }
}

/* Start-up failures: a message on standard error and the documented status. */
TEST_F(HostE2E, BadStartsExitWithAMessage) {
  // A text file named like a library must fail the same way as a missing path.
  const std::string strText = TempName("not-a-library.so");
  std::ofstream(strText) << "plain text\n";
  // Statuses expected: 4 when the plug-in cannot be loaded, 3 when there is no X display, 2 for a
  // bad command line.
  const struct {
    std::vector<std::string> args;
    EnvList env;
    int nExit;
    const char* pMessage;
  } cases[] = {
      {{KW_HOST_BIN, "--plugin", "/nonexistent/libkeyward.so"}, {}, 4, "cannot open plug-in"},
      {{KW_HOST_BIN, "--plugin", strText}, {}, 4, "cannot open plug-in"},
      {{KW_HOST_BIN, "--plugin", KW_LIBM}, {}, 4, "not a plug-in"},
      {{KW_HOST_BIN, "--plugin", KW_PLUGIN_LIB},
       {{"DISPLAY", ":65000"}},
       3,
       "cannot open X display"},
      {{KW_HOST_BIN, "--plugin", KW_PLUGIN_LIB}, {{"DISPLAY", ""}}, 3, "cannot open X display"},
      {{KW_HOST_BIN, "--no-such-option"}, {}, 2, "unknown option"},
      {{KW_HOST_BIN, "--script", "/nonexistent/session"}, {}, 2, "cannot read --script"},
      {{KW_HOST_BIN, "--embed", "=x"}, {}, 2, "bad --embed attributes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pMessage);
    EnvList env;
    // The private display is put first and the row's entries after it; RunProgram applies them in
    // order, so a row's DISPLAY replaces it, or an empty one unsets it.
    if (!PrivateDisplay().empty()) env.emplace_back("DISPLAY", PrivateDisplay());
    env.insert(env.end(), c.env.begin(), c.env.end());
    // RunProgram is called directly, since these argument lists differ from what RunHost builds;
    // the echo on standard input must produce nothing because the host stops before reading a
    // session.
    const SRunResult run = RunProgram(c.args, "call EchoTest\n", env);
    EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
    EXPECT_NE(run.strErr.find(c.pMessage), std::string::npos) << run.strErr;
    EXPECT_EQ(run.strOut, "");
  }
  unlink(strText.c_str());
}

/* --script reads the session from a file, like standard input. */
TEST_F(HostE2E, ScriptFileRunsLikeStandardInput) {
  const std::string strScript = TempName("session.txt");
  // A comment, a blank line, a line ending in CRLF, then quit followed by a command that must not
  // run.
  std::ofstream(strScript) << "# a comment\n\ncall keywardVersion\r\nquit\ncall EchoTest\n";
  const SRunResult run = RunHost({}, {"--script", strScript});
  unlink(strScript.c_str());
  ASSERT_EQ(run.nExit, 0) << run.strErr;
  // Only two answers: the version call and quit; the comment, the blank line and the CR add
  // nothing, and the echo after quit never runs.
  EXPECT_EQ(run.strOut, "ok string \"1.0.3.20\"\nok\n");
}

}  // namespace

/* Boxes whose windows belong to socket processes of their own, as in
 * browsers that run plug-ins out of process: the keys reach each box over
 * XEmbed, the boxes stay apart, and GTK has nothing to complain about. */
TEST_F(HostE2E, ForeignSocketBoxesTakeTheirOwnTyping) {
  // Nine commands; box 1's text must survive both the typing into box 2 and box 2's destruction.
  const SRunResult run =
      RunHost({"type \"secret 1\"", "get TextData", "instance 2", "type pw2", "get TextData",
               "instance 1", "get TextData", "destroy 2", "get TextData"},
              {"--foreign-socket", "--embed", "--embed"});
  ASSERT_EQ(run.nExit, 0) << run.strErr;
  ASSERT_EQ(run.lines.size(), 9u) << run.strOut;
  EXPECT_EQ(run.lines[0], "ok");
  EXPECT_EQ(ReadBack(run.lines[1]).strText, "secret 1");
  EXPECT_EQ(run.lines[3], "ok");
  EXPECT_EQ(ReadBack(run.lines[4]).strText, "pw2");
  EXPECT_EQ(ReadBack(run.lines[6]).strText, "secret 1");
  EXPECT_EQ(run.lines[7], "ok");
  EXPECT_EQ(ReadBack(run.lines[8]).strText, "secret 1");
  // GTK's warnings and criticals go to standard error, so neither word may appear there.
  EXPECT_EQ(run.strErr.find("WARNING"), std::string::npos) << run.strErr;
  EXPECT_EQ(run.strErr.find("CRITICAL"), std::string::npos) << run.strErr;
}

/* reflow: a new window for the instance, setwindow with it, the old one
 * destroyed. Text typed before stays, keys typed after arrive, in both
 * socket modes and in a page. */
TEST_F(HostE2E, ReflowKeepsTheBoxAndItsText) {
  // Plain "reflow" acts on the current box and "reflow N" on box N; "reflow 3" names a box that
  // does not exist, and the second "reflow 2" comes after box 2 is destroyed.
  const std::vector<std::string> session = {
      "type \"one!\"", "reflow",     "get TextData", "reflow 2",    "instance 2",
      "type pw2",      "reflow 2",   "get TextData", "reflow 3",    "destroy 2",
      "reflow 2",      "instance 1", "reflow",       "get TextData"};
  for (bool bForeign : {false, true}) {
    SCOPED_TRACE(bForeign ? "foreign socket" : "same-process socket");
    std::vector<std::string> args = {"--embed", "--embed"};
    if (bForeign) args.push_back("--foreign-socket");
    const SRunResult run = RunHost(session, args);
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    ASSERT_EQ(run.lines.size(), session.size()) << run.strOut;
    // The commands answered a bare "ok": the typing, the reflows of existing boxes, the destroy
    // and the switch back to box 1.
    for (size_t i : {0, 1, 3, 5, 6, 9, 11, 12}) EXPECT_EQ(run.lines[i], "ok") << session[i];
    EXPECT_EQ(ReadBack(run.lines[2]).strText, "one!");
    EXPECT_EQ(ReadBack(run.lines[7]).strText, "pw2");
    EXPECT_EQ(run.lines[8], "error no such instance: 3 (there are 2, counted from 1)");
    EXPECT_EQ(run.lines[10], "error instance 2 is destroyed");
    EXPECT_EQ(ReadBack(run.lines[13]).strText, "one!");
    EXPECT_EQ(run.strErr.find("WARNING"), std::string::npos) << run.strErr;
    EXPECT_EQ(run.strErr.find("CRITICAL"), std::string::npos) << run.strErr;
  }
  // The same steps inside examples/login.html: one reflow before typing and one after, then the
  // text is read back.
  const SRunResult page = RunHost({"reflow", "type \"pw 3\"", "reflow 1", "get TextData"},
                                  {"--page", std::string(KW_SOURCE_DIR) + "/examples/login.html"});
  ASSERT_EQ(page.nExit, 0) << page.strErr;
  ASSERT_EQ(page.lines.size(), 4u) << page.strOut;
  EXPECT_EQ(page.lines[0], "ok");
  EXPECT_EQ(page.lines[2], "ok");
  EXPECT_EQ(ReadBack(page.lines[3]).strText, "pw 3");
  EXPECT_EQ(page.strErr.find("CRITICAL"), std::string::npos) << page.strErr;
}
