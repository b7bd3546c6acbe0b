/* The fixture of the seal tests: the real plug-in in the stand-in browser
 * on an X server of its own, with XTest keys and buttons, the user's own
 * selections held by xclip, a drop target, and what other clients get. */
#ifndef KEYWARD_TESTS_SEAL_SEAL_FIXTURE_H
#define KEYWARD_TESTS_SEAL_SEAL_FIXTURE_H

#include <gtest/gtest.h>
/* After gtest: Xlib's None and Bool macros would break its templates. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/host_session.h"
#include "host/key_typer.h"
#include "server/reader.h"
#include "tests/e2e/host_runner.h"
#include "tests/seal/x_clients.h"
#include "tests/support/plug_finder.h"

/* Six characters; Classify looks for them whole or in part, and Bullets makes one mask character
   per character. */
const char kTyped[] = "pw1Zx9";
/* These values are held by xclip as the user's own selections; Classify reports finding either one
   as "kept". */
const char kUserPrimary[] = "user primary";
const char kUserClipboard[] = "user clipboard";

/* The Xlib display behind GDK's default display, which all the XTest calls go through. */
inline Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

/* A shown submenu whose items pick the input method for the box. */
inline bool OffersInputMethods(GtkWidget* pMenu) {
  bool bFound = false;
  GList* pItems = gtk_container_get_children(GTK_CONTAINER(pMenu));
  for (GList* p = pItems; p != nullptr; p = p->next) {
    GtkWidget* pSub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(p->data));
    /* Hidden items and items without a submenu are skipped. The child lists are freed with
       g_list_free only, since the widgets are not owned by the lists. */
    if (pSub == nullptr || !gtk_widget_get_visible(GTK_WIDGET(p->data))) continue;
    GList* pChoices = gtk_container_get_children(GTK_CONTAINER(pSub));
    for (GList* q = pChoices; q != nullptr; q = q->next) {
      if (g_object_get_data(G_OBJECT(q->data), "gtk-context-id") != nullptr) bFound = true;
    }
    g_list_free(pChoices);
  }
  g_list_free(pItems);
  return bFound;
}

/* (foreign socket, password mode) */
typedef std::tuple<bool, bool> SealParam;

/* Parameterised on (foreign socket, password mode), so each test runs four times. */
class EntrySealTest : public ::testing::TestWithParam<SealParam> {
 public:
  static void SetUpTestSuite() {
    /* This runs before any GTK start-up. With an empty private display name, the inherited DISPLAY
       is used. */
    if (!PrivateDisplay().empty()) setenv("DISPLAY", PrivateDisplay().c_str(), 1);
  }

  void SetUp() override {
    /* Both variables are set before the session starts, so they are in the environment it starts
       under. */
    setenv("KEYWARD_LOG_LEVEL", "0", 1);
    setenv("KEYWARD_COL_LEVEL", "0", 1);
    ASSERT_TRUE(CBrowser::EnsureGtk()) << "no X display";
    ASSERT_EQ(mKeys.LoadBuiltIn(), "");
    ASSERT_EQ(access("/usr/bin/xclip", X_OK), 0) << "xclip is missing (tools/setup.sh)";
    CHostSession::SSetup setup;
    setup.strPlugin = KW_PLUGIN_PATH;
    setup.bForeignSocket = Foreign();
    /* There is one embed, addressed as number 1 by SocketXid, Get and "focus 1". */
    setup.embeds.resize(1);
    mpSession.reset(new CHostSession());
    std::string strError;
    ASSERT_EQ(mpSession->Start(setup, &strError), kExitOk) << strError;
    /* Password mode is left on unless the case asks for the visible variant; the command answers
       "ok" on success. */
    if (!Password()) {
      ASSERT_EQ(Run("set PasswordMode false"), "ok");
    }
    mView = FindPlug(mpSession->SocketXid(1));
    ASSERT_NE(mView.pEntry, nullptr);
    /* After each typed key the typer's callback settles the session. */
    mpTyper.reset(new CKeyTyper(XDisplay(), [this]() { mpSession->Settle(); }));
    /* The drop target is placed so that DragOut's twelve steps of (2, 40), 24 pixels right and 480
       down from the box, end over it. */
    ASSERT_TRUE(mDrop.Create(0, 500, 400, 200));
  }

  void TearDown() override {
    /* The typer goes before the session because its callback calls into mpSession. */
    mPrimary.Stop();
    mClipboard.Stop();
    mpTyper.reset();
    mpSession.reset();
  }

