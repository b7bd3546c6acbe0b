/* Only the encodings pages with the box are written in: UTF-8, UTF-16 with
 * a byte-order mark, and windows-1252 (which every ISO-8859-1 and ASCII
 * label means to a browser). */
#include "host/page_charset.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

// U+FFFD, put in place of any UTF-16 unit or byte that cannot form a character.
const uint32_t kReplacement = 0xFFFD;

/* 0x80..0x9F of windows-1252; the rest of the bytes are their code points. */
const uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Picks 1 to 4 UTF-8 bytes by the size of the code point: 0xE9 is below 0x800, so it becomes
// 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9. Its callers pass no surrogate and nothing above 0x10FFFF.
void AppendUtf8(uint32_t nCode, std::string* pOut) {
  if (nCode < 0x80) {
    *pOut += static_cast<char>(nCode);
  } else if (nCode < 0x800) {
    *pOut += static_cast<char>(0xC0 | (nCode >> 6));
    *pOut += static_cast<char>(0x80 | (nCode & 0x3F));
  } else if (nCode < 0x10000) {
    *pOut += static_cast<char>(0xE0 | (nCode >> 12));
    *pOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
    *pOut += static_cast<char>(0x80 | (nCode & 0x3F));
  } else {
    *pOut += static_cast<char>(0xF0 | (nCode >> 18));
    *pOut += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
    *pOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
    *pOut += static_cast<char>(0x80 | (nCode & 0x3F));
  }
}

std::string FromWindows1252(const std::string& strBytes) {
  std::string strOut;
  // Extra room because bytes 0x80 and up grow to two or three UTF-8 bytes.
  strOut.reserve(strBytes.size() + strBytes.size() / 4);
  for (const char c : strBytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Only bytes 0x80..0x9F go through the table, at index b - 0x80; every other byte, 0xA0..0xFF
    // included, is taken as the same code point, so 0xE9 becomes U+00E9.
    AppendUtf8(b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b, &strOut);
  }
  return strOut;
}

/* Unpaired surrogates and an odd last byte become U+FFFD. */
std::string FromUtf16(const std::string& strBytes, size_t nStart, bool bBigEndian) {
  std::string strOut;
  strOut.reserve(strBytes.size());
  // One 16-bit unit at nAt in the chosen byte order; callers make sure both bytes exist.
  auto unit = [&](size_t nAt) -> uint32_t {
    const unsigned char b0 = static_cast<unsigned char>(strBytes[nAt]);
    const unsigned char b1 = static_cast<unsigned char>(strBytes[nAt + 1]);
    return bBigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
  };
  size_t i = nStart;
  // Runs while a whole unit remains; nStart skips the byte-order mark.
  while (i + 1 < strBytes.size()) {
    const uint32_t nUnit = unit(i);
    i += 2;
    // A high surrogate pairs only when a full unit follows and that unit is a low surrogate: D83D
    // DE00 gives 0x10000 + (0x3D << 10) + (0xDE00 - 0xDC00) = 0x1F600.
    if (nUnit >= 0xD800 && nUnit < 0xDC00 && i + 1 < strBytes.size()) {
      const uint32_t nLow = unit(i);
      if (nLow >= 0xDC00 && nLow < 0xE000) {
        AppendUtf8(0x10000 + ((nUnit - 0xD800) << 10) + (nLow - 0xDC00), &strOut);
        i += 2;
        continue;
      }
    }
    // A lone surrogate of either kind is replaced; after an unpaired high one, the unit that
    // followed it is read again as a unit of its own on the next pass.
    AppendUtf8(nUnit >= 0xD800 && nUnit < 0xE000 ? kReplacement : nUnit, &strOut);
  }
  // One byte left over means an odd length.
  if (i < strBytes.size()) AppendUtf8(kReplacement, &strOut);
  return strOut;
}

