/* Script host. */
#include "control/script_host.h"

#include <lua.hpp>

#include "common/endecrypt.h"
#include "common/log.h"
#include "common/secret_lua.h"

lua_State* (*gpNewLuaState)() = NewSecretLuaState;

void SetCL(lua_State* pLua) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  lua_pushcclosure(pLua, Encode4, 0);
  lua_setfield(pLua, LUA_GLOBALSINDEX, "encode4");
}

int32_t InitLua(lua_State** ppLua, const unsigned char* pChunk, size_t nChunkLen) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  lua_State* pLua = gpNewLuaState();
  if (pLua == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to lua open\n");
    return 2;
  }
  luaL_openlibs(pLua);
  SetCL(pLua);
  if (luaL_loadbuffer(pLua, reinterpret_cast<const char*>(pChunk), nChunkLen, "encode") == 0) {
    lua_pcall(pLua, 0, 0, 0);
  }
  /* Neither a load nor a run error is reported here; encode calls fail later.
   * Their message must not stay on the stack. */
  lua_settop(pLua, 0);
  *ppLua = pLua;
  return 0;
}

void DestroyLua(lua_State** ppLua) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (*ppLua != nullptr) {
    lua_close(*ppLua);
    *ppLua = nullptr;
  } else {
    LOG(LOG_LEVEL_INFO, "Destroy twice Lua\n");
  }
}

bool CallEncode(lua_State* pLua, int32_t nMode, const std::string& strTimeStamp,
                const std::string& strPlain, std::string& strResult) {
  lua_getfield(pLua, LUA_GLOBALSINDEX, "encode");
  lua_pushnumber(pLua, nMode);
  lua_pushstring(pLua, strTimeStamp.c_str());
  lua_pushstring(pLua, strPlain.c_str());
  if (lua_pcall(pLua, 3, 1, 0) != 0) {
    lua_settop(pLua, -2);
    return false;
  }
  const char* pResult = lua_tolstring(pLua, -1, nullptr);
  strResult = pResult != nullptr ? pResult : "";
  lua_settop(pLua, -2);
  return true;
}
