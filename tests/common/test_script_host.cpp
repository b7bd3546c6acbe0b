/*
 * Tests the script host: InitLua loading the built-in encode chunk, or a chunk the test supplies,
 * into a new Lua state; CallEncode running its encode function; and DestroyLua. Expected
 * ciphertext is rebuilt in C++, reading the key bytes back from the state's keys table through
 * LuaEval and encrypting with CDes3Encryptor under the mode's prefix. Several tests replace script
 * globals with spies or load broken chunks, to check what CallEncode returns when the script
 * misbehaves and that the Lua stack is left empty.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <string>

#include "common/des3.h"
#include "control/script_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/lua_eval.h"

#include "tests/support/prefixes.h"

namespace {

class ScriptHostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // DestroyLua sets mpLua to null, so a test that already destroyed its state is not destroyed
    // again here.
    if (mpLua != nullptr) DestroyLua(&mpLua);
  }

  // Prefixes "return" so the expression's value is what LuaEval gives back.
  std::string Eval(const std::string& strExpr) { return LuaEval(mpLua, "return " + strExpr); }

  /* The 3DES body the script's key group of a mode must give, built from
   * the key bytes in the state with the separately tested cipher unit:
   * K1 = piece 3, K2 = piece 2, K3 = piece 1. */
  std::string Expected(int nMode, const std::string& strText) {
    unsigned char key[24];
    // Piece 3 fills key bytes 0..7, piece 2 bytes 8..15 and piece 1 bytes 16..23; the inner loop
    // reads Lua indices 1..8.
    for (int nPiece = 3, nOff = 0; nPiece >= 1; --nPiece, nOff += 8) {
      for (int i = 1; i <= 8; ++i) {
        const std::string strExpr = "keys.key" + std::to_string(nMode) + ".key" +
                                    std::to_string(nMode) + "_" + std::to_string(nPiece) + "[" +
                                    std::to_string(i) + "]";
        key[nOff + i - 1] = static_cast<unsigned char>(std::stoi(Eval(strExpr)));
      }
    }
    std::string strPadded = strText;
    // Pads with zero bytes to a multiple of 8: "abc" becomes 8 bytes, a 14-character text 16, and
    // 256 characters stay 256.
    strPadded.resize((strText.size() + 7) / 8 * 8, '\0');
    CDes3Encryptor des3(key);
    std::string strHex;
    for (size_t nOff = 0; nOff < strPadded.size(); nOff += 8) {
      unsigned char block[8];
      des3.EncryptBlock(reinterpret_cast<const unsigned char*>(strPadded.data()) + nOff, block);
      char sz[3];
      for (unsigned char c : block) {
        snprintf(sz, sizeof(sz), "%02X", c);
        strHex += sz;
      }
    }
    // Each byte becomes two upper-case hex digits; any mode other than 4 gets kPrefix6.
    return (nMode == 4 ? kPrefix4 : kPrefix6) + strHex;
  }

  lua_State* mpLua = nullptr;
};

}  // namespace

TEST(EncodeChunk, HeaderMatchesThisFlavour) {
  /* int, size_t, instruction, number sizes; size_t follows the word size. */
#if defined(__i386__)
  const unsigned char kHeader[] = {0x1B, 0x4C, 0x75, 0x61, 0x51, 0x00,
                                   0x01, 0x04, 0x04, 0x04, 0x08, 0x00};
#else
  const unsigned char kHeader[] = {0x1B, 0x4C, 0x75, 0x61, 0x51, 0x00,
                                   0x01, 0x04, 0x08, 0x04, 0x08, 0x00};
#endif
  // The chunk must be longer than the header, and its first bytes must equal the header chosen for
  // this target at compile time.
  ASSERT_GT(kEncodeChunkSize, sizeof(kHeader));
  EXPECT_EQ(memcmp(kEncodeChunk, kHeader, sizeof(kHeader)), 0);
}

TEST_F(ScriptHostTest, ReadyStateHasTheScriptGlobals) {
  ASSERT_EQ(InitLua(&mpLua), 0);
  ASSERT_NE(mpLua, nullptr);
  // A ready state leaves nothing on the stack.
  EXPECT_EQ(lua_gettop(mpLua), 0);
  EXPECT_EQ(Eval("type(encode4)"), "function");
  EXPECT_EQ(Eval("type(encode)"), "function");
  EXPECT_EQ(Eval("type(decode)"), "function");
  EXPECT_EQ(Eval("type(keys)"), "table");
  /* Debug information kept, source named after the script's module. */
  EXPECT_EQ(Eval("debug.getinfo(encode, 'S').source"), "@lua/encode");
  EXPECT_NE(Eval("debug.getinfo(encode, 'S').linedefined"), "0");
  EXPECT_EQ(Eval("string.dump(encode):find('m_timeStamp', 1, true) and 'kept'"), "kept");
}

