/* The box follows its window: a page that re-creates the element's window
 * hands the same record over with a new window id. The box must move there
 * with its text, settings and entry (handlers on it keep working), sized
 * to the new window, whether the old window died before the call, dies
 * after it or lives on, with the socket in this process or in a socket
 * process; real keys reach it afterwards, and GLib and GTK stay silent. */
#include <gtest/gtest.h>
/* After gtest: Xlib's None and Bool macros would break its templates. */
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "browser/foreign_socket.h"
#include "host/host_session.h"
#include "tests/e2e/host_runner.h"
#include "tests/support/box_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/plug_finder.h"

namespace {

/* Every warning and critical from GLib and GTK fails the test. */
std::vector<std::string> gReports;

void OnGLog(const gchar* pDomain, GLogLevelFlags eLevel, const gchar* pMessage, gpointer) {
  gReports.push_back(std::string(pDomain != nullptr ? pDomain : "") + ": " +
                     (pMessage != nullptr ? pMessage : ""));
  g_log_default_handler(pDomain, eLevel, pMessage, nullptr);
}

void OnFinalized(gpointer pData) { ++*static_cast<int*>(pData); }
void WatchFinalization(GtkWidget* pWidget, int* pCount) {
  g_object_set_data_full(G_OBJECT(pWidget), "keyward-reflow-watch", pCount, OnFinalized);
}

void OnChanged(GtkEditable*, gpointer pData) { ++*static_cast<int*>(pData); }

struct SGeometry {
  int nX = -1;
  int nY = -1;
  unsigned int nWidth = 0;
  unsigned int nHeight = 0;
};

SGeometry GeometryOf(Window nWindow) {
  SGeometry geometry;
  Window nRoot = 0;
  unsigned int nBorder = 0, nDepth = 0;
  gdk_error_trap_push();
  XGetGeometry(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), nWindow, &nRoot, &geometry.nX,
               &geometry.nY, &geometry.nWidth, &geometry.nHeight, &nBorder, &nDepth);
  gdk_flush();
  gdk_error_trap_pop();
  return geometry;
}

class CReflowFixture {
 protected:
  CReflowFixture() : mLog(CLogCapture::MakeTemp()) {}

  void SetUpBox(bool bForeign) {
    if (!PrivateDisplay().empty()) setenv("DISPLAY", PrivateDisplay().c_str(), 1);
    ASSERT_TRUE(CBrowser::EnsureGtk()) << "no X display";
    ASSERT_EQ(mKeys.LoadBuiltIn(), "");
    PrepareBoxTest(mLog.Path());
    const GLogLevelFlags eLevels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
    for (const char* pDomain : {"Gtk", "Gdk", "GLib-GObject", "GLib", "GdkPixbuf"}) {
      mHandlers.emplace_back(pDomain, g_log_set_handler(pDomain, eLevels, OnGLog, nullptr));
    }
    gReports.clear();
    CHostSession::SSetup setup;
    setup.strPlugin = KW_PLUGIN_PATH;
    setup.bForeignSocket = bForeign;
    setup.embeds.resize(1);
    mpSession.reset(new CHostSession());
    std::string strError;
    ASSERT_EQ(mpSession->Start(setup, &strError), kExitOk) << strError;
    mView = FindPlug(mpSession->SocketXid(1));
    ASSERT_NE(mView.pEntry, nullptr) << "no box in the first window";
    g_signal_connect(mView.pEntry, "changed", G_CALLBACK(OnChanged), &mChanged);
    WatchFinalization(mView.pPlug, &mOldPlugFinalized);
    WatchFinalization(mView.pEntry, &mEntryFinalized);
  }

  void TearDownBox() {
    mpSession.reset();
    for (const auto& handler : mHandlers) {
      g_log_remove_handler(handler.first.c_str(), handler.second);
    }
    for (const std::string& strReport : gReports) ADD_FAILURE() << "GLib/GTK said " << strReport;
    unlink(mLog.Path().c_str());
  }

