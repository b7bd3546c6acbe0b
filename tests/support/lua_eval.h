/* Test helper: runs Lua code in a state and gives its first result as
 * text, or "<error: message>"; the stack is left as it was. */
#ifndef KEYWARD_TESTS_LUA_EVAL_H
#define KEYWARD_TESTS_LUA_EVAL_H

#include <lua.hpp>

#include <string>

inline std::string LuaEval(lua_State* pLua, const std::string& strCode) {
  const int nTop = lua_gettop(pLua);
  if (luaL_loadstring(pLua, strCode.c_str()) != 0 || lua_pcall(pLua, 0, 1, 0) != 0) {
    std::string strErr = std::string("<error: ") + lua_tostring(pLua, -1) + ">";
    lua_settop(pLua, nTop);
    return strErr;
  }
  size_t nLen = 0;
  const char* p = lua_tolstring(pLua, -1, &nLen);
  std::string strOut = p != nullptr ? std::string(p, nLen) : "<nil>";
  lua_settop(pLua, nTop);
  return strOut;
}

#endif
