/* Hostile pages: whatever a page throws, however deep it nests, however
 * long its script runs and however it is encoded, the page runner answers
 * and carries on, or stops with its documented status; never a crash or a
 * hang. Each page with the whole output it must give. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/host_runner.h"

namespace {

// Directory of the checked-in hostile pages; the trailing slash lets each case append a bare file
// name.
const std::string kHostile = std::string(KW_PAGES_DIR) + "/hostile/";

/* Pages made by the test, removed when the program ends. */
struct STempPages {
  // Every path TempPage has written, in the order written.
  std::vector<std::string> paths;
  // Runs once, at program exit, because the only instance is TempPage's function-local static; the
  // result of unlink is not checked.
  ~STempPages() {
    for (const std::string& strPath : paths) unlink(strPath.c_str());
  }
};

// Writes the bytes in binary mode, so UTF-16 byte pairs and any zero bytes land unchanged. The
// file goes under /tmp with the process id in its name, so two test processes get different files,
// and the path is kept for removal at exit. Using the same name twice in one process overwrites
// the earlier file and lists it twice.
std::string TempPage(const std::string& strName, const std::string& strBytes) {
  static STempPages pages;
  const std::string strPath = "/tmp/kwhostile_" + std::to_string(getpid()) + "_" + strName;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is returned.
  std::ofstream(strPath, std::ios::binary) << strBytes;
  pages.paths.push_back(strPath);
  return strPath;
}

/* UTF-16 of text that is all below U+10000. */
std::string Utf16(const std::u16string& strText, bool bBigEndian) {
  // The byte-order mark comes first: FE FF for big-endian, FF FE for little-endian.
  std::string strOut = bBigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t c : strText) {
    // Each code unit becomes two bytes in the chosen order. For example, U+20AC gives 20 AC
    // big-endian and AC 20 little-endian.
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    strOut += bBigEndian ? hi : lo;
    strOut += bBigEndian ? lo : hi;
  }
  return strOut;
}

// Mixes characters inside Latin-1 (ü, ß, ï) with one above U+00FF (the euro sign), so both kinds
// must come through the decoder; the expected lines hold them as UTF-8.
const std::u16string kUtf16Page =
    u"<title>Gr\u00FC\u00DFe</title><embed id=box type=application/keyward>"
    u"<script>console.log('\u00FCn\u00EF \u20AC')</script>";

// Wraps the span and the box in nDepth balanced divs. At 16000 that is 16000 elements open at once
// and 176000 bytes of div tags (11 bytes per level).
std::string Nested(size_t nDepth) {
  std::string strHtml = "<title>Deep</title>";
  for (size_t i = 0; i < nDepth; ++i) strHtml += "<div>";
  strHtml += "<span id=deep>x</span><embed id=box type=application/keyward>";
  for (size_t i = 0; i < nDepth; ++i) strHtml += "</div>";
  return strHtml;
}

struct SHostileCase {
  std::string strName;
  std::string strPage;  // path
  // Host options placed before --page, such as a script timeout.
  std::vector<std::string> options;
  // Commands fed to the host one by one after the page has loaded.
  std::vector<std::string> session;
  // The exit status the host must end with: 0 when it carries on, 6 after a script timeout and 2
  // for an unreadable page, as the cases below expect.
  int nExit;
  std::vector<std::string> lines;  // the whole standard output; PAGE stands for the path
  std::string strErr;              // a line standard error must hold, if any
};

// Only the first PAGE is replaced. With page /p/a.html, "script error PAGE:4: 42" becomes "script
// error /p/a.html:4: 42"; a second PAGE in the same line would stay as written.
std::string Placed(const std::string& strLine, const std::string& strPage) {
  std::string strOut = strLine;
  const size_t nAt = strOut.find("PAGE");
  if (nAt != std::string::npos) strOut.replace(nAt, 4, strPage);
  return strOut;
}

// The case's own options come first and --page PATH last; the empty braces fill RunHost's third
// argument, and bValgrind is passed through unchanged.
SRunResult RunCase(const SHostileCase& c, bool bValgrind = false) {
  std::vector<std::string> extra = c.options;
  extra.push_back("--page");
  extra.push_back(c.strPage);
  return RunHost(c.session, extra, {}, bValgrind);
}

