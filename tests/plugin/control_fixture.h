/* A CPlugin's surroundings without the finished library: the stand-in's
 * services through NP_Initialize, a socket window to build the box in, and
 * the log going to a fresh file at every level. */
#ifndef KEYWARD_TESTS_PLUGIN_CONTROL_FIXTURE_H
#define KEYWARD_TESTS_PLUGIN_CONTROL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "browser/browser.h"
#include "browser/socket_window.h"
#include "tests/support/log_capture.h"
#include "tests/support/window_record.h"

class ControlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CBrowser::EnsureGtk()) << "no X display";
    NPNetscapeFuncs table = *mBrowser.Funcs();
    NPPluginFuncs funcs;
    memset(&funcs, 0, sizeof(funcs));
    ASSERT_EQ(NP_Initialize(&table, &funcs), NPERR_NO_ERROR);
    memset(&mNpp, 0, sizeof(mNpp));
    std::string strError;
    ASSERT_TRUE(mSocket.Create(200, 30, &strError)) << strError;
    mWindow = WindowRecord(mSocket, 200, 30);
  }

  CLogCapture mLog;
  CBrowser mBrowser;
  CSocketWindow mSocket;
  NPP_t mNpp;
  NPWindow mWindow;
};

#endif
