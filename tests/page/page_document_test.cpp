/* The page model as the runner builds it from gumbo's tree: which elements
 * become boxes with which embed attributes, forms and their fields, and
 * which scripts run from where. */
#include "host/page_document.h"
#include "host/page_plugin_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace {

// The fixture writes pages and scripts to /tmp under names that include the process id, so
// concurrent runs do not collide. TearDown removes every file written.
class PageDocument : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& strPath : mFiles) unlink(strPath.c_str());
  }

  // The fixed kwdoc_<pid>_<name> form lets a test rebuild a path itself, as the script test does
  // for lib.js.
  std::string Write(const std::string& strName, const std::string& strText) {
    std::string strPath = "/tmp/kwdoc_" + std::to_string(getpid()) + "_" + strName;
    std::ofstream(strPath) << strText;
    mFiles.push_back(strPath);
    return strPath;
  }

  // Only application/keyward counts as a box type. A load failure is a non-fatal expectation that
  // shows the error, and the page is returned either way.
  SPage Load(const std::string& strHtml) {
    SPage page;
    std::string strError;
    EXPECT_TRUE(LoadPage(Write("page.html", strHtml), {"application/keyward"}, &page, &strError))
        << strError;
    return page;
  }

  std::vector<std::string> mFiles;
};

// The title is trimmed. The box type matches without regard to case or surrounding spaces, but a
// type with extra text does not match. The embed nested in the object is fallback content and is
// not created.
TEST_F(PageDocument, BoxesGetAttributesThenParamsAndHideTheirFallback) {
  const SPage page = Load(
      "<title> Two  </title>\n"
      "<OBJECT Type='Application/Keyward' ID=one MaxLength=9>\n"
      "  <param name=CryptoMode value=6><param value=orphan>\n"
      "  <embed id=inner type='application/keyward'>\n"
      "</OBJECT>\n"
      "<embed id=two type=' application/KEYWARD '>\n"
      "<embed id=three type='application/keywardx'>\n"
      "<embed id=four type='application/keyward::Keyward'>\n");
  EXPECT_EQ(page.strTitle, "Two");
  ASSERT_EQ(page.boxes.size(), 2u);
  // boxes holds indices into elements, and nBox numbers the boxes starting from 1.
  const SPageElement& first = page.elements[page.boxes[0]];
  EXPECT_EQ(first.strTag, "object");
  EXPECT_EQ(first.nBox, 1u);
  // Attribute names arrive lowercased and in source order, while values keep their case.
  const CBrowser::Attributes attrs = {
      {"type", "Application/Keyward"}, {"id", "one"}, {"maxlength", "9"}};
  EXPECT_EQ(first.attrs, attrs);
  // Params keep the case of their names, and the param without a name is dropped.
  const CBrowser::Attributes params = {{"CryptoMode", "6"}};
  EXPECT_EQ(first.params, params);
  EXPECT_EQ(PageAttribute(page.elements[page.boxes[1]], "id"), "two");
  /* The fallback embed is not made; other types are ordinary elements,
   * and those that look meant for the box are named to the author. */
  for (const SPageElement& element : page.elements) {
    EXPECT_NE(PageAttribute(element, "id"), "inner");
    if (PageAttribute(element, "id") == "three" || PageAttribute(element, "id") == "four") {
      EXPECT_EQ(element.eKind, kElementOther);
    }
  }
  // Each warning gives the page path and the element's line in the HTML, :7: and :8: here. A
  // near-miss type and the full MIME description are both reported, but the fallback embed is not.
  ASSERT_EQ(page.warnings.size(), 2u);
  EXPECT_NE(page.warnings[0].find(":7: <embed type=\"application/keywardx\"> makes no Keyward box"),
            std::string::npos)
      << page.warnings[0];
  EXPECT_NE(page.warnings[1].find(":8: <embed type=\"application/keyward::Keyward\">"),
            std::string::npos)
      << page.warnings[1];
}

