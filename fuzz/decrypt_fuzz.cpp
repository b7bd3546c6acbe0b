/* libFuzzer target: keyward-decrypt's input lines, read and printed as the
 * program does (split at '\n', a trailing CR dropped, one result line per
 * input) with the keys built into it. The first byte picks the kind:
 *   0  the rest is raw standard input;
 *   1  mode 4 or 6: the rest is plain text that this target encrypts with
 *      the reader's own keys, so the decrypted-text checks are reached;
 *   2  machine identifier: the rest scrambled with the identifier key.
 * Every printed line must stay one line, and unescaping it must give back
 * the fields; a well-formed made input must read back exactly. */
#include <mbedtls/des.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "server/reader.h"

namespace {

const keyward::CReaderKeys& Keys() {
  static keyward::CReaderKeys* pKeys = [] {
    auto* p = new keyward::CReaderKeys;
    FUZZ_CHECK(p->LoadBuiltIn().empty(), "built-in keys load");
    return p;
  }();
  return *pKeys;
}

/* Hex with the case of each digit taken from nCaseBits, as servers may get
 * lower-case input from other producers. */
std::string Hex(const std::string& strBytes, uint32_t nCaseBits) {
  static const char kUpper[] = "0123456789ABCDEF";
  static const char kLower[] = "0123456789abcdef";
  std::string strOut;
  for (size_t i = 0; i < strBytes.size() * 2; ++i) {
    const unsigned char cByte = static_cast<unsigned char>(strBytes[i / 2]);
    const int nDigit = i % 2 == 0 ? cByte >> 4 : cByte & 0x0F;
    strOut.push_back(((nCaseBits >> (i % 32)) & 1) ? kLower[nDigit] : kUpper[nDigit]);
  }
  return strOut;
}

/* Independent of the reader's own check: decode each sequence and test it
 * against the Unicode scalar ranges. */
bool Utf8Ok(const std::string& strText) {
  size_t i = 0;
  while (i < strText.size()) {
    const unsigned char c = static_cast<unsigned char>(strText[i]);
    size_t nLen;
    uint32_t nCode;
    uint32_t nMin;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      nLen = 2, nCode = c & 0x1F, nMin = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      nLen = 3, nCode = c & 0x0F, nMin = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      nLen = 4, nCode = c & 0x07, nMin = 0x10000;
    } else {
      return false;
    }
    if (i + nLen > strText.size()) return false;
    for (size_t k = 1; k < nLen; ++k) {
      const unsigned char cNext = static_cast<unsigned char>(strText[i + k]);
      if ((cNext & 0xC0) != 0x80) return false;
      nCode = nCode << 6 | (cNext & 0x3F);
    }
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) return false;
    i += nLen;
  }
  return true;
}

