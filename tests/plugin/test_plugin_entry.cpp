/* The five exports of the finished library, driven as a browser does. */
#include <cstddef>
#include <cstring>
#include <string>

#include "tests/plugin/plugin_fixture.h"

namespace {

class PluginEntryTest : public PluginFixture {};

}  // namespace

// The MIME, version and name queries answer before NP_Initialize, and none of them writes to the
// log, which stays empty.
TEST_F(PluginEntryTest, QueriesWorkBeforeInitializeAndLogNothing) {
  EXPECT_STREQ(mBrowser.GetMIMEDescription(), "application/keyward::Keyward");
  EXPECT_STREQ(mBrowser.GetPluginVersion(), "1.0.3.20");
  const char* pName = nullptr;
  ASSERT_EQ(mBrowser.GetPluginValue(NPPVpluginNameString, &pName), NPERR_NO_ERROR);
  EXPECT_STREQ(pName, "Keyward");
  const char* pDescription = nullptr;
  ASSERT_EQ(mBrowser.GetPluginValue(NPPVpluginDescriptionString, &pDescription), NPERR_NO_ERROR);
  const std::string strDescription = pDescription;
  // The description is checked only at its two ends, "Keyward (" and " security control)", so the
  // text between them may change without breaking this test.
  EXPECT_EQ(strDescription.rfind("Keyward (", 0), 0u) << strDescription;
  const std::string strEnd = " security control)";
  // Guards the substr below: with a shorter description, size() minus the ending length would wrap
  // around and substr would throw.
  ASSERT_GT(strDescription.size(), strEnd.size());
  EXPECT_EQ(strDescription.substr(strDescription.size() - strEnd.size()), strEnd);
  EXPECT_EQ(mLog.Text(), "");
}

/* The per-instance question asked without an instance. */
TEST_F(PluginEntryTest, NeedsXEmbedWithoutInstanceIsInvalidInstance) {
  ASSERT_EQ(mBrowser.Initialize(), NPERR_NO_ERROR);
  // Bytes prefilled with 0x55 show any write: after the refused call all four must still hold it.
  unsigned char value[4] = {0x55, 0x55, 0x55, 0x55};
  EXPECT_EQ(mBrowser.GetPluginValue(NPPVpluginNeedsXEmbed, value), NPERR_INVALID_INSTANCE_ERROR);
  for (unsigned char c : value) EXPECT_EQ(c, 0x55);
  // The query passes through NP_GetValue, which does not know this type, and on to NPP_GetValue,
  // which refuses the missing instance.
  EXPECT_TRUE(mLog.Has("NP_GetValue", "DEBUG:", "Unknown type\n"));
  EXPECT_TRUE(mLog.Has("NPP_GetValue", "ERROR:", "Instance is NULL\n"));
}

TEST_F(PluginEntryTest, InitializeFillsThePluginRecord) {
  ASSERT_EQ(mBrowser.Initialize(), NPERR_NO_ERROR);
  const NPPluginFuncs& funcs = mBrowser.PluginFuncs();
#if defined(__i386__)
  // The size written into the record depends on pointer width, so the expected value is chosen per
  // target.
  EXPECT_EQ(funcs.size, 60);
#else
  EXPECT_EQ(funcs.size, 120);
#endif
  EXPECT_EQ(funcs.version, 22);
  for (const void* p :
       {reinterpret_cast<const void*>(funcs.newp), reinterpret_cast<const void*>(funcs.destroy),
        reinterpret_cast<const void*>(funcs.setwindow),
        reinterpret_cast<const void*>(funcs.newstream),
        reinterpret_cast<const void*>(funcs.destroystream),
        reinterpret_cast<const void*>(funcs.asfile),
        reinterpret_cast<const void*>(funcs.writeready), reinterpret_cast<const void*>(funcs.write),
        reinterpret_cast<const void*>(funcs.print), reinterpret_cast<const void*>(funcs.urlnotify),
        reinterpret_cast<const void*>(funcs.getvalue)}) {
    EXPECT_NE(p, nullptr);
  }
  // event and javaClass are left null, and setvalue still holds the sentinel the browser put
  // there, so the initializer did not write that slot.
  EXPECT_EQ(funcs.event, nullptr);
  EXPECT_EQ(funcs.javaClass, nullptr);
  EXPECT_EQ(funcs.setvalue, CBrowser::SetValueSentinel());
  EXPECT_TRUE(mLog.Has("NP_Initialize", "TRACE:", "Enter\n"));
  EXPECT_TRUE(mLog.Has("NP_Initialize", "DEBUG:", "Running version:0, Build version:0\n"));
  EXPECT_TRUE(mLog.Has("NPP_Initialize", "TRACE:", "Enter\n"));
}

