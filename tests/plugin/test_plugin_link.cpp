/*
 * Checks the plug-in library in two ways. Linked directly, its version and MIME description calls
 * return the expected strings. Loaded with dlopen, all five NP_ entry points resolve, each listed
 * internal name stays unresolvable, and the version call also works through the looked-up pointer.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "npapi/npapi_abi.h"

/* This program is linked against the library: reaching main at all means
 * every symbol it needs was resolved. */
TEST(PluginLink, ExportsAnswerWhenLinked) {
  EXPECT_STREQ(NP_GetPluginVersion(), "1.0.3.20");
  EXPECT_STREQ(NP_GetMIMEDescription(), "application/keyward::Keyward");
}

TEST(PluginLink, LoadsWithImmediateBindingAndHidesInternals) {
  // RTLD_NOW resolves every undefined symbol at load time, so a dangling reference fails here with
  // dlerror's message rather than at the first call.
  void* pLib = dlopen(KW_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(pLib, nullptr) << dlerror();
  for (const char* pName : {"NP_GetMIMEDescription", "NP_GetValue", "NP_GetPluginVersion",
                            "NP_Initialize", "NP_Shutdown"}) {
    EXPECT_NE(dlsym(pLib, pName), nullptr) << pName;
  }
  for (const char* pName : {"NPP_New", "NPN_MemAlloc", "gBrowserFuncs", "gpLog", "InitLog",
                            "_Z7Encode4P9lua_State", "kEncodeChunk"}) {
    EXPECT_EQ(dlsym(pLib, pName), nullptr) << pName;
  }
  auto pVersion = reinterpret_cast<NP_GetPluginVersionFunc>(dlsym(pLib, "NP_GetPluginVersion"));
  ASSERT_NE(pVersion, nullptr);
  EXPECT_STREQ(pVersion(), "1.0.3.20");
  dlclose(pLib);
}
