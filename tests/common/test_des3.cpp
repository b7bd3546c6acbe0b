/*
 * Checks the triple-DES block encryptor against known answers. Encrypt parses a hex key and
 * plaintext, encrypts each 8-byte block in place with CDes3Encryptor, and returns the result as
 * uppercase hex. Triple repeats an 8-byte key so that K1 = K2 = K3, which reduces triple DES to
 * single DES and lets single-DES vectors be reused. Further tests show that key parity bits have
 * no effect, that swapping K1 and K3 changes the output, and the two-key case where K1 = K3.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/des3.h"

namespace {

// Reads two hex digits at a time; an odd trailing digit is dropped, so "ABC" gives {0xAB}.
std::vector<unsigned char> Hex(const std::string& strHex) {
  std::vector<unsigned char> vec;
  for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
    vec.push_back(static_cast<unsigned char>(std::stoul(strHex.substr(i, 2), nullptr, 16)));
  }
  return vec;
}

std::string Encrypt(const std::string& strKeyHex, const std::string& strPlainHex) {
  std::vector<unsigned char> key = Hex(strKeyHex);
  std::vector<unsigned char> block = Hex(strPlainHex);
  // Every key given here is 48 hex digits, 24 bytes, laid out as K1|K2|K3.
  CDes3Encryptor des3(key.data());
  // Encryption works in place, one block at a time. Every plaintext here is a whole number of
  // 8-byte blocks, so no partial block is ever passed.
  for (size_t nOff = 0; nOff < block.size(); nOff += 8) {
    des3.EncryptBlock(block.data() + nOff, block.data() + nOff);
  }
  std::string strOut;
  char szByte[3];
  for (unsigned char c : block) {
    // %02X writes two uppercase digits per byte, matching the case of the expected strings.
    snprintf(szByte, sizeof(szByte), "%02X", c);
    strOut += szByte;
  }
  return strOut;
}

std::string Triple(const std::string& strKey) { return strKey + strKey + strKey; }

struct KnownAnswer {
  const char* pName;
  std::string strKey;
  const char* pPlain;
  const char* pCipher;
};

}  // namespace

/* Single-DES vectors run with K1 = K2 = K3, which must equal single DES. */
TEST(Des3, KnownAnswers) {
  const KnownAnswer kCases[] = {
      {"FIPS 46 'Now is t'", Triple("0123456789ABCDEF"), "4E6F772069732074", "3FA40E8A984D4815"},
      {"textbook example", Triple("133457799BBCDFF1"), "0123456789ABCDEF", "85E813540F0AB405"},
      {"SP 800-20 variable plaintext, bit 1", Triple("0101010101010101"), "8000000000000000",
       "95F8A5E5DD31D900"},
      {"SP 800-20 variable plaintext, bit 64", Triple("0101010101010101"), "0000000000000001",
       "166B40B44ABA4BD6"},
      {"SP 800-20 variable key, bit 1", Triple("8001010101010101"), "0000000000000000",
       "95A8D72813DAA94D"},
      {"SP 800-67 three-key TDEA", "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
       "54686520717566636B2062726F776E20666F78206A756D70",
       "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"},
  };
  for (const KnownAnswer& c : kCases) {
    EXPECT_EQ(Encrypt(c.strKey, c.pPlain), c.pCipher) << c.pName;
  }
}

TEST(Des3, ParityBitsAreIgnored) {
  const std::string strPlain = "54686520717566636B2062726F776E20";
  const std::string strKey = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";
  std::string strFlipped = strKey;
  /* Flip the lowest bit of every byte: only parity bits change. */
  for (size_t i = 0; i < strFlipped.size(); i += 2) {
    // XOR with 1 flips bit 0 only, so 0x01 becomes 0x00 and 0x23 becomes 0x22.
    unsigned nByte = std::stoul(strFlipped.substr(i, 2), nullptr, 16) ^ 1u;
    char sz[3];
    snprintf(sz, sizeof(sz), "%02X", nByte);
    strFlipped.replace(i, 2, sz);
  }
  EXPECT_EQ(Encrypt(strKey, strPlain), Encrypt(strFlipped, strPlain));
}

TEST(Des3, KeyOrderMatters) {
  const std::string strPlain = "0011223344556677";
  const std::string strK1 = "0123456789ABCDEF", strK2 = "23456789ABCDEF01",
                    strK3 = "456789ABCDEF0123";
  // Swapping the outer keys must give a different ciphertext for the same plaintext.
  EXPECT_NE(Encrypt(strK1 + strK2 + strK3, strPlain), Encrypt(strK3 + strK2 + strK1, strPlain));
}

/* K1 = K3 is two-key TDEA; the answer comes from OpenSSL's des-ede with
 * key K1|K2. */
TEST(Des3, EqualOuterKeysGiveTwoKeyTdea) {
  // The key is K1|K2|K1 with K1 = 0123456789ABCDEF and K2 = 23456789ABCDEF01.
  EXPECT_EQ(Encrypt("0123456789ABCDEF23456789ABCDEF010123456789ABCDEF", "0011223344556677"),
            "D54BD4EB46750CD1");
}
