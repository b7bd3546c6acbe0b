/* Triple DES over mbed TLS. */
#include "common/des3.h"

CDes3Encryptor::CDes3Encryptor(const unsigned char* pKey24) {
  mbedtls_des3_init(&mCtx);
  mbedtls_des3_set3key_enc(&mCtx, pKey24);
}

/* mbedtls_des3_free zeroizes the whole context. */
CDes3Encryptor::~CDes3Encryptor() { mbedtls_des3_free(&mCtx); }

void CDes3Encryptor::EncryptBlock(const unsigned char* pIn, unsigned char* pOut) {
  mbedtls_des3_crypt_ecb(&mCtx, pIn, pOut);
}
