/* What the plug-in would send for a plain text: zero padding, 3DES-EDE ECB
 * under a key bundle, a mode prefix and upper-case hex. For tests that
 * need a post without a box. */
#ifndef KEYWARD_TESTS_SUPPORT_PLUGIN_CIPHER_H
#define KEYWARD_TESTS_SUPPORT_PLUGIN_CIPHER_H

#include <gtest/gtest.h>
#include <mbedtls/des.h>

#include <cstdint>
#include <string>

#include "common/wire_format.h"

inline std::string Encrypt(const uint8_t* pBundle, const char* pPrefix, std::string strPlain) {
  strPlain.resize((strPlain.size() + 7) / 8 * 8, '\0');
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  EXPECT_EQ(mbedtls_des3_set3key_enc(&ctx, pBundle), 0);
  std::string strOut = pPrefix;
  for (size_t nOff = 0; nOff < strPlain.size(); nOff += 8) {
    unsigned char block[8];
    mbedtls_des3_crypt_ecb(&ctx, reinterpret_cast<const unsigned char*>(&strPlain[nOff]), block);
    for (unsigned char cByte : block) keyward::AppendHexByte(&strOut, cByte);
  }
  mbedtls_des3_free(&ctx);
  return strOut;
}

#endif
