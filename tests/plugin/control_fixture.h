/* A CPlugin's surroundings without the plug-in: the stand-in browser's
 * services handed straight to the control, a socket window to build the
 * box in, and the log going to a fresh file at every level. */
#ifndef KEYWARD_TESTS_PLUGIN_CONTROL_FIXTURE_H
#define KEYWARD_TESTS_PLUGIN_CONTROL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "browser/browser.h"
#include "browser/socket_window.h"
#include "control/browser_services.h"
#include "tests/support/log_capture.h"
#include "tests/support/window_record.h"

class ControlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CBrowser::EnsureGtk()) << "no X display";
    const NPNetscapeFuncs& table = *mBrowser.Funcs();
    SetBrowserServices({table.getstringidentifier, table.createobject, table.retainobject,
                        table.releaseobject, table.memalloc, table.memfree});
    memset(&mNpp, 0, sizeof(mNpp));
    std::string strError;
    ASSERT_TRUE(mSocket.Create(200, 30, &strError)) << strError;
    mWindow = WindowRecord(mSocket, 200, 30);
  }

  NPIdentifier Id(const char* pName) { return mBrowser.Funcs()->getstringidentifier(pName); }

  CLogCapture mLog;
  CBrowser mBrowser;
  CSocketWindow mSocket;
  NPP_t mNpp;
  NPWindow mWindow;
};

#endif
