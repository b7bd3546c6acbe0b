/* The page runner end to end: keyward-host --page with real pages, real
 * XTest typing, page script in the JavaScript engine, posted forms read
 * back by keyward-decrypt. The echo plug-in shows exactly what reaches the
 * class hooks and NPP_New. */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/page_session.h"
#include "tests/e2e/host_runner.h"

namespace {

// Directory of the checked-in test pages.
const std::string kPages = KW_PAGES_DIR;

// Joins with a slash: Page("echo.html") gives KW_PAGES_DIR followed by "/echo.html".
std::string Page(const std::string& strName) { return kPages + "/" + strName; }

// With bEcho, the echo library is passed through --plugin ahead of --page, so the replies come
// from the echo plug-in; without it, no --plugin option is given.
SRunResult RunPage(const std::string& strPage, const std::vector<std::string>& session,
                   bool bEcho = false) {
  std::vector<std::string> extra;
  if (bEcho) extra = {"--plugin", KW_ECHO_LIB};
  extra.push_back("--page");
  extra.push_back(strPage);
  return RunHost(session, extra);
}

// Whole-line match only; a line that merely contains strLine does not count.
bool Has(const SRunResult& result, const std::string& strLine) {
  return std::find(result.lines.begin(), result.lines.end(), strLine) != result.lines.end();
}

/* The fields of the first post in the output ("submit METHOD "ACTION" N"
 * and N name=value lines); empty when nothing was posted. */
std::vector<std::string> Posted(const SRunResult& result, const std::string& strHeadStart) {
  // Skips lines until one begins with strHeadStart; only the first match is used.
  for (size_t i = 0; i < result.lines.size(); ++i) {
    if (result.lines[i].compare(0, strHeadStart.size(), strHeadStart) != 0) continue;
    // The count is the heading's last space-separated word: for submit post "/login" 3 it is 3,
    // and the next three lines are returned.
    const size_t nCount = std::stoul(result.lines[i].substr(result.lines[i].rfind(' ') + 1));
    // A heading whose fields would run past the end of the output yields nothing. With five lines,
    // a heading at index 2 and a count of 3, index 5 would be needed, so the result is empty.
    if (i + nCount >= result.lines.size()) return {};
    return std::vector<std::string>(result.lines.begin() + static_cast<long>(i) + 1,
                                    result.lines.begin() + static_cast<long>(i + nCount) + 1);
  }
  return {};
}

/* examples/login.html as a server hands it out: the time stamp filled in. */
std::string ServedLogin(const std::string& strStamp) {
  // The file is read whole. If the field is absent, the failure is recorded but the page is still
  // written, unfilled, so the caller goes on.
  std::ifstream file(KW_LOGIN_PAGE);
  std::stringstream text;
  text << file.rdbuf();
  std::string strPage = text.str();
  const std::string strField = R"(id="timestamp" name="timestamp" value="")";
  const size_t nAt = strPage.find(strField);
  EXPECT_NE(nAt, std::string::npos) << "login.html lost its time stamp field";
  if (nAt != std::string::npos) {
    strPage.replace(nAt, strField.size(),
                    R"(id="timestamp" name="timestamp" value=")" + strStamp + "\"");
  }
  // The name is the same for every call in one process, so each caller unlinks the file right
  // after its run, before the next call writes it again.
  std::string strPath = "/tmp/kwpage_" + std::to_string(getpid()) + "_login.html";
  std::ofstream(strPath) << strPage;
  return strPath;
}