// The parser drops the nested form tag, so input b belongs to the outer form (index 0) and the
// input outside any form gets -1. A textarea's value is its text. A select's value is the value
// attribute of its selected option.
TEST_F(PageDocument, FormsOwnTheirFieldsWithTheirValues) {
  const SPage page = Load(
      "<form id=f onsubmit='return go()'><input name=a value=1>"
      "<textarea name=t>text</textarea>"
      "<select name=s><option>x<option selected value=y>Y</select>"
      "<form id=nested><input name=b></form></form>"
      "<input name=outside>");
  ASSERT_EQ(page.forms.size(), 1u);  // the parser drops a nested form
  // The map goes from field name to form index and value, and a repeated name would overwrite the
  // earlier entry.
  std::map<std::string, std::pair<int, std::string>> fields;
  for (const SPageElement& element : page.elements) {
    if (element.eKind == kElementField) {
      fields[PageAttribute(element, "name")] = {element.nForm, element.strText};
    }
  }
  EXPECT_EQ(fields["a"].first, 0);
  EXPECT_EQ(fields["t"], std::make_pair(0, std::string("text")));
  EXPECT_EQ(fields["s"], std::make_pair(0, std::string("y")));
  EXPECT_EQ(fields["b"].first, 0);
  EXPECT_EQ(fields["outside"].first, -1);
  EXPECT_EQ(PageAttribute(page.elements[page.forms[0]], "onsubmit"), "return go()");
}

TEST_F(PageDocument, ScriptsInDocumentOrderWithTheirPlaces) {
  // lib.js is written first so that the src path exists when the page loads. The path is rebuilt
  // here to match Write's naming.
  Write("lib.js", "var lib = 1;\n");
  const std::string strLib = "/tmp/kwdoc_" + std::to_string(getpid()) + "_lib.js";
  const SPage page = Load(
      "<html>\n<head>\n<script>one()</script>\n"
      "<script type='text/template'>not script</script>\n"
      "<script src='" +
      strLib +
      "'></script>\n"
      "<script src='http://example.invalid/x.js'></script>\n"
      "<script src='nothere.js'></script>\n"
      "</head><body><script type='application/javascript'>\n  two()\n</script>");
  // Five scripts are expected because the text/template block is not a script. The remote and
  // missing sources keep their place with strError set. An inline script's nLine is the line of
  // its tag and its source keeps the leading newline. A file script counts from the first line of
  // its own file.
  ASSERT_EQ(page.scripts.size(), 5u);
  EXPECT_EQ(page.scripts[0].strSource, "one()");
  EXPECT_EQ(page.scripts[0].nLine, 3u);
  EXPECT_EQ(page.scripts[1].strFile, strLib);
  EXPECT_EQ(page.scripts[1].strSource, "var lib = 1;\n");
  EXPECT_EQ(page.scripts[1].nLine, 1u);
  EXPECT_NE(page.scripts[2].strError.find("not a local file"), std::string::npos);
  EXPECT_EQ(page.scripts[2].nLine, 6u);
  EXPECT_NE(page.scripts[3].strError.find("cannot read script 'nothere.js'"), std::string::npos);
  EXPECT_EQ(page.scripts[4].strSource, "\n  two()\n");
  EXPECT_EQ(page.scripts[4].nLine, 8u);
}

// The error text is the page path followed by the system's error message, and a directory is
// refused the same way as a missing file.
TEST(PageDocumentFile, UnreadablePageIsRefused) {
  SPage page;
  std::string strError;
  EXPECT_FALSE(LoadPage("/nonexistent/page.html", {"application/keyward"}, &page, &strError));
  EXPECT_EQ(strError, "cannot read page /nonexistent/page.html: No such file or directory");
  EXPECT_FALSE(LoadPage("/tmp", {"application/keyward"}, &page, &strError));
  EXPECT_EQ(strError, "cannot read page /tmp: Is a directory");
}

