/* Cipher entry and encodings. */
#include "common/endecrypt.h"

#include <lua.hpp>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/des3.h"
#include "common/log.h"
#include "common/secret.h"
#include "common/wire_format.h"

namespace {

// The last byte sizeof counts, the array's terminator, is left out of the key cycle.
const size_t kXorKeyLen = sizeof(keyward::kMachineIdKey) - 1;
const int kEncode4Args = 5;

/* Low 8 bits of the value at the top of the stack; 0 for non-numbers. */
unsigned char KeyByteAt(lua_State* pLua, const int nTableIndex, const int nPos) {
  lua_pushinteger(pLua, nPos);
  // Pushing the position moves a relative table index one slot down: a table at -1 is read at -2.
  lua_gettable(pLua, nTableIndex < 0 ? nTableIndex - 1 : nTableIndex);
  const unsigned char cByte = static_cast<unsigned char>(lua_tointeger(pLua, -1) & 0xFF);
  lua_pop(pLua, 1);
  return cByte;
}

}  // namespace

std::string SetPreStr(int32_t nMode) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Every mode other than 4 and 6 gives an empty prefix, which CheckSupportEncrypt reads as
  // unsupported.
  if (nMode == 4) return keyward::kPrefixMode4;
  if (nMode == 6) return keyward::kPrefixMode6;
  return std::string();
}

bool CheckSupportEncrypt(int32_t nMode) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return !SetPreStr(nMode).empty();
}

bool Blob2Str(const char* pBytes, size_t nCount, char* pString, size_t* pStrSize) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  assert(pString != nullptr && pStrSize != nullptr);
  // Three bytes need room for six digits; nothing is written when room is short.
  if (*pStrSize < nCount * 2) return false;
  for (size_t i = 0; i < nCount; ++i) {
    keyward::HexDigits(static_cast<unsigned char>(pBytes[i]), pString + 2 * i);
  }
  *pStrSize = nCount * 2;
  return true;
}

bool XORHandle(const char* pSrc, char* pDest, size_t nLen) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  assert(pSrc != nullptr && pDest != nullptr && nLen > 0);
  for (size_t i = 0; i < nLen; ++i) {
    // The key repeats every kXorKeyLen bytes; output length equals input length.
    pDest[i] = static_cast<char>(pSrc[i] ^ keyward::kMachineIdKey[i % kXorKeyLen]);
  }
  return true;
}

std::string XOR(const std::string& strSrc) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Empty input comes back empty, without the prefix.
  if (strSrc.empty()) return strSrc;
  try {
    const size_t nSrcLen = strSrc.size();
    std::vector<char> vecMixed(nSrcLen + 1, 0);
    if (!XORHandle(strSrc.data(), vecMixed.data(), nSrcLen)) return std::string();
    std::vector<char> vecHex(2 * nSrcLen + 1, 0);
    size_t nDstLen = vecHex.size();
    const bool bResult = Blob2Str(vecMixed.data(), nSrcLen, vecHex.data(), &nDstLen);
    assert(bResult && nDstLen == nSrcLen * 2);
    (void)bResult;
    return keyward::kPrefixMachineId + std::string(vecHex.data(), nDstLen);
  } catch (const std::bad_alloc&) {
    LOG(LOG_LEVEL_ERROR, "No memory for XOR\n");
    return std::string();
  }
}

int PreEncode4(lua_State* pLua, std::string& strText, std::string& strPrefix,
               unsigned char (&key)[kEncodeKeySize]) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // The mode is on top; a non-number reads as 0, and Encode4 still encrypts, giving hex with no
  // prefix.
  const int32_t nMode = static_cast<int32_t>(lua_tointeger(pLua, -1));
  lua_pop(pLua, 1);
  strPrefix = SetPreStr(nMode);

  const char* pText = lua_tolstring(pLua, -1, nullptr);
  if (pText == nullptr) LOG(LOG_LEVEL_WARNING, "encode4 text is not a string\n");
  strText = pText != nullptr ? pText : "";
  lua_pop(pLua, 1);

  /* Script position 3 is on top and supplies K1. */
  for (size_t nPart = 0; nPart < 3; ++nPart) {
    // Each pass reads entries 1 to 8 of the table on top into one 8-byte third of the key, then
    // pops it, so script arguments 3, 2 and 1 fill K1, K2 and K3.
    for (int i = 1; i <= 8; ++i) key[nPart * 8 + i - 1] = KeyByteAt(pLua, -1, i);
    lua_pop(pLua, 1);
  }
  return 0;
}

int Encode4(lua_State* pLua) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  const int nArgs = lua_gettop(pLua);
  if (nArgs < kEncode4Args) {
    /* Reading below the arguments would read outside the call's stack. */
    LOG(LOG_LEVEL_ERROR, "encode4 needs %d arguments, got %d\n", kEncode4Args, nArgs);
    lua_settop(pLua, 0);
    lua_pushstring(pLua, "");
    return 1;
  }
  std::string strResult;
  try {
    /* Locals are wiped by their destructors, also when a lookup in a key
     * table raises a script error and unwinds through here. */
    CSecretBytes<kEncodeKeySize> key;
    std::string strText;
    CWipeOnExit wipeText(strText);
    std::string strPrefix;
    // Missing or empty text leaves strResult empty, so the script gets "".
    if (PreEncode4(pLua, strText, strPrefix, key.mBytes) == 0 && !strText.empty()) {
      CDes3Encryptor des3(key.mBytes);
      // Rounded up to whole blocks: 13 bytes give 16, encrypted in place one block at a time, then
      // 32 hex digits.
      const size_t nLength = (strText.size() + 7) / 8 * 8;
      CSecretBuffer plain(nLength + 1);
      memcpy(plain.data(), strText.data(), strText.size());
      for (size_t nOff = 0; nOff < nLength; nOff += CDes3Encryptor::kBlockSize) {
        des3.EncryptBlock(plain.data() + nOff, plain.data() + nOff);
      }
      std::vector<char> vecHex(2 * nLength + 1, 0);
      size_t nTextLen = vecHex.size();
      const bool bResult =
          Blob2Str(reinterpret_cast<const char*>(plain.data()), nLength, vecHex.data(), &nTextLen);
      assert(bResult);
      assert(nTextLen == nLength * 2);
      (void)bResult;
      strResult = strPrefix + std::string(vecHex.data(), nTextLen);
    }
  } catch (const std::bad_alloc&) {
    LOG(LOG_LEVEL_ERROR, "No memory for encode4\n");
    strResult.clear();
  }
  // Values left below are ignored: returning 1 hands back only this top string.
  lua_pushlstring(pLua, strResult.data(), strResult.size());
  return 1;
}