  std::string Say(const std::string& strLine) {
    bool bQuit = false;
    return mpSession->Execute(strLine, &bQuit);
  }

  /* The typed text behind TextData, decrypted. */
  std::string Text() { return TypedTextOf(mKeys, Say("get TextData")); }

  /* Real key presses; the box then holds strText. */
  void Type(const std::string& strKeys, const std::string& strText) {
    ASSERT_EQ(Say("type \"" + strKeys + "\""), "ok");
    /* Under valgrind the last keys may still be on their way. */
    std::string strRead;
    for (int i = 0; i < 40 && (strRead = Text()) != strText; ++i) Say("pump 50");
    ASSERT_EQ(strRead, strText);
  }

  CLogLines mLog;
  keyward::CReaderKeys mKeys;
  std::unique_ptr<CHostSession> mpSession;
  std::vector<std::pair<std::string, guint>> mHandlers;
  SPlugView mView;
  int mChanged = 0;
  int mOldPlugFinalized = 0;
  int mEntryFinalized = 0;
};

/* (old window's fate, socket in a socket process, typed before the move) */
typedef std::tuple<CBrowser::EOldWindow, bool, bool> ReflowCase;

class ReflowTest : public CReflowFixture, public ::testing::TestWithParam<ReflowCase> {
 protected:
  void SetUp() override { SetUpBox(std::get<1>(GetParam())); }
  void TearDown() override { TearDownBox(); }
};

const char kBefore[] = "abc123";
const char kAfter[] = "XYZ!";
const int kMaxLength = 8;

TEST_P(ReflowTest, BoxFollowsItsWindow) {
  const CBrowser::EOldWindow eOld = std::get<0>(GetParam());
  const bool bTypedBefore = std::get<2>(GetParam());
  CBrowser& browser = mpSession->Browser();
  const NPP pInstance = mpSession->Instance(1);
  const NPWindow* pRecord = browser.GetWindowRecord(pInstance);
  /* Settings unlike the defaults, made before the move. */
  ASSERT_EQ(Say("set PasswordMode false"), "ok");
  ASSERT_EQ(Say("set MaxLength " + std::to_string(kMaxLength)), "ok");
  if (bTypedBefore) Type(kBefore, kBefore);
  const int nChangedBefore = mChanged;
  const unsigned long nOldXid = mpSession->SocketXid(1);

  mLog.Clear();
  NPError nErr = NPERR_GENERIC_ERROR;
  ASSERT_TRUE(browser.ReplaceWindow(pInstance, 260, 36, eOld, &nErr)) << "setwindow " << nErr;
  ASSERT_EQ(Say("pump 50"), "ok");
  /* A socket process gone before the call may leave its id to the next
   * one: the ids can be equal. */
  const unsigned long nNewXid = mpSession->SocketXid(1);
  /* Browsers hand over the same record with a new id. */
  EXPECT_EQ(browser.GetWindowRecord(pInstance), pRecord);
  EXPECT_TRUE(mLog.Has(
      "MoveBox", "INFO:", "Box moves from " + [&] {
        char szIds[64];
        snprintf(szIds, sizeof(szIds), "%lx to %lx\n", nOldXid, nNewXid);
        return std::string(szIds);
      }()));

  /* The same entry, in the new window, at its size, with its settings. */
  const SPlugView view = FindPlug(nNewXid);
  ASSERT_NE(view.pPlug, nullptr) << "no box in the new window";
  EXPECT_EQ(view.pEntry, mView.pEntry) << "the entry was not carried over";
  EXPECT_TRUE(view.bMapped);
  const SGeometry geometry = GeometryOf(view.nPlugXid);
  EXPECT_EQ(geometry.nWidth, 260u);
  EXPECT_EQ(geometry.nHeight, 36u);
  EXPECT_EQ(geometry.nX, 0);
  EXPECT_EQ(geometry.nY, 0);
  EXPECT_EQ(mEntryFinalized, 0);
  ASSERT_EQ(view.pEntry, mView.pEntry);
  EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(view.pEntry)));
  EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(view.pEntry)), kMaxLength);
  EXPECT_EQ(Say("get MaxLength"), "ok int " + std::to_string(kMaxLength));
  EXPECT_EQ(Text(), bTypedBefore ? kBefore : "");
  /* The old window holds no box any more, and its plug is gone. */
  if (eOld == CBrowser::kOldKept) {
    EXPECT_EQ(FindPlug(nOldXid).pPlug, nullptr);
  }
  EXPECT_EQ(mOldPlugFinalized, 1) << "the old window's plug lives on";

  /* Real keys reach the moved box; the length limit still holds. */
  const std::string strAll = std::string(bTypedBefore ? kBefore : "") + kAfter;
  Type(kAfter, strAll.substr(0, kMaxLength));
  EXPECT_TRUE(gtk_widget_has_focus(mView.pEntry));
  EXPECT_GT(mChanged, nChangedBefore) << "a handler on the entry stopped hearing it";
  /* A live setting still reaches it. */
  ASSERT_EQ(Say("set PasswordMode true"), "ok");
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(mView.pEntry)));

  int nNewPlugFinalized = 0;
  WatchFinalization(view.pPlug, &nNewPlugFinalized);
  mLog.Clear();
  EXPECT_EQ(Say("destroy 1"), "ok");
  EXPECT_EQ(nNewPlugFinalized, 1);
  EXPECT_EQ(mEntryFinalized, 1);
  EXPECT_TRUE(mLog.Has("DestroyGdkWindow", "DEBUG:", "Destroy mpPlugWin\n"));
  EXPECT_FALSE(mLog.Has("OnPlugDestroy", "WARNNING:", "mpPlugWin destroyed before NPP_Destroy\n"));
}