TEST(PageLogin, PostsTextDataThatTheServerDecrypts) {
  struct SCase {
    std::string strStamp;
    std::string strReading;
  };
  // With a stamp, the reading carries it after the leading 6; an empty stamp leaves the value
  // attribute empty.
  const SCase cases[] = {
      {"1700000000", "6 timestamp=1700000000 text=s3cr3t pass"},
      {"", "4 text=s3cr3t pass"},  // opened without a server: mode 4
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE("stamp '" + c.strStamp + "'");
    const std::string strPage = ServedLogin(c.strStamp);
    // The username holds a space, the password is typed into the box, and submit names the form
    // login.
    const SRunResult result =
        RunPage(strPage, {
                             R"(js document.title)",
                             R"(js document.getElementById("username").value = "alice b")",
                             R"(type "s3cr3t pass")",
                             "submit login",
                         });
    // Removed before the assertions, so a failed run does not leave the file behind.
    unlink(strPage.c_str());
    ASSERT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_TRUE(Has(result, R"(ok string "Sign in")")) << result.strOut;
    // The prefix ends in a space, so only the login post matches. Fields come in form order:
    // username, timestamp, password.
    const std::vector<std::string> fields = Posted(result, R"(submit post "/login" )");
    ASSERT_EQ(fields.size(), 3u) << result.strOut;
    // The space is posted form-encoded as a plus sign.
    EXPECT_EQ(fields[0], "username=alice+b");
    EXPECT_EQ(fields[1], "timestamp=" + c.strStamp);
    // The password field must start with password= (nine characters) before the rest is decoded as
    // ciphertext.
    ASSERT_EQ(fields[2].compare(0, 9, "password="), 0) << fields[2];
    EXPECT_EQ(ReaderLine(fields[2].substr(9)), c.strReading);
  }
}

/* The parser, the engine and the bridge under memcheck: no memory error
 * on the whole road, page load to post. */
TEST(PageLogin, CleanUnderMemcheck) {
  if (std::string(KW_VALGRIND_BIN).empty()) GTEST_SKIP() << "no valgrind";
  const std::string strPage = ServedLogin("1700000001");
  // RunHost is called directly because RunPage cannot ask for valgrind; the last argument turns it
  // on.
  const SRunResult result = RunHost(
      {R"(js document.getElementById("username").value = "bob")", "type pw123456", "submit"},
      {"--page", strPage}, {}, true);
  unlink(strPage.c_str());
  ASSERT_EQ(result.nExit, 0) << result.strErr;
  const std::vector<std::string> fields = Posted(result, R"(submit post "/login" )");
  ASSERT_EQ(fields.size(), 3u) << result.strOut;
  // fields[2] is taken as the password line by its position, as in the test above.
  EXPECT_EQ(ReaderLine(fields[2].substr(9)), "6 timestamp=1700000001 text=pw123456");
}

// The first submit has neither a name nor a password; the second has a name but no password. Each
// answers false, and nothing is posted.
TEST(PageLogin, RefusesToPostWithoutNameOrPassword) {
  const std::string strPage = ServedLogin("1700000000");
  const SRunResult result =
      RunPage(strPage, {
                           "submit",
                           R"(js document.getElementById("username").value = "alice")",
                           "submit",
                           R"(js document.getElementById("message").textContent)",
                       });
  unlink(strPage.c_str());
  ASSERT_EQ(result.nExit, 0) << result.strErr;
  // The prefix "submit " matches a post of any form and any method.
  EXPECT_TRUE(Posted(result, "submit ").empty()) << result.strOut;
  EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), "false"), 2) << result.strOut;
  EXPECT_TRUE(Has(result, R"(ok string "Please type your password.")")) << result.strOut;
}

// The var e declared by the first command stays defined for the later commands in the session.
// Attributes arrive as strings, a missing id gives null, and the page holds two embed elements.
TEST(PageRunner, AttributesAndParamsReachTheInstance) {
  const SRunResult result = RunPage(
      Page("echo.html"),
      {R"(js var e = document.getElementById("e"); e.MaxLength)", "js e.CryptoMode", "js e.width",
       "js e.type", R"(js e.getAttribute("data-note"))",
       R"(js document.getElementById("f").flavour)", R"(js document.getElementById("fallback"))",
       R"(js document.getElementById("other").tagName)",
       "js document.getElementsByTagName('embed').length"},
      true);
  ASSERT_EQ(result.nExit, 0) << result.strErr;
  // Nine commands must give exactly nine lines; any extra output line fails the comparison.
  const std::vector<std::string> expected = {R"(ok string "12")",
                                             R"(ok string "6")",
                                             R"(ok string "120")",
                                             R"(ok string "application/keyward")",
                                             R"(ok string "a & b")",
                                             R"(ok string "second")",
                                             "ok null",
                                             R"(ok string "EMBED")",
                                             "ok number 2"};
  EXPECT_EQ(result.lines, expected) << result.strErr;
}