std::string Lower(std::string strText) {
  std::transform(strText.begin(), strText.end(), strText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return strText;
}

// The HTML whitespace set; vertical tab is not part of it.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

/* The charset= of a content type, as the prescan reads it. */
std::string CharsetOfContent(const std::string& strContent) {
  const std::string strLower = Lower(strContent);
  size_t nAt = 0;
  // A "charset" not followed by optional blanks and '=' is skipped and the search resumes there,
  // so "charsetx=a; charset=b" yields "b".
  while ((nAt = strLower.find("charset", nAt)) != std::string::npos) {
    size_t i = nAt + 7;
    while (i < strLower.size() && IsSpace(strLower[i])) ++i;
    if (i >= strLower.size() || strLower[i] != '=') {
      nAt = i;
      continue;
    }
    ++i;
    while (i < strLower.size() && IsSpace(strLower[i])) ++i;
    if (i < strLower.size() && (strLower[i] == '"' || strLower[i] == '\'')) {
      const size_t nEnd = strLower.find(strLower[i], i + 1);
      // A quoted value runs to the matching quote; a quote that is never closed gives an empty
      // label.
      return nEnd == std::string::npos ? std::string() : strLower.substr(i + 1, nEnd - i - 1);
    }
    size_t nEnd = i;
    while (nEnd < strLower.size() && !IsSpace(strLower[nEnd]) && strLower[nEnd] != ';') ++nEnd;
    return strLower.substr(i, nEnd - i);
  }
  return std::string();
}

/* One attribute of a tag from nAt; false at the tag's end. */
bool NextAttribute(const std::string& strText, size_t* pAt, std::string* pName,
                   std::string* pValue) {
  size_t i = *pAt;
  while (i < strText.size() && (IsSpace(strText[i]) || strText[i] == '/')) ++i;
  if (i >= strText.size() || strText[i] == '>') return false;
  const size_t nName = i;
  while (i < strText.size() && !IsSpace(strText[i]) && strText[i] != '=' && strText[i] != '>' &&
         strText[i] != '/') {
    ++i;
  }
  *pName = Lower(strText.substr(nName, i - nName));
  pValue->clear();
  while (i < strText.size() && IsSpace(strText[i])) ++i;
  if (i < strText.size() && strText[i] == '=') {
    ++i;
    while (i < strText.size() && IsSpace(strText[i])) ++i;
    if (i < strText.size() && (strText[i] == '"' || strText[i] == '\'')) {
      // A quote that is never closed takes the rest of the text; i then lands past the end and the
      // next call returns false.
      const size_t nEnd = strText.find(strText[i], i + 1);
      const size_t nStop = nEnd == std::string::npos ? strText.size() : nEnd;
      *pValue = strText.substr(i + 1, nStop - i - 1);
      i = nStop + 1;
    } else {
      const size_t nValue = i;
      while (i < strText.size() && !IsSpace(strText[i]) && strText[i] != '>') ++i;
      *pValue = strText.substr(nValue, i - nValue);
    }
  }
  *pAt = i;
  return true;
}

/* The label of the first <meta> that declares one, past comments. */
std::string PrescanLabel(const std::string& strHead) {
  size_t i = 0;
  while ((i = strHead.find('<', i)) != std::string::npos) {
    // Markup inside a comment is ignored; an unclosed comment ends the scan with no label.
    if (strHead.compare(i, 4, "<!--") == 0) {
      const size_t nEnd = strHead.find("-->", i + 4);
      if (nEnd == std::string::npos) break;
      i = nEnd + 3;
      continue;
    }
    // "<meta" matches in any case but only when a blank or '/' follows, so "<metadata" is passed
    // over, as is a "<meta" with nothing after it.
    if (Lower(strHead.substr(i, 5)) != "<meta" || i + 5 >= strHead.size() ||
        !(IsSpace(strHead[i + 5]) || strHead[i + 5] == '/')) {
      ++i;
      continue;
    }
    size_t nAt = i + 5;
    std::string strName, strValue, strCharset, strContent;
    bool bContentType = false;
    while (NextAttribute(strHead, &nAt, &strName, &strValue)) {
      // The first charset attribute is kept, and it wins over an http-equiv content type in the
      // same tag.
      if (strName == "charset" && strCharset.empty()) strCharset = strValue;
      if (strName == "http-equiv" && Lower(strValue) == "content-type") bContentType = true;
      if (strName == "content" && strContent.empty()) strContent = strValue;
    }
    if (strCharset.empty() && bContentType) strCharset = CharsetOfContent(strContent);
    // The label is trimmed and lowered; a tag whose label is empty or blanks only does not count,
    // and the scan moves on past that tag.
    const size_t nStart = strCharset.find_first_not_of(" \t\r\n\f");
    if (nStart != std::string::npos) {
      const size_t nEnd = strCharset.find_last_not_of(" \t\r\n\f");
      return Lower(strCharset.substr(nStart, nEnd - nStart + 1));
    }
    // Resumes after the attributes just read, so values holding '<' are not scanned as tags.
    i = nAt;
  }
  return std::string();
}

}  // namespace