std::string CaseName(const ::testing::TestParamInfo<ReflowCase>& info) {
  static const char* const kFates[] = {"OldDestroyedBefore", "OldDestroyedAfter", "OldKept"};
  return std::string(kFates[std::get<0>(info.param)]) +
         (std::get<1>(info.param) ? "_ForeignSocket" : "_SameProcessSocket") +
         (std::get<2>(info.param) ? "_TypedBefore" : "_TypedAfter");
}

INSTANTIATE_TEST_SUITE_P(Table, ReflowTest,
                         ::testing::Combine(::testing::Values(CBrowser::kOldDestroyedBefore,
                                                              CBrowser::kOldDestroyedAfter,
                                                              CBrowser::kOldKept),
                                            ::testing::Values(false, true),
                                            ::testing::Values(false, true)),
                         CaseName);

/* Windows the box must not move into, per socket mode. */
class ReflowEdgeTest : public CReflowFixture, public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetUpBox(GetParam()); }
  void TearDown() override { TearDownBox(); }

  /* The box is still the first one, in the first window, and takes keys. */
  void CheckBoxStayed(const std::string& strTyped) {
    const SPlugView view = FindPlug(mpSession->SocketXid(1));
    EXPECT_EQ(view.pPlug, mView.pPlug);
    EXPECT_EQ(view.pEntry, mView.pEntry);
    EXPECT_TRUE(view.bMapped);
    EXPECT_EQ(mOldPlugFinalized, 0);
    EXPECT_FALSE(mLog.Has("MoveBox", "INFO:", "Box moves"));
    Type("+", strTyped + "+");
  }
};

/* The same window id again, in the same record or another one: a resize
 * only, to the record's size. */