TEST_F(ScriptHostTest, KeyForms) {
  ASSERT_EQ(InitLua(&mpLua), 0);
  for (const char* pText : {"key1", "key2", "key3"}) {
    // The text keys are 20 characters each, and key3 has a fixed value.
    EXPECT_EQ(Eval(std::string("#keys.") + pText), "20") << pText;
  }
  EXPECT_EQ(Eval("keys.key3"), "Vorta=KIPE5RW2T_Kipe");
  for (const char* pPub : {"key5", "key9"}) {
    // The two public keys are 216-character base64 strings that differ from each other.
    EXPECT_EQ(Eval(std::string("#keys.") + pPub), "216") << pPub;
    EXPECT_EQ(Eval(std::string("keys.") + pPub + ":find('^[A-Za-z0-9+/]+=*$') ~= nil and 'b64'"),
              "b64");
  }
  EXPECT_NE(Eval("keys.key5"), Eval("keys.key9"));
  for (int nGroup : {4, 6, 7, 8}) {
    for (int nPiece = 1; nPiece <= 3; ++nPiece) {
      const std::string strPiece = "keys.key" + std::to_string(nGroup) + ".key" +
                                   std::to_string(nGroup) + "_" + std::to_string(nPiece);
      // Each group 4, 6, 7 and 8 has three pieces of eight integers in 0..255.
      EXPECT_EQ(Eval("#" + strPiece), "8") << strPiece;
      EXPECT_EQ(Eval("(function(t) for i = 1, 8 do local v = t[i] if v % 1 ~= 0 or v < 0 or v > "
                     "255 then return 'bad' end end return 'ok' end)(" +
                     strPiece + ")"),
                "ok")
          << strPiece;
    }
  }
}

TEST_F(ScriptHostTest, EncodeByMode) {
  ASSERT_EQ(InitLua(&mpLua), 0);
  std::string strOut;
  ASSERT_TRUE(CallEncode(mpLua, 4, "123", "abc", strOut));
  EXPECT_EQ(strOut, Expected(4, "abc"));
  // A successful encode also leaves its result in the global result.
  EXPECT_EQ(Eval("result"), strOut);
  ASSERT_TRUE(CallEncode(mpLua, 6, "123", "123passwordabc", strOut));
  EXPECT_EQ(strOut, Expected(6, "123passwordabc"));
  const std::string strText(256, 'k');
  ASSERT_TRUE(CallEncode(mpLua, 4, "", strText, strOut));
  EXPECT_EQ(strOut, Expected(4, strText));
  for (int32_t nMode : {0, 1, 5, -1}) {
    // Modes without a key group still succeed, with an empty result.
    ASSERT_TRUE(CallEncode(mpLua, nMode, "123", "abc", strOut)) << nMode;
    EXPECT_EQ(strOut, "") << nMode;
  }
  EXPECT_EQ(lua_gettop(mpLua), 0);
}

/* encode hands encode4 the three pieces of the mode's group, the text and
 * the mode, once; other modes and a string "4" never reach it. */