// Exit status and stdout lines are compared exactly, in order and count, with the placeholder
// filled in. Stderr is checked only as a substring, and only when the case names one. SCOPED_TRACE
// labels each failure with the case name, since all cases run in one test.
void Check(const SHostileCase& c, const SRunResult& result) {
  SCOPED_TRACE(c.strName);
  EXPECT_EQ(result.nExit, c.nExit) << result.strErr;
  std::vector<std::string> expected;
  for (const std::string& strLine : c.lines) expected.push_back(Placed(strLine, c.strPage));
  EXPECT_EQ(result.lines, expected) << result.strOut << result.strErr;
  if (!c.strErr.empty()) {
    EXPECT_NE(result.strErr.find(Placed(c.strErr, c.strPage)), std::string::npos) << result.strErr;
  }
}

// Built once, on the first call. Building it calls TempPage, so the temporary pages are written at
// that moment and are shared by both tests that read the table.
const std::vector<SHostileCase>& Cases() {
  static const std::vector<SHostileCase> cases = {
      {"throwing getters on stack, message, fileName, name; a Proxy that throws",
       kHostile + "throwing_getters.html",
       {},
       {"js document.title"},
       0,
       {"script error PAGE:4: a thrown value whose conversion to text threw Error: name getter",
        "script error PAGE:11: a thrown value whose conversion to text threw 1",
        "console next script runs", "ok string \"Throwing getters\""},
       ""},
      {"values that are not errors, errors while reporting, deep recursion",
       kHostile + "thrown_values.html",
       {},
       {"js throw { toString: function () { throw 'again'; } }"},
       0,
       {"script error PAGE:4: 42", "script error PAGE:5: null", "script error PAGE:6: undefined",
        "script error PAGE:7: a\\x0Ab",
        "script error PAGE:8: a thrown value that cannot be shown as text",
        "script error PAGE:9: custom", "script error PAGE:10: RangeError: callstack limit",
        "script error (unknown place): 7", "console after",
        "script error (unknown place): a thrown value whose conversion to text threw "
        "TypeError: coercion to primitive failed",
        "exception (unknown place): a thrown value whose conversion to text threw again"},
       ""},
      {"a submit listener throws an error whose getters throw",
       kHostile + "submit_throws.html",
       {},
       {"submit"},
       0,
       {"script error PAGE:10: a thrown value that cannot be shown as text",
        "console second listener runs", "submit post \"/go\" 1", "note=set", "ok"},
       ""},
      {"the page replaces Function.prototype.apply",
       kHostile + "apply_replaced.html",
       {},
       {"submit"},
       0,
       {"submit post \"/go\" 1", "note=listener+ran", "ok"},
       ""},
      {"a script that only grows hits the heap's ceiling",
       kHostile + "grows.html",
       {},
       {"js 1"},
       0,
       {"script error PAGE:6: Error: alloc failed", "console next script runs", "ok number 1"},
       ""},
      {"while (true) {} in a script",
       kHostile + "runaway.html",
       {"--script-timeout", "1"},
       {"js 1"},
       6,
       {"console before",
        "script error PAGE:5: <script>: still running after 1 s (--script-timeout); the page "
        "runner stops here"},
       "keyward-host: script error PAGE:5: <script>"},
      {"while (true) {} in a js command",
       kHostile + "refusals.html",
       {"--script-timeout", "0.5", "--no-plugin-log"},
       {"js 1", "js while (true) {}", "js 2"},
       6,
       {"console 20", "ok number 1",
        "script error PAGE: js while (true) {}: still running after 0.5 s (--script-timeout); "
        "the page runner stops here"},
       ""},
      {"an error whose conversion to text never ends",
       kHostile + "runaway_report.html",
       {"--script-timeout", "1"},
       {},
       6,
       {"script error PAGE:4: <script>: still running after 1 s (--script-timeout); the page "
        "runner stops here"},
       ""},
      {"a timer that re-arms itself for ever",
       kHostile + "runaway_timer.html",
       {},
       {"js 1", "type ab", "js document.getElementById('box').TextData.length"},
       0,
       {"console rearming timer", "ok number 1", "ok", "ok number 54"},
       ""},
      {"16,000 nested elements",
       TempPage("deep.html", Nested(16000)),
       {},
       {"js document.getElementById('deep').textContent",
        "js document.getElementById('box').EchoTest()"},
       0,
       {"ok string \"x\"", "ok number 1"},
       ""},
      {"UTF-16LE with a byte-order mark",
       TempPage("utf16le.html", Utf16(kUtf16Page, false)),
       {},
       {"js document.title", "js document.getElementById('box').EchoTest()"},
       0,
       {"console \u00FCn\u00EF \u20AC", "ok string \"Gr\u00FC\u00DFe\"", "ok number 1"},
       ""},
      {"UTF-16BE with a byte-order mark",
       TempPage("utf16be.html", Utf16(kUtf16Page, true)),
       {},
       {"js document.title"},
       0,
       {"console \u00FCn\u00EF \u20AC", "ok string \"Gr\u00FC\u00DFe\""},
       ""},
      {"ISO-8859-1 by http-equiv, its script file too",
       kHostile + "latin1.html",
       {},
       {"js document.title"},
       0,
       {"console na\u00EFve \u20AC", "ok string \"caf\u00E9\""},
       ""},
      {"windows-1252 by <meta charset>",
       kHostile + "win1252.html",
       {},
       {"js document.title"},
       0,
       {"ok string \"\u201Cquoted\u201D \u20AC caf\u00E9\""},
       ""},
      {"no box, and types a browser would not give the plug-in",
       kHostile + "no_box.html",
       {},
       {"type x"},
       0,
       {"warning PAGE:3: <embed type=\"application/keyward::Keyward\"> makes no Keyward box: "
        "browsers give the plug-in only type=\"application/keyward\"",
        "warning PAGE:4: <object type=\"application/x-keyward\"> makes no Keyward box: browsers "
        "give the plug-in only type=\"application/keyward\"",
        "warning PAGE: the page has no Keyward box (<embed> or <object> with "
        "type=\"application/keyward\")",
        "console 2", "error the page has no Keyward box"},
       ""},
      {"the plug-in's refusals",
       kHostile + "refusals.html",
       {},
       {"js box.CryptoMode = 'six'"},
       0,
       {"plugin: The input cm5ts is not a string:3", "plugin: Invalid MaxLength as 4", "console 20",
        "plugin: Invalid CryptoMode type:5", "ok string \"six\""},
       ""},
      {"the plug-in's refusals hidden",
       kHostile + "refusals.html",
       {"--no-plugin-log"},
       {"js box.CryptoMode = 'six'"},
       0,
       {"console 20", "ok string \"six\""},
       ""},
      {"a page that cannot be read",
       kHostile + "nothere.html",
       {},
       {},
       2,
       {},
       "keyward-host: cannot read page PAGE: No such file or directory"},
  };
  return cases;
}

