/* A stand-in browser with the real plug-in library loaded, its log going
 * to a fresh file at every level. */
#ifndef KEYWARD_TESTS_PLUGIN_FIXTURE_H
#define KEYWARD_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "browser/browser.h"
#include "tests/support/log_capture.h"

class PluginFixture : public ::testing::Test {
 protected:
  PluginFixture() : mLog(CLogCapture::MakeTemp()) {}

  void SetUp() override {
    setenv("KEYWARD_LOG_FILE", mLog.Path().c_str(), 1);
    setenv("KEYWARD_LOG_LEVEL", "5", 1);
    setenv("KEYWARD_COL_LEVEL", "0", 1);
    std::string strError;
    ASSERT_TRUE(mBrowser.Load(KW_PLUGIN_PATH, &strError)) << strError;
  }

  void TearDown() override {
    mBrowser.Unload();
    unlink(mLog.Path().c_str());
  }

  CLogLines mLog;
  CBrowser mBrowser;
};

#endif
