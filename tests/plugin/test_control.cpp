/* CPlugin on its own, for the paths a browser cannot reach: a missing or
 * broken script state, init with odd records, shut without init. The
 * browser services are the stand-in's own; no plug-in object is linked. */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <lua.hpp>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "browser/browser.h"
#include "browser/socket_window.h"
#include "control/browser_services.h"
#include "control/plugin.h"
#include "control/script_host.h"
#include "control/script_interface.h"
#include "tests/plugin/control_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/plug_finder.h"
#include "tests/support/window_record.h"

namespace {

class ControlTest : public ControlFixture {};

}  // namespace

TEST_F(ControlTest, NewObjectDefaults) {
  CPlugin plugin(&mNpp);
  EXPECT_FALSE(plugin.isInitialized());
  EXPECT_EQ(plugin.GetRawText(), nullptr);
  EXPECT_TRUE(mLog.Has("GetRawText", "ERROR:", "mpEntry is NULL\n"));
  EXPECT_TRUE(mLog.Has("CPlugin", "TRACE:", "Enter\n"));
  plugin.shut();
  EXPECT_TRUE(mLog.Has("DestroyLua", "INFO:", "Destroy twice Lua\n"));
  EXPECT_FALSE(mLog.Has("DestroyGdkWindow", "DEBUG:", "Destroy mpPlugWin\n"));
  EXPECT_FALSE(plugin.isInitialized());
}

TEST_F(ControlTest, InitRecordsThatBuildNothing) {
  CPlugin plugin(&mNpp);
  EXPECT_FALSE(plugin.init(nullptr));
  EXPECT_TRUE(mLog.Has("init", "ERROR:", "pNPWindow is NULL\n"));

  NPWindow zero = mWindow;
  zero.window = nullptr;
  EXPECT_TRUE(plugin.init(&zero));
  EXPECT_FALSE(plugin.isInitialized());
  char szLine[160];
  snprintf(szLine, sizeof(szLine),
           "Init twice, pNPWindow:%" PRIxPTR ", pNPWindow->windos:0, mpNPWindow:0\n",
           reinterpret_cast<uintptr_t>(&zero));
  EXPECT_TRUE(mLog.Has("init", "WARNNING:", szLine)) << szLine;

  ASSERT_TRUE(plugin.init(&mWindow));
  EXPECT_TRUE(plugin.isInitialized());
  /* The same record again, also after shut: nothing is rebuilt. */
  EXPECT_TRUE(plugin.init(&mWindow));
  plugin.shut();
  EXPECT_FALSE(plugin.isInitialized());
  EXPECT_TRUE(plugin.init(&mWindow));
  EXPECT_FALSE(plugin.isInitialized());
  EXPECT_EQ(mLog.Count("InitGdkWindow", "TRACE:", "Enter\n"), 1);
}

TEST_F(ControlTest, EntryWithoutScriptState) {
  CPlugin plugin(&mNpp);
  ASSERT_TRUE(plugin.init(&mWindow));
  gtk_entry_set_text(GTK_ENTRY(plugin.Entry()), "abc");
  plugin.DestroyLua();
  EXPECT_EQ(plugin.GetEncryptText(), "");
  EXPECT_TRUE(mLog.Has("EncryptWrap", "ERROR:", "LUA instance is NULL\n"));
  plugin.shut();
}

/* A script whose encode is missing or raises: empty text, logged, and the
 * state's stack as deep as before. */
TEST_F(ControlTest, FailingScript) {
  CPlugin plugin(&mNpp);
  ASSERT_TRUE(plugin.init(&mWindow));
  gtk_entry_set_text(GTK_ENTRY(plugin.Entry()), "abc");
  lua_State* pLua = plugin.Lua();
  ASSERT_NE(pLua, nullptr);
  ASSERT_EQ(plugin.GetEncryptText().size(), 38u + 16u);
  for (const char* pBreak : {"encode = nil", "function encode() error('broken') end",
                             "encode4 = nil", "keys.key4 = 7"}) {
    ASSERT_EQ(luaL_dostring(pLua, pBreak), 0) << pBreak;
    mLog.Clear();
    const int nTop = lua_gettop(pLua);
    EXPECT_EQ(plugin.GetEncryptText(), "") << pBreak;
    EXPECT_EQ(lua_gettop(pLua), nTop) << pBreak;
    EXPECT_TRUE(mLog.Has("EncryptWrap", "ERROR:", "Failed to encrypt\n")) << pBreak;
    plugin.DestroyLua();
    ASSERT_EQ(plugin.InitLua(), 0);
    pLua = plugin.Lua();
  }
  plugin.shut();
}

TEST_F(ControlTest, EncryptWrapBranches) {
  CPlugin plugin(&mNpp);
  EXPECT_EQ(plugin.EncryptWrap(""), "");
  EXPECT_TRUE(mLog.Has("EncryptWrap", "INFO:", "Input nothing\n"));
  std::string strOut = "abc";
  EXPECT_TRUE(plugin.GenerateStrWithTime("abc", strOut));
  EXPECT_EQ(strOut, "abc");
}

namespace {

bool gbRefuseCm5ts = false;
NPN_GetStringIdentifierProcPtr gpStandInIdentifier = nullptr;

NPIdentifier RefusingCm5ts(const NPUTF8* pName) {
  if (gbRefuseCm5ts && strcmp(pName, "cm5ts") == 0) return nullptr;
  return gpStandInIdentifier(pName);
}

}  // namespace

/* The browser gives the same identifier for the same name: the first
 * instance of a start fetches them, later ones do not, a new start does
 * again, and a name the browser refused is asked for by the next instance. */
TEST_F(ControlTest, IdentifiersOncePerStart) {
  const int nNames = static_cast<int>(kScriptNameCount);
  const NPIdentifier idTimeStamp = Id("cm5ts");
  NPVariant timeStamp;
  STRINGZ_TO_NPVARIANT("1700000000", timeStamp);
  mBrowser.ResetCallCounts();
  {
    CPlugin first(&mNpp);
    CPlugin second(&mNpp);
    EXPECT_TRUE(second.SetProperty(idTimeStamp, &timeStamp));
  }
  EXPECT_EQ(mBrowser.CallCount("getstringidentifier"), nNames);

  const NPNetscapeFuncs& table = *mBrowser.Funcs();
  gpStandInIdentifier = table.getstringidentifier;
  gbRefuseCm5ts = true;
  SetBrowserServices({RefusingCm5ts, table.createobject, table.retainobject, table.releaseobject,
                      table.memalloc, table.memfree});
  mBrowser.ResetCallCounts();
  {
    CPlugin refused(&mNpp);
    EXPECT_FALSE(refused.SetProperty(idTimeStamp, &timeStamp));
  }
  EXPECT_EQ(mBrowser.CallCount("getstringidentifier"), nNames - 1);
  gbRefuseCm5ts = false;
  {
    CPlugin retried(&mNpp);
    EXPECT_TRUE(retried.SetProperty(idTimeStamp, &timeStamp));
    CPlugin later(&mNpp);
  }
  EXPECT_EQ(mBrowser.CallCount("getstringidentifier"), 2 * nNames - 1);
}