// One host process per case, in table order. Because Check uses EXPECT, a failing case still lets
// the rest run.
TEST(HostilePages, EachGetsItsAnswer) {
  for (const SHostileCase& c : Cases()) Check(c, RunCase(c));
}

/* Under memcheck, the page whose thrown values fight back while they are
 * read (the one that aborted the runner). */
TEST(HostilePages, CleanUnderMemcheck) {
  // An empty valgrind path skips the test instead of failing it.
  if (std::string(KW_VALGRIND_BIN).empty()) GTEST_SKIP() << "no valgrind";
  // This depends on table order: Cases()[0] is the throwing-getters page, so moving that entry
  // changes what runs under memcheck.
  Check(Cases()[0], RunCase(Cases()[0], true));
}

/* type is a person typing at the cursor: the box that has the focus
 * keeps it and its text grows; a box typed into without the focus is
 * clicked into after its text. focus tabs in; the box never holds a
 * selection (another program could take it), so the cursor lands after
 * the text and the next type adds to it. Both socket modes, each text
 * read back through the reader. */
TEST(TypeAtTheCursor, AsAPersonTypes) {
  // Six reads, numbered in the trailing comments. In step 3 the quoted "y\bz" types y, a backspace
  // and z, leaving abcdefxz. Step 4 types q into box 2, then types 1 into box 1 without the focus,
  // which lands after box 1's text. Step 5 moves the focus away and back, and the text still
  // grows.
  const std::vector<std::string> session = {
      "type abc",       "type def",     "get TextData",  // 1: abcdef
      "focus",          "type x",       "get TextData",  // 2: abcdefx (nothing selected)
      "type \"y\\bz\"", "get TextData",                  // 3: abcdefxz
      "instance 2",     "type q",       "instance 1",   "type 1",       "get TextData",  // 4: +1
      "focus 2",        "focus 1",      "type 2",       "get TextData",                  // 5: +2
      "instance 2",     "get TextData"};                                                 // 6: q
  // One reader line per get TextData, in order. Box 2 holds only its own q, so the two boxes never
  // share text.
  const std::vector<std::string> expected = {"4 text=abcdef",     "4 text=abcdefx",
                                             "4 text=abcdefxz",   "4 text=abcdefxz1",
                                             "4 text=abcdefxz12", "4 text=q"};
  for (const bool bForeign : {false, true}) {
    SCOPED_TRACE(bForeign ? "socket process" : "socket in the host");
    // Two --embed options give instances 1 and 2, which the session switches between.
    std::vector<std::string> extra = {"--embed", "--embed"};
    if (bForeign) extra.push_back("--foreign-socket");
    const SRunResult result = RunHost(session, extra);
    ASSERT_EQ(result.nExit, 0) << result.strErr;
    std::vector<std::string> texts;
    // Each answer is either a ciphertext string, decoded by ReaderLine, or a bare ok; any other
    // line, such as an error, fails here.
    for (const std::string& strLine : result.lines) {
      std::string strCipher;
      if (AnswerString(strLine, &strCipher))
        texts.push_back(ReaderLine(strCipher));
      else
        EXPECT_EQ(strLine, "ok");
    }
    EXPECT_EQ(texts, expected) << result.strOut;
  }
}

