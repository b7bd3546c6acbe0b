/* Shared by the tests that type into a box of a host session with real
 * keys and read it back through page script. */
#ifndef KEYWARD_TESTS_SUPPORT_BOX_TEXT_H
#define KEYWARD_TESTS_SUPPORT_BOX_TEXT_H

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "server/reader.h"

/* The plug-in logs every level into strLogPath and nothing on the console;
 * typing more into a box adds to its text instead of replacing it. GTK
 * must be up. */
inline void PrepareBoxTest(const std::string& strLogPath) {
  setenv("KEYWARD_LOG_FILE", strLogPath.c_str(), 1);
  setenv("KEYWARD_LOG_LEVEL", "5", 1);
  setenv("KEYWARD_COL_LEVEL", "0", 1);
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, nullptr);
}

/* The typed text behind a session's `get TextData` answer, read with the
 * project's reader; "" for the empty string, <...> for anything else. */
inline std::string TypedTextOf(const keyward::CReaderKeys& keys, const std::string& strAnswer) {
  const std::string strHead = "ok string \"";
  if (strAnswer.compare(0, strHead.size(), strHead) != 0) return "<" + strAnswer + ">";
  const std::string strData =
      strAnswer.substr(strHead.size(), strAnswer.size() - strHead.size() - 1);
  if (strData.empty()) return std::string();
  keyward::CReadResult result = keyward::ReadEncrypted(keys, strData);
  return result.mbOk ? result.mText : "<unreadable " + strData + ">";
}

#endif
