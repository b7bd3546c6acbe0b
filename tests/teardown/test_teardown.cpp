/* The box when the browser takes its window away first, in every order a
 * browser does it, with the socket in this process and in a socket process
 * of its own: page script's reads and writes keep their answers, typed
 * text stays while the plug lives, NPP_Destroy is clean and finalizes the
 * plug, GTK reports nothing critical, and no X error ends the process. */
#include <gtest/gtest.h>
/* After gtest: Xlib's None and Bool macros would break its templates. */
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "browser/foreign_socket.h"
#include "browser/socket_window.h"
#include "host/host_session.h"
#include "server/reader.h"
#include "tests/e2e/host_runner.h"
#include "tests/support/box_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/plug_finder.h"

namespace {

const char kTyped[] = "pw1!Zx";

/* GTK's complaints while a test runs. */
struct SGtkReports {
  int nCritical = 0;
  int nSameProcessWarning = 0;
};
SGtkReports gReports;

void OnGtkLog(const gchar* pDomain, GLogLevelFlags eLevel, const gchar* pMessage, gpointer) {
  if ((eLevel & G_LOG_LEVEL_CRITICAL) != 0) ++gReports.nCritical;
  if (pMessage != nullptr && std::strstr(pMessage, "reparented unexpectedly") != nullptr) {
    ++gReports.nSameProcessWarning;
  }
  g_log_default_handler(pDomain, eLevel, pMessage, nullptr);
}

/* Data notified at finalization; weak references fire at dispose already,
 * also for a plug that is never freed. */
void OnPlugFinalized(gpointer pData) { ++*static_cast<int*>(pData); }
void WatchFinalization(GtkWidget* pPlug, int* pCount) {
  g_object_set_data_full(G_OBJECT(pPlug), "keyward-test-watch", pCount, OnPlugFinalized);
}

/* The X window is mapped (false also when it is gone). */
bool IsMapped(Window nWindow) {
  Display* pDisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XWindowAttributes attrs;
  gdk_error_trap_push();
  const Status nOk = XGetWindowAttributes(pDisplay, nWindow, &attrs);
  gdk_flush();
  const bool bError = gdk_error_trap_pop() != 0;
  return !bError && nOk != 0 && attrs.map_state != IsUnmapped;
}

class TeardownTest : public ::testing::TestWithParam<bool> {
 protected:
  TeardownTest() : mLog(CLogCapture::MakeTemp()) {}

  /* Before GTK opens the display; socket processes inherit it. */
  static void SetUpTestSuite() {
    if (!PrivateDisplay().empty()) setenv("DISPLAY", PrivateDisplay().c_str(), 1);
  }

  void SetUp() override {
    ASSERT_TRUE(CBrowser::EnsureGtk()) << "no X display";
    ASSERT_EQ(mKeys.LoadBuiltIn(), "");
    PrepareBoxTest(mLog.Path());
    for (const char* pDomain : {"Gtk", "Gdk", "GLib-GObject", "GLib"}) {
      mHandlers.emplace_back(
          pDomain,
          g_log_set_handler(pDomain,
                            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                            OnGtkLog, nullptr));
    }
    gReports = SGtkReports();
  }

  void TearDown() override {
    Stop();
    for (const auto& handler : mHandlers)
      g_log_remove_handler(handler.first.c_str(), handler.second);
    EXPECT_EQ(gReports.nCritical, 0);
    EXPECT_EQ(gReports.nSameProcessWarning, 0);
    unlink(mLog.Path().c_str());
  }

  bool Foreign() const { return GetParam(); }

  /* A page with nCount boxes; each plug is watched for its finalization. */
  void Start(size_t nCount) {
    Stop();
    mLog.Clear();
    CHostSession::SSetup setup;
    setup.strPlugin = KW_PLUGIN_PATH;
    setup.bForeignSocket = Foreign();
    setup.embeds.resize(nCount);
    mpSession.reset(new CHostSession());
    std::string strError;
    ASSERT_EQ(mpSession->Start(setup, &strError), kExitOk) << strError;
    mFinalized.assign(nCount, 0);
    mPlugXids.assign(nCount, 0);
    for (size_t i = 1; i <= nCount; ++i) {
      SPlugView view = FindPlug(mpSession->SocketXid(i));
      ASSERT_NE(view.pPlug, nullptr) << "no plug in the socket of instance " << i;
      WatchFinalization(view.pPlug, &mFinalized[i - 1]);
      mPlugXids[i - 1] = view.nPlugXid;
    }
  }