TEST(PageRunner, ValuesCrossTheClassHooksAsBrowsersConvertThem) {
  struct SCase {
    std::string strScript;
    std::string strAnswer;
  };
  // Whole numbers within the 32-bit signed range, 6.0 and -2147483648 included, reach the plug-in
  // as Int32. 6.5, -0 and 2147483648 (one past the largest Int32) reach it as Double. echo answers
  // its argument count, here 6. In the last case e.last still shows the failed give('nothing'), so
  // neither the refused object nor the expando assignment reached the plug-in.
  const SCase cases[] = {
      {"e.value = 6; e.last", R"(ok string "value=Int32 6")"},
      {"e.value = 6.0; e.last", R"(ok string "value=Int32 6")"},
      {"e.value = 6.5; e.last", R"(ok string "value=Double 6.5")"},
      {"e.value = -0; e.last", R"(ok string "value=Double -0")"},
      {"e.value = 2147483648; e.last", R"(ok string "value=Double 2147483648")"},
      {"e.value = -2147483648; e.last", R"(ok string "value=Int32 -2147483648")"},
      {"e.value = '6'; e.last", R"(ok string "value=String 6")"},
      {"e.value = true; e.last", R"(ok string "value=Bool true")"},
      {"e.value = null; e.last", R"(ok string "value=Null")"},
      {"e.value = undefined; e.last", R"(ok string "value=Void")"},
      {"e.echo(1, 2.5, 'a', false, null, undefined)", "ok number 6"},
      {"e.last", R"x(ok string "echo(Int32 1, Double 2.5, String a, Bool false, Null, Void)")x"},
      {"e.give('int')", "ok number 7"},
      {"e.give('double')", "ok number 2.5"},
      {"e.give('bool')", "ok bool true"},
      {"e.give('null')", "ok null"},
      {"e.give('void')", "ok undefined"},
      {"e.give('string')", R"(ok string "text")"},
      {"typeof e.give", R"(ok string "function")"},
      {"'last' in e && 'echo' in e && !('nothing' in e)", "ok bool true"},
      {"e.nothing", "ok undefined"},
      {"e.fail", "exception js:1: Error: Error getting property 'fail' on NPObject"},
      {"e.fail = 1", "exception js:1: Error: Error setting property 'fail' on NPObject"},
      {"e.give('nothing')", "exception js:1: Error: Error calling method 'give' on NPObject"},
      {"e.value = {}",
       "exception js:1: TypeError: cannot hand an object to the plug-in "
       "(property 'value')"},
      /* A name the plug-in does not have stays on the element. */
      {"e.expando = 5; [e.expando, e.last].join()", R"x(ok string "5,give(String nothing)")x"},
  };
  std::vector<std::string> session = {R"(js var e = document.getElementById("e"); 0)"};
  for (const SCase& c : cases) session.push_back("js " + c.strScript);
  const SRunResult result = RunPage(Page("echo.html"), session, true);
  ASSERT_EQ(result.nExit, 0) << result.strErr;
  // One line per command and nothing else.
  ASSERT_EQ(result.lines.size(), session.size()) << result.strOut;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(result.lines[i + 1], cases[i].strAnswer) << cases[i].strScript;
  }
}

