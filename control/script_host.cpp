/* Script host. */
#include "control/script_host.h"

#include <lua.hpp>

#include <cstring>
#include <new>

#include "common/endecrypt.h"
#include "common/log.h"
#include "common/secret_lua.h"

lua_State* (*gpNewLuaState)() = NewSecretLuaState;

void SetCL(lua_State* pLua) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  lua_pushcclosure(pLua, Encode4, 0);
  lua_setfield(pLua, LUA_GLOBALSINDEX, "encode4");
}

namespace {

/* Everything that can raise runs inside lua_cpcall: an unprotected error
 * (out of memory above all) would reach Lua's panic handler, which ends
 * the process, and the browser with it. */

struct SChunk {
  const unsigned char* pChunk;
  size_t nLen;
};

int OpenState(lua_State* pLua) {
  const SChunk* pLoad = static_cast<const SChunk*>(lua_touserdata(pLua, 1));
  luaL_openlibs(pLua);
  SetCL(pLua);
  if (luaL_loadbuffer(pLua, reinterpret_cast<const char*>(pLoad->pChunk), pLoad->nLen, "encode") ==
      0) {
    lua_pcall(pLua, 0, 0, 0);
  }
  return 0;
}

/* Lua 5.1 gives a standard file its keep-open closer only after steps that
 * can run out of memory; closing a state cut short there would fclose the
 * browser's stdin, stdout or stderr. No script has run, so the standard
 * files are the only handles: take the closer off their metatable. Walks
 * the registry without allocating, so nothing here can raise. */
void KeepStandardFiles(lua_State* pLua) {
  lua_settop(pLua, 0);
  lua_pushnil(pLua);
  while (lua_next(pLua, LUA_REGISTRYINDEX) != 0) {
    if (lua_type(pLua, -2) == LUA_TSTRING && strcmp(lua_tostring(pLua, -2), LUA_FILEHANDLE) == 0 &&
        lua_istable(pLua, -1)) {
      /* "__gc" lives in every state: pushing it finds, never makes. */
      lua_pushstring(pLua, "__gc");
      lua_pushnil(pLua);
      lua_rawset(pLua, -3);
    }
    lua_settop(pLua, -2);
  }
}

struct SEncodeCall {
  int32_t nMode;
  const std::string* pTimeStamp;
  const std::string* pPlain;
  std::string* pResult;
  bool bOk;
};

int Encode(lua_State* pLua) {
  SEncodeCall* pCall = static_cast<SEncodeCall*>(lua_touserdata(pLua, 1));
  lua_getfield(pLua, LUA_GLOBALSINDEX, "encode");
  lua_pushnumber(pLua, pCall->nMode);
  lua_pushstring(pLua, pCall->pTimeStamp->c_str());
  lua_pushstring(pLua, pCall->pPlain->c_str());
  if (lua_pcall(pLua, 3, 1, 0) != 0) return 0;
  const char* pResult = lua_tolstring(pLua, -1, nullptr);
  /* No C++ exception may leave a function Lua calls. */
  try {
    pCall->pResult->assign(pResult != nullptr ? pResult : "");
  } catch (const std::bad_alloc&) {
    return 0;
  }
  pCall->bOk = true;
  return 0;
}

}  // namespace

int32_t InitLua(lua_State** ppLua, const unsigned char* pChunk, size_t nChunkLen) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  lua_State* pLua = gpNewLuaState();
  if (pLua == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to lua open\n");
    return 2;
  }
  /* A state without its libraries and encode4 is no state. Load and run
   * errors of the chunk are not reported here; encode calls fail later. */
  SChunk load = {pChunk, nChunkLen};
  if (lua_cpcall(pLua, OpenState, &load) != 0) {
    KeepStandardFiles(pLua);
    lua_close(pLua);
    LOG(LOG_LEVEL_ERROR, "Failed to lua open\n");
    return 2;
  }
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
  SEncodeCall call = {nMode, &strTimeStamp, &strPlain, &strResult, false};
  if (lua_cpcall(pLua, Encode, &call) != 0) {
    /* Out of memory before encode ran: its message is the one value left. */
    lua_settop(pLua, -2);
    return false;
  }
  return call.bOk;
}