  void Stop() { mpSession.reset(); }

  std::string Run(const std::string& strLine) {
    bool bQuit = false;
    return mpSession->Execute(strLine, &bQuit);
  }

  std::string On(size_t nIndex, const std::string& strLine) {
    EXPECT_EQ(Run("instance " + std::to_string(nIndex)), "ok");
    return Run(strLine);
  }

  /* The typed text behind a TextData answer; "" for the empty string. */
  std::string TextOf(const std::string& strAnswer) { return TypedTextOf(mKeys, strAnswer); }

  /* Types strKeys; the box then holds strText (the keys by default). */
  void Type(size_t nIndex, const std::string& strKeys, std::string strText = "") {
    if (strText.empty()) strText = strKeys;
    ASSERT_EQ(On(nIndex, "type \"" + strKeys + "\""), "ok");
    /* Under valgrind the last keys may still be on their way. */
    std::string strRead;
    for (int i = 0; i < 40 && (strRead = TextOf(On(nIndex, "get TextData"))) != strText; ++i) {
      Run("pump 50");
    }
    ASSERT_EQ(strRead, strText);
  }

  /* After the window is gone: the plug lives on out of sight until
   * NPP_Destroy, with the typed text; writes keep their answers and the
   * live setting is stored; NPP_Destroy finalizes the plug. */
  void CheckAfterWindowLoss(size_t nIndex, const std::string& strTyped, bool bOrphaned = true) {
    mLog.Clear();
    EXPECT_EQ(TextOf(On(nIndex, "get TextData")), strTyped);
    EXPECT_FALSE(mLog.Has("GetRawText", "ERROR:", "mpEntry is NULL\n"));
    EXPECT_EQ(On(nIndex, "set PasswordMode false"), "ok");
    EXPECT_EQ(On(nIndex, "set MaxLength 30"), "ok");
    EXPECT_EQ(On(nIndex, "get MaxLength"), "ok int 30");
    EXPECT_EQ(On(nIndex, "set PasswordMode true"), "ok");
    /* Live writes must not bring the orphaned plug up on the root window. */
    if (bOrphaned) {
      EXPECT_FALSE(IsMapped(mPlugXids[nIndex - 1])) << "plug shown outside the browser";
    }
    EXPECT_EQ(mFinalized[nIndex - 1], 0);
    EXPECT_EQ(Run("destroy " + std::to_string(nIndex)), "ok");
    EXPECT_EQ(mFinalized[nIndex - 1], 1) << "plug of instance " << nIndex << " not finalized";
    EXPECT_TRUE(mLog.Has("DestroyGdkWindow", "DEBUG:", "Destroy mpPlugWin\n"));
    EXPECT_FALSE(
        mLog.Has("OnPlugDestroy", "WARNNING:", "mpPlugWin destroyed before NPP_Destroy\n"));
  }

  CLogLines mLog;
  keyward::CReaderKeys mKeys;
  std::unique_ptr<CHostSession> mpSession;
  std::vector<int> mFinalized;
  std::vector<Window> mPlugXids;
  std::vector<std::pair<std::string, guint>> mHandlers;
};

std::string ModeName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ForeignSocket" : "SameProcessSocket";
}

/* A socket of this process hands the plug back to the root window
 * (delete-event); the socket process's GDK does the same for its windows,
 * and the X server for a killed process (save-set). */
struct SEnd {
  const char* pName;
  CBrowser::ESocketEnd eEnd;
  bool bForeignOnly;
};
const SEnd kEnds[] = {
    {"socket destroyed", CBrowser::kSocketDestroyed, false},
    {"socket unrealised", CBrowser::kSocketUnrealized, false},
    {"toplevel destroyed", CBrowser::kToplevelDestroyed, false},
    {"socket process killed", CBrowser::kProcessKilled, true},
};

TEST_P(TeardownTest, WindowTakenAwayBeforeDestroy) {
  for (const SEnd& end : kEnds) {
    if (end.bForeignOnly && !Foreign()) continue;
    SCOPED_TRACE(end.pName);
    Start(1);
    Type(1, kTyped);
    ASSERT_TRUE(mpSession->Browser().EndSocket(mpSession->Instance(1), end.eEnd));
    ASSERT_EQ(Run("pump 50"), "ok");
    EXPECT_TRUE(mLog.Has("OnPlugDelete", "WARNNING:", "mpPlugWin left the browser window\n"));
    CheckAfterWindowLoss(1, kTyped);
  }
}