bool EncodingFromLabel(const std::string& strLabel, EPageEncoding* pEncoding) {
  static const char* const kUtf8[] = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                                      "utf-8", "utf8", "x-unicode20utf8",
                                      /* A <meta> cannot switch to UTF-16: UTF-8 then. */
                                      "utf-16", "utf-16le", "utf-16be", "unicodefffe", "unicode",
                                      "ucs-2", "csunicode", "iso-10646-ucs-2", "unicodefeff"};
  static const char* const k1252[] = {
      "ansi_x3.4-1968", "ascii",           "cp1252",    "cp819",        "csisolatin1", "ibm819",
      "iso-8859-1",     "iso-ir-100",      "iso8859-1", "iso88591",     "iso_8859-1",  "l1",
      "latin1",         "iso_8859-1:1987", "us-ascii",  "windows-1252", "x-cp1252"};
  // Compared lowered but not trimmed; PrescanLabel already trims what it returns.
  const std::string strLower = Lower(strLabel);
  for (const char* pName : kUtf8) {
    if (strLower == pName) {
      *pEncoding = kEncodingUtf8;
      return true;
    }
  }
  for (const char* pName : k1252) {
    if (strLower == pName) {
      *pEncoding = kEncodingWindows1252;
      return true;
    }
  }
  return false;
}

SDecodedPage DecodePage(const std::string& strBytes) {
  SDecodedPage page;
  // A UTF-8 byte-order mark leaves eEncoding at UTF-8 and is dropped; no <meta> is read then.
  if (strBytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    page.strText = strBytes.substr(3);
    return page;
  }
  if (strBytes.compare(0, 2, "\xFF\xFE") == 0 || strBytes.compare(0, 2, "\xFE\xFF") == 0) {
    // FE FF is big-endian, FF FE little-endian; the mark's two bytes are skipped by starting at 2.
    const bool bBigEndian = strBytes[0] == '\xFE';
    page.eEncoding = bBigEndian ? kEncodingUtf16Be : kEncodingUtf16Le;
    page.strText = FromUtf16(strBytes, 2, bBigEndian);
    return page;
  }
  // Only the first 1024 bytes are searched, so a <meta> declared later has no effect.
  const std::string strLabel = PrescanLabel(strBytes.substr(0, 1024));
  // An unknown label leaves the encoding at UTF-8 and is kept for the caller to warn about.
  if (!strLabel.empty() && !EncodingFromLabel(strLabel, &page.eEncoding)) {
    page.strUnknownLabel = strLabel;
  }
  // UTF-8 text is passed on byte for byte.
  page.strText = page.eEncoding == kEncodingWindows1252 ? FromWindows1252(strBytes) : strBytes;
  return page;
}

std::string DecodeScript(const std::string& strBytes, EPageEncoding ePage) {
  // A script's own byte-order mark wins over the page encoding, so a UTF-16 script with a mark is
  // read as UTF-16 even in a windows-1252 page.
  if (strBytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return strBytes.substr(3);
  if (strBytes.compare(0, 2, "\xFF\xFE") == 0) return FromUtf16(strBytes, 2, false);
  if (strBytes.compare(0, 2, "\xFE\xFF") == 0) return FromUtf16(strBytes, 2, true);
  // A UTF-16 page reaches here as neither windows-1252 case, so its scripts without a mark are
  // kept as UTF-8.
  return ePage == kEncodingWindows1252 ? FromWindows1252(strBytes) : strBytes;
}

const char* EncodingName(EPageEncoding eEncoding) {
  switch (eEncoding) {
    case kEncodingUtf16Le:
      return "UTF-16LE";
    case kEncodingUtf16Be:
      return "UTF-16BE";
    case kEncodingWindows1252:
      return "windows-1252";
    default:
      // kEncodingUtf8 and any other value print as UTF-8.
      return "UTF-8";
  }
}
