/* Parsing a page with gumbo, the HTML5 parser Debian ships: the tree is
 * built as browsers build it, and we only walk it. */
#include "host/page_document.h"

#include <gumbo.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The same lowering as in page_charset.cpp: bytes pass through unsigned char before tolower.
std::string Lower(std::string strText) {
  std::transform(strText.begin(), strText.end(), strText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return strText;
}

// Strips the HTML blanks from both ends; a text of blanks only gives an empty string.
std::string Trim(const std::string& strText) {
  const size_t nStart = strText.find_first_not_of(" \t\r\n\f");
  if (nStart == std::string::npos) return std::string();
  const size_t nEnd = strText.find_last_not_of(" \t\r\n\f");
  return strText.substr(nStart, nEnd - nStart + 1);
}

/* False with the system's reason. */
bool ReadFile(const std::string& strPath, std::string* pText, std::string* pReason) {
  // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY keeps a terminal path from
  // becoming the controlling terminal.
  const int nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (nFd < 0) {
    *pReason = std::strerror(errno);
    return false;
  }
  pText->clear();
  // Reads in 64 KiB pieces until read gives 0, so files of any size are read whole.
  char szBuf[65536];
  for (;;) {
    const ssize_t nRead = read(nFd, szBuf, sizeof(szBuf));
    if (nRead == 0) break;
    if (nRead < 0) {
      // A read cut short by a signal is retried.
      if (errno == EINTR) continue;
      *pReason = std::strerror(errno);
      // The reason was taken from errno before this close, which may change errno.
      close(nFd);
      return false;
    }
    pText->append(szBuf, static_cast<size_t>(nRead));
  }
  close(nFd);
  return true;
}

// Known tags use gumbo's normalized name; for an unknown one the name is cut out of the original
// tag text and lowered, so "<X-Foo a=1>" gives "x-foo".
std::string TagName(const GumboNode* pNode) {
  const GumboElement& element = pNode->v.element;
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return Lower(std::string(piece.data, piece.length));
}

// Names are lowered so that PageAttribute lookups with lowercase names match; values stay exactly
// as written.
CBrowser::Attributes AttributesOf(const GumboNode* pNode) {
  CBrowser::Attributes attrs;
  const GumboVector& list = pNode->v.element.attributes;
  for (unsigned i = 0; i < list.length; ++i) {
    const GumboAttribute* pAttr = static_cast<const GumboAttribute*>(list.data[i]);
    attrs.emplace_back(Lower(pAttr->name), pAttr->value);
  }
  return attrs;
}

/* Text of a node's text children, and the line where it starts. */
std::string TextOf(const GumboNode* pNode, unsigned* pLine) {
  std::string strText;
  const GumboVector& children = pNode->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const GumboNode* pChild = static_cast<const GumboNode*>(children.data[i]);
    // Only text-like children count, so text inside nested elements is left out:
    // "<p>a<b>b</b></p>" gives "a".
    if (pChild->type == GUMBO_NODE_ELEMENT || pChild->type == GUMBO_NODE_DOCUMENT ||
        pChild->type == GUMBO_NODE_COMMENT) {
      continue;
    }
    // The line of the first text child; pLine is left as it was when there is no text.
    if (strText.empty() && pLine != nullptr) *pLine = pChild->v.text.start_pos.line;
    strText += pChild->v.text.text;
  }
  return strText;
}

bool IsScriptType(const std::string& strType) {
  // The empty entry stands for a missing or empty type attribute, which counts as script.
  static const char* const kTypes[] = {"",
                                       "text/javascript",
                                       "application/javascript",
                                       "text/ecmascript",
                                       "application/ecmascript",
                                       "application/x-javascript"};
  // Parameters after ';' are dropped, then trimmed and lowered: "text/JavaScript; charset=utf-8"
  // gives "text/javascript". Any other type, such as "module", is not script here.
  const std::string strLower = Lower(Trim(strType.substr(0, strType.find(';'))));
  return std::find(std::begin(kTypes), std::end(kTypes), strLower) != std::end(kTypes);
}

