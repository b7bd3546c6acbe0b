/* The page model as the runner builds it from gumbo's tree: which elements
 * become boxes with which embed attributes, forms and their fields, and
 * which scripts run from where. */
#include "host/page_document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace {

class PageDocument : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& strPath : mFiles) unlink(strPath.c_str());
  }

  std::string Write(const std::string& strName, const std::string& strText) {
    std::string strPath = "/tmp/kwdoc_" + std::to_string(getpid()) + "_" + strName;
    std::ofstream(strPath) << strText;
    mFiles.push_back(strPath);
    return strPath;
  }

  SPage Load(const std::string& strHtml) {
    SPage page;
    std::string strError;
    EXPECT_TRUE(LoadPage(Write("page.html", strHtml), {"application/keyward"}, &page, &strError))
        << strError;
    return page;
  }

  std::vector<std::string> mFiles;
};

TEST_F(PageDocument, BoxesGetAttributesThenParamsAndHideTheirFallback) {
  const SPage page = Load(
      "<title> Two  </title>\n"
      "<OBJECT Type='Application/Keyward' ID=one MaxLength=9>\n"
      "  <param name=CryptoMode value=6><param value=orphan>\n"
      "  <embed id=inner type='application/keyward'>\n"
      "</OBJECT>\n"
      "<embed id=two type='application/keyward::Keyward'>\n"
      "<embed id=three type='application/keywardx'>\n");
  EXPECT_EQ(page.strTitle, "Two");
  ASSERT_EQ(page.boxes.size(), 2u);
  const SPageElement& first = page.elements[page.boxes[0]];
  EXPECT_EQ(first.strTag, "object");
  EXPECT_EQ(first.nBox, 1u);
  const CBrowser::Attributes attrs = {
      {"type", "Application/Keyward"}, {"id", "one"}, {"maxlength", "9"}};
  EXPECT_EQ(first.attrs, attrs);
  const CBrowser::Attributes params = {{"CryptoMode", "6"}};
  EXPECT_EQ(first.params, params);
  EXPECT_EQ(PageAttribute(page.elements[page.boxes[1]], "id"), "two");
  /* The fallback embed is not made; the other type is an ordinary element. */
  for (const SPageElement& element : page.elements) {
    EXPECT_NE(PageAttribute(element, "id"), "inner");
    if (PageAttribute(element, "id") == "three") {
      EXPECT_EQ(element.eKind, kElementOther);
    }
  }
}

TEST_F(PageDocument, FormsOwnTheirFieldsWithTheirValues) {
  const SPage page = Load(
      "<form id=f onsubmit='return go()'><input name=a value=1>"
      "<textarea name=t>text</textarea>"
      "<select name=s><option>x<option selected value=y>Y</select>"
      "<form id=nested><input name=b></form></form>"
      "<input name=outside>");
  ASSERT_EQ(page.forms.size(), 1u);  // the parser drops a nested form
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

TEST(PageDocumentFile, UnreadablePageIsRefused) {
  SPage page;
  std::string strError;
  EXPECT_FALSE(LoadPage("/nonexistent/page.html", {"application/keyward"}, &page, &strError));
  EXPECT_EQ(strError, "cannot read page /nonexistent/page.html");
}

}  // namespace