TEST_P(TeardownTest, NullWindowThenDestroy) {
  Start(1);
  Type(1, kTyped);
  NPWindow none = NPWindow();
  mLog.Clear();
  EXPECT_EQ(mpSession->Browser().SetWindowRaw(mpSession->Instance(1), &none), NPERR_NO_ERROR);
  EXPECT_TRUE(mLog.Has("NPP_SetWindow", "WARNNING:", "Windows goes way\n"));
  /* The window is only not offered any more: the plug stays in it. */
  CheckAfterWindowLoss(1, kTyped, false);
}

TEST_P(TeardownTest, DestroyWhileTheBoxHasFocus) {
  Start(1);
  Type(1, kTyped);
  ASSERT_EQ(Run("focus 1"), "ok");
  const SPlugView view = FindPlug(mpSession->SocketXid(1));
  ASSERT_NE(view.pEntry, nullptr);
  EXPECT_TRUE(gtk_widget_has_focus(view.pEntry));
  EXPECT_EQ(Run("destroy 1"), "ok");
  EXPECT_EQ(mFinalized[0], 1);
  EXPECT_EQ(Run("pump 30"), "ok");
  /* The browser's window is still there and empty. */
  EXPECT_TRUE(mpSession->HasWindow(1) || mpSession->IsDestroyed(1));
  EXPECT_EQ(FindPlug(mpSession->SocketXid(1)).nPlugXid, 0u);
}

TEST_P(TeardownTest, OneOfTwoSocketsDies) {
  Start(2);
  Type(1, "first!");
  Type(2, "second");
  ASSERT_TRUE(mpSession->Browser().EndSocket(mpSession->Instance(1), CBrowser::kSocketUnrealized));
  ASSERT_EQ(Run("pump 50"), "ok");
  /* The other box is untouched: text, typing and its plug. */
  EXPECT_EQ(TextOf(On(2, "get TextData")), "second");
  Type(2, "+", "second+");
  EXPECT_EQ(mFinalized[1], 0);
  CheckAfterWindowLoss(1, "first!");
  EXPECT_EQ(TextOf(On(2, "get TextData")), "second+");
  EXPECT_EQ(Run("destroy 2"), "ok");
  EXPECT_EQ(mFinalized[1], 1);
}

TEST_P(TeardownTest, BoxFollowsTheSocketSize) {
  Start(1);
  CBrowser& browser = mpSession->Browser();
  if (CForeignSocket* pForeign = browser.GetForeignSocket(mpSession->Instance(1))) {
    std::string strAnswer;
    ASSERT_TRUE(pForeign->Command("resize 320 44", &strAnswer));
    ASSERT_EQ(strAnswer, "ok");
  } else {
    gtk_widget_set_size_request(mpSession->Socket(1), 320, 44);
  }
  ASSERT_EQ(Run("pump 50"), "ok");
  const SPlugView view = FindPlug(mpSession->SocketXid(1));
  ASSERT_NE(view.pPlug, nullptr);
  Window nRoot = 0;
  int nX = 0, nY = 0;
  unsigned int nWidth = 0, nHeight = 0, nBorder = 0, nDepth = 0;
  ASSERT_NE(XGetGeometry(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), view.nPlugXid, &nRoot,
                         &nX, &nY, &nWidth, &nHeight, &nBorder, &nDepth),
            0);
  EXPECT_EQ(nWidth, 320u);
  EXPECT_EQ(nHeight, 44u);
  EXPECT_EQ(nX, 0);
  EXPECT_EQ(nY, 0);
  Type(1, kTyped);
}

/* A window id that is already dead fails init with its usual lines and
 * leaves the instance empty; the process goes on. */