class CPageWalker {
 public:
  CPageWalker(SPage* pPage, const std::vector<std::string>& mimeTypes)
      : mpPage(pPage), mMimeTypes(mimeTypes) {
    // "pages/a.html" gives "pages/"; a path without '/' gives an empty prefix, so relative src
    // paths are taken from the working directory.
    const size_t nSlash = pPage->strPath.rfind('/');
    mDir = nSlash == std::string::npos ? std::string() : pPage->strPath.substr(0, nSlash + 1);
  }

  /* Depth-first in document order with a stack of our own: nesting as
   * deep as the parser builds cannot overflow the thread's stack. */
  void Walk(const GumboNode* pRoot) {
    // The int is the index in forms of the enclosing form, -1 outside any; it travels with each
    // node to its children.
    std::vector<std::pair<const GumboNode*, int>> stack{{pRoot, -1}};
    while (!stack.empty()) {
      const GumboNode* pNode = stack.back().first;
      int nForm = stack.back().second;
      stack.pop_back();
      // Visit may set nForm when the node is a form, and that value goes down to all its children.
      if (!Visit(pNode, &nForm)) continue;
      const GumboVector& children = pNode->v.element.children;
      // Children are pushed last to first so the first child is popped next, keeping document
      // order.
      for (unsigned i = children.length; i-- > 0;) {
        stack.emplace_back(static_cast<const GumboNode*>(children.data[i]), nForm);
      }
    }
  }

 private:
  /* One element; true when its children are part of the page. */
  bool Visit(const GumboNode* pNode, int* pForm) {
    // Text, comment and other nodes have no v.element, so they are never read as elements and
    // their subtrees are not walked.
    if (pNode->type != GUMBO_NODE_ELEMENT) return false;
    int& nForm = *pForm;
    const std::string strTag = TagName(pNode);
    SPageElement element;
    element.strTag = strTag;
    element.attrs = AttributesOf(pNode);
    element.nForm = nForm;
    element.nLine = pNode->v.element.start_pos.line;
    const GumboVector& children = pNode->v.element.children;

    // Only the first title counts; the title then still goes through the checks below, so one with
    // an id is also recorded.
    if (strTag == "title" && mpPage->strTitle.empty()) {
      mpPage->strTitle = Trim(TextOf(pNode, nullptr));
    } else if (strTag == "script") {
      AddScript(pNode, element);
      return false;
    }
    // Only a type that names one of the plug-in's MIME types makes a box; the children of a box
    // are never walked.
    if ((strTag == "embed" || strTag == "object") && IsOurType(element)) {
      element.eKind = kElementBox;
      if (strTag == "object") {
        for (unsigned i = 0; i < children.length; ++i) {
          const GumboNode* pChild = static_cast<const GumboNode*>(children.data[i]);
          // Only direct <param> children are read; one without a name is dropped.
          if (pChild->type != GUMBO_NODE_ELEMENT || pChild->v.element.tag != GUMBO_TAG_PARAM)
            continue;
          SPageElement param;
          param.attrs = AttributesOf(pChild);
          const std::string strName = PageAttribute(param, "name");
          if (!strName.empty()) element.params.emplace_back(strName, PageAttribute(param, "value"));
        }
      }
      // nBox counts from 1 in document order, and boxes holds the box's index in elements.
      element.nBox = mpPage->boxes.size() + 1;
      mpPage->boxes.push_back(mpPage->elements.size());
      mpPage->elements.push_back(element);
      /* An instantiated object shows none of its fallback content. */
      return false;
    }
    // Reached only for an embed or object that is not a box.
    if (strTag == "embed" || strTag == "object") WarnIfMeantForUs(element);
    // Only an outermost form gets an index; a form inside another is treated as part of the outer
    // one and is recorded only if it has an id.
    if (strTag == "form" && nForm < 0) {
      element.eKind = kElementForm;
      const GumboAttribute* pSubmit = gumbo_get_attribute(&pNode->v.element.attributes, "onsubmit");
      // Points at the onsubmit value's line when there is one, else the form tag's line.
      element.nSubmitLine = pSubmit != nullptr ? pSubmit->value_start.line : element.nLine;
      nForm = static_cast<int>(mpPage->forms.size());
      element.nForm = nForm;
      mpPage->forms.push_back(mpPage->elements.size());
      mpPage->elements.push_back(element);
    } else if (strTag == "input" || strTag == "textarea" || strTag == "select") {
      element.eKind = kElementField;
      // A select holds the value ChosenOption picks; a textarea holds its direct text.
      if (strTag == "textarea") element.strText = TextOf(pNode, nullptr);
      if (strTag == "select") element.strText = ChosenOption(pNode);
      mpPage->elements.push_back(element);
    } else if (!PageAttribute(element, "id").empty()) {
      element.eKind = kElementOther;
      element.strText = TextOf(pNode, nullptr);
      mpPage->elements.push_back(element);
    }
    // Elements not recorded above are still walked, so fields nested in a div are found.
    return true;
  }