TEST(PageRunner, ScriptErrorsNameFileAndLineAndThePageGoesOn) {
  const std::string strHtml = Page("errors.html");
  const SRunResult result = RunPage(strHtml, {
                                                 "js broken()",
                                                 "type abc",
                                                 R"(js document.getElementById("box").TextData)",
                                                 "submit",
                                             });
  ASSERT_EQ(result.nExit, 0) << result.strErr;
  const std::vector<std::string> expected_start = {
      "console first",
      "script error " + strHtml + ":11: ReferenceError: identifier 'notDefined' undefined",
      "script error " + Page("errors.js") +
          ":3: TypeError: undefined not callable (property 'call' of 1)",
      "script error " + strHtml + ":15: cannot read script 'missing.js': No such file or directory",
      "console after",
      "exception " + strHtml + ":18: TypeError: cannot read property 'x' of null",
      "ok",
  };
  // The extra line is the TextData answer that comes right after the expected start.
  ASSERT_GE(result.lines.size(), expected_start.size() + 1) << result.strOut;
  EXPECT_EQ(
      std::vector<std::string>(result.lines.begin(), result.lines.begin() + expected_start.size()),
      expected_start)
      << result.strOut;
  std::string strCipher;
  // The typed text is read back with no stamp, hence the leading 4.
  ASSERT_TRUE(AnswerString(result.lines[expected_start.size()], &strCipher)) << result.strOut;
  EXPECT_EQ(ReaderLine(strCipher), "4 text=abc");
  /* A handler that throws is reported, and the form is posted anyway, as
   * browsers do. */
  EXPECT_TRUE(Has(result, "script error " + strHtml +
                              ":5: ReferenceError: identifier 'missing' "
                              "undefined"))
      << result.strOut;
  EXPECT_EQ(Posted(result, R"(submit post "/go" )"), std::vector<std::string>{"note=set"})
      << result.strOut;
}

// Each screenshot path holds the process id; both files are read and then removed after the run.
TEST(PageRunner, TwoBoxesInOneWindowEachWithItsOwnText) {
  const std::string strShot1 = "/tmp/kwpage_" + std::to_string(getpid()) + "_1.png";
  const std::string strShot2 = "/tmp/kwpage_" + std::to_string(getpid()) + "_2.png";
  const SRunResult result = RunPage(
      Page("two_boxes.html"),
      {"type first", "instance 2", "type second2", R"(js document.getElementById("a").TextData)",
       R"(js document.getElementById("b").TextData)", "screenshot " + strShot2, "instance 1",
       "screenshot " + strShot1});
  ASSERT_EQ(result.nExit, 0) << result.strErr;
  ASSERT_EQ(result.lines.size(), 8u) << result.strOut;
  std::string strA, strB;
  ASSERT_TRUE(AnswerString(result.lines[3], &strA)) << result.strOut;
  ASSERT_TRUE(AnswerString(result.lines[4], &strB)) << result.strOut;
  EXPECT_EQ(ReaderLine(strA), "4 text=first");
  /* The page's script set MaxLength 6 on the second box only. */
  EXPECT_EQ(ReaderLine(strB), "4 text=second");
  /* Each instance's screenshot is its own box (the window holds both). */
  std::ifstream shot1(strShot1, std::ios::binary), shot2(strShot2, std::ios::binary);
  std::stringstream bytes1, bytes2;
  bytes1 << shot1.rdbuf();
  bytes2 << shot2.rdbuf();
  unlink(strShot1.c_str());
  unlink(strShot2.c_str());
  // A PNG file opens with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte
  // type, so the width sits at byte 16 and the height at byte 20, both big-endian. The size check
  // keeps both fields inside the file.
  for (const std::string& strPng : {bytes1.str(), bytes2.str()}) {
    ASSERT_GT(strPng.size(), 24u);
    const unsigned char* pHead = reinterpret_cast<const unsigned char*>(strPng.data());
    // Builds a 32-bit big-endian number from four bytes: 00 00 00 C8 gives 200.
    auto field = [pHead](int nAt) {
      return (pHead[nAt] << 24) | (pHead[nAt + 1] << 16) | (pHead[nAt + 2] << 8) | pHead[nAt + 3];
    };
    EXPECT_EQ(field(16), 200);  // width and height of the IHDR chunk
    EXPECT_EQ(field(20), 30);
  }
  EXPECT_NE(bytes1.str(), bytes2.str());  // five dots against six
}

