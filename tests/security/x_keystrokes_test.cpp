/* Any other client of the same X display sees the keys typed into the box:
 * here one asks the server's RECORD extension for every key event while
 * keyward-host types a password into the real plug-in, and spells the
 * password back. The box cannot prevent this; only a display that runs
 * nothing untrusted (or an X server that refuses such requests) can. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/host_runner.h"

/* After gtest: Xlib's macros (None, Bool) would break its templates. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

namespace {

struct SRecorded {
  std::vector<std::pair<int, unsigned char>> keys;  // event type, keycode
};

void OnRecord(XPointer pData, XRecordInterceptData* pIntercept) {
  if (pIntercept->category == XRecordFromServer && pIntercept->data_len > 0) {
    const unsigned char* pEvent = pIntercept->data;
    const int nType = pEvent[0] & 0x7f;
    if (nType == KeyPress || nType == KeyRelease) {
      reinterpret_cast<SRecorded*>(pData)->keys.emplace_back(nType, pEvent[1]);
    }
  }
  XRecordFreeData(pIntercept);
}

/* The text the key events spell, as a plain US keymap has it. */
std::string Spell(Display* pDisplay, const SRecorded& recorded) {
  std::string strText;
  bool bShift = false;
  for (const auto& key : recorded.keys) {
    const KeySym nBase = XkbKeycodeToKeysym(pDisplay, key.second, 0, 0);
    if (nBase == XK_Shift_L || nBase == XK_Shift_R) {
      bShift = key.first == KeyPress;
      continue;
    }
    if (key.first != KeyPress) continue;
    const KeySym nSym = XkbKeycodeToKeysym(pDisplay, key.second, 0, bShift ? 1 : 0);
    if (nSym >= 0x20 && nSym < 0x7f) strText.push_back(static_cast<char>(nSym));
  }
  return strText;
}

}  // namespace

TEST(XKeystrokes, AnotherClientReadsWhatIsTypedIntoTheBox) {
  const std::string& strDisplay = PrivateDisplay();
  if (strDisplay.empty()) GTEST_SKIP() << "no Xvfb";
  XInitThreads();
  Display* pControl = XOpenDisplay(strDisplay.c_str());
  Display* pData = XOpenDisplay(strDisplay.c_str());
  ASSERT_NE(pControl, nullptr);
  ASSERT_NE(pData, nullptr);
  int nMajor = 0, nMinor = 0;
  ASSERT_TRUE(XRecordQueryVersion(pControl, &nMajor, &nMinor)) << "no RECORD extension";
  XRecordRange* pRange = XRecordAllocRange();
  pRange->device_events.first = KeyPress;
  pRange->device_events.last = KeyRelease;
  XRecordClientSpec clients = XRecordAllClients;
  const XRecordContext context = XRecordCreateContext(pControl, 0, &clients, 1, &pRange, 1);
  XFree(pRange);
  ASSERT_NE(context, 0u);
  XSync(pControl, False);

  SRecorded recorded;
  std::atomic<bool> bDone(false);
  ASSERT_TRUE(
      XRecordEnableContextAsync(pData, context, &OnRecord, reinterpret_cast<XPointer>(&recorded)));
  std::thread listener([&]() {
    while (!bDone) {
      XRecordProcessReplies(pData);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::string strPassword = "s3cret Pw!";
  const SRunResult run = RunHost({"type \"" + strPassword + "\"", "get TextData"});
  XRecordDisableContext(pControl, context);
  XSync(pControl, False);
  bDone = true;
  listener.join();
  XRecordProcessReplies(pData);
  XRecordFreeContext(pControl, context);

  ASSERT_EQ(run.nExit, 0) << run.strErr;
  ASSERT_EQ(run.lines.size(), 2u) << run.strOut;
  EXPECT_EQ(run.lines[0], "ok");
  EXPECT_EQ(Spell(pControl, recorded), strPassword);
  XCloseDisplay(pData);
  XCloseDisplay(pControl);
}
