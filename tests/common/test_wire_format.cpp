/* The wire format's texts, written out as pages and servers know them: the
 * one place where the shared constants meet an independent statement. */
#include <gtest/gtest.h>

#include <string>

#include "common/endecrypt.h"
#include "common/wire_format.h"

TEST(WireFormat, TextsAreThoseServersRead) {
  EXPECT_STREQ(keyward::kPrefixMode4, "3DES_2_000000000000000000000000000000_");
  EXPECT_STREQ(keyward::kPrefixMode6, "Encode_6_00000000000000000000000000000_");
  EXPECT_STREQ(keyward::kPrefixMachineId, "XOR_1_000000000000000000000000000000_");
  EXPECT_STREQ(keyward::kSeparator, "password");
  EXPECT_STREQ(keyward::kMachineIdKey, "Vorta=KIPE5RW2T_Kipe");
  EXPECT_EQ(keyward::kMachineIdSize, 12u);
}

/* Every byte: the encoder's two digits, upper case, and back through
 * HexValue; Blob2Str writes the same digits. */
TEST(WireFormat, HexOfEveryByteRoundTrips) {
  std::string strBytes;
  for (int n = 0; n < 256; ++n) strBytes.push_back(static_cast<char>(n));
  std::string strHex;
  for (char c : strBytes) keyward::AppendHexByte(&strHex, static_cast<unsigned char>(c));
  ASSERT_EQ(strHex.size(), 512u);
  EXPECT_EQ(strHex.substr(0, 6), "000102");
  EXPECT_EQ(strHex.substr(2 * 0xAB, 2), "AB");
  EXPECT_EQ(strHex.substr(510), "FF");
  for (size_t i = 0; i < strBytes.size(); ++i) {
    const int nValue = keyward::HexValue(strHex[2 * i]) * 16 + keyward::HexValue(strHex[2 * i + 1]);
    EXPECT_EQ(nValue, static_cast<unsigned char>(strBytes[i])) << i;
  }
  std::string strBlob(512, '\0');
  size_t nSize = strBlob.size();
  ASSERT_TRUE(Blob2Str(strBytes.data(), strBytes.size(), &strBlob[0], &nSize));
  EXPECT_EQ(strBlob, strHex);
}

TEST(WireFormat, HexValueTakesBothCasesAndRefusesTheRest) {
  const struct {
    char cDigit;
    int nValue;
  } cases[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'f', 15}, {'F', 15}, {'a', 10},
               {'G', -1}, {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'\0', -1}};
  for (const auto& c : cases) EXPECT_EQ(keyward::HexValue(c.cDigit), c.nValue) << c.cDigit;
}
