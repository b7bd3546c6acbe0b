/* Mode 6 as an oracle: page script may only write digit stamps, and one
 * text answers under one stamp until the user edits it. Each case is a
 * sequence of steps on one CPlugin in a real X server; "user" edits go
 * through the entry as the keyboard's do, page-script steps through
 * SetProperty. */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/plugin.h"
#include "server/reader.h"
#include "tests/plugin/control_fixture.h"

namespace {

// Drives one CPlugin through a step script and decodes whatever TextData hands back with the
// built-in reader keys.
class StampGuardTest : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    // An empty string from LoadBuiltIn means success; Read cannot decrypt anything without these
    // keys.
    ASSERT_EQ(mKeys.LoadBuiltIn(), "");
  }

  void SetInt(CPlugin& plugin, const char* pName, int32_t nValue) {
    NPVariant value;
    INT32_TO_NPVARIANT(nValue, value);
    ASSERT_TRUE(plugin.SetProperty(Id(pName), &value));
  }

  // The stamp goes through with an explicit length, so the variant needs no terminating NUL. The
  // cases expect SetProperty to return true even for stamps the plugin refuses ("1a"), so a
  // refusal shows only in the reads that follow.
  void SetStamp(CPlugin& plugin, const std::string& strStamp) {
    NPVariant value;
    STRINGN_TO_NPVARIANT(strStamp.data(), static_cast<uint32_t>(strStamp.size()), value);
    ASSERT_TRUE(plugin.SetProperty(Id("cm5ts"), &value));
  }

  /* "-" for the empty answer, else "<mode> <stamp> <text>" as read back. */
  std::string Read(CPlugin& plugin) {
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    EXPECT_TRUE(plugin.GetProperty(Id("TextData"), &result));
    if (!NPVARIANT_IS_STRING(result)) return "not a string";
    const std::string strData(NPVARIANT_TO_STRING(result).UTF8Characters,
                              NPVARIANT_TO_STRING(result).UTF8Length);
    // strData already holds its own copy of the bytes, so the browser-owned string is released
    // before decoding.
    mBrowser.Funcs()->releasevariantvalue(&result);
    // A refused read comes back as an empty string, which the case scripts write as "-".
    if (strData.empty()) return "-";
    const keyward::CReadResult r = keyward::ReadEncrypted(mKeys, strData);
    if (!r.mbOk) return "unreadable " + r.mError;
    // Only mode 6 results carry the stamp, e.g. stamp 17 and text abc give "6 17 abc".
    if (r.mKind == keyward::EReadKind::kMode6) return "6 " + r.mTimeStamp + " " + r.mText;
    return "4 " + r.mText;
  }

  /* Steps, separated by '|': "user TEXT" (the user makes the text TEXT),
   * "type C" (the user adds C), "stamp S", "max N", "visible N",
   * "mode N", "read EXPECTED". */
  void Run(CPlugin& plugin, const std::string& strSteps) {
    std::stringstream steps(strSteps);
    std::string strStep;
    // An empty step, as from "a||b", has an empty verb and falls through to ADD_FAILURE.
    while (std::getline(steps, strStep, '|')) {
      SCOPED_TRACE(strStep);
      // Only the first space splits the step: "read 6 17 abc" gives verb "read" and arg "6 17
      // abc"; with no space the arg is empty.
      const size_t nSpace = strStep.find(' ');
      const std::string strVerb = strStep.substr(0, nSpace);
      const std::string strArg = nSpace == std::string::npos ? "" : strStep.substr(nSpace + 1);
      GtkEditable* pEditable = GTK_EDITABLE(plugin.Entry());
      if (strVerb == "user") {
        // Deleting from 0 to -1 clears to the end, then the text is inserted at 0. Both go through
        // the editable's signals, as keyboard edits do.
        gtk_editable_delete_text(pEditable, 0, -1);
        gint nPos = 0;
        gtk_editable_insert_text(pEditable, strArg.c_str(), static_cast<gint>(strArg.size()),
                                 &nPos);
      } else if (strVerb == "type") {
        // Moving the cursor to -1 puts it at the end; reading the position back gives the real
        // offset to insert at, so the text is appended.
        gint nPos = -1;
        gtk_editable_set_position(pEditable, -1);
        nPos = gtk_editable_get_position(pEditable);
        gtk_editable_insert_text(pEditable, strArg.c_str(), static_cast<gint>(strArg.size()),
                                 &nPos);
      } else if (strVerb == "stamp") {
        SetStamp(plugin, strArg);
      } else if (strVerb == "max") {
        SetInt(plugin, "MaxLength", std::stoi(strArg));
      } else if (strVerb == "visible") {
        // The step names visibility, so the value is inverted: "visible 1" sets PasswordMode 0.
        SetInt(plugin, "PasswordMode", std::stoi(strArg) == 0 ? 1 : 0);
      } else if (strVerb == "mode") {
        SetInt(plugin, "CryptoMode", std::stoi(strArg));
      } else if (strVerb == "read") {
        EXPECT_EQ(Read(plugin), strArg);
      } else {
        ADD_FAILURE() << "unknown step";
      }
    }
  }

  keyward::CReaderKeys mKeys;
};

}  // namespace

