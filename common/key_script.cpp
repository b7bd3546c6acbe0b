/* Encode script check. */
#include "common/key_script.h"

#include <mbedtls/platform_util.h>

#include <lua.hpp>

#include <cmath>

#include "common/secret_lua.h"

namespace {

// Eight bytes per piece; the three pieces of a group fill the 24-byte bundle.
const size_t kPieceSize = 8;
/* A key script only builds tables; this bounds one that never ends. */
const int kInstructionLimit = 10 * 1000 * 1000;

// Carries both output buffers through the single userdata argument that lua_cpcall passes to
// CheckProtected.
struct SKeyTarget {
  uint8_t* mpKey4;
  uint8_t* mpKey6;
};

// Registered as the global encode4, so a script that calls it while loading raises a Lua error,
// and LoadKeyScript returns that error as its fault.
int StubEncode4(lua_State* pL) {
  return luaL_error(pL, "encode4 is not available while reading keys");
}

// Installed with LUA_MASKCOUNT, so it fires after kInstructionLimit instructions, and the raised
// error ends the script's lua_pcall.
void LimitHook(lua_State* pL, lua_Debug*) { luaL_error(pL, "script runs too long"); }

/* Exactly the integer keys 1..8 and nothing else. */
bool HoldsEightEntries(lua_State* pL) {
  // The length alone would accept {1,...,8, x=1}, which has length 8. The lua_next count of 9
  // rejects it.
  if (lua_objlen(pL, -1) != kPieceSize) return false;
  size_t nCount = 0;
  lua_pushnil(pL);
  while (lua_next(pL, -2) != 0) {
    ++nCount;
    lua_pop(pL, 1);
  }
  return nCount == kPieceSize;
}

/* keys.<group>.<group>_1.._3 into a K1|K2|K3 bundle: piece _3 first, as the
 * plug-in hands piece _1 to 3DES as K3. Raises the fault as a Lua error, so
 * it runs under lua_cpcall. Raw access: a metatable must not run code. */
void ReadGroup(lua_State* pL, const char* pGroup, uint8_t* pBundle) {
  // The keys table is at -1, so after the push it sits at -2 for the raw lookup.
  lua_pushstring(pL, pGroup);
  lua_rawget(pL, -2);
  if (!lua_istable(pL, -1)) luaL_error(pL, "script has no keys.%s", pGroup);
  for (int nPiece = 1; nPiece <= 3; ++nPiece) {
    const std::string strName = std::string(pGroup) + "_" + std::to_string(nPiece);
    const char* pName = strName.c_str();
    lua_pushstring(pL, pName);
    lua_rawget(pL, -2);
    if (!lua_istable(pL, -1)) luaL_error(pL, "script has no keys.%s.%s", pGroup, pName);
    if (!HoldsEightEntries(pL)) {
      luaL_error(pL, "script: keys.%s.%s does not hold 8 numbers", pGroup, pName);
    }
    // Reverses the pieces: _1 goes to offset (3-1)*8=16, _2 to 8 and _3 to 0.
    uint8_t* pOut = pBundle + (3 - nPiece) * kPieceSize;
    for (int nIndex = 1; nIndex <= static_cast<int>(kPieceSize); ++nIndex) {
      lua_rawgeti(pL, -1, nIndex);
      if (lua_type(pL, -1) != LUA_TNUMBER) {
        luaL_error(pL, "script: keys.%s.%s[%d] is not a number", pGroup, pName, nIndex);
      }
      const double dValue = lua_tonumber(pL, -1);
      // NaN and infinities fail the 2^53 test because the comparison is false. 4.7 fails the floor
      // test, and 256 passes here but fails the next range check.
      if (!(std::fabs(dValue) < 9007199254740992.0) || dValue != std::floor(dValue)) {
        luaL_error(pL, "script: keys.%s.%s[%d] is not an integer", pGroup, pName, nIndex);
      }
      if (dValue < 0 || dValue > 255) {
        luaL_error(pL, "script: keys.%s.%s[%d] is not in 0..255", pGroup, pName, nIndex);
      }
      pOut[nIndex - 1] = static_cast<uint8_t>(dValue);
      lua_pop(pL, 1);
    }
    // The pops keep the stack balanced: each number, then each piece table, then the group table.
    // The keys table is left on top for the next ReadGroup.
    lua_pop(pL, 1);
  }
  lua_pop(pL, 1);
}

int CheckProtected(lua_State* pL) {
  SKeyTarget* pTarget = static_cast<SKeyTarget*>(lua_touserdata(pL, 1));
  lua_getfield(pL, LUA_GLOBALSINDEX, "keys");
  if (!lua_istable(pL, -1)) luaL_error(pL, "script has no keys table");
  // Key4 is read before key6. A fault in key6 leaves key4 filled, and LoadKeyScript zeroes both
  // buffers afterwards.
  ReadGroup(pL, "key4", pTarget->mpKey4);
  ReadGroup(pL, "key6", pTarget->mpKey6);
  lua_pop(pL, 1);
  lua_getfield(pL, LUA_GLOBALSINDEX, "encode");
  // Only the type of encode is checked; the function is not called.
  if (!lua_isfunction(pL, -1)) luaL_error(pL, "script has no function encode");
  return 0;
}

// The libraries are opened through lua_call inside lua_cpcall, so a failure becomes a returned
// error instead of a panic.
int OpenLibsProtected(lua_State* pL) {
  // No io/os/debug: building key tables needs none of them.
  static const luaL_Reg kLibs[] = {{"", luaopen_base},
                                   {LUA_TABLIBNAME, luaopen_table},
                                   {LUA_STRLIBNAME, luaopen_string},
                                   {LUA_MATHLIBNAME, luaopen_math}};
  for (const luaL_Reg& lib : kLibs) {
    lua_pushcfunction(pL, lib.func);
    lua_pushstring(pL, lib.name);
    lua_call(pL, 1, 0);
  }
  lua_register(pL, "encode4", StubEncode4);
  return 0;
}

// Pops the error object. An error value that is not a string or number, such as a table passed to
// error(), gets the placeholder text.
std::string TakeLuaError(lua_State* pL) {
  const char* pMessage = lua_tostring(pL, -1);
  std::string strError = pMessage ? pMessage : "(error object is not a string)";
  lua_pop(pL, 1);
  return strError;
}

}  // namespace

