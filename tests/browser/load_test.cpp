/* Loading: clear refusals for what is not a plug-in, and a browser that
 * stays usable (and harmless) when nothing is loaded. */
#include <gtest/gtest.h>

#include <string>

#include "browser/browser.h"

namespace {

TEST(LoadTest, RefusesWhatIsNotAPlugin) {
  struct SCase {
    const char* pPath;
    const char* pExpect1;
    const char* pExpect2;
  };
  const SCase cases[] = {
      {"/nonexistent/libkeyward-none.so", "cannot open", "/nonexistent/libkeyward-none.so"},
      {"/etc/passwd", "cannot open", "/etc/passwd"},
      {"libm.so.6", "not a plug-in", "NP_Initialize"},
      {"libdl.so.2", "not a plug-in", "NP_GetMIMEDescription"},
  };
  CBrowser browser;
  for (const SCase& test : cases) {
    SCOPED_TRACE(test.pPath);
    std::string strError;
    EXPECT_FALSE(browser.Load(test.pPath, &strError));
    EXPECT_NE(strError.find(test.pExpect1), std::string::npos) << strError;
    EXPECT_NE(strError.find(test.pExpect2), std::string::npos) << strError;
    EXPECT_FALSE(browser.IsLoaded());
    EXPECT_FALSE(browser.Load(test.pPath, nullptr));
  }
}

TEST(LoadTest, NothingLoadedMeansNothingCalled) {
  CBrowser browser;
  EXPECT_EQ(browser.Initialize(), NPERR_MODULE_LOAD_FAILED_ERROR);
  EXPECT_FALSE(browser.IsInitialized());
  EXPECT_EQ(browser.Shutdown(), NPERR_GENERIC_ERROR);
  EXPECT_EQ(browser.GetMIMEDescription(), nullptr);
  EXPECT_EQ(browser.GetPluginVersion(), nullptr);
  EXPECT_EQ(browser.GetPluginValue(NPPVpluginNameString, nullptr), NPERR_MODULE_LOAD_FAILED_ERROR);
  NPError nErr = NPERR_NO_ERROR;
  EXPECT_EQ(browser.NewInstance("application/keyward", {{"id", "pw"}}, &nErr), nullptr);
  EXPECT_EQ(nErr, NPERR_MODULE_LOAD_FAILED_ERROR);
  EXPECT_EQ(browser.InstanceCount(), 0u);
  EXPECT_EQ(browser.SetWindowRaw(nullptr, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(browser.PluginFuncs().newp, nullptr);
  EXPECT_EQ(browser.PluginFuncs().setvalue, nullptr);
  EXPECT_NE(CBrowser::SetValueSentinel(), nullptr);
  EXPECT_EQ(browser.CallCount("NP_Initialize"), 0);
  browser.Unload();
}

TEST(LoadTest, CurrentBrowserFollowsLifetime) {
  EXPECT_EQ(CBrowser::Current(), nullptr);
  {
    CBrowser browser;
    EXPECT_EQ(CBrowser::Current(), &browser);
  }
  EXPECT_EQ(CBrowser::Current(), nullptr);
  /* A plug-in holding a table past its browser gets refusals, not crashes. */
  NPNetscapeFuncs table;
  {
    CBrowser browser;
    table = *browser.Funcs();
  }
  EXPECT_EQ(table.memalloc(8), nullptr);
  NPBool bValue = 0;
  EXPECT_EQ(table.getvalue(nullptr, NPNVSupportsXEmbedBool, &bValue), NPERR_GENERIC_ERROR);
  EXPECT_EQ(table.createobject(nullptr, nullptr), nullptr);
  table.memfree(nullptr);
}

}  // namespace