TEST_F(StampGuardTest, OneStampPerText) {
  struct SCase {
    const char* pName;
    const char* pSteps;
  };
  const SCase cases[] = {
      {"same stamp read twice, then others refused, the bound one still good",
       "mode 6|stamp 17|user abc|read 6 17 abc|read 6 17 abc|stamp 18|read -|stamp 17|"
       "read 6 17 abc|stamp 18|read -|read -"},
      {"stamp set after typing; a user's edit frees the next stamp",
       "user abc|mode 6|stamp 17|read 6 17 abc|type d|stamp 18|read 6 18 abcd|stamp 17|read -"},
      {"the user retypes the same text: a new text all the same",
       "mode 6|stamp 17|user pw|read 6 17 pw|user pw|stamp 99|read 6 99 pw"},
      {"a MaxLength cut is the page's edit: no new stamp",
       "mode 6|stamp 17|user abcdefghij|read 6 17 abcdefghij|max 7|stamp 18|read -|stamp 17|"
       "read 6 17 abcdefg"},
      {"a cut before the first read binds the first stamp read",
       "mode 6|user abcdefghij|max 6|stamp 18|read 6 18 abcdef|stamp 19|read -"},
      {"password mode toggles free nothing",
       "mode 6|stamp 17|user abc|read 6 17 abc|visible 1|stamp 18|read -|visible 0|read -"},
      {"mode 4 reads free nothing",
       "mode 6|stamp 17|user abc|read 6 17 abc|mode 4|read 4 abc|stamp 18|read 4 abc|mode 6|"
       "read -"},
      {"a refused stamp write leaves the bound stamp in place",
       "mode 6|stamp 17|user abc|read 6 17 abc|stamp 1a|read 6 17 abc|stamp 17password|"
       "read 6 17 abc"},
      {"a refused read binds nothing",
       "mode 6|stamp 17|user abc|read 6 17 abc|stamp 18|read -|read -|type d|stamp 19|"
       "read 6 19 abcd|stamp 18|read -"},
      {"no text, no binding", "mode 6|stamp 17|read -|stamp 18|user x|read 6 18 x"},
  };
  // Each case gets a fresh instance, so no stamp binding or edit count carries over from the case
  // before.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.pName);
    CPlugin plugin(&mNpp);
    ASSERT_TRUE(plugin.init(&mWindow));
    mLog.Clear();
    Run(plugin, c.pSteps);
    plugin.shut();
  }
}

TEST_F(StampGuardTest, RefusedReadIsLoggedAndCallsNoScript) {
  CPlugin plugin(&mNpp);
  ASSERT_TRUE(plugin.init(&mWindow));
  // The setup steps bind stamp 17 to "abc" and then write 18, so the next read must be refused.
  // Clearing the log first leaves only that read's entries.
  Run(plugin, "mode 6|stamp 17|user abc|read 6 17 abc|stamp 18");
  mLog.Clear();
  Run(plugin, "read -");
  EXPECT_TRUE(
      mLog.Has("Admit", "ERROR:", "The text was read under another cm5ts, type it again\n"));
  // No "Enter" trace from Encode4 shows that the refusal happens before any script encoding runs.
  EXPECT_EQ(mLog.Count("Encode4", "TRACE:", "Enter\n"), 0);
  plugin.shut();
}

TEST_F(StampGuardTest, CountsTheUsersEditsOnly) {
  CPlugin plugin(&mNpp);
  ASSERT_TRUE(plugin.init(&mWindow));
  // Counts are compared relative to this start value, because the setup may already have counted
  // edits.
  const uint64_t nStart = plugin.StampGuard().Edits();
  Run(plugin, "user abcdefghij");
  const uint64_t nTyped = plugin.StampGuard().Edits();
  // Only "greater" is checked: clearing then inserting may count as one edit or as two.
  EXPECT_GT(nTyped, nStart);
  // The MaxLength cut to "abcdef", the password toggles, the mode and stamp writes and the read
  // all come from the page, so none of them may move the counter.
  Run(plugin, "max 6|visible 1|visible 0|mode 6|stamp 5|read 6 5 abcdef");
  EXPECT_STREQ(plugin.GetRawText(), "abcdef");
  EXPECT_EQ(plugin.StampGuard().Edits(), nTyped);
  // MaxLength is raised to 8 first so that "g" fits (7 characters); the single keyboard-style
  // insert then counts exactly one edit.
  Run(plugin, "max 8|type g");
  EXPECT_EQ(plugin.StampGuard().Edits(), nTyped + 1);
  plugin.shut();
}

/* The entry may outlive its CPlugin (someone else holds a reference): its
 * edits must not reach the freed object. */
TEST_F(StampGuardTest, EntryOutlivingThePlugin) {
  GtkWidget* pEntry = nullptr;
  {
    CPlugin plugin(&mNpp);
    ASSERT_TRUE(plugin.init(&mWindow));
    pEntry = plugin.Entry();
    // The entry is already owned by its container and so is not floating; each of these two calls
    // adds one reference, matched by the two unrefs at the end.
    g_object_ref_sink(pEntry);
    g_object_ref(pEntry);
    // Taking the entry out of the plug window drops the container's reference, so shut cannot
    // destroy it along with the window.
    gtk_container_remove(GTK_CONTAINER(plugin.PlugWindow()), pEntry);
    plugin.shut();
  }
  gint nPos = 0;
  // This edit arrives after the plugin is gone; the text check shows the entry still works on its
  // own.
  gtk_editable_insert_text(GTK_EDITABLE(pEntry), "late", 4, &nPos);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(pEntry)), "late");
  g_object_unref(pEntry);
  g_object_unref(pEntry);
}
