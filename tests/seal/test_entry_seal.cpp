/* The typed text leaves the box only as TextData. The real plug-in in the
 * stand-in browser, real keys and buttons through XTest, and other X
 * clients (xclip, a drop target of its own) looking at PRIMARY, CLIPBOARD
 * and the drag selection: in password and visible mode, with the socket in
 * this process and in a socket process, over a table of key combinations,
 * clicks and focus changes. The user's own selections, set by xclip
 * before, must survive all of them; typing, pasting into the box, deleting
 * and moving the cursor keep working. Prints the table it saw. */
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

namespace {

const char kTyped[] = "pw1Zx9";
const char kUserPrimary[] = "user primary";
const char kUserClipboard[] = "user clipboard";

Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

/* A shown submenu whose items pick the input method for the box. */
bool OffersInputMethods(GtkWidget* pMenu) {
  bool bFound = false;
  GList* pItems = gtk_container_get_children(GTK_CONTAINER(pMenu));
  for (GList* p = pItems; p != nullptr; p = p->next) {
    GtkWidget* pSub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(p->data));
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

class EntrySealTest : public ::testing::TestWithParam<SealParam> {
 public:
  static void SetUpTestSuite() {
    if (!PrivateDisplay().empty()) setenv("DISPLAY", PrivateDisplay().c_str(), 1);
  }

  void SetUp() override {
    setenv("KEYWARD_LOG_LEVEL", "0", 1);
    setenv("KEYWARD_COL_LEVEL", "0", 1);
    ASSERT_TRUE(CBrowser::EnsureGtk()) << "no X display";
    ASSERT_EQ(mKeys.LoadBuiltIn(), "");
    ASSERT_EQ(access("/usr/bin/xclip", X_OK), 0) << "xclip is missing (tools/setup.sh)";
    CHostSession::SSetup setup;
    setup.strPlugin = KW_PLUGIN_PATH;
    setup.bForeignSocket = Foreign();
    setup.embeds.resize(1);
    mpSession.reset(new CHostSession());
    std::string strError;
    ASSERT_EQ(mpSession->Start(setup, &strError), kExitOk) << strError;
    if (!Password()) {
      ASSERT_EQ(Run("set PasswordMode false"), "ok");
    }
    mView = FindPlug(mpSession->SocketXid(1));
    ASSERT_NE(mView.pEntry, nullptr);
    mpTyper.reset(new CKeyTyper(XDisplay(), [this]() { mpSession->Settle(); }));
    ASSERT_TRUE(mDrop.Create(0, 500, 400, 200));
  }

  void TearDown() override {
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
    if (strText.empty()) return strText;
    keyward::CReadResult result = keyward::ReadEncrypted(mKeys, strText);
    return result.mbOk ? result.mText : "<unreadable>";
  }

  void Keys(std::initializer_list<KeySym> keys) {
    Display* pDisplay = XDisplay();
    std::vector<KeyCode> codes;
    for (KeySym nSym : keys) codes.push_back(XKeysymToKeycode(pDisplay, nSym));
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
    XTestFakeMotionEvent(XDisplay(), -1, nX, nY, CurrentTime);
    XSync(XDisplay(), False);
    Pump();
  }

  void Button(unsigned int nButton, bool bDown) {
    XTestFakeButtonEvent(XDisplay(), nButton, bDown ? True : False, CurrentTime);
    XSync(XDisplay(), False);
    Pump();
  }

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
    XSetInputFocus(XDisplay(), PointerRoot, RevertToPointerRoot, CurrentTime);
    MoveTo(1000, 700);
  }

  /* The right-button menu's item that emits pSignal, clicked where it is. */
  void ClickMenuItem(const char* pSignal) {
    ClickBox(20, 3);
    GtkWidget* pMenu = nullptr;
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
    MoveTo(nX + alloc.x + alloc.width / 2, nY + alloc.y + alloc.height / 2);
    Button(1, true);
    Button(1, false);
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
    std::string strOffered = mDrop.ReadDragData(&strData) ? Classify(true, strData) : "none";
    MoveTo(1000, 300);
    Button(1, false);
    Keys({XK_Escape});
    Run("pump 400");
    return strOffered;
  }

  std::string Bullets() const {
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
      for (int i = 0; i < 12; ++i) Keys({XK_BackSpace});
      Type(kTyped);
      FocusAway();
    }
    ASSERT_EQ(BoxText(), kTyped);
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

struct SAction {
  const char* pName;
  std::function<void(EntrySealTest*)> fnDo;
};

TEST_P(EntrySealTest, NothingLeavesTheBox) {
  std::string strDrag;
  const std::vector<SAction> actions = {
      {"focus (tab)", [](EntrySealTest* t) { t->FocusBox(); }},
      {"focus (click)", [](EntrySealTest* t) { t->ClickBox(20, 1); }},
      {"focus away and back",
       [](EntrySealTest* t) {
         t->FocusBox();
         t->FocusAway();
         t->FocusBox();
       }},
      {"ctrl+a",
       [](EntrySealTest* t) {
         t->FocusBox();
         t->Keys({XK_Control_L, XK_a});
       }},
      {"ctrl+a ctrl+c",
       [](EntrySealTest* t) {
         t->SelectAllThen({XK_Control_L, XK_c});
       }},
      {"ctrl+a ctrl+Insert",
       [](EntrySealTest* t) {
         t->SelectAllThen({XK_Control_L, XK_Insert});
       }},
      {"ctrl+a ctrl+x",
       [](EntrySealTest* t) {
         t->SelectAllThen({XK_Control_L, XK_x});
       }},
      {"shift+arrows",
       [](EntrySealTest* t) {
         t->FocusBox();
         t->Keys({XK_End});
         for (int i = 0; i < 3; ++i) t->Keys({XK_Shift_L, XK_Left});
       }},
      {"shift+Home",
       [](EntrySealTest* t) {
         t->FocusBox();
         t->Keys({XK_End});
         t->Keys({XK_Shift_L, XK_Home});
       }},
      {"double click", [](EntrySealTest* t) { t->ClickBox(20, 1, 2); }},
      {"triple click", [](EntrySealTest* t) { t->ClickBox(20, 1, 3); }},
      {"drag across",
       [](EntrySealTest* t) {
         int nX = 0, nY = 0;
         t->BoxPoint(3, 15, &nX, &nY);
         t->MoveTo(nX, nY);
         t->Button(1, true);
         for (int i = 1; i <= 8; ++i) t->MoveTo(nX + 20 * i, nY);
         t->Button(1, false);
       }},
      {"ctrl+a, drag out",
       [&strDrag](EntrySealTest* t) {
         t->FocusBox();
         t->Keys({XK_Control_L, XK_a});
         strDrag = t->DragOut();
       }},
      {"ctrl+a, menu Copy",
       [](EntrySealTest* t) {
         t->FocusBox();
         t->Keys({XK_Control_L, XK_a});
         t->ClickMenuItem("copy-clipboard");
       }},
      {"ctrl+a, menu Cut",
       [](EntrySealTest* t) {
         t->FocusBox();
         t->Keys({XK_Control_L, XK_a});
         t->ClickMenuItem("cut-clipboard");
       }},
  };
  std::printf("| %s | action | PRIMARY | CLIPBOARD | drag |\n", Name().c_str());
  for (const SAction& action : actions) {
    SCOPED_TRACE(action.pName);
    Reset();
    if (HasFatalFailure()) return;
    strDrag = "none";
    action.fnDo(this);
    /* Middle-click paste elsewhere and ctrl+v elsewhere: what another
     * client gets. */
    std::string strPrimary, strClipboard;
    const std::string strP = Classify(ReadSelection("primary", &strPrimary), strPrimary);
    const std::string strC = Classify(ReadSelection("clipboard", &strClipboard), strClipboard);
    std::printf("| %s | %s | %s | %s | %s |\n", Name().c_str(), action.pName, strP.c_str(),
                strC.c_str(), strDrag.c_str());
    EXPECT_EQ(strP, "kept");
    EXPECT_EQ(strC, "kept");
    EXPECT_EQ(strDrag, "none");
    EXPECT_TRUE(mPrimary.Holds()) << "the user's PRIMARY was taken";
    EXPECT_TRUE(mClipboard.Holds()) << "the user's CLIPBOARD was taken";
  }
  std::fflush(stdout);
}

/* Typing, moving the cursor, deleting, and pasting from other clients. */
TEST_P(EntrySealTest, EditingKeepsWorking) {
  ASSERT_EQ(Run("set MaxLength 60"), "ok");
  Reset();
  FocusBox();
  Keys({XK_End});
  for (int i = 0; i < 12; ++i) Keys({XK_BackSpace});
  Type("abcd");
  Keys({XK_Left});
  Keys({XK_Left});
  Keys({XK_BackSpace});
  Type("X");
  EXPECT_EQ(BoxText(), "aXcd");
  Keys({XK_Home});
  Keys({XK_Delete});
  Keys({XK_End});
  Type("!");
  EXPECT_EQ(BoxText(), "Xcd!");
  Keys({XK_Home});
  Keys({XK_Control_L, XK_v});
  EXPECT_EQ(BoxText(), std::string(kUserClipboard) + "Xcd!");
  Keys({XK_End});
  Keys({XK_Shift_L, XK_Insert});
  EXPECT_EQ(BoxText(), std::string(kUserClipboard) + "Xcd!" + kUserClipboard);
  /* Middle click past the end: the user's PRIMARY goes in at the end. */
  ClickBox(195, 2);
  EXPECT_EQ(BoxText(), std::string(kUserClipboard) + "Xcd!" + kUserClipboard + kUserPrimary);
  EXPECT_TRUE(mPrimary.Holds());
  EXPECT_TRUE(mClipboard.Holds());
}

std::string ParamName(const ::testing::TestParamInfo<SealParam>& info) {
  return std::string(std::get<0>(info.param) ? "ForeignSocket" : "SameProcess") +
         (std::get<1>(info.param) ? "Password" : "Visible");
}

INSTANTIATE_TEST_SUITE_P(Modes, EntrySealTest,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values(true, false)),
                         ParamName);

}  // namespace
