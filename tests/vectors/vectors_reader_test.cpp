/* The published vectors (vectors/keyward-vectors.txt) read back by kwreader:
 * every line decrypts to its time stamp and text, the header names the keys
 * the reader uses, and the file still holds the cases server teams need. */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "server/reader.h"

namespace {

// One parsed data line: nLine is its 1-based line in the file, used in failure messages; nMode is
// 4 or 6; strTimeStamp stays empty for mode 4; strTextData is kept exactly as written, not
// decoded.
struct SVector {
  size_t nLine = 0;
  int nMode = 0;
  std::string strTimeStamp;  // bytes
  std::string strText;       // bytes
  std::string strTextData;
};

// Accepts only a non-empty, even-length run of digits and capital A-F, so "0a" and "ABC" both
// fail; every field passed to BytesOf is checked here first.
bool IsUpperHex(const std::string& strHex) {
  return !strHex.empty() && strHex.size() % 2 == 0 &&
         strHex.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Each pair of hex digits becomes one byte, so "4142" gives "AB"; a trailing odd digit would be
// dropped, which IsUpperHex rules out beforehand.
std::string BytesOf(const std::string& strHex) {
  std::string strBytes;
  for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
    strBytes.push_back(static_cast<char>(std::stoi(strHex.substr(i, 2), nullptr, 16)));
  }
  return strBytes;
}

// The reverse of BytesOf, high nibble first and in capitals, so a bundle can be compared as text
// with a header key: byte 0x3A gives "3A".
std::string HexOf(const uint8_t* pBytes, size_t nLen) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string strHex;
  for (size_t i = 0; i < nLen; ++i) {
    strHex.push_back(kDigits[pBytes[i] >> 4]);
    strHex.push_back(kDigits[pBytes[i] & 0x0F]);
  }
  return strHex;
}

/* The file, read as strictly as a server team's parser may read it. */
class CVectorFile {
 public:
  /* "" on success, otherwise the first thing wrong with the file. */
  std::string Load(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    if (!file) return "cannot open " + strPath;
    std::string strLine;
    size_t nLine = 0;
    while (std::getline(file, strLine)) {
      ++nLine;
      const std::string strWhere = "line " + std::to_string(nLine) + ": ";
      // Every '#' line is tried against both tags; ReadKey passes a line bearing neither, so plain
      // comment lines are allowed, while a malformed or second KEY4/KEY6 line ends the load.
      if (strLine.rfind("#", 0) == 0) {
        if (!ReadKey(strLine, "# KEY4=", &mKey4) || !ReadKey(strLine, "# KEY6=", &mKey6)) {
          return strWhere + "bad or repeated key line";
        }
        continue;
      }
      std::vector<std::string> vecFields;
      std::stringstream stream(strLine);
      std::string strField;
      while (std::getline(stream, strField, '\t')) vecFields.push_back(strField);
      if (vecFields.size() != 4) return strWhere + "not 4 fields";
      SVector vector;
      vector.nLine = nLine;
      // Mode 4 lines carry "-" where mode 6 lines carry a hex time stamp; any other mode or
      // time-stamp form is rejected.
      if (vecFields[0] == "4" && vecFields[1] == "-") {
        vector.nMode = 4;
      } else if (vecFields[0] == "6" && IsUpperHex(vecFields[1])) {
        vector.nMode = 6;
        vector.strTimeStamp = BytesOf(vecFields[1]);
      } else {
        return strWhere + "bad mode or time stamp";
      }
      if (!IsUpperHex(vecFields[2])) return strWhere + "text is not upper-case hex";
      vector.strText = BytesOf(vecFields[2]);
      vector.strTextData = vecFields[3];
      mVectors.push_back(vector);
    }
    // Checked only after the loop, so the key lines may stand anywhere in the file; both keys and
    // at least one vector are required.
    if (mKey4.empty() || mKey6.empty()) return "no KEY4 or KEY6 line in the header";
    if (mVectors.empty()) return "no vectors";
    return "";
  }

  std::vector<SVector> mVectors;
  std::string mKey4;
  std::string mKey6;

 private:
  static bool ReadKey(const std::string& strLine, const std::string& strTag, std::string* pKey) {
    // A line without this tag counts as success so the caller can try both tags; a key must be
    // exactly twice kKeyBundleSize upper-case hex digits and may be set only once.
    if (strLine.rfind(strTag, 0) != 0) return true;
    const std::string strKey = strLine.substr(strTag.size());
    if (!pKey->empty() || strKey.size() != 2 * keyward::kKeyBundleSize || !IsUpperHex(strKey)) {
      return false;
    }
    *pKey = strKey;
    return true;
  }
};

class VectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mFile.Load(KW_VECTORS_FILE), "");
    ASSERT_EQ(mKeys.LoadFile(KW_DEFAULT_SCRIPT), "");
  }

  CVectorFile mFile;
  keyward::CReaderKeys mKeys;
};

TEST_F(VectorsTest, HeaderKeysAreThoseOfTheDevelopmentScript) {
  EXPECT_EQ(mFile.mKey4, HexOf(mKeys.GetBundle(4), keyward::kKeyBundleSize));
  EXPECT_EQ(mFile.mKey6, HexOf(mKeys.GetBundle(6), keyward::kKeyBundleSize));
}