std::string LoadKeyScript(const void* pData, size_t nLen, const std::string& strChunkName,
                          bool bFromFile, uint8_t* pKey4, uint8_t* pKey6) {
  // Zeroing first means the outputs are defined even on the early return when no state can be
  // created.
  mbedtls_platform_zeroize(pKey4, kKeyScriptBundleSize);
  mbedtls_platform_zeroize(pKey6, kKeyScriptBundleSize);
  /* The key numbers live in the state's tables: its blocks are wiped. */
  lua_State* pL = NewSecretLuaState();
  if (pL == nullptr) return "script: cannot create a Lua state";
  std::string strError;
  if (lua_cpcall(pL, OpenLibsProtected, nullptr) != 0) {
    strError = TakeLuaError(pL);
  } else {
    // When reading from a file, nLen and strChunkName are unused, and the chunk is named after the
    // path.
    const int nRc = bFromFile ? luaL_loadfile(pL, static_cast<const char*>(pData))
                              : luaL_loadbuffer(pL, static_cast<const char*>(pData), nLen,
                                                strChunkName.c_str());
    if (nRc != 0) {
      strError = TakeLuaError(pL);
    } else {
      // The bound applies only to running the main chunk; it is cleared before the check runs.
      lua_sethook(pL, LimitHook, LUA_MASKCOUNT, kInstructionLimit);
      if (lua_pcall(pL, 0, 0, 0) != 0) strError = TakeLuaError(pL);
      lua_sethook(pL, nullptr, 0, 0);
    }
  }
  // A load or run failure skips the check, so the bundles remain zero.
  if (!strError.empty()) {
    strError = "script: " + strError;
  } else {
    // These faults are worded "script ..." already.
    SKeyTarget target{pKey4, pKey6};
    if (lua_cpcall(pL, CheckProtected, &target) != 0) strError = TakeLuaError(pL);
  }
  lua_close(pL);
  // Clears partial output. For example, a fault at keys.key6.key6_2[3] leaves key4 full and bytes
  // 8..18 of key6 written.
  if (!strError.empty()) {
    mbedtls_platform_zeroize(pKey4, kKeyScriptBundleSize);
    mbedtls_platform_zeroize(pKey6, kKeyScriptBundleSize);
  }
  return strError;
}
