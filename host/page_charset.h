/* Page bytes to the UTF-8 the parser and the script engine take, decoded
 * as browsers decode them: a byte-order mark first, then a <meta charset>
 * (or http-equiv content type) in the first 1024 bytes, else UTF-8. */
#ifndef KEYWARD_HOST_PAGE_CHARSET_H
#define KEYWARD_HOST_PAGE_CHARSET_H

#include <string>

enum EPageEncoding { kEncodingUtf8, kEncodingUtf16Le, kEncodingUtf16Be, kEncodingWindows1252 };

struct SDecodedPage {
  std::string strText;  // UTF-8, the byte-order mark removed
  EPageEncoding eEncoding = kEncodingUtf8;
  std::string strUnknownLabel;  // a <meta> charset this decoder does not know
};

/* The encoding a WHATWG label names ("latin1" -> windows-1252); false for
 * a label outside the few encodings this decoder has. */
bool EncodingFromLabel(const std::string& strLabel, EPageEncoding* pEncoding);

SDecodedPage DecodePage(const std::string& strBytes);

/* A <script src> file: its own byte-order mark, else the page's encoding
 * (UTF-16 pages give UTF-8, as browsers do). */
std::string DecodeScript(const std::string& strBytes, EPageEncoding ePage);

const char* EncodingName(EPageEncoding eEncoding);

#endif
