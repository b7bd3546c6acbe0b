/* Accessibility shows the box's text as bullets only, in both modes, and
 * keeps no copy of it: the real plug-in in the stand-in browser, with gail
 * loaded as an assistive setup loads it. An assistive tool that still
 * holds the entry's accessible after NPP_Destroy, and after the library is
 * unloaded, still gets answers from it, then lets go of it while every
 * released block is searched for the text. */
#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/host_session.h"
#include "tests/support/freed_canary.h"
#include "tests/support/plug_finder.h"

namespace {

/* The default maximum length; 8 bytes of it are enough to be found. */
const char kCanary[] = "Qz8#Lm2!Vr5&Tx9?Hk4@";

class EntryAccessTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { setenv("GTK_MODULES", "gail", 1); }

  void SetUp() override {
    setenv("KEYWARD_LOG_LEVEL", "0", 1);
    setenv("KEYWARD_COL_LEVEL", "0", 1);
    ASSERT_TRUE(CBrowser::EnsureGtk()) << "no X display";
    /* Without gail every entry shows nothing and the test proves nothing. */
    GtkWidget* pPlain = gtk_entry_new();
    g_object_ref_sink(pPlain);
    const bool bGail = ATK_IS_TEXT(gtk_widget_get_accessible(pPlain));
    gtk_widget_destroy(pPlain);
    g_object_unref(pPlain);
    ASSERT_TRUE(bGail) << "gail is not loaded (libgail-common, tools/setup.sh)";
    CHostSession::SSetup setup;
    setup.strPlugin = KW_PLUGIN_PATH;
    setup.embeds.resize(1);
    mpSession.reset(new CHostSession());
    std::string strError;
    ASSERT_EQ(mpSession->Start(setup, &strError), kExitOk) << strError;
    if (!GetParam()) {
      ASSERT_EQ(Run("set PasswordMode false"), "ok");
    }
    mpEntry = FindPlug(mpSession->SocketXid(1)).pEntry;
    ASSERT_NE(mpEntry, nullptr);
  }

  void TearDown() override { mpSession.reset(); }

  std::string Run(const std::string& strLine) {
    bool bQuit = false;
    return mpSession->Execute(strLine, &bQuit);
  }

  std::string Bullets(size_t nCount) {
    gchar szChar[8] = {0};
    const gint nLen = g_unichar_to_utf8(gtk_entry_get_invisible_char(GTK_ENTRY(mpEntry)), szChar);
    std::string strOut;
    for (size_t i = 0; i < nCount; ++i) strOut.append(szChar, static_cast<size_t>(nLen));
    return strOut;
  }

  static std::string TakeText(gchar* pText) {
    std::string strText = pText != nullptr ? pText : "<null>";
    g_free(pText);
    return strText;
  }

  std::unique_ptr<CHostSession> mpSession;
  GtkWidget* mpEntry = nullptr;
};

TEST_P(EntryAccessTest, BulletsOnlyAndNoCopyAfterDestroy) {
  gtk_entry_set_text(GTK_ENTRY(mpEntry), kCanary);
  ASSERT_EQ(Run("pump 50"), "ok");
  const size_t nCount = std::strlen(kCanary);

  /* As an assistive tool finds it: from the plug's accessible down. */
  AtkObject* pPlug = gtk_widget_get_accessible(gtk_widget_get_parent(mpEntry));
  ASSERT_EQ(atk_object_get_n_accessible_children(pPlug), 1);
  AtkObject* pAccessible = atk_object_ref_accessible_child(pPlug, 0);
  ASSERT_EQ(pAccessible, gtk_widget_get_accessible(mpEntry));
  ASSERT_TRUE(ATK_IS_TEXT(pAccessible));
  AtkText* pText = ATK_TEXT(pAccessible);
  EXPECT_EQ(TakeText(atk_text_get_text(pText, 0, -1)), Bullets(nCount));
  EXPECT_EQ(TakeText(atk_text_get_text(pText, 2, 5)), Bullets(3));
  EXPECT_EQ(atk_text_get_character_count(pText), static_cast<gint>(nCount));
  gint nStart = 0, nEnd = 0;
  const std::string strWord =
      TakeText(atk_text_get_string_at_offset(pText, 3, ATK_TEXT_GRANULARITY_WORD, &nStart, &nEnd));
  EXPECT_EQ(strWord, Bullets(static_cast<size_t>(nEnd - nStart)));
  EXPECT_GT(nEnd, nStart);
  EXPECT_EQ(atk_object_get_role(pAccessible), ATK_ROLE_PASSWORD_TEXT);

  /* The tool still holds the accessible when the instance goes, and when
   * the browser unloads the plug-in. */
  ASSERT_EQ(Run("destroy 1"), "ok");
  ASSERT_EQ(Run("pump 50"), "ok");
  mpSession.reset();
  CBrowser::PumpEvents(50);
  EXPECT_EQ(TakeText(atk_text_get_text(pText, 0, -1)), "<null>");
  EXPECT_EQ(atk_text_get_character_count(pText), 0);
  CFreedCanaryScan scan(kCanary);
  g_object_unref(pAccessible);
  CBrowser::PumpEvents(50);
  scan.Stop();
  /* The release hooks need glibc's own allocator (not under ASan). */
  if (FreedCanaryHooksActive()) {
    EXPECT_EQ(scan.Holding(), 0) << scan.Report();
  }
}

std::string ModeName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Password" : "Visible";
}

INSTANTIATE_TEST_SUITE_P(Modes, EntryAccessTest, ::testing::Values(true, false), ModeName);

}  // namespace