  bool Foreign() const { return std::get<0>(GetParam()); }
  bool Password() const { return std::get<1>(GetParam()); }
  std::string Name() const {
    return std::string(Foreign() ? "foreign socket" : "same process") + ", " +
           (Password() ? "password" : "visible");
  }

  std::string Run(const std::string& strLine) {
    bool bQuit = false;
    /* The quit flag is ignored; only the command's answer matters. */
    return mpSession->Execute(strLine, &bQuit);
  }

  void Pump() {
    mpSession->Settle();
    Run("pump 60");
  }

  /* The text page script would get, decrypted. */
  std::string BoxText() {
    std::string strText;
    mpSession->Get(1, "TextData", &strText);
    /* An empty TextData is returned as is; anything that fails to decrypt shows as "<unreadable>". */
    if (strText.empty()) return strText;
    keyward::CReadResult result = keyward::ReadEncrypted(mKeys, strText);
    return result.mbOk ? result.mText : "<unreadable>";
  }

  void Keys(std::initializer_list<KeySym> keys) {
    Display* pDisplay = XDisplay();
    std::vector<KeyCode> codes;
    for (KeySym nSym : keys) codes.push_back(XKeysymToKeycode(pDisplay, nSym));
    /* All keys are pressed in order and released in reverse, as a chord: {Control_L, a} gives ctrl
       down, a down, a up, ctrl up. */
    for (KeyCode nCode : codes) XTestFakeKeyEvent(pDisplay, nCode, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      XTestFakeKeyEvent(pDisplay, *it, False, CurrentTime);
    }
    XSync(pDisplay, False);
    Pump();
  }

  void Type(const std::string& strText) {
    std::string strError;
    ASSERT_TRUE(mpTyper->Type(strText, &strError)) << strError;
    Pump();
  }

  /* Root coordinates of a point of the box. */
  void BoxPoint(int nX, int nY, int* pX, int* pY) {
    Display* pDisplay = XDisplay();
    Window nChild = 0;
    XTranslateCoordinates(pDisplay, mView.nPlugXid, DefaultRootWindow(pDisplay), nX, nY, pX, pY,
                          &nChild);
  }

  void MoveTo(int nX, int nY) {
    /* Screen -1 means the current screen, so the move uses root coordinates. */
    XTestFakeMotionEvent(XDisplay(), -1, nX, nY, CurrentTime);
    XSync(XDisplay(), False);
    Pump();
  }

  void Button(unsigned int nButton, bool bDown) {
    XTestFakeButtonEvent(XDisplay(), nButton, bDown ? True : False, CurrentTime);
    XSync(XDisplay(), False);
    Pump();
  }

  /* Presses are sent back to back before one sync, so nTimes 2 arrives as a double click. The y of
     15 is inside the box. */
  void ClickBox(int nX, unsigned int nButton, int nTimes = 1) {
    int nRootX = 0, nRootY = 0;
    BoxPoint(nX, 15, &nRootX, &nRootY);
    MoveTo(nRootX, nRootY);
    for (int i = 0; i < nTimes; ++i) {
      XTestFakeButtonEvent(XDisplay(), nButton, True, CurrentTime);
      XTestFakeButtonEvent(XDisplay(), nButton, False, CurrentTime);
    }
    XSync(XDisplay(), False);
    Pump();
  }

  void FocusBox() { ASSERT_EQ(Run("focus 1"), "ok"); }

  /* GTK would copy what ctrl+a selected. */
  void SelectAllThen(std::initializer_list<KeySym> keys) {
    FocusBox();
    Keys({XK_Control_L, XK_a});
    Keys(keys);
  }

  void FocusAway() {
    /* Focus goes back to the pointer's window and the pointer moves far from the box, so neither
       the keyboard nor the pointer is on it. */
    XSetInputFocus(XDisplay(), PointerRoot, RevertToPointerRoot, CurrentTime);
    MoveTo(1000, 700);
  }