  /* Browsers hand a plug-in only the MIME type it registered: a type that
   * names us some other way gets no box, and the author should know. */
  void WarnIfMeantForUs(const SPageElement& element) {
    // Reached only for types that did not match; the test is a case-insensitive substring, and the
    // warning names the first registered MIME type.
    const std::string strType = Trim(PageAttribute(element, "type"));
    if (Lower(strType).find("keyward") == std::string::npos) return;
    mpPage->warnings.push_back(mpPage->strPath + ":" + std::to_string(element.nLine) + ": <" +
                               element.strTag + " type=\"" + strType +
                               "\"> makes no Keyward box: browsers give the plug-in only type=\"" +
                               (mMimeTypes.empty() ? std::string() : mMimeTypes[0]) + "\"");
  }

  // Exact match after trimming, in any case; with an empty MIME list nothing is ever a box.
  bool IsOurType(const SPageElement& element) const {
    const std::string strType = Lower(Trim(PageAttribute(element, "type")));
    for (const std::string& strMime : mMimeTypes) {
      if (strType == Lower(strMime)) return true;
    }
    return false;
  }

  /* The selected option's value, else the first option's. */
  static std::string ChosenOption(const GumboNode* pNode) {
    std::string strFirst;
    bool bHaveFirst = false;
    // Walks all descendants in document order, so options inside an optgroup are found too.
    std::vector<const GumboNode*> stack{pNode};
    while (!stack.empty()) {
      const GumboNode* pAt = stack.back();
      stack.pop_back();
      const GumboVector& children = pAt->v.element.children;
      for (unsigned i = children.length; i-- > 0;) {
        const GumboNode* pChild = static_cast<const GumboNode*>(children.data[i]);
        if (pChild->type == GUMBO_NODE_ELEMENT) stack.push_back(pChild);
      }
      if (pAt->v.element.tag != GUMBO_TAG_OPTION) continue;
      SPageElement option;
      option.attrs = AttributesOf(pAt);
      // PageAttribute gives "" for a missing attribute as well, so presence is tested apart:
      // value="" stays empty instead of falling back to the option's text.
      const bool bHasValue = std::any_of(option.attrs.begin(), option.attrs.end(),
                                         [](const auto& attr) { return attr.first == "value"; });
      std::string strValue =
          bHasValue ? PageAttribute(option, "value") : Trim(TextOf(pAt, nullptr));
      const bool bSelected = std::any_of(option.attrs.begin(), option.attrs.end(),
                                         [](const auto& attr) { return attr.first == "selected"; });
      // The first selected option in document order wins; with none, the first option; with no
      // option at all, an empty string.
      if (bSelected) return strValue;
      if (!bHaveFirst) {
        strFirst = strValue;
        bHaveFirst = true;
      }
    }
    return strFirst;
  }

