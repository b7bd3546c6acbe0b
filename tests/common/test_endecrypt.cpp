/*
 * Exercises the Lua function encode4 and the encoding helpers beside it. Encode4Test opens a fresh
 * Lua state for each test, calls SetCL on it, and defines three 8-byte key tables as the globals
 * K1, K2 and K3. Run evaluates source through LuaEval and returns the result as text; a script
 * error comes back as a string starting with "<error: ". The tests cover argument order against a
 * published vector, output length and prefix per mode, empty and invalid input, conversion of key
 * values, errors raised inside native code, wiping of secret bytes, and the XOR and hex helpers.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <new>
#include <string>

#include "common/endecrypt.h"
#include "common/secret.h"
#include "control/script_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/lua_eval.h"

#include "tests/support/prefixes.h"

namespace {

/* A bare state with only encode4 registered, driven from Lua source. */
class Encode4Test : public ::testing::Test {
 protected:
  void SetUp() override {
    mpLua = luaL_newstate();
    luaL_openlibs(mpLua);
    SetCL(mpLua);
    Run("K1 = {0x01,0x23,0x45,0x67,0x89,0xAB,0xCD,0xEF}\n"
        "K2 = {0x23,0x45,0x67,0x89,0xAB,0xCD,0xEF,0x01}\n"
        "K3 = {0x45,0x67,0x89,0xAB,0xCD,0xEF,0x01,0x23}\n");
  }
  // Closing the state frees everything the test's scripts allocated in it.
  void TearDown() override { lua_close(mpLua); }

  std::string Run(const std::string& strCode) { return LuaEval(mpLua, strCode); }

  lua_State* mpLua = nullptr;
};

}  // namespace

/* Script position 3 is K1 and position 1 is K3: the published three-key
 * TDEA example must come out when the pieces are passed in that order. */
TEST_F(Encode4Test, ArgumentOrderGivesPublishedTdeaVector) {
  // The 24-byte text is exactly three blocks, giving 48 hex digits after the mode-4 prefix.
  EXPECT_EQ(Run("return encode4(K3, K2, K1, 'The qufck brown fox jump', 4)"),
            std::string(kPrefix4) + "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900");
  EXPECT_NE(Run("return encode4(K1, K2, K3, 'The qufck brown fox jump', 4)"),
            Run("return encode4(K3, K2, K1, 'The qufck brown fox jump', 4)"));
}

// Each 8-byte block adds 16 hex digits. With mode 4, '12345678' is one block and 54 characters,
// while '123456789' spills into a second block and gives 70, so the mode-4 prefix is 38
// characters. With mode 6, 'a' gives 55, so that prefix is 39. Modes 5 and -1 add no prefix but
// still encrypt nine bytes into 32 digits, and the string '6' counts as mode 6.
TEST_F(Encode4Test, LengthsPrefixesAndPadding) {
  struct {
    const char* pCall;
    size_t nLen;
    const char* pPrefix;
  } const kCases[] = {
      {"encode4(K3, K2, K1, '12345678', 4)", 54, kPrefix4},
      {"encode4(K3, K2, K1, '123456789', 4)", 70, kPrefix4},
      {"encode4(K3, K2, K1, 'a', 6)", 55, kPrefix6},
      {"encode4(K3, K2, K1, '123456789', 5)", 32, ""},
      {"encode4(K3, K2, K1, '123456789', -1)", 32, ""},
      {"encode4(K3, K2, K1, '12345678', '6')", 55, kPrefix6},
  };
  for (const auto& c : kCases) {
    const std::string strOut = Run(std::string("return ") + c.pCall);
    EXPECT_EQ(strOut.size(), c.nLen) << c.pCall;
    EXPECT_EQ(strOut.compare(0, strlen(c.pPrefix), c.pPrefix), 0) << c.pCall;
    // After the prefix, only uppercase hex digits may follow.
    EXPECT_EQ(strOut.find_first_not_of("0123456789ABCDEF", strlen(c.pPrefix)), std::string::npos)
        << c.pCall;
  }
  /* Zero padding to the block end, no extra block; answers from OpenSSL
   * des-ede3 over the zero-padded bytes. */
  EXPECT_EQ(Run("return encode4(K3, K2, K1, 'abc', 4)"),
            std::string(kPrefix4) + "8F157F846A131FF7");
  EXPECT_EQ(Run("return encode4(K3, K2, K1, '123456789', 6)"),
            std::string(kPrefix6) + "E184C00B08D473AAAC2E2290ADD76C4C");
}