/* The password-and-confirmation recipe of docs/page-script.md, as the
 * document gives it, with a server's time stamp filled in. */
std::string RecipePage(const std::string& strStamp) {
  // A missing document reads as empty. Every find then fails, and the function returns an empty
  // string, which the test reports.
  std::ifstream file(KW_PAGE_SCRIPT_DOC);
  std::stringstream text;
  text << file.rdbuf();
  const std::string strDoc = text.str();
  const size_t nSection = strDoc.find("## A password and its confirmation");
  // 8 is the length of the opening fence "```html\n"; the closing fence is searched for from just
  // after it.
  const size_t nStart = strDoc.find("```html\n", nSection);
  const size_t nEnd = strDoc.find("```\n", nStart + 8);
  if (nSection == std::string::npos || nStart == std::string::npos || nEnd == std::string::npos) {
    return std::string();
  }
  // Takes only the body between the fences. With the opening fence at 100 and the closing one at
  // 500, that is 392 characters starting at 108.
  std::string strHtml = strDoc.substr(nStart + 8, nEnd - nStart - 8);
  // The field exactly as the recipe writes it, with an empty value; any change to its spelling or
  // attribute order makes this lookup fail.
  const std::string strField = R"(id="timestamp" name="timestamp" value="")";
  const size_t nAt = strHtml.find(strField);
  // Without that field there is nothing to fill, so the empty result fails the test's assertion.
  if (nAt == std::string::npos) return std::string();
  strHtml.replace(nAt, strField.size(),
                  R"(id="timestamp" name="timestamp" value=")" + strStamp + "\"");
  return TempPage("confirm.html", strHtml);
}

TEST(PageRecipes, PasswordAndConfirmation) {
  const std::string strPage = RecipePage("1700000123");
  ASSERT_FALSE(strPage.empty()) << "the recipe is gone from " << KW_PAGE_SCRIPT_DOC;
  // The first submit, with both boxes empty, is refused. Then secret12 and secret13 differ, so the
  // second submit is refused too. A backspace and 2 turn box 2 into secret12, and the third submit
  // posts.
  const SRunResult result =
      RunHost({"submit", "js document.getElementById('message').textContent", "type secret12",
               "instance 2", "type secret13", "submit",
               "js document.getElementById('message').textContent", "type \"\\b2\"", "submit"},
              {"--page", strPage});
  ASSERT_EQ(result.nExit, 0) << result.strErr;
  // Each refused submit answers false. The 2 in the post heading counts the timestamp and password
  // lines that follow it.
  const std::vector<std::string> head = {"false",
                                         R"(ok string "Please type the new password twice.")",
                                         "ok",
                                         "ok",
                                         "ok",
                                         "false",
                                         R"(ok string "The two passwords differ.")",
                                         "ok",
                                         R"(submit post "/password" 2)",
                                         "timestamp=1700000123"};
  // The head, then the password line, then the final ok.
  ASSERT_EQ(result.lines.size(), head.size() + 2) << result.strOut;
  EXPECT_EQ(std::vector<std::string>(result.lines.begin(), result.lines.begin() + head.size()),
            head);
  // password= is nine characters long; the rest is the ciphertext, whose reading starts with 6 and
  // carries the filled-in stamp.
  ASSERT_EQ(result.lines[head.size()].compare(0, 9, "password="), 0) << result.strOut;
  EXPECT_EQ(ReaderLine(result.lines[head.size()].substr(9)),
            "6 timestamp=1700000123 text=secret12");
  EXPECT_EQ(result.lines.back(), "ok");
}

}  // namespace