  void AddScript(const GumboNode* pNode, const SPageElement& element) {
    // Scripts of other types get no entry at all.
    if (!IsScriptType(PageAttribute(element, "type"))) return;
    SPageScript script;
    // Only the presence of src decides; an empty src still makes an external script.
    const bool bExternal = std::any_of(element.attrs.begin(), element.attrs.end(),
                                       [](const auto& attr) { return attr.first == "src"; });
    if (!bExternal) {
      script.strFile = mpPage->strPath;
      script.nLine = element.nLine;
      // nLine holds the tag's line and is moved to the first text child's line, so an empty script
      // keeps the tag's line.
      script.strSource = TextOf(pNode, &script.nLine);
      mpPage->scripts.push_back(script);
      return;
    }
    std::string strSrc = Trim(PageAttribute(element, "src"));
    if (strSrc.compare(0, 7, "file://") == 0) strSrc = strSrc.substr(7);
    // An absolute path is kept; a relative one is joined to the page's directory.
    script.strFile = strSrc.empty() || strSrc[0] == '/' ? strSrc : mDir + strSrc;
    // Anything with a scheme or starting with "//" is not read; the error is placed at the tag in
    // the page.
    if (strSrc.find("://") != std::string::npos || strSrc.compare(0, 2, "//") == 0) {
      script.strFile = mpPage->strPath;
      script.nLine = element.nLine;
      script.strError = "script " + strSrc + " is not a local file; not loaded";
    } else if (strSrc.empty()) {
      script.strFile = mpPage->strPath;
      script.nLine = element.nLine;
      script.strError = "cannot read script ''";
    } else {
      std::string strBytes, strReason;
      // The script file is decoded by its own byte-order mark, else by the page's encoding.
      if (ReadFile(script.strFile, &strBytes, &strReason)) {
        script.strSource = DecodeScript(strBytes, mpPage->eEncoding);
      } else {
        // A read failure is reported at the tag in the page, not at the unread file.
        script.strFile = mpPage->strPath;
        script.nLine = element.nLine;
        script.strError = "cannot read script '" + strSrc + "': " + strReason;
      }
    }
    // Entries with strError are pushed too, so scripts and their errors stay in document order.
    mpPage->scripts.push_back(script);
  }

  SPage* mpPage;
  // A reference: the walker must not outlive the vector it was built with; LoadPage keeps both in
  // one scope.
  const std::vector<std::string>& mMimeTypes;
  std::string mDir;
};

}  // namespace

// The first attribute with exactly this name; callers pass lowercase names, and a missing
// attribute gives "" like an empty one.
std::string PageAttribute(const SPageElement& element, const std::string& strName) {
  for (const auto& attr : element.attrs) {
    if (attr.first == strName) return attr.second;
  }
  return std::string();
}

bool LoadPage(const std::string& strPath, const std::vector<std::string>& mimeTypes, SPage* pPage,
              std::string* pError) {
  std::string strBytes, strReason;
  // On a read failure *pPage is left as it was.
  if (!ReadFile(strPath, &strBytes, &strReason)) {
    *pError = "cannot read page " + strPath + ": " + strReason;
    return false;
  }
  *pPage = SPage();
  pPage->strPath = strPath;
  const SDecodedPage decoded = DecodePage(strBytes);
  pPage->eEncoding = decoded.eEncoding;
  if (!decoded.strUnknownLabel.empty()) {
    pPage->warnings.push_back(strPath + ": charset \"" + decoded.strUnknownLabel +
                              "\" is not one the page runner decodes; read as UTF-8");
  }
  const std::string& strHtml = decoded.strText;
  GumboOutput* pOutput =
      gumbo_parse_with_options(&kGumboDefaultOptions, strHtml.data(), strHtml.size());
  if (pOutput == nullptr) {
    *pError = "cannot parse page " + strPath;
    return false;
  }
  CPageWalker walker(pPage, mimeTypes);
  walker.Walk(pOutput->root);
  // Freed only after the walk; every string the page keeps was copied out of the tree before.
  gumbo_destroy_output(&kGumboDefaultOptions, pOutput);
  // A page without boxes still loads; the missing box is only a warning.
  if (pPage->boxes.empty()) {
    pPage->warnings.push_back(strPath +
                              ": the page has no Keyward box (<embed> or <object> with type=\"" +
                              (mimeTypes.empty() ? std::string() : mimeTypes[0]) + "\")");
  }
  return true;
}
