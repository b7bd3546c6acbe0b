/* Wiping Lua allocator. */
#include "common/secret_lua.h"

#include <mbedtls/platform_util.h>

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace {

/* Lua gives up after this returns; the text is what luaL_newstate's own
 * panic function prints, so a report reads the same. */
int ReportPanic(lua_State* pLua) {
  const char* pMessage = lua_tostring(pLua, -1);
  if (pMessage == nullptr) pMessage = "(error object is not a string)";
  fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", pMessage);
  LOG(LOG_LEVEL_PANIC, "unprotected error in call to Lua API (%s)\n", pMessage);
  return 0;
}

int CollectProtected(lua_State* pLua) {
  lua_gc(pLua, LUA_GCCOLLECT, 0);
  return 0;
}

}  // namespace

void* WipingLuaAlloc(void*, void* pBlock, size_t nOldSize, size_t nNewSize) {
  if (nNewSize == 0) {
    if (pBlock != nullptr) {
      mbedtls_platform_zeroize(pBlock, nOldSize);
      free(pBlock);
    }
    return nullptr;
  }
  if (pBlock == nullptr) return malloc(nNewSize);
  /* realloc would free a moved block unwiped: move it ourselves. */
  void* pNew = malloc(nNewSize);
  if (pNew == nullptr) {
    if (nNewSize > nOldSize) return nullptr;  // Lua keeps the old block
    mbedtls_platform_zeroize(static_cast<char*>(pBlock) + nNewSize, nOldSize - nNewSize);
    return pBlock;  // still big enough
  }
  memcpy(pNew, pBlock, nOldSize < nNewSize ? nOldSize : nNewSize);
  mbedtls_platform_zeroize(pBlock, nOldSize);
  free(pBlock);
  return pNew;
}

lua_State* NewSecretLuaState() {
  lua_State* pLua = lua_newstate(WipingLuaAlloc, nullptr);
  if (pLua != nullptr) lua_atpanic(pLua, ReportPanic);
  return pLua;
}

bool CollectLuaGarbage(lua_State* pLua) {
  if (lua_cpcall(pLua, CollectProtected, nullptr) == 0) return true;
  lua_pop(pLua, 1);
  return false;
}
