/* A page for keyward-host --page: the HTML file parsed into what the page
 * runner needs (title, elements that page script can reach, Keyward boxes
 * with their embed attributes, forms and scripts in document order). */
#ifndef KEYWARD_HOST_PAGE_DOCUMENT_H
#define KEYWARD_HOST_PAGE_DOCUMENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "host/page_charset.h"

enum EPageElementKind {
  kElementBox,    // <embed>/<object> of the plug-in's type
  kElementField,  // <input>, <textarea>, <select>
  kElementForm,
  kElementOther  // any other element with an id
};

struct SPageElement {
  EPageElementKind eKind;
  std::string strTag;           // lower case
  CBrowser::Attributes attrs;   // as written, names lower case
  int nForm = -1;               // index of the owning form
  size_t nBox = 0;              // boxes: instance number, from 1
  std::string strText;          // <textarea>: its text; <select>: chosen value
  CBrowser::Attributes params;  // <object>: its <param>s
  unsigned nLine = 0;
  unsigned nSubmitLine = 0;  // forms: where the onsubmit attribute's text starts
};

struct SPageScript {
  std::string strFile;    // what errors name: the page or the script file
  unsigned nLine = 1;     // line of the source's first character in strFile
  std::string strSource;  // empty with strError set when it cannot be read
  std::string strError;
};

struct SPage {
  std::string strPath;
  std::string strTitle;
  std::vector<SPageElement> elements;  // document order
  std::vector<SPageScript> scripts;    // document order
  std::vector<size_t> boxes;           // element indexes of the boxes
  std::vector<size_t> forms;           // element indexes of the forms
  EPageEncoding eEncoding = kEncodingUtf8;
  std::vector<std::string> warnings;  // "FILE:LINE: what the author should know"
};

/* A page element's attribute, or "" (names are lower case). */
std::string PageAttribute(const SPageElement& element, const std::string& strName);

/* mimeTypes: the types that make a box, matched as browsers match them
 * (whole, ignoring case and surrounding blanks). False with a reason when
 * the file cannot be read. */
bool LoadPage(const std::string& strPath, const std::vector<std::string>& mimeTypes, SPage* pPage,
              std::string* pError);

#endif
