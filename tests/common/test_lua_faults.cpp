/* The script host under a Lua allocator that refuses one chosen request,
 * for every request InitLua and CallEncode make. Out of memory must come
 * back as a result: Lua's panic path ends the process, which in a browser
 * holds the user's password. The panic handler here throws instead, so a
 * run that reaches it fails the test rather than ending the program. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <lua.hpp>

#include <cstdlib>
#include <string>

#include "control/script_host.h"
#include "tests/support/log_capture.h"

namespace {

struct SLuaPanic {
  std::string strMessage;
};

/* Refuses the nFailAt-th growing request while armed; counts live bytes. */
struct SFaultyHeap {
  long nFailAt = 0;
  long nRequests = 0;
  bool bArmed = false;
  bool bFired = false;
  size_t nLive = 0;
};

SFaultyHeap gHeap;

void* FaultyAlloc(void* pUd, void* pBlock, size_t nOld, size_t nNew) {
  SFaultyHeap* pHeap = static_cast<SFaultyHeap*>(pUd);
  if (nNew == 0) {
    std::free(pBlock);
    pHeap->nLive -= nOld;
    return nullptr;
  }
  /* Lua 5.1 counts on shrinking never failing. */
  if (pHeap->bArmed && nNew > nOld && ++pHeap->nRequests == pHeap->nFailAt) {
    pHeap->bFired = true;
    return nullptr;
  }
  void* pNew = std::realloc(pBlock, nNew);
  if (pNew != nullptr) pHeap->nLive = pHeap->nLive - nOld + nNew;
  return pNew;
}

int ThrowingPanic(lua_State* pLua) {
  const char* pMessage = lua_tostring(pLua, -1);
  throw SLuaPanic{pMessage != nullptr ? pMessage : "?"};
}

lua_State* NewFaultyState() {
  lua_State* pLua = lua_newstate(FaultyAlloc, &gHeap);
  if (pLua != nullptr) lua_atpanic(pLua, ThrowingPanic);
  return pLua;
}

class LuaFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { gpNewLuaState = NewFaultyState; }
  void TearDown() override {
    gpNewLuaState = luaL_newstate;
    gHeap = SFaultyHeap();
  }

  /* Encrypted text of a state made without faults. */
  static std::string Expected(int32_t nMode, const std::string& strStamp,
                              const std::string& strPlain) {
    lua_State* pLua = nullptr;
    std::string strOut;
    if (InitLua(&pLua) != 0 || !CallEncode(pLua, nMode, strStamp, strPlain, strOut)) strOut = "?";
    if (pLua != nullptr) DestroyLua(&pLua);
    return strOut;
  }

  CLogCapture mLog;
};

const long kMaxRequests = 20000;

}  // namespace

/* Each request of making the state refused in turn: either no state (2,
 * logged, nothing left allocated) or a state that closes cleanly and whose
 * encode answers or fails as a result. */
