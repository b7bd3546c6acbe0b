/* The typed text leaves the box only as TextData. The real plug-in in the
 * stand-in browser, real keys and buttons through XTest, and other X
 * clients (xclip, a drop target of its own) looking at PRIMARY, CLIPBOARD
 * and the drag selection: in password and visible mode, with the socket in
 * this process and in a socket process, over a table of key combinations,
 * clicks and focus changes. The user's own selections, set by xclip
 * before, must survive all of them; typing, pasting into the box, deleting
 * and moving the cursor keep working. Prints the table it saw. */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/seal/seal_fixture.h"

namespace {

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