// Empty, non-string or missing text gives "". The two non-string texts each log a warning, while a
// wrong number of arguments logs an error naming the count.
TEST_F(Encode4Test, EmptyOrNonTextGivesEmptyString) {
  CLogCapture log;
  EXPECT_EQ(Run("return encode4(K3, K2, K1, '', 4)"), "");
  EXPECT_EQ(Run("return encode4(K3, K2, K1, {}, 4)"), "");
  EXPECT_EQ(Run("return encode4(K3, K2, K1, nil, 6)"), "");
  EXPECT_EQ(Run("return encode4(K3, K2, K1, 'abc')"), "");
  EXPECT_EQ(Run("return encode4()"), "");
  // select('#', ...) counts the values returned, so encode4 must return exactly one.
  EXPECT_EQ(Run("return select('#', encode4(K3, K2, K1, 'abc', 4))"), "1");
  EXPECT_EQ(log.Count("PreEncode4", "WARNNING:", "encode4 text is not a string\n"), 2);
  EXPECT_EQ(log.Count("Encode4", "ERROR:", "encode4 needs 5 arguments, got 4\n"), 1);
  EXPECT_EQ(log.Count("Encode4", "ERROR:", "encode4 needs 5 arguments, got 0\n"), 1);
}

// The text is read as a C string, so bytes after an embedded NUL are ignored; a number is
// encrypted as its decimal text.
TEST_F(Encode4Test, TextIsCutAtNulAndNumbersAreText) {
  EXPECT_EQ(Run("return encode4(K3, K2, K1, 'ab\\0cd', 4)"),
            Run("return encode4(K3, K2, K1, 'ab', 4)"));
  EXPECT_EQ(Run("return encode4(K3, K2, K1, 123, 4)"), Run("return encode4(K3, K2, K1, '123', 4)"));
}

TEST_F(Encode4Test, KeyValueConversions) {
  /* 300 -> 0x2C, -1 -> 0xFF, missing -> 0, 4.0 -> 4, '7' -> 7, 'x' -> 0. */
  const std::string strLoose =
      Run("local t = {300, -1, nil, 4.0, '7', 'x', 0, 9}\n"
          "return encode4(K3, K2, t, 'conversion', 4)");
  const std::string strExact =
      Run("local t = {0x2C, 0xFF, 0, 4, 7, 0, 0, 9}\n"
          "return encode4(K3, K2, t, 'conversion', 4)");
  // The loose table and the exact table must give the same output. The next check sets the missing
  // slot to 2 and the output changes, so a missing entry really becomes 0.
  EXPECT_EQ(strLoose, strExact);
  EXPECT_NE(strLoose,
            Run("return encode4(K3, K2, {0x2C, 0xFF, 2, 4, 7, 0, 0, 9}, 'conversion', 4)"));
}

/* A key that is not a table raises inside encode4; the protected call
 * reports it and nothing leaks (checked by the memcheck run). */
TEST_F(Encode4Test, NonTableKeyRaisesScriptError) {
  // A key that is not a table is tried in each of the three key positions and with both modes.
  for (const char* pCall : {"return encode4(K3, K2, 5, 'secret text', 4)",
                            "return encode4(nil, K2, K1, 'secret text', 4)",
                            "return encode4(K3, true, K1, 'secret text', 6)"}) {
    const std::string strOut = Run(pCall);
    EXPECT_EQ(strOut.rfind("<error: ", 0), 0u) << pCall << " -> " << strOut;
  }
  // After the errors the Lua stack is empty, and an ordinary call still works and has the usual
  // length.
  EXPECT_EQ(lua_gettop(mpLua), 0);
  EXPECT_EQ(Run("return encode4(K3, K2, K1, 'abc', 4)").size(), 54u);
}

/* What the wiping of key and text relies on: a script error raised in a
 * native function runs the destructors of its locals. */
namespace {
bool gbDestroyed = false;
struct CFlagOnDestroy {
  ~CFlagOnDestroy() { gbDestroyed = true; }
};
// The test passes only if raising the Lua error from here runs flag's destructor on the way out.
int RaiseWithLocal(lua_State* pLua) {
  CFlagOnDestroy flag;
  lua_gettable(pLua, 1);  // argument 1 is not a table: raises
  return 0;
}
}  // namespace

