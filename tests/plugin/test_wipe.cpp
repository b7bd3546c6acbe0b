/* No copy of the typed text goes back to the heap unwiped: a canary is
 * typed, TextData is read and the instance's script state is closed while
 * every released block (operator delete, free, realloc, and so the Lua
 * allocator's releases) is searched for it. Success, refusal and script
 * error paths, modes 4 and 6. */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "control/plugin.h"
#include "tests/plugin/control_fixture.h"
#include "tests/support/freed_canary.h"

namespace {

/* 20 characters (the default maximum length), longer than a short string
 * kept inside std::string itself, so every copy lives on the heap. */
const char kCanary[] = "Qz8#Lm2!Vr5&Tx9?Hk4@";

struct SWipeCase {
  const char* pName;
  const char* pTimeStamp;  // nullptr: none set
  const char* pBreak;      // Lua run on the state before the read, or nullptr
  int32_t nMode;
  bool bDropLua;    // read with no script state
  bool bEncrypted;  // a non-empty TextData is expected
};

const SWipeCase kCases[] = {
    {"mode 4", nullptr, nullptr, 4, false, true},
    {"mode 6", "1700000000123", nullptr, 6, false, true},
    {"mode 6 without time stamp", nullptr, nullptr, 6, false, false},
    {"mode 4 without script state", nullptr, nullptr, 4, true, false},
    {"mode 6 without script state", "1700000000123", nullptr, 6, true, false},
    {"mode 4 encode raises with the text", nullptr,
     "function encode(m, t, s) error('bad ' .. s) end", 4, false, false},
    {"mode 6 encode raises with the text", "1700000000123",
     "function encode(m, t, s) error('bad ' .. s) end", 6, false, false},
    {"mode 4 encode4 raises on a key lookup", nullptr,
     "keys.key4.key4_1 = setmetatable({}, { __index = function() error('no key') end })", 4, false,
     false},
    {"mode 6 encode4 missing", "1700000000123", "encode4 = nil", 6, false, false},
};

class WipeTest : public ControlFixture {
 protected:
  void SetUp() override {
    if (!FreedCanaryHooksActive()) GTEST_SKIP() << "release hooks need glibc's own allocator";
    ControlFixture::SetUp();
    mIdText = Id("TextData");
  }

  /* An initialised instance in the case's mode, with its time stamp and
   * breakage, the canary typed into its box. */
  void Prepare(CPlugin* pPlugin, const SWipeCase& c) {
    ASSERT_TRUE(pPlugin->init(&mWindow));
    NPVariant value;
    INT32_TO_NPVARIANT(c.nMode, value);
    ASSERT_TRUE(pPlugin->SetProperty(Id("CryptoMode"), &value));
    if (c.pTimeStamp != nullptr) {
      STRINGZ_TO_NPVARIANT(c.pTimeStamp, value);
      ASSERT_TRUE(pPlugin->SetProperty(Id("cm5ts"), &value));
    }
    if (c.pBreak != nullptr) {
      ASSERT_EQ(luaL_dostring(pPlugin->Lua(), c.pBreak), 0);
    }
    if (c.bDropLua) pPlugin->DestroyLua();
    gtk_entry_set_text(GTK_ENTRY(pPlugin->Entry()), kCanary);
  }

  NPIdentifier mIdText = nullptr;
};

}  // namespace

TEST_F(WipeTest, NoFreedBlockHoldsTheTypedText) {
  for (const SWipeCase& c : kCases) {
    SCOPED_TRACE(c.pName);
    CPlugin plugin(&mNpp);
    Prepare(&plugin, c);
    if (HasFatalFailure()) return;

    NPVariant result;
    VOID_TO_NPVARIANT(result);
    CFreedCanaryScan scan(kCanary);
    ASSERT_TRUE(plugin.GetProperty(mIdText, &result));
    const int nAfterRead = scan.Holding();
    plugin.shut();
    scan.Stop();

    ASSERT_TRUE(NPVARIANT_IS_STRING(result));
    EXPECT_EQ(NPVARIANT_TO_STRING(result).UTF8Length != 0, c.bEncrypted);
    CBrowser::ReleaseVariant(&result);
    printf("[ canary ] %-40s read: %d, read and close: %s\n", c.pName, nAfterRead,
           scan.Report().c_str());
    EXPECT_EQ(scan.Holding(), 0) << scan.Report();
    EXPECT_GT(scan.Released(), 0);
  }
}

namespace {

/* Wraps a state's allocator to know which blocks made from now on are
 * still live. */
struct SLiveBlocks {
  lua_Alloc pInner;
  void* pInnerUser;
  std::map<void*, size_t> mBlocks;
};

void* TrackingAlloc(void* pUser, void* pBlock, size_t nOld, size_t nNew) {
  SLiveBlocks* pLive = static_cast<SLiveBlocks*>(pUser);
  void* pOut = pLive->pInner(pLive->pInnerUser, pBlock, nOld, nNew);
  if (pBlock != nullptr && (nNew == 0 || pOut != nullptr)) pLive->mBlocks.erase(pBlock);
  if (pOut != nullptr && nNew != 0) pLive->mBlocks[pOut] = nNew;
  return pOut;
}

}  // namespace

/* The script's copies of the text (the pushed argument, an error message
 * holding it) are released during the read, not left live in the state
 * until some later collection or the state's close. */
TEST_F(WipeTest, NoScriptStringHoldsTheTextAfterARead) {
  for (const SWipeCase& c : kCases) {
    if (c.bDropLua) continue;
    SCOPED_TRACE(c.pName);
    CPlugin plugin(&mNpp);
    Prepare(&plugin, c);
    if (HasFatalFailure()) return;

    lua_State* pLua = plugin.Lua();
    SLiveBlocks live;
    live.pInner = lua_getallocf(pLua, &live.pInnerUser);
    lua_setallocf(pLua, TrackingAlloc, &live);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    ASSERT_TRUE(plugin.GetProperty(mIdText, &result));
    CBrowser::ReleaseVariant(&result);
    int nLive = 0;
    for (const auto& block : live.mBlocks) {
      if (HoldsCanary(block.first, block.second, kCanary)) ++nLive;
    }
    lua_setallocf(pLua, live.pInner, live.pInnerUser);
    EXPECT_EQ(nLive, 0) << "live script blocks holding the text";
    plugin.shut();
  }
}