/* Bytes as browsers decode them: a byte-order mark, then <meta>, else UTF-8. */
TEST(PageCharset, DecodesAsBrowsersDo) {
  struct SCase {
    std::string strBytes;
    std::string strText;
    EPageEncoding eEncoding;
  };
  const std::string strMeta = "<meta charset=\"iso-8859-1\">";
  // The cases cover UTF-8 with and without a byte-order mark, which is stripped. UTF-16 in both
  // byte orders decodes a surrogate pair to four UTF-8 bytes, while a lone surrogate and an odd
  // last byte each become U+FFFD. The labels iso-8859-1, Latin1 and windows-1252 all mean
  // Windows-1252, so 0x80 becomes €. A <meta> inside a comment, or one labelled utf-16, is
  // ignored.
  const SCase cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9", kEncodingUtf8},
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "caf\xC3\xA9", kEncodingUtf8},
      {std::string("\xFF\xFE"
                   "c\0\xE9\0=\xD8\x00\xDE",
                   10),
       "c\xC3\xA9\xF0\x9F\x98\x80", kEncodingUtf16Le},
      {std::string("\xFE\xFF\0c\0\xE9\xD8=\xDE\x00", 10), "c\xC3\xA9\xF0\x9F\x98\x80",
       kEncodingUtf16Be},
      /* A lone surrogate and an odd last byte. */
      {std::string("\xFF\xFE\x00\xD8"
                   "a\0"
                   "b",
                   7),
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD",
       kEncodingUtf16Le},
      {strMeta + "caf\xE9", strMeta + "caf\xC3\xA9", kEncodingWindows1252},
      {"<META CHARSET=Latin1>\x80\x9F", "<META CHARSET=Latin1>\xE2\x82\xAC\xC5\xB8",
       kEncodingWindows1252},
      {"<meta http-equiv='content-type' content='text/html;charset = \"windows-1252\"'>\x93",
       "<meta http-equiv='content-type' content='text/html;charset = "
       "\"windows-1252\"'>\xE2\x80\x9C",
       kEncodingWindows1252},
      {"<!-- <meta charset=latin1> -->\xC3\xA9", "<!-- <meta charset=latin1> -->\xC3\xA9",
       kEncodingUtf8},
      {"<meta charset=utf-16>\xC3\xA9", "<meta charset=utf-16>\xC3\xA9", kEncodingUtf8},
      /* The byte-order mark wins over <meta>. */
      {"\xEF\xBB\xBF" + strMeta + "\xC3\xA9", strMeta + "\xC3\xA9", kEncodingUtf8},
      /* Past the first 1024 bytes a <meta> counts no more. */
      {std::string(1024, ' ') + strMeta + "\xC3\xA9", std::string(1024, ' ') + strMeta + "\xC3\xA9",
       kEncodingUtf8},
  };
  for (const SCase& c : cases) {
    const SDecodedPage page = DecodePage(c.strBytes);
    EXPECT_EQ(page.strText, c.strText) << c.strBytes.substr(0, 60);
    EXPECT_EQ(page.eEncoding, c.eEncoding) << c.strBytes.substr(0, 60);
  }
  // A label that is not recognised is kept in strUnknownLabel.
  EXPECT_EQ(DecodePage("<meta charset=koi8-r>").strUnknownLabel, "koi8-r");
  // A script is decoded with the page's encoding unless it begins with a byte-order mark, which
  // overrides that encoding.
  EXPECT_EQ(DecodeScript("\xE9", kEncodingWindows1252), "\xC3\xA9");
  EXPECT_EQ(DecodeScript("\xEF\xBB\xBF\xC3\xA9", kEncodingWindows1252), "\xC3\xA9");
}

// Only PANIC, ERROR and WARNNING lines are shown, with their header replaced by "plugin: ". A line
// without a valid header, such as "Odd x", continues the previous entry and is shown or hidden
// with it.
TEST(PagePluginLog, ShowsLevelsZeroToTwo) {
  struct SCase {
    std::string strLine;
    std::string strShown;
  };
  const SCase cases[] = {
      {"SetProperty 217 WARNNING:The input cm5ts is not a string:3",
       "plugin: The input cm5ts is not a string:3"},
      {"Fail 9 ERROR:no window", "plugin: no window"},
      {"Boom 1 PANIC:gone", "plugin: gone"},
      {"second line of the panic", "plugin: second line of the panic"},
      {"NP_Initialize 57 TRACE:Enter", ""},
      {"a line after a trace", ""},
      {"Info 3 INFO:x", ""},
      {"Odd x WARNNING:not a log line", ""},
  };
  // bShowing carries over from one case to the next, so the order of the rows is part of the test.
  bool bShowing = false;
  for (const SCase& c : cases)
    EXPECT_EQ(PluginLogLine(c.strLine, &bShowing), c.strShown) << c.strLine;
}

}  // namespace