TEST_F(ScriptHostTest, EncodeCallsEncode4WithTheModesGroup) {
  ASSERT_EQ(InitLua(&mpLua), 0);
  // The spy replaces encode4 after the chunk has run; it records how many arguments it got, then
  // the arguments, and returns two values.
  ASSERT_EQ(luaL_dostring(mpLua,
                          "calls = {}\n"
                          "encode4 = function(...) calls[#calls + 1] = {n = select('#', ...), ...}"
                          " return 'spy', 'extra' end\n"),
            0);
  struct {
    const char* pCall;
    const char* pCalls;
  } const kCases[] = {
      {"encode(4, 'ts1', 'abc')", "1 5 true true true abc 4"},
      {"encode(6, 'ts2', 'abc')", "1 5 true true true abc 6"},
      {"encode('4', 'ts', 'abc')", "0"},
      {"encode(0, 'ts', 'abc')", "0"},
      {"encode(5, 'ts', 'abc')", "0"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(luaL_dostring(mpLua, "calls = {}"), 0);
    const std::string strResult = Eval(c.pCall);
    // Only the mode-6 call reads group 6; calls that never reach encode4 print "0" without
    // comparing pieces.
    const int nGroup = std::string(c.pCall).find("(6") != std::string::npos ? 6 : 4;
    const std::string strG = "keys.key" + std::to_string(nGroup) + ".key" + std::to_string(nGroup);
    const std::string strCalls = Eval(
        "#calls == 0 and '0' or (#calls .. ' ' .. calls[1].n .. ' ' .. tostring(calls[1][1] == " +
        strG + "_1) .. ' ' .. tostring(calls[1][2] == " + strG +
        "_2) .. ' ' .. "
        "tostring(calls[1][3] == " +
        strG + "_3) .. ' ' .. calls[1][4] .. ' ' .. calls[1][5])");
    // "1 5 true true true abc 4" means one call with five arguments: the three pieces of the group
    // itself, the text and the mode.
    EXPECT_EQ(strCalls, c.pCalls) << c.pCall;
    // Calls that reach the spy return its first value; the others return an empty string.
    EXPECT_EQ(strResult, std::string(c.pCalls) == "0" ? "" : "spy") << c.pCall;
  }
  /* The time stamp has no influence. */
  EXPECT_EQ(Eval("encode(4, 'one', 'x')"), Eval("encode(4, 'two', 'x')"));
}

TEST_F(ScriptHostTest, Decode) {
  ASSERT_EQ(InitLua(&mpLua), 0);
  // Mode 0 returns the text unchanged and mode 4 returns an empty string; both also set the global
  // result.
  EXPECT_EQ(Eval("decode(0, 'ts', 'abc')"), "abc");
  EXPECT_EQ(Eval("result"), "abc");
  EXPECT_EQ(Eval("decode(4, 'ts', 'abc')"), "");
  EXPECT_EQ(Eval("result"), "");
}

TEST_F(ScriptHostTest, ChunkThatFailsLeavesAStateWhoseCallsFail) {
  const std::string kBroken[] = {
      std::string("\x1BLuaQ garbage", 13),  // not a loadable chunk
      "error('raised while running')",      // loads, fails when run
      "encode = 42",                        // runs, encode not callable
      "function encode() error('boom') end",
  };
  for (const std::string& strChunk : kBroken) {
    // InitLua still returns 0 and a state for chunks that fail to load or run; the failure
    // surfaces in CallEncode.
    ASSERT_EQ(
        InitLua(&mpLua, reinterpret_cast<const unsigned char*>(strChunk.data()), strChunk.size()),
        0)
        << strChunk;
    ASSERT_NE(mpLua, nullptr);
    // Three rounds show that a failed call leaves the output untouched and the stack empty, so
    // later calls fail the same way.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(lua_gettop(mpLua), 0);
      std::string strOut = "untouched";
      EXPECT_FALSE(CallEncode(mpLua, 4, "ts", "abc", strOut)) << strChunk;
      EXPECT_EQ(strOut, "untouched");
      EXPECT_EQ(lua_gettop(mpLua), 0);
    }
    DestroyLua(&mpLua);
  }
}

TEST_F(ScriptHostTest, ResultIsTakenAsTextUpToNul) {
  const std::string strChunk =
      "function encode(m, t, s) if m == 4 then return 'ab\\0cd' end return 12 end";
  ASSERT_EQ(
      InitLua(&mpLua, reinterpret_cast<const unsigned char*>(strChunk.data()), strChunk.size()), 0);
  std::string strOut;
  EXPECT_TRUE(CallEncode(mpLua, 4, "", "x", strOut));
  // The returned string is taken up to its first NUL, so 'ab\0cd' gives "ab".
  EXPECT_EQ(strOut, "ab");
  EXPECT_TRUE(CallEncode(mpLua, 6, "", "x", strOut));
  // A number result is converted to its text, so 12 gives "12".
  EXPECT_EQ(strOut, "12");
}

TEST_F(ScriptHostTest, DestroyTwiceIsLogged) {
  CLogCapture log;
  ASSERT_EQ(InitLua(&mpLua), 0);
  DestroyLua(&mpLua);
  EXPECT_EQ(mpLua, nullptr);
  // Only a second DestroyLua on the now-null pointer logs the INFO message.
  EXPECT_FALSE(log.Has("DestroyLua", "INFO:", "Destroy twice Lua\n"));
  DestroyLua(&mpLua);
  EXPECT_TRUE(log.Has("DestroyLua", "INFO:", "Destroy twice Lua\n"));
  // SetCL and InitLua log a TRACE line on entry, which the capture also records.
  EXPECT_TRUE(log.Has("SetCL", "TRACE:", "Enter\n"));
  EXPECT_TRUE(log.Has("InitLua", "TRACE:", "Enter\n"));
}
