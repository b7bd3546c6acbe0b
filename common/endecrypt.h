/* Transport encodings handed to page script: a fixed mode prefix followed
 * by upper-case hex. Encode4 is the script's "encode4"; XOR scrambles the
 * machine identifier. Nothing here decrypts. */
#ifndef KEYWARD_COMMON_ENDECRYPT_H
#define KEYWARD_COMMON_ENDECRYPT_H

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

const size_t kEncodeKeySize = 24;

/* encode4(K3 piece, K2 piece, K1 piece, text, mode) -> prefix .. hex.
 * Always leaves exactly one string: "" for empty text or failure. */
int Encode4(lua_State* pLua);

/* Pops the five arguments of Encode4 from the top down. 0 on success. */
int PreEncode4(lua_State* pLua, std::string& strText, std::string& strPrefix,
               unsigned char (&key)[kEncodeKeySize]);

std::string SetPreStr(int32_t nMode);
bool CheckSupportEncrypt(int32_t nMode);

std::string XOR(const std::string& strSrc);
bool XORHandle(const char* pSrc, char* pDest, size_t nLen);

/* Writes 2 * nCount hex digits, no terminator; *pStrSize is the room on
 * entry and the length written on success. */
bool Blob2Str(const char* pBytes, size_t nCount, char* pString, size_t* pStrSize);

#endif