// destroy 1 answers ok. Reading TextData afterwards reaches the plug-in, which logs its refusal
// before the host reports the failed get, while the in test still answers true. Typing into
// instance 1 is refused with an error line, and instance 2 carries on.
TEST(PageRunner, ADestroyedBoxThrowsAndTheOtherGoesOn) {
  const SRunResult result =
      RunPage(Page("two_boxes.html"),
              {"destroy 1", R"(js var a = document.getElementById("a"); a.TextData)",
               R"(js "TextData" in a)", "type abc", "instance 2", "type xyz",
               R"(js document.getElementById("b").TextData)"});
  ASSERT_EQ(result.nExit, 0) << result.strErr;
  ASSERT_EQ(result.lines.size(), 8u) << result.strOut;
  /* The plug-in's own refusal shows before the answer it led to. */
  const std::vector<std::string> expected = {
      "ok",
      "plugin: CPlugin is NULL",
      "exception js:1: Error: Error getting property 'TextData' on NPObject",
      "ok bool true",
      "error instance 1 is destroyed",
      "ok",
      "ok"};
  EXPECT_EQ(std::vector<std::string>(result.lines.begin(), result.lines.begin() + 7), expected);
  std::string strCipher;
  ASSERT_TRUE(AnswerString(result.lines[7], &strCipher)) << result.strOut;
  EXPECT_EQ(ReaderLine(strCipher), "4 text=xyz");
}

/* In this process: the window and its title, which no answer line shows. */
TEST(PageRunner, OneWindowTitledByThePage) {
  // The page runs in this process, so the test needs a display; the private one is used when the
  // runner has one.
  if (!PrivateDisplay().empty()) setenv("DISPLAY", PrivateDisplay().c_str(), 1);
  ASSERT_TRUE(CBrowser::EnsureGtk());
  std::ostringstream out;
  // Answers are written to out instead of standard output.
  CPageSession page(out);
  std::string strError;
  // Open returns kExitOk on success and fills strError otherwise.
  ASSERT_EQ(page.Open(Page("two_boxes.html"), KW_PLUGIN_LIB, &strError), kExitOk) << strError;
  ASSERT_EQ(page.Count(), 2u);
  // Both instances share one toplevel window, each with its own socket inside it.
  GtkWidget* pWindow = page.Toplevel(1);
  ASSERT_NE(pWindow, nullptr);
  EXPECT_EQ(page.Toplevel(2), pWindow);
  EXPECT_NE(page.Socket(1), page.Socket(2));
  EXPECT_TRUE(gtk_widget_is_ancestor(page.Socket(2), pWindow));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(pWindow)), "Two boxes");
  bool bQuit = false;
  // The new title is already on the GTK window by the time Execute returns.
  EXPECT_EQ(page.Execute("js document.title = 'Renamed'", &bQuit), R"(ok string "Renamed")");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(pWindow)), "Renamed");
  // Box b's attributes, compared as a whole; 200 by 30 matches the screenshot size checked above.
  const CBrowser::Attributes attrs = {
      {"id", "b"}, {"type", "application/keyward"}, {"width", "200"}, {"height", "30"}};
  EXPECT_EQ(page.EmbedAttributes(2), attrs);
}

// Only the last four lines are checked, because errors.html writes its own lines while loading. An
// unknown form name, a bare number, js with no source and submit with two arguments each answer
// with an error line, and the session still ends with exit 0.
TEST(PageRunner, SessionCommandsKnowThePage) {
  const SRunResult result =
      RunPage(Page("errors.html"), {"submit nosuch", "submit 2", "js", "submit a b"});
  ASSERT_EQ(result.nExit, 0) << result.strErr;
  const std::vector<std::string> tail(result.lines.end() - 4, result.lines.end());
  const std::vector<std::string> expected = {"error no such form: nosuch", "error no such form: 2",
                                             "error missing argument; usage: js SOURCE",
                                             "error too many arguments; usage: submit [FORM]"};
  EXPECT_EQ(tail, expected) << result.strOut;
}

}  // namespace
