/* The per-instance Lua state: standard libraries, the native encode4 and
 * the embedded encode script, and the protected call of its "encode". */
#ifndef KEYWARD_CONTROL_SCRIPT_HOST_H
#define KEYWARD_CONTROL_SCRIPT_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

extern const unsigned char kEncodeChunk[];
extern const size_t kEncodeChunkSize;

/* Makes the bare state: NewSecretLuaState (wiping allocator), or a
 * stand-in that fails in tests of what an instance does when memory runs
 * out. */
extern lua_State* (*gpNewLuaState)();

/* Registers the native Encode4 as the global "encode4". */
void SetCL(lua_State* pLua);

/* Makes *ppLua ready: 0, or 2 when no state can be made. A chunk that fails
 * to load or run leaves a usable state whose encode calls fail. */
int32_t InitLua(lua_State** ppLua, const unsigned char* pChunk = kEncodeChunk,
                size_t nChunkLen = kEncodeChunkSize);

/* Closes *ppLua and clears it; logs a second call. */
void DestroyLua(lua_State** ppLua);

/* encode(nMode, strTimeStamp, strPlain) in a protected call. True with the
 * script's string (up to its first NUL) in strResult; false when the call
 * raised. The stack depth is the same afterwards either way. */
bool CallEncode(lua_State* pLua, int32_t nMode, const std::string& strTimeStamp,
                const std::string& strPlain, std::string& strResult);

#endif