TEST_P(ReflowEdgeTest, SameWindowAgainOnlyResizes) {
  CBrowser& browser = mpSession->Browser();
  const NPP pInstance = mpSession->Instance(1);
  Type("abc", "abc");
  if (CForeignSocket* pForeign = browser.GetForeignSocket(pInstance)) {
    ASSERT_TRUE(pForeign->Command("resize 320 44"));
  } else {
    gtk_widget_set_size_request(mpSession->Socket(1), 320, 44);
  }
  NPWindow* pRecord = browser.GetWindowRecord(pInstance);
  ASSERT_NE(pRecord, nullptr);
  NPWindow other = *pRecord;
  other.width = 320;
  other.height = 44;
  mLog.Clear();
  for (NPWindow* pWindow : {&other, pRecord}) {
    EXPECT_EQ(browser.SetWindowRaw(pInstance, pWindow), NPERR_NO_ERROR);
    pRecord->width = 320;
    pRecord->height = 44;
  }
  ASSERT_EQ(Say("pump 50"), "ok");
  gint nWidth = 0, nHeight = 0;
  gtk_widget_get_size_request(mView.pPlug, &nWidth, &nHeight);
  EXPECT_EQ(nWidth, 319);
  EXPECT_EQ(nHeight, 43);
  const SGeometry geometry = GeometryOf(mView.nPlugXid);
  EXPECT_EQ(geometry.nWidth, 320u);
  EXPECT_EQ(geometry.nHeight, 44u);
  CheckBoxStayed("abc");
}

/* A new window that is gone already: setwindow fails, the box stays. */
TEST_P(ReflowEdgeTest, DeadWindowLeavesTheBoxWhereItIs) {
  CBrowser& browser = mpSession->Browser();
  Type("abc", "abc");
  NPWindow dead = CBrowser::MakeWindowRecord(0x1fffff0ul, 200, 30);
  mLog.Clear();
  EXPECT_EQ(browser.SetWindowRaw(mpSession->Instance(1), &dead), NPERR_GENERIC_ERROR);
  EXPECT_TRUE(mLog.Has("NPP_SetWindow", "ERROR:", "The box cannot follow its window\n"));
  ASSERT_EQ(Say("pump 50"), "ok");
  EXPECT_EQ(Text(), "abc");
  CheckBoxStayed("abc");
}

/* A box that died with a window of another client comes back, empty, in
 * the next window the browser offers. */
TEST_P(ReflowEdgeTest, LostBoxIsBuiltAgainInTheNextWindow) {
  CBrowser& browser = mpSession->Browser();
  Display* pOther = XOpenDisplay(nullptr);
  ASSERT_NE(pOther, nullptr);
  const Window nParent =
      XCreateSimpleWindow(pOther, DefaultRootWindow(pOther), 0, 0, 200, 30, 0, 0, 0);
  XMapWindow(pOther, nParent);
  XSync(pOther, False);
  NPP pInstance = browser.NewInstance();
  ASSERT_NE(pInstance, nullptr);
  NPWindow record = CBrowser::MakeWindowRecord(nParent, 200, 30);
  ASSERT_EQ(browser.SetWindowRaw(pInstance, &record), NPERR_NO_ERROR);
  CBrowser::PumpEvents(20);
  XDestroyWindow(pOther, nParent);
  XSync(pOther, False);
  XCloseDisplay(pOther);
  CBrowser::PumpEvents(50);
  ASSERT_EQ(FindPlug(nParent).pPlug, nullptr);
  /* GDK's word on the plug's window dying under it is the setup, not the
   * move. */
  for (auto it = gReports.begin(); it != gReports.end();) {
    it = it->find("unexpectedly destroyed") != std::string::npos ? gReports.erase(it) : it + 1;
  }
  mLog.Clear();
  ASSERT_TRUE(browser.AttachWindow(pInstance, 220, 32));
  CBrowser::PumpEvents(50);
  EXPECT_TRUE(mLog.Has("FollowWindow", "WARNNING:", "No box left, building one in "));
  const SPlugView view = FindPlug(browser.GetSocketXid(pInstance));
  ASSERT_NE(view.pEntry, nullptr) << "no box in the next window";
  EXPECT_TRUE(view.bMapped);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(view.pEntry)), "");
  EXPECT_EQ(browser.DestroyInstance(pInstance), NPERR_NO_ERROR);
}

std::string ModeName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ForeignSocket" : "SameProcessSocket";
}

INSTANTIATE_TEST_SUITE_P(Modes, ReflowEdgeTest, ::testing::Values(false, true), ModeName);

}  // namespace