TEST_F(VectorsTest, HeaderKeysAreTheReadersBuiltInKeys) {
  if (!KW_BUILT_WITH_DEVELOPMENT_KEYS) GTEST_SKIP() << "built with another encode script";
  keyward::CReaderKeys builtIn;
  ASSERT_EQ(builtIn.LoadBuiltIn(), "");
  EXPECT_EQ(mFile.mKey4, HexOf(builtIn.GetBundle(4), keyward::kKeyBundleSize));
  EXPECT_EQ(mFile.mKey6, HexOf(builtIn.GetBundle(6), keyward::kKeyBundleSize));
}

TEST_F(VectorsTest, ReaderDecryptsEveryVector) {
  for (const SVector& v : mFile.mVectors) {
    SCOPED_TRACE("line " + std::to_string(v.nLine));
    // Decrypts with the script's keys; the detected mode, the time-stamp bytes and the text bytes
    // must all match the line, and a mode-4 line expects an empty time stamp.
    const keyward::CReadResult r = keyward::ReadEncrypted(mKeys, v.strTextData);
    ASSERT_TRUE(r.mbOk) << r.mError;
    EXPECT_EQ(r.mKind, v.nMode == 4 ? keyward::EReadKind::kMode4 : keyward::EReadKind::kMode6);
    EXPECT_EQ(r.mTimeStamp, v.strTimeStamp);
    EXPECT_EQ(r.mText, v.strText);
  }
}

/* The cases a server team's reader must get right are all in the file, in
 * both modes where both apply. */
TEST_F(VectorsTest, FileHoldsTheNeededCases) {
  // Each case is a predicate over one vector; the table below pairs it with a name for the failure
  // message.
  typedef std::function<bool(const SVector&)> FCase;
  auto TextBytes = [](size_t nLen) -> FCase {
    return [nLen](const SVector& v) { return v.strText.size() == nLen; };
  };
  auto TextHas = [](const std::string& strPart) -> FCase {
    return [strPart](const SVector& v) { return v.strText.find(strPart) != std::string::npos; };
  };
  /* A character of that many bytes: its lead byte under the mask. */
  auto LeadByte = [](unsigned char nMask, unsigned char nLead) -> FCase {
    // The mask keeps the top bits of each byte: mask 0xE0 with lead 0xC0 matches 110xxxxx, the
    // lead byte of a 2-byte UTF-8 character; 0xF0/0xE0 and 0xF8/0xF0 do the same for 3 and 4
    // bytes.
    return [nMask, nLead](const SVector& v) {
      for (unsigned char c : v.strText) {
        if ((c & nMask) == nLead) return true;
      }
      return false;
    };
  };
  // bMode4 false means the case is sought only among mode 6 vectors, as for the time-stamp cases
  // that only mode 6 lines have.
  const struct {
    const char* pName;
    bool bMode4;
    FCase isCase;
  } kCases[] = {
      {"1 byte", true, TextBytes(1)},
      {"7 bytes", true, TextBytes(7)},
      {"8 bytes", true, TextBytes(8)},
      {"9 bytes", true, TextBytes(9)},
      {"20 bytes", true, TextBytes(20)},
      {"256 bytes", true, TextBytes(256)},
      {"more than 256 bytes (256 multi-byte characters)", true,
       [](const SVector& v) { return v.strText.size() > 256; }},
      {"2-byte UTF-8", true, LeadByte(0xE0, 0xC0)},
      {"3-byte UTF-8", true, LeadByte(0xF0, 0xE0)},
      {"4-byte UTF-8", true, LeadByte(0xF8, 0xF0)},
      {"space", true, TextHas(" ")},
      {"backslash", true, TextHas("\\")},
      {"text holding \"password\"", false, TextHas("password")},
      {"10-digit time stamp", false,
       [](const SVector& v) { return v.strTimeStamp == "1765500000"; }},
      {"time stamp of 64 bytes, the longest the box takes", false,
       [](const SVector& v) { return v.strTimeStamp.size() == 64; }},
  };
  for (const auto& c : kCases) {
    for (int nMode : {4, 6}) {
      if (nMode == 4 && !c.bMode4) continue;
      bool bFound = false;
      for (const SVector& v : mFile.mVectors) bFound = bFound || (v.nMode == nMode && c.isCase(v));
      EXPECT_TRUE(bFound) << "no mode " << nMode << " vector with " << c.pName;
    }
  }
}

/* The same text in mode 4 and mode 6 must not give the same TextData, and no
 * two lines may repeat: a copy-paste slip in the file shows here. */
TEST_F(VectorsTest, NoTwoLinesAlike) {
  // Each pair is compared once (j > i), so n lines make n(n-1)/2 checks: TextData must differ, and
  // no two lines may share mode, time stamp and text.
  for (size_t i = 0; i < mFile.mVectors.size(); ++i) {
    for (size_t j = i + 1; j < mFile.mVectors.size(); ++j) {
      const SVector& a = mFile.mVectors[i];
      const SVector& b = mFile.mVectors[j];
      EXPECT_NE(a.strTextData, b.strTextData) << "lines " << a.nLine << " and " << b.nLine;
      EXPECT_FALSE(a.nMode == b.nMode && a.strTimeStamp == b.strTimeStamp && a.strText == b.strText)
          << "lines " << a.nLine << " and " << b.nLine;
    }
  }
}

}  // namespace