TEST_F(LuaFaultTest, InitLuaAtEveryAllocation) {
  const std::string strWant = Expected(4, "", "abc");
  ASSERT_NE(strWant, "?");
  long nFailAt = 1;
  int nNoState = 0;
  int nStateWithoutScript = 0;
  for (; nFailAt <= kMaxRequests; ++nFailAt) {
    gHeap = SFaultyHeap();
    gHeap.nFailAt = nFailAt;
    gHeap.bArmed = true;
    mLog.Clear();
    lua_State* pLua = nullptr;
    int32_t nResult = -1;
    try {
      nResult = InitLua(&pLua);
    } catch (const SLuaPanic& panic) {
      ADD_FAILURE() << "Lua panic at request " << nFailAt << ": " << panic.strMessage;
      break;
    }
    gHeap.bArmed = false;
    if (!gHeap.bFired) {
      ASSERT_EQ(nResult, 0);
      std::string strOut;
      EXPECT_TRUE(CallEncode(pLua, 4, "", "abc", strOut));
      EXPECT_EQ(strOut, strWant);
      DestroyLua(&pLua);
      EXPECT_EQ(gHeap.nLive, 0u);
      break;
    }
    if (nResult == 2) {
      ++nNoState;
      EXPECT_EQ(pLua, nullptr) << nFailAt;
      EXPECT_TRUE(mLog.Has("InitLua", "ERROR:", "Failed to lua open\n")) << nFailAt;
    } else {
      ASSERT_EQ(nResult, 0) << nFailAt;
      ASSERT_NE(pLua, nullptr) << nFailAt;
      EXPECT_EQ(lua_gettop(pLua), 0) << nFailAt;
      std::string strOut;
      try {
        /* A chunk cut short by the refusal leaves no encode: false. */
        if (CallEncode(pLua, 4, "", "abc", strOut)) {
          EXPECT_EQ(strOut, strWant) << nFailAt;
        } else {
          ++nStateWithoutScript;
        }
      } catch (const SLuaPanic& panic) {
        ADD_FAILURE() << "Lua panic in encode after request " << nFailAt << ": "
                      << panic.strMessage;
      }
      DestroyLua(&pLua);
    }
    EXPECT_EQ(gHeap.nLive, 0u) << "left allocated after request " << nFailAt;
    /* The io library's handles of the process's own standard files. */
    for (int nFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      ASSERT_NE(fcntl(nFd, F_GETFD), -1)
          << "descriptor " << nFd << " closed by request " << nFailAt;
    }
  }
  EXPECT_LT(nFailAt, kMaxRequests);
  /* The standard libraries and the chunk alone make hundreds of requests. */
  EXPECT_GT(nFailAt, 100);
  EXPECT_GT(nNoState, 0);
  RecordProperty("requests", static_cast<int>(nFailAt - 1));
  RecordProperty("no_state", nNoState);
  RecordProperty("state_without_script", nStateWithoutScript);
}

/* Each request of one encode call refused in turn: false, the stack as
 * deep as before, and the state as good as new for the next call. */
TEST_F(LuaFaultTest, CallEncodeAtEveryAllocation) {
  struct {
    int32_t nMode;
    const char* pStamp;
    const char* pPlain;
  } const kCases[] = {
      {4, "", "a password of some length"},
      {6, "20261212190000", "20261212190000passwordsecret"},
  };
  for (const auto& c : kCases) {
    const std::string strWant = Expected(c.nMode, c.pStamp, c.pPlain);
    ASSERT_NE(strWant, "?");
    long nFailAt = 1;
    for (; nFailAt <= kMaxRequests; ++nFailAt) {
      gHeap = SFaultyHeap();
      lua_State* pLua = nullptr;
      ASSERT_EQ(InitLua(&pLua), 0);
      const int nTop = lua_gettop(pLua);
      gHeap.nFailAt = nFailAt;
      gHeap.bArmed = true;
      std::string strOut = "untouched";
      bool bOk = false;
      try {
        bOk = CallEncode(pLua, c.nMode, c.pStamp, c.pPlain, strOut);
      } catch (const SLuaPanic& panic) {
        ADD_FAILURE() << "mode " << c.nMode << ": Lua panic at request " << nFailAt << ": "
                      << panic.strMessage;
        break;
      }
      gHeap.bArmed = false;
      const bool bFired = gHeap.bFired;
      if (!bFired) {
        EXPECT_TRUE(bOk);
        EXPECT_EQ(strOut, strWant);
      } else {
        EXPECT_FALSE(bOk) << "mode " << c.nMode << ", request " << nFailAt;
        EXPECT_EQ(lua_gettop(pLua), nTop) << "mode " << c.nMode << ", request " << nFailAt;
        std::string strAgain;
        EXPECT_TRUE(CallEncode(pLua, c.nMode, c.pStamp, c.pPlain, strAgain));
        EXPECT_EQ(strAgain, strWant) << "mode " << c.nMode << ", request " << nFailAt;
      }
      DestroyLua(&pLua);
      EXPECT_EQ(gHeap.nLive, 0u);
      if (!bFired) break;
    }
    EXPECT_LT(nFailAt, kMaxRequests);
    EXPECT_GT(nFailAt, 3) << "mode " << c.nMode << ": the call met no request";
    RecordProperty("requests_mode" + std::to_string(c.nMode), static_cast<int>(nFailAt - 1));
  }
}
