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

/* Zeroes a string's whole storage, not just its current length (text left
 * behind by clear(), a shrink or a move stays there), and empties it. */
inline void WipeString(std::string& strText) {
  strText.resize(strText.capacity());  // same storage: capacity() is not exceeded
  if (!strText.empty()) mbedtls_platform_zeroize(&strText[0], strText.size());
  strText.clear();
}

/* Wipes a string when the guard goes out of scope. */
class CWipeOnExit {
 public:
  explicit CWipeOnExit(std::string& strText) : mText(strText) {}
  explicit CWipeOnExit(std::string* pText) : mText(*pText) {}
  CWipeOnExit(const CWipeOnExit&) = delete;
  CWipeOnExit& operator=(const CWipeOnExit&) = delete;
  ~CWipeOnExit() { WipeString(mText); }

 private:
  std::string& mText;
};

#endif