TEST_F(Encode4Test, ScriptErrorsUnwindNativeFrames) {
  lua_register(mpLua, "raise_with_local", RaiseWithLocal);
  gbDestroyed = false;
  EXPECT_EQ(Run("return raise_with_local(1, 2)").rfind("<error: ", 0), 0u);
  EXPECT_TRUE(gbDestroyed);
}

TEST(Secret, BytesAreWipedOnDestruction) {
  // Placement new into a local buffer means the bytes can still be read after the destructor runs,
  // because the storage itself is never freed.
  alignas(CSecretBytes<24>) unsigned char storage[sizeof(CSecretBytes<24>)];
  auto* pSecret = new (storage) CSecretBytes<24>();
  memset(pSecret->mBytes, 0xA5, sizeof(pSecret->mBytes));
  pSecret->~CSecretBytes<24>();
  for (unsigned char c : storage) EXPECT_EQ(c, 0);
}

TEST(Encodings, CheckSupportEncryptAndPrefixes) {
  // Only modes 4 and 6 are supported; every other value, including negative values and INT32_MAX,
  // is refused and gets an empty prefix.
  for (int32_t nMode : {0, 1, 2, 3, 5, 7, -1, 40, 0x7FFFFFFF}) {
    EXPECT_FALSE(CheckSupportEncrypt(nMode)) << nMode;
    EXPECT_EQ(SetPreStr(nMode), "") << nMode;
  }
  EXPECT_TRUE(CheckSupportEncrypt(4));
  EXPECT_TRUE(CheckSupportEncrypt(6));
  EXPECT_EQ(SetPreStr(4), kPrefix4);
  EXPECT_EQ(SetPreStr(6), kPrefix6);
}

TEST(Encodings, XorKnownAnswers) {
  // The explicit length of 25 is needed because the literal begins with a NUL byte.
  const std::string strBytes(reinterpret_cast<const char*>("\x00\x01\x02\x03\x04\x05\x06\x07"
                                                           "\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
                                                           "\x10\x11\x12\x13\x14\x15\x16\x17\x18"),
                             25);
  struct {
    std::string strIn;
    const char* pOut;
  } const kCases[] = {
      {"DB8257272223", "XOR_1_000000000000000000000000000000_122D4A46540A797E62770761"},
      {"001A2B3C4D5E", "XOR_1_000000000000000000000000000000_665F4335537F780A64010017"},
      /* NUL bytes included; the key restarts after 20 bytes. */
      {strBytes,
       "XOR_1_000000000000000000000000000000_566E707765384D4E584C3F595B3F5A505B786276427A646379"},
      {"", ""},
  };
  // The output is a 37-character header followed by two hex digits per input byte: 12 input bytes
  // give 37 + 24 = 61 characters. Empty input gives an empty string with no header.
  for (const auto& c : kCases) EXPECT_EQ(XOR(c.strIn), c.pOut);
  EXPECT_EQ(XOR("001A2B3C4D5E").size(), 61u);
}

// Blob2Str needs two characters per byte: 4 bytes need 8, so a room of 7 is refused with the
// buffer untouched. The ninth '#' shows that no terminating NUL is written, and nRoom comes back
// unchanged in every case. Zero bytes with zero room succeed.
TEST(Encodings, Blob2StrRoom) {
  const char kBytes[] = {'\x00', '\x0A', '\x7F', '\xFF'};
  char szOut[9];
  memset(szOut, '#', sizeof(szOut));
  size_t nRoom = 7;
  EXPECT_FALSE(Blob2Str(kBytes, 4, szOut, &nRoom));
  EXPECT_EQ(nRoom, 7u);
  EXPECT_EQ(std::string(szOut, 9), "#########");
  nRoom = 8;
  EXPECT_TRUE(Blob2Str(kBytes, 4, szOut, &nRoom));
  EXPECT_EQ(nRoom, 8u);
  EXPECT_EQ(std::string(szOut, 9), "000A7FFF#");
  nRoom = 0;
  EXPECT_TRUE(Blob2Str(kBytes, 0, szOut, &nRoom));
  EXPECT_EQ(nRoom, 0u);
}
