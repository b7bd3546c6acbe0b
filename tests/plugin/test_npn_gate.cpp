/* The browser-table copy and the NPN_ wrappers, linked in directly and
 * run over the stand-in browser's services. */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "browser/browser.h"
#include "control/browser_services.h"
#include "control/scriptable.h"
#include "plugin/npn_gate.h"
#include "tests/support/log_capture.h"

namespace {

class NpnGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mTable = *mBrowser.Funcs();
    memset(&mPluginFuncs, 0, sizeof(mPluginFuncs));
  }

  // Resets the call counts after NP_Initialize, so later count checks see only the test's own
  // calls. The version is major in the high byte and minor in the low byte: 0x001B is 0.27 and
  // 0x0116 is 1.22.
  NPError InitWithVersion(uint16_t nVersion) {
    mTable.version = nVersion;
    const NPError nErr = NP_Initialize(&mTable, &mPluginFuncs);
    mBrowser.ResetCallCounts();
    return nErr;
  }

  CLogCapture mLog;
  CBrowser mBrowser;
  NPNetscapeFuncs mTable;
  NPPluginFuncs mPluginFuncs;
};

}  // namespace

// Entries up to setexception are copied unchanged. Every later entry checked here stays null, and
// so do the two Java entries, which lie before it.
TEST_F(NpnGateTest, CopyStopsAtSetExceptionAndDropsJava) {
  ASSERT_EQ(InitWithVersion(0x001B), NPERR_NO_ERROR);
  EXPECT_EQ(gBrowserFuncs.size, mTable.size);
  EXPECT_EQ(gBrowserFuncs.version, 0x001B);
  EXPECT_EQ(gBrowserFuncs.memalloc, mTable.memalloc);
  EXPECT_EQ(gBrowserFuncs.geturlnotify, mTable.geturlnotify);
  EXPECT_EQ(gBrowserFuncs.getstringidentifier, mTable.getstringidentifier);
  EXPECT_EQ(gBrowserFuncs.setexception, mTable.setexception);
  // Both entries are set in the source table, so their nulls in gBrowserFuncs come from the copy
  // and not from the browser.
  ASSERT_NE(mTable.enumerate, nullptr);
  ASSERT_NE(mTable.construct, nullptr);
  EXPECT_EQ(gBrowserFuncs.getJavaEnv, nullptr);
  EXPECT_EQ(gBrowserFuncs.getJavaPeer, nullptr);
  EXPECT_EQ(gBrowserFuncs.pushpopupsenabledstate, nullptr);
  EXPECT_EQ(gBrowserFuncs.poppopupsenabledstate, nullptr);
  EXPECT_EQ(gBrowserFuncs.enumerate, nullptr);
  EXPECT_EQ(gBrowserFuncs.pluginthreadasynccall, nullptr);
  EXPECT_EQ(gBrowserFuncs.construct, nullptr);
  EXPECT_EQ(gBrowserFuncs.getvalueforurl, nullptr);
  EXPECT_EQ(gBrowserFuncs.setvalueforurl, nullptr);
  EXPECT_EQ(gBrowserFuncs.getauthenticationinfo, nullptr);
  /* The uncopied entries refuse instead of jumping through null. */
  EXPECT_FALSE(NPN_Enumerate(nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(NPN_Construct(nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(mBrowser.CallCount("enumerate") + mBrowser.CallCount("construct"), 0);
}

// Each row gives a browser version and whether stream calls and notify calls reach the browser.
// Minor 8 opens streams and minor 9 adds notifications. For example, 0x0008 expects one newstream,
// one write, one destroystream and no notify calls.
TEST_F(NpnGateTest, StreamAndNotifyGatesFollowTheMinorVersion) {
  struct {
    uint16_t nVersion;
    bool bStreams;
    bool bNotify;
  } const kCases[] = {{0x0007, false, false},
                      {0x0008, true, false},
                      {0x0009, true, true},
                      {0x001B, true, true},
                      {0x0000, false, false}};
  for (const auto& c : kCases) {
    ASSERT_EQ(InitWithVersion(c.nVersion), NPERR_NO_ERROR) << c.nVersion;
    // All five calls get null instances and pointers. Only the browser's call counts and, for
    // refused calls, the return codes are checked.
    const NPError nNew = NPN_NewStream(nullptr, nullptr, nullptr, nullptr);
    const int32_t nWrite = NPN_Write(nullptr, nullptr, 0, nullptr);
    const NPError nDestroy = NPN_DestroyStream(nullptr, nullptr, 0);
    const NPError nGet = NPN_GetURLNotify(nullptr, "http://example.invalid/", nullptr, nullptr);
    const NPError nPost =
        NPN_PostURLNotify(nullptr, "http://example.invalid/", nullptr, 0, "", 0, nullptr);
    EXPECT_EQ(mBrowser.CallCount("newstream"), c.bStreams ? 1 : 0) << c.nVersion;
    EXPECT_EQ(mBrowser.CallCount("write"), c.bStreams ? 1 : 0) << c.nVersion;
    EXPECT_EQ(mBrowser.CallCount("destroystream"), c.bStreams ? 1 : 0) << c.nVersion;
    EXPECT_EQ(mBrowser.CallCount("geturlnotify"), c.bNotify ? 1 : 0) << c.nVersion;
    EXPECT_EQ(mBrowser.CallCount("posturlnotify"), c.bNotify ? 1 : 0) << c.nVersion;
    if (!c.bStreams) {
      EXPECT_EQ(nNew, NPERR_INCOMPATIBLE_VERSION_ERROR);
      // NPN_Write returns a byte count rather than an NPError, so its refusal is -1.
      EXPECT_EQ(nWrite, -1);
      EXPECT_EQ(nDestroy, NPERR_INCOMPATIBLE_VERSION_ERROR);
    }
    if (!c.bNotify) {
      EXPECT_EQ(nGet, NPERR_INCOMPATIBLE_VERSION_ERROR);
      EXPECT_EQ(nPost, NPERR_INCOMPATIBLE_VERSION_ERROR);
    }
  }
}

// The minor version is logged on both sides of the notification gate: 8 gives the "<=" line and 9
// the ">" line. "Enter" is logged once per call, two over both starts.
TEST_F(NpnGateTest, GetURLNotifyLogsTheMinorVersionEitherWay) {
  ASSERT_EQ(InitWithVersion(0x0008), NPERR_NO_ERROR);
  NPN_GetURLNotify(nullptr, "u", nullptr, nullptr);
  EXPECT_TRUE(
      mLog.Has("NPN_GetURLNotify", "DEBUG:", "navMinorVers:8  <= NPVERS_HAS_NOTIFICATION\n"));
  ASSERT_EQ(InitWithVersion(0x0009), NPERR_NO_ERROR);
  NPN_GetURLNotify(nullptr, "u", nullptr, nullptr);
  EXPECT_TRUE(mLog.Has("NPN_GetURLNotify", "DEBUG:", "navMinorVers:9 > NPVERS_HAS_NOTIFICATION\n"));
  EXPECT_EQ(mLog.Count("NPN_GetURLNotify", "TRACE:", "Enter\n"), 2);
}

TEST_F(NpnGateTest, VersionReportsBothSides) {
  // 0x0013 is minor 19, reported as 0.19; the plug-in side reports 0.22.
  ASSERT_EQ(InitWithVersion(0x0013), NPERR_NO_ERROR);
  int nPluginMajor = -1, nPluginMinor = -1, nBrowserMajor = -1, nBrowserMinor = -1;
  NPN_Version(&nPluginMajor, &nPluginMinor, &nBrowserMajor, &nBrowserMinor);
  EXPECT_EQ(nPluginMajor, 0);
  EXPECT_EQ(nPluginMinor, 22);
  EXPECT_EQ(nBrowserMajor, 0);
  EXPECT_EQ(nBrowserMinor, 19);
  EXPECT_TRUE(mLog.Has("NPN_Version", "DEBUG:", "np_ver:0.22, netscape_ver:0.19\n"));
  /* Logging off changes nothing. */
  delete gpLog;
  gpLog = nullptr;
  nBrowserMinor = -1;
  NPN_Version(&nPluginMajor, &nPluginMinor, &nBrowserMajor, &nBrowserMinor);
  EXPECT_EQ(nBrowserMinor, 19);
  // Puts a logger back on the capture's file, as the fixture's capture had it.
  gpLog = new CLog(mLog.Path(), LOG_LEVEL_TRACE, LOG_LEVEL_PANIC);
}

// The block is live in the browser between alloc and free, and no blocks are left afterwards.
// FailNextAllocations(1) makes the next alloc null, and the wrapper passes that through. memalloc
// counts two calls, one good and one failed. The identifier is the same for the same name while
// getstringidentifier is called twice, so the wrapper calls the browser on every lookup.
TEST_F(NpnGateTest, PlainWrappersForwardUnchanged) {
  ASSERT_EQ(InitWithVersion(0x001B), NPERR_NO_ERROR);
  void* pBlock = NPN_MemAlloc(16);
  ASSERT_NE(pBlock, nullptr);
  EXPECT_TRUE(mBrowser.IsLiveAllocation(pBlock));
  NPN_MemFree(pBlock);
  EXPECT_EQ(mBrowser.LiveAllocations(), 0u);
  mBrowser.FailNextAllocations(1);
  EXPECT_EQ(NPN_MemAlloc(16), nullptr);
  EXPECT_EQ(NPN_GetStringIdentifier("TextData"), NPN_GetStringIdentifier("TextData"));
  EXPECT_EQ(mBrowser.CallCount("memalloc"), 2);
  EXPECT_EQ(mBrowser.CallCount("getstringidentifier"), 2);
}

/* The start hands the control these wrappers as its services: each call
 * reaches the browser's entry and logs as the wrapper. */
TEST_F(NpnGateTest, ControlServicesAreTheWrappers) {
  // Rows run in order and share pObject and pBlock. The object created in row two is retained
  // (count 2) and released (count 1), and the block from row five is freed in row six. Each row
  // must raise its browser entry count and the wrapper's "Enter" trace by exactly one.
  ASSERT_EQ(InitWithVersion(0x001B), NPERR_NO_ERROR);
  NPP_t npp = NPP_t();
  NPObject* pObject = nullptr;
  void* pBlock = nullptr;
  const struct {
    const char* pEntry;
    const char* pWrapper;
    std::function<void()> fnCall;
  } kServices[] = {
      {"getstringidentifier", "NPN_GetStringIdentifier",
       [] { EXPECT_NE(BrowserGetStringIdentifier("TextData"), nullptr); }},
      {"createobject", "NPN_CreateObject",
       [&] { pObject = BrowserCreateObject(&npp, &gScriptableClass); }},
      {"retainobject", "NPN_RetainObject", [&] { BrowserRetainObject(pObject); }},
      {"releaseobject", "NPN_ReleaseObject", [&] { BrowserReleaseObject(pObject); }},
      {"memalloc", "NPN_MemAlloc", [&] { pBlock = BrowserMemAlloc(16); }},
      {"memfree", "NPN_MemFree", [&] { BrowserMemFree(pBlock); }},
  };
  for (const auto& s : kServices) {
    s.fnCall();
    EXPECT_EQ(mBrowser.CallCount(s.pEntry), 1) << s.pEntry;
    EXPECT_EQ(mLog.Count(s.pWrapper, "TRACE:", "Enter\n"), 1) << s.pWrapper;
  }
  EXPECT_NE(pBlock, nullptr);
  EXPECT_EQ(mBrowser.LiveAllocations(), 0u);
  ASSERT_NE(pObject, nullptr);
  EXPECT_EQ(pObject->referenceCount, 1u);
  BrowserReleaseObject(pObject);
  EXPECT_EQ(mBrowser.LiveObjects(), 0u);
}

/* Bad tables are refused before anything is copied or written. */
TEST_F(NpnGateTest, BadTablesAreRefused) {
  ASSERT_EQ(InitWithVersion(0x001B), NPERR_NO_ERROR);
  // A marker version: the last check shows that no refused start below copied the table over it.
  gBrowserFuncs.version = 0x1234;

  EXPECT_EQ(NP_Initialize(nullptr, &mPluginFuncs), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_TRUE(mLog.Has("NP_Initialize", "ERROR:", "pFuncs is NULL\n"));

  EXPECT_EQ(NP_Initialize(&mTable, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_TRUE(mLog.Has("NP_Initialize", "ERROR:", "pluginFuncs is NULL\n"));

  NPPluginFuncs untouched;
  memset(&untouched, 0xAB, sizeof(untouched));
  NPPluginFuncs plugin = untouched;
  // A size ending just before setexception is too short. The start is refused and the plugin table
  // keeps its 0xAB fill, byte for byte.
  mTable.size = offsetof(NPNetscapeFuncs, setexception);
  EXPECT_EQ(NP_Initialize(&mTable, &plugin), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(memcmp(&plugin, &untouched, sizeof(plugin)), 0);

  mTable.size = sizeof(NPNetscapeFuncs);
  // A major version of 1 is refused after the size check passes. The log shows running major 1
  // against build major 0.
  mTable.version = 0x0116;
  EXPECT_EQ(NP_Initialize(&mTable, &plugin), NPERR_INCOMPATIBLE_VERSION_ERROR);
  EXPECT_TRUE(mLog.Has("NP_Initialize", "DEBUG:", "Running version:1, Build version:0\n"));
  EXPECT_EQ(memcmp(&plugin, &untouched, sizeof(plugin)), 0);
  EXPECT_EQ(gBrowserFuncs.version, 0x1234);

  /* A table just long enough through setexception is enough. */
  mTable.version = 0x0013;
  // The size only has to cover setexception's own entry.
  mTable.size = offsetof(NPNetscapeFuncs, setexception) + sizeof(void*);
  EXPECT_EQ(NP_Initialize(&mTable, &plugin), NPERR_NO_ERROR);
}

TEST_F(NpnGateTest, WrappersBeforeInitializeRefuseSafely) {
  // A zeroed table stands for a library that was never started. Each wrapper returns its own
  // failure value instead of calling through null.
  memset(&gBrowserFuncs, 0, sizeof(gBrowserFuncs));
  EXPECT_EQ(NPN_MemAlloc(8), nullptr);
  EXPECT_EQ(NPN_CreateObject(nullptr, nullptr), nullptr);
  NPN_ReleaseObject(nullptr);
  EXPECT_EQ(NPN_GetURL(nullptr, "u", nullptr), NPERR_GENERIC_ERROR);
  EXPECT_TRUE(mLog.Has("NPN_MemAlloc", "ERROR:", "Browser has no memalloc\n"));
}

/* A refused start gives back only a logger it made itself: one made before
 * (an earlier start, here the capture) keeps logging. */
TEST_F(NpnGateTest, RefusedStartKeepsALoggerItDidNotMake) {
  // The capture's logger exists before these starts. After both kinds of refusal gpLog still
  // points at it, and it still records lines.
  CLog* pBefore = gpLog;
  ASSERT_NE(pBefore, nullptr);
  EXPECT_EQ(InitWithVersion(0x0116), NPERR_INCOMPATIBLE_VERSION_ERROR);
  EXPECT_EQ(NP_Initialize(nullptr, &mPluginFuncs), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(gpLog, pBefore);
  EXPECT_TRUE(mLog.Has("NP_Initialize", "ERROR:", "pFuncs is NULL\n"));
}
