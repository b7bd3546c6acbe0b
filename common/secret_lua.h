/* Lua states for secrets: every block goes back to the heap wiped, so the
 * typed text a script saw, or the key numbers it built, do not outlive the
 * string or table that held them. */
#ifndef KEYWARD_COMMON_SECRET_LUA_H
#define KEYWARD_COMMON_SECRET_LUA_H

#include <cstddef>

struct lua_State;

/* lua_newstate with WipingLuaAlloc and a panic function that reports the
 * error; nullptr when out of memory. */
lua_State* NewSecretLuaState();

/* The lua_Alloc of those states: blocks are zeroed before they are freed,
 * and a block that moves is zeroed where it was. */
void* WipingLuaAlloc(void* pUser, void* pBlock, size_t nOldSize, size_t nNewSize);

/* A full collection in a protected call, so strings that are no longer
 * referenced are freed (and so wiped) now rather than at some later step.
 * False when a finaliser raised. */
bool CollectLuaGarbage(lua_State* pLua);

#endif