  /* The right-button menu's item that emits pSignal, clicked where it is. */
  void ClickMenuItem(const char* pSignal) {
    ClickBox(20, 3);
    GtkWidget* pMenu = nullptr;
    /* The menu may map late: up to 100 rounds of "pump 20" are spent looking for a mapped menu
       attached to the entry. */
    for (int i = 0; i < 100 && pMenu == nullptr; ++i) {
      for (GList* p = gtk_menu_get_for_attach_widget(mView.pEntry); p != nullptr; p = p->next) {
        if (gtk_widget_get_mapped(GTK_WIDGET(p->data))) pMenu = GTK_WIDGET(p->data);
      }
      if (pMenu == nullptr) Run("pump 20");
    }
    ASSERT_NE(pMenu, nullptr) << "no menu";
    GList* pItems = gtk_container_get_children(GTK_CONTAINER(pMenu));
    GtkWidget* pItem = nullptr;
    for (GList* p = pItems; p != nullptr; p = p->next) {
      const char* pData =
          static_cast<const char*>(g_object_get_data(G_OBJECT(p->data), "gtk-signal"));
      if (pData != nullptr && std::strcmp(pData, pSignal) == 0) pItem = GTK_WIDGET(p->data);
    }
    g_list_free(pItems);
    ASSERT_NE(pItem, nullptr) << "no item for " << pSignal;
    EXPECT_FALSE(OffersInputMethods(pMenu)) << "the menu lets the keys go to an input method";
    GtkAllocation alloc;
    gtk_widget_get_allocation(pItem, &alloc);
    int nX = 0, nY = 0;
    gdk_window_get_origin(gtk_widget_get_window(pItem), &nX, &nY);
    /* gdk_window_get_origin gives the item window's root position; adding half the allocation
       clicks the item's centre. */
    MoveTo(nX + alloc.x + alloc.width / 2, nY + alloc.y + alloc.height / 2);
    Button(1, true);
    Button(1, false);
    /* If the click left the menu open, Escape closes it so the next step starts without it. */
    if (gtk_widget_get_mapped(pMenu)) Keys({XK_Escape});
  }

  /* A drag of the selected text over the drop target; what it offers. */
  std::string DragOut() {
    int nX = 0, nY = 0;
    BoxPoint(18, 15, &nX, &nY);
    MoveTo(nX, nY);
    Button(1, true);
    for (int i = 1; i <= 12; ++i) MoveTo(nX + 2 * i, nY + 40 * i);
    std::string strData;
    /* "none" when the target received nothing, otherwise the offered data classified like a
       selection. */
    std::string strOffered = mDrop.ReadDragData(&strData) ? Classify(true, strData) : "none";
    MoveTo(1000, 300);
    /* The button is released far from the target and Escape cancels the drag; the long pump lets
       it finish before the next step. */
    Button(1, false);
    Keys({XK_Escape});
    Run("pump 400");
    return strOffered;
  }

  std::string Bullets() const {
    /* Eight bytes leave room for g_unichar_to_utf8's longest output; the array is zeroed, though
       nLen bounds the append anyway. */
    gchar szChar[8] = {0};
    const gint nLen =
        g_unichar_to_utf8(gtk_entry_get_invisible_char(GTK_ENTRY(mView.pEntry)), szChar);
    std::string strOut;
    for (size_t i = 0; i < std::strlen(kTyped); ++i)
      strOut.append(szChar, static_cast<size_t>(nLen));
    return strOut;
  }

  std::string Classify(bool bRead, const std::string& strValue) const {
    if (!bRead) return "none";
    /* Checks run in order: exact user values, then the whole text, then a non-empty piece of it
       such as "Zx9", then a prefix of the bullets such as three mask characters, else the raw
       value. */
    if (strValue == kUserPrimary || strValue == kUserClipboard) return "kept";
    if (strValue.find(kTyped) != std::string::npos) return "TEXT";
    if (!strValue.empty() && std::string(kTyped).find(strValue) != std::string::npos) {
      return "TEXT (part)";
    }
    if (!strValue.empty() && strValue == Bullets().substr(0, strValue.size())) return "BULLETS";
    return "other '" + strValue + "'";
  }

  /* The box holds the text, the user's selections are in place and
   * nothing has the focus. */
  void Reset() {
    FocusAway();
    if (BoxText() != kTyped) {
      FocusBox();
      Keys({XK_End});
      /* Twelve backspaces after End are twice the six typed characters, enough to empty the box
         before retyping. */
      for (int i = 0; i < 12; ++i) Keys({XK_BackSpace});
      Type(kTyped);
      FocusAway();
    }
    ASSERT_EQ(BoxText(), kTyped);
    /* A selection owner is restarted only if it lost its selection, e.g. because a test copied
       over it. */
    if (!mPrimary.Holds()) {
      ASSERT_TRUE(mPrimary.Start("primary", kUserPrimary));
    }
    if (!mClipboard.Holds()) {
      ASSERT_TRUE(mClipboard.Start("clipboard", kUserClipboard));
    }
  }

  keyward::CReaderKeys mKeys;
  std::unique_ptr<CHostSession> mpSession;
  std::unique_ptr<CKeyTyper> mpTyper;
  SPlugView mView;
  CSelectionOwner mPrimary;
  CSelectionOwner mClipboard;
  CDropTarget mDrop;
};

#endif