/* Undoes EscapeField as server/README.md tells servers to. */
std::string Unescape(const std::string& strField) {
  std::string strOut;
  for (size_t i = 0; i < strField.size(); ++i) {
    if (strField[i] == '\\' && i + 1 < strField.size() && strField[i + 1] == '\\') {
      strOut.push_back('\\');
      ++i;
    } else if (strField[i] == '\\' && i + 3 < strField.size() && strField[i + 1] == 'x') {
      strOut.push_back(static_cast<char>(std::stoi(strField.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      strOut.push_back(strField[i]);
    }
  }
  return strOut;
}

void CheckLine(const keyward::CReadResult& result, const std::string& strLine) {
  for (size_t i = 0; i < strLine.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(strLine[i]);
    const unsigned char cNext = i + 1 < strLine.size() ? strLine[i + 1] : 0;
    const unsigned char cThird = i + 2 < strLine.size() ? strLine[i + 2] : 0;
    FUZZ_CHECK(c >= 0x20 && c != 0x7F, "no control byte in an output line");
    FUZZ_CHECK(!(c == 0xC2 && cNext >= 0x80 && cNext <= 0x9F), "no C1 control in a line");
    FUZZ_CHECK(!(c == 0xE2 && cNext == 0x80 && (cThird == 0xA8 || cThird == 0xA9)),
               "no U+2028/U+2029 in a line");
  }
  if (!result.mbOk) {
    FUZZ_CHECK(strLine.compare(0, 6, "error ") == 0, "a failure prints an error line");
    return;
  }
  switch (result.mKind) {
    case keyward::EReadKind::kMode4:
      FUZZ_CHECK(strLine.compare(0, 7, "4 text=") == 0, "mode 4 line");
      FUZZ_CHECK(Unescape(strLine.substr(7)) == result.mText, "mode 4 text unescapes");
      break;
    case keyward::EReadKind::kMode6: {
      FUZZ_CHECK(strLine.compare(0, 12, "6 timestamp=") == 0, "mode 6 line");
      const size_t nSpace = strLine.find(' ', 12);
      FUZZ_CHECK(nSpace != std::string::npos, "the time stamp ends at the first space");
      FUZZ_CHECK(strLine.compare(nSpace, 6, " text=") == 0, "text field follows");
      FUZZ_CHECK(Unescape(strLine.substr(12, nSpace - 12)) == result.mTimeStamp,
                 "time stamp unescapes");
      FUZZ_CHECK(Unescape(strLine.substr(nSpace + 6)) == result.mText, "mode 6 text unescapes");
      break;
    }
    case keyward::EReadKind::kMachineId:
      FUZZ_CHECK(strLine == "xor1 id=" + result.mText, "identifier line");
      break;
    default:
      FUZZ_CHECK(false, "a success has a kind");
  }
}

/* One input through the reader and the printer, as the program does. */
keyward::CReadResult ReadAndPrint(const std::string& strInput) {
  keyward::CReadResult result = keyward::ReadEncrypted(Keys(), strInput);
  std::string strLine = keyward::FormatResult(result);
  CheckLine(result, strLine);
  keyward::WipeString(&strLine);
  return result;
}

void RawLines(const std::string& strInput) {
  size_t nStart = 0;
  while (nStart < strInput.size()) {
    size_t nEnd = strInput.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = strInput.size();
    std::string strLine = strInput.substr(nStart, nEnd - nStart);
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
    ReadAndPrint(strLine);
    nStart = nEnd + 1;
  }
}

void MadeText(CFuzzInput& in) {
  const int nMode = in.Byte() % 2 == 0 ? 4 : 6;
  const uint32_t nCaseBits = in.U32();
  const std::string strPlain = in.Rest();

  std::string strBytes = strPlain;
  strBytes.resize((strBytes.size() + 7) / 8 * 8, '\0');
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  mbedtls_des3_set3key_enc(&ctx, Keys().GetBundle(nMode));
  for (size_t nOff = 0; nOff < strBytes.size(); nOff += 8) {
    unsigned char* pBlock = reinterpret_cast<unsigned char*>(&strBytes[nOff]);
    mbedtls_des3_crypt_ecb(&ctx, pBlock, pBlock);
  }
  mbedtls_des3_free(&ctx);
  const std::string strPrefix = nMode == 4 ? keyward::kPrefixMode4 : keyward::kPrefixMode6;
  const keyward::CReadResult result = ReadAndPrint(strPrefix + Hex(strBytes, nCaseBits));

  /* Text with a NUL is cut there by the padding rule; nothing to compare. */
  if (strPlain.find('\0') != std::string::npos) return;
  const size_t nSplit = strPlain.find("password");
  const bool bWellFormed =
      !strPlain.empty() && Utf8Ok(strPlain) && (nMode == 4 || nSplit != std::string::npos);
  FUZZ_CHECK(result.mbOk == bWellFormed, "made text reads back exactly when well-formed");
  if (!bWellFormed) return;
  if (nMode == 4) {
    FUZZ_CHECK(result.mKind == keyward::EReadKind::kMode4 && result.mText == strPlain,
               "mode 4 round trip");
  } else {
    FUZZ_CHECK(result.mKind == keyward::EReadKind::kMode6 &&
                   result.mTimeStamp == strPlain.substr(0, nSplit) &&
                   result.mText == strPlain.substr(nSplit + 8),
               "mode 6 round trip, split at the first \"password\"");
  }
}

void MadeIdentifier(CFuzzInput& in) {
  const uint32_t nCaseBits = in.U32();
  const std::string strId = in.Bytes(keyward::kMachineIdSize + in.Byte() % 3);
  std::string strMixed = strId;
  for (size_t i = 0; i < strMixed.size(); ++i) {
    strMixed[i] = static_cast<char>(strMixed[i] ^ keyward::kMachineIdKey[i % 20]);
  }
  const keyward::CReadResult result =
      ReadAndPrint(keyward::kPrefixMachineId + Hex(strMixed, nCaseBits));
  const bool bWellFormed = strId.size() == keyward::kMachineIdSize &&
                           strId.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  FUZZ_CHECK(result.mbOk == bWellFormed, "identifier reads back exactly when well-formed");
  if (bWellFormed) FUZZ_CHECK(result.mText == strId, "identifier round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CFuzzInput in(pData, nSize);
  switch (in.Byte() % 3) {
    case 0:
      RawLines(in.Rest());
      break;
    case 1:
      MadeText(in);
      break;
    default:
      MadeIdentifier(in);
      break;
  }
  return 0;
}
