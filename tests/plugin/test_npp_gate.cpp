/* The instance handlers over a CPlugin of this program, for the paths a
 * browser cannot reach. The plug-in's objects are linked in and started
 * over the stand-in's table. */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>

#include "browser/browser.h"
#include "control/plugin.h"
#include "control/script_host.h"
#include "tests/plugin/control_fixture.h"
#include "tests/support/plug_finder.h"

namespace {

class NppGateTest : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    if (HasFatalFailure()) return;
    NPNetscapeFuncs table = *mBrowser.Funcs();
    NPPluginFuncs funcs;
    memset(&funcs, 0, sizeof(funcs));
    ASSERT_EQ(NP_Initialize(&table, &funcs), NPERR_NO_ERROR);
  }
};

}  // namespace

/* No script state can be made: the handler shuts and deletes the half-built
 * instance, which is Empty from then on. */
TEST_F(NppGateTest, FailedInitEmptiesTheInstance) {
  mNpp.pdata = new CPlugin(&mNpp);
  lua_State* (*pMakeState)() = gpNewLuaState;
  gpNewLuaState = []() -> lua_State* { return nullptr; };
  const NPError nErr = NPP_SetWindow(&mNpp, &mWindow);
  gpNewLuaState = pMakeState;
  EXPECT_EQ(nErr, NPERR_MODULE_LOAD_FAILED_ERROR);
  EXPECT_EQ(mNpp.pdata, nullptr);
  EXPECT_TRUE(mLog.Has("InitLua", "ERROR:", "Failed to lua open\n"));
  EXPECT_TRUE(mLog.Has("init", "ERROR:", "Failed to init Lua\n"));
  EXPECT_TRUE(mLog.Has("NPP_SetWindow", "ERROR:", "CPlugin init failed\n"));
  EXPECT_TRUE(mLog.Has("DestroyGdkWindow", "DEBUG:", "Destroy mpPlugWin\n"));
  CBrowser::PumpEvents(30);
  EXPECT_EQ(FindPlug(mSocket.SocketXid()).pPlug, nullptr);

  EXPECT_EQ(NPP_SetWindow(&mNpp, &mWindow), NPERR_GENERIC_ERROR);
  EXPECT_TRUE(mLog.Has("NPP_SetWindow", "ERROR:", "pPlugin is empty\n"));
  EXPECT_EQ(NPP_Destroy(&mNpp, nullptr), NPERR_NO_ERROR);
  EXPECT_TRUE(
      mLog.Has("NPP_Destroy", "WARNNING:", "Instance->data is NULL, Plugin hasn't been stored\n"));
}