TEST_F(PluginEntryTest, BrowserVersions) {
  struct {
    uint16_t nVersion;
    NPError nExpected;
  } const kCases[] = {{0x0116, NPERR_INCOMPATIBLE_VERSION_ERROR},
                      {0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR},
                      {0x0007, NPERR_NO_ERROR},
                      {0x0000, NPERR_NO_ERROR},
                      {0x001B, NPERR_NO_ERROR}};
  // Each version gets a freshly loaded library, so no earlier start affects the result. 0x0116 and
  // 0x0100, with a nonzero high byte, are refused; 0x0000, 0x0007 and 0x001B, with a zero high
  // byte, pass whatever the low byte.
  for (const auto& c : kCases) {
    CBrowser browser;
    std::string strError;
    ASSERT_TRUE(browser.Load(KW_PLUGIN_PATH, &strError)) << strError;
    browser.SetVersion(c.nVersion);
    EXPECT_EQ(browser.Initialize(), c.nExpected) << std::hex << c.nVersion;
    browser.Unload();
  }
  // Running version 1 can only come from a refused case such as 0x0116, so the log shows the high
  // byte as the running version.
  EXPECT_TRUE(mLog.Has("NP_Initialize", "DEBUG:", "Running version:1, Build version:0\n"));
}

TEST_F(PluginEntryTest, BadTablesAreRefused) {
  struct {
    const char* pName;
    bool bNullBrowser;
    bool bNullPlugin;
    uint16_t nSize;
    const char* pLine;
  } const kCases[] = {
      {"null browser table", true, false, sizeof(NPNetscapeFuncs), "pFuncs is NULL\n"},
      {"null plug-in table", false, true, sizeof(NPNetscapeFuncs), "pluginFuncs is NULL\n"},
      {"table ends before setexception", false, false,
       static_cast<uint16_t>(offsetof(NPNetscapeFuncs, setexception)), "Browser table too small:"},
  };
  // Every case is refused with NPERR_INVALID_FUNCTABLE_ERROR and leaves the plug-in table
  // unfilled, so newp stays null.
  for (const auto& c : kCases) {
    CBrowser browser;
    std::string strError;
    ASSERT_TRUE(browser.Load(KW_PLUGIN_PATH, &strError)) << strError;
    browser.SetPassNullBrowserTable(c.bNullBrowser);
    browser.SetPassNullPluginTable(c.bNullPlugin);
    browser.SetTableSize(c.nSize);
    EXPECT_EQ(browser.Initialize(), NPERR_INVALID_FUNCTABLE_ERROR) << c.pName;
    EXPECT_EQ(browser.PluginFuncs().newp, nullptr) << c.pName;
    // The level tag is followed directly by the message; for the short table only the message's
    // fixed start is matched.
    EXPECT_NE(mLog.Text().find(std::string("ERROR:") + c.pLine), std::string::npos) << c.pName;
    browser.Unload();
  }
}

// After NP_Shutdown a version query adds nothing to the log. A second NP_Initialize makes a logger
// that appends, so the earlier text stays a prefix and the Enter line counts two.
TEST_F(PluginEntryTest, ShutdownEndsLoggingAndMayRepeat) {
  ASSERT_EQ(mBrowser.Initialize(), NPERR_NO_ERROR);
  EXPECT_EQ(mBrowser.Shutdown(), NPERR_NO_ERROR);
  EXPECT_TRUE(mLog.Has("NP_Shutdown", "TRACE:", "Enter\n"));
  const std::string strAfterShutdown = mLog.Text();
  EXPECT_STREQ(mBrowser.GetPluginVersion(), "1.0.3.20");
  EXPECT_EQ(mLog.Text(), strAfterShutdown);
  /* A new start makes a new logger that appends. */
  ASSERT_EQ(mBrowser.Initialize(), NPERR_NO_ERROR);
  EXPECT_EQ(mLog.Count("NP_Initialize", "TRACE:", "Enter\n"), 2);
  EXPECT_EQ(mLog.Text().rfind(strAfterShutdown, 0), 0u);
}
