/* Three-key triple DES, encrypting direction, one block at a time:
 * C = E_K3(D_K2(E_K1(P))), K1|K2|K3 = the 24-byte key bundle. Parity bits
 * are passed through unchecked. The key schedule is wiped on destruction. */
#ifndef KEYWARD_COMMON_DES3_H
#define KEYWARD_COMMON_DES3_H

#include <mbedtls/des.h>

#include <cstddef>

class CDes3Encryptor {
 public:
  static const size_t kKeySize = 24;
  static const size_t kBlockSize = 8;

  explicit CDes3Encryptor(const unsigned char* pKey24);
  ~CDes3Encryptor();
  CDes3Encryptor(const CDes3Encryptor&) = delete;
  CDes3Encryptor& operator=(const CDes3Encryptor&) = delete;

  /* pIn and pOut may be the same block. */
  void EncryptBlock(const unsigned char* pIn, unsigned char* pOut);

 private:
  mbedtls_des3_context mCtx;
};

#endif
