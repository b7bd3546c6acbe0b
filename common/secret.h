/* Storage for key bytes and plain text that is wiped before release, also
 * when a script error unwinds through its owner. */
#ifndef KEYWARD_COMMON_SECRET_H
#define KEYWARD_COMMON_SECRET_H

#include <mbedtls/platform_util.h>

#include <cstddef>
#include <string>
#include <vector>

template <size_t N>
struct CSecretBytes {
  unsigned char mBytes[N] = {0};
  CSecretBytes() = default;
  CSecretBytes(const CSecretBytes&) = delete;
  CSecretBytes& operator=(const CSecretBytes&) = delete;
  ~CSecretBytes() { mbedtls_platform_zeroize(mBytes, N); }
};

/* A byte buffer whose whole allocation is wiped before it is freed. */
class CSecretBuffer {
 public:
  explicit CSecretBuffer(size_t nLen) : mData(nLen, 0) {}
  CSecretBuffer(const CSecretBuffer&) = delete;
  CSecretBuffer& operator=(const CSecretBuffer&) = delete;
  ~CSecretBuffer() { mbedtls_platform_zeroize(mData.data(), mData.size()); }
  unsigned char* data() { return mData.data(); }
  size_t size() const { return mData.size(); }

 private:
  std::vector<unsigned char> mData;
};

/* Wipes a string's characters when the guard goes out of scope. */
class CWipeOnExit {
 public:
  explicit CWipeOnExit(std::string& strText) : mText(strText) {}
  CWipeOnExit(const CWipeOnExit&) = delete;
  CWipeOnExit& operator=(const CWipeOnExit&) = delete;
  ~CWipeOnExit() {
    if (!mText.empty()) mbedtls_platform_zeroize(&mText[0], mText.size());
  }

 private:
  std::string& mText;
};

#endif