TEST_P(TeardownTest, StaleWindowIdFailsInit) {
  Start(1);
  CBrowser& browser = mpSession->Browser();
  unsigned long nDead = 0;
  /* The socket process lives on: once a client is gone, the server may hand
   * its id range to the next client, and the id could come back to life. */
  CForeignSocket foreign;
  if (Foreign()) {
    ASSERT_TRUE(foreign.Start(200, 30, nullptr));
    nDead = foreign.SocketXid();
    std::string strAnswer;
    ASSERT_TRUE(foreign.Command("destroy-toplevel", &strAnswer));
    ASSERT_EQ(strAnswer, "ok");
  } else {
    CSocketWindow window;
    ASSERT_TRUE(window.Create(200, 30, nullptr));
    nDead = window.SocketXid();
    window.Destroy();
  }
  CBrowser::PumpEvents(20);
  for (unsigned long nId : {nDead, 0x1fffff0ul}) {
    SCOPED_TRACE(nId);
    NPP pInstance = browser.NewInstance();
    ASSERT_NE(pInstance, nullptr);
    NPWindow record = CBrowser::MakeWindowRecord(nId, 200, 30);
    mLog.Clear();
    EXPECT_EQ(browser.SetWindowRaw(pInstance, &record), NPERR_MODULE_LOAD_FAILED_ERROR);
    EXPECT_TRUE(mLog.Has("init", "ERROR:", "Failed to init GDK Windows\n"));
    EXPECT_TRUE(mLog.Has("NPP_SetWindow", "ERROR:", "CPlugin init failed\n"));
    EXPECT_EQ(browser.DestroyInstance(pInstance), NPERR_NO_ERROR);
    EXPECT_TRUE(mLog.Has("NPP_Destroy",
                         "WARNNING:", "Instance->data is NULL, Plugin hasn't been stored\n"));
  }
  /* The page's own box is unharmed. */
  Type(1, kTyped);
}

/* A parent window of another X client that dies under the plug: the plug's
 * window dies with it. Read, write and destroy right away (the plug does not
 * know yet) and after the news arrived. */
TEST_P(TeardownTest, ParentDiesUnderThePlug) {
  Start(1);
  CBrowser& browser = mpSession->Browser();
  Display* pOther = XOpenDisplay(nullptr);
  ASSERT_NE(pOther, nullptr);
  for (bool bNewsFirst : {false, true}) {
    SCOPED_TRACE(bNewsFirst ? "after the news" : "before the news");
    const Window nParent =
        XCreateSimpleWindow(pOther, DefaultRootWindow(pOther), 0, 0, 200, 30, 0, 0, 0);
    XMapWindow(pOther, nParent);
    XSync(pOther, False);
    NPP pInstance = browser.NewInstance();
    ASSERT_NE(pInstance, nullptr);
    NPWindow record = CBrowser::MakeWindowRecord(nParent, 200, 30);
    ASSERT_EQ(browser.SetWindowRaw(pInstance, &record), NPERR_NO_ERROR);
    CBrowser::PumpEvents(20);
    const SPlugView view = FindPlug(nParent);
    ASSERT_NE(view.pEntry, nullptr);
    int nFinalized = 0;
    WatchFinalization(view.pPlug, &nFinalized);
    gtk_entry_set_text(GTK_ENTRY(view.pEntry), kTyped);
    NPObject* pObject = browser.GetScriptableObject(pInstance);
    ASSERT_NE(pObject, nullptr);
    mLog.Clear();
    XDestroyWindow(pOther, nParent);
    XSync(pOther, False);
    if (bNewsFirst) CBrowser::PumpEvents(50);
    NPVariant result = CBrowser::MakeVoid();
    EXPECT_TRUE(browser.GetProperty(pObject, "TextData", &result));
    /* Before the news the entry is still there in memory; after it, gone. */
    if (bNewsFirst) {
      EXPECT_EQ(CBrowser::VariantToString(result), "");
      EXPECT_TRUE(mLog.Has("GetRawText", "ERROR:", "mpEntry is NULL\n"));
      EXPECT_EQ(nFinalized, 1);
    }
    EXPECT_EQ(mLog.Has("OnPlugWindowGone", "WARNNING:", "mpPlugWin lost its X window\n"),
              bNewsFirst);
    CBrowser::ReleaseVariant(&result);
    EXPECT_TRUE(browser.SetProperty(pObject, "PasswordMode", CBrowser::MakeBool(false)));
    EXPECT_TRUE(browser.SetProperty(pObject, "MaxLength", CBrowser::MakeInt32(12)));
    browser.ReleaseObject(pObject);
    EXPECT_EQ(browser.DestroyInstance(pInstance), NPERR_NO_ERROR);
    CBrowser::PumpEvents(30);
    EXPECT_EQ(nFinalized, 1);
  }
  XCloseDisplay(pOther);
  Type(1, kTyped);
}

INSTANTIATE_TEST_SUITE_P(Modes, TeardownTest, ::testing::Values(false, true), ModeName);

}  // namespace
