/* Unit tests of the keyward-decrypt reader (server/reader.*). */
#include "server/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <lua.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/server/vectors.h"

using keyward::CReaderKeys;
using keyward::CReadResult;
using keyward::EReadKind;
using keyward::ReadEncrypted;

namespace {

// The three prefixes are held as std::string so the cases below can join them to literals with +,
// which two char arrays could not do.
const std::string kPrefix4 = keyward::kPrefixMode4;
const std::string kPrefix6 = keyward::kPrefixMode6;
const std::string kPrefixId = keyward::kPrefixMachineId;

// lua/encode's key4 and key6 as K1|K2|K3: pieces _3, _2, _1 in that order.
const uint8_t kExpectedKey4[24] = {26, 209, 9,   30, 161, 177, 22, 48, 160, 25,  209, 131,
                                   14, 139, 135, 14, 70,  35,  29, 8,  49,  251, 49,  240};
const uint8_t kExpectedKey6[24] = {208, 194, 149, 76, 129, 139, 193, 141, 149, 122, 93, 11,
                                   44,  115, 123, 36, 137, 152, 150, 164, 108, 42,  29, 115};

// EXPECT rather than ASSERT, because ASSERT_* cannot be used in a function that returns a value;
// on a load error the list may come back short or empty, and callers catch that through
// ASSERT_FALSE(empty) or a null FindVector.
std::vector<CVector> Vectors() {
  std::vector<CVector> vectors;
  std::string strError = LoadVectors(KW_VECTORS_FILE, &vectors);
  EXPECT_EQ(strError, "");
  return vectors;
}

std::string Bundle(const CReaderKeys& keys, int nMode) {
  const uint8_t* pBundle = keys.GetBundle(nMode);
  if (pBundle == nullptr) return "<none>";
  return std::string(reinterpret_cast<const char*>(pBundle), keyward::kKeyBundleSize);
}

// Reads kKeyBundleSize bytes from pData, so the array passed in must hold at least that many.
std::string Bytes(const uint8_t* pData) {
  return std::string(reinterpret_cast<const char*>(pData), keyward::kKeyBundleSize);
}

// The plug-in's identifier encoding, written out again for the round trip.
std::string EncodeMachineId(const std::string& strId) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string strOut = kPrefixId;
  // Each character is XORed with kMachineIdKey, whose index wraps every 20 characters, and written
  // as two upper-case hex digits, high nibble first: a result byte of 0x12 gives "1" then "2". A
  // 12-character identifier therefore gives the 24 digits the reader requires.
  for (size_t i = 0; i < strId.size(); ++i) {
    unsigned char cByte = static_cast<unsigned char>(strId[i] ^ keyward::kMachineIdKey[i % 20]);
    strOut.push_back(kDigits[cByte >> 4]);
    strOut.push_back(kDigits[cByte & 15]);
  }
  return strOut;
}

class CReaderTest : public ::testing::Test {
 protected:
  // ASSERT inside SetUp stops the test body when the default script fails to load, so no test runs
  // with empty keys.
  void SetUp() override { ASSERT_EQ(mKeys.LoadFile(KW_DEFAULT_SCRIPT), ""); }
  // A successful read maps to "<ok>", so a case that wrongly decodes shows up as a mismatch
  // against the expected message instead of an empty string.
  std::string ErrorOf(const std::string& strInput) {
    CReadResult result = ReadEncrypted(mKeys, strInput);
    return result.mbOk ? "<ok>" : result.mError;
  }
  CReaderKeys mKeys;
};

// ------------------------------------------------------------ key reading

TEST(ReaderKeys, BundleFromDefaultScriptIsKnownAnswer) {
  CReaderKeys keys;
  ASSERT_EQ(keys.LoadFile(KW_DEFAULT_SCRIPT), "");
  EXPECT_TRUE(keys.IsLoaded());
  EXPECT_EQ(Bundle(keys, 4), Bytes(kExpectedKey4));
  EXPECT_EQ(Bundle(keys, 6), Bytes(kExpectedKey6));
  // Only modes 4 and 6 have bundles; any other mode number yields null.
  EXPECT_EQ(keys.GetBundle(5), nullptr);
}

TEST(ReaderKeys, BuiltInScriptIsTheConfiguredScript) {
  CReaderKeys builtIn;
  CReaderKeys configured;
  ASSERT_EQ(builtIn.LoadBuiltIn(), "");
  ASSERT_EQ(configured.LoadFile(KW_CONFIGURED_SCRIPT), "");
  EXPECT_EQ(Bundle(builtIn, 4), Bundle(configured, 4));
  EXPECT_EQ(Bundle(builtIn, 6), Bundle(configured, 6));
}

TEST(ReaderKeys, NothingLoadedGivesNoBundleAndNoText) {
  CReaderKeys keys;
  EXPECT_FALSE(keys.IsLoaded());
  EXPECT_EQ(keys.GetBundle(4), nullptr);
  // The input is well formed, yet the absence of keys is reported before any decoding is tried.
  CReadResult result = ReadEncrypted(keys, kPrefix4 + "BDC7F6958C8BC5CF");
  EXPECT_FALSE(result.mbOk);
  EXPECT_EQ(result.mError, "no keys loaded");
}

const char kGood4[] =
    "key4 = { key4_1 = {1,2,3,4,5,6,7,8}, key4_2 = {9,10,11,12,13,14,15,16},"
    " key4_3 = {17,18,19,20,21,22,23,24} }";
const char kGood6[] =
    "key6 = { key6_1 = {1,2,3,4,5,6,7,8}, key6_2 = {1,2,3,4,5,6,7,8},"
    " key6_3 = {1,2,3,4,5,6,7,8} }";

std::string LoadText(CReaderKeys* pKeys, const std::string& strScript) {
  // A Lua chunk name starting with '=' is used verbatim in messages, which is why the expected
  // errors read "t:1:".
  return pKeys->LoadBuffer(strScript.data(), strScript.size(), "=t");
}

TEST(ReaderKeys, ScriptFaults) {
  // A complete valid script. The last case reuses it to reach encode4, and the check after the
  // loop shows that kGood4 and kGood6 alone load without error.
  const std::string strBoth =
      std::string("keys = { ") + kGood4 + ", " + kGood6 + " } function encode() end";
  struct {
    std::string mScript;
    std::string mError;
  } cases[] = {
      {"", "script has no keys table"},
      {"keys = 4", "script has no keys table"},
      {"keys = {}", "script has no keys.key4"},
      {std::string("keys = { ") + kGood4 + " }", "script has no keys.key6"},
      {"keys = { key4 = { key4_1 = {1,2,3,4,5,6,7,8} } }", "script has no keys.key4.key4_2"},
      {"keys = { key4 = { key4_1 = {1,2,3,4,5,6,7} } }",
       "script: keys.key4.key4_1 does not hold 8 numbers"},
      {"keys = { key4 = { key4_1 = {1,2,3,4,5,6,7,8,9} } }",
       "script: keys.key4.key4_1 does not hold 8 numbers"},
      {"keys = { key4 = { key4_1 = {1,'2',3,4,5,6,7,8} } }",
       "script: keys.key4.key4_1[2] is not a number"},
      {"keys = { key4 = { key4_1 = {1,2,3.5,4,5,6,7,8} } }",
       "script: keys.key4.key4_1[3] is not an integer"},
      {"keys = { key4 = { key4_1 = {1,2,3,4,5,6,7,1e300} } }",
       "script: keys.key4.key4_1[8] is not an integer"},
      {"keys = { key4 = { key4_1 = {1,2,3,4,5,6,7,0/0} } }",
       "script: keys.key4.key4_1[8] is not an integer"},
      {"error('boom')", "script: t:1: boom"},
      {"keys = {", "script: t:1: unexpected symbol near '<eof>'"},
      {strBoth + " x = encode4(keys.key4.key4_1, keys.key4.key4_2, keys.key4.key4_3, 'a', 4)",
       "script: t:1: encode4 is not available while reading keys"},
      {"while true do end", "script: script runs too long"},
      {"keys = setmetatable({}, { __index = function() error('no') end })",
       "script has no keys.key4"},
      {"os.exit(3)", "script: t:1: attempt to index global 'os' (a nil value)"},
  };
  // Each case gets a fresh reader and must leave it unloaded with no bundle. The expectations show
  // that 1e300 and 0/0 count as non-integers, a looping script is cut off, a throwing __index
  // reads as a missing key4, and os is not reachable from the script.
  for (const auto& test : cases) {
    CReaderKeys keys;
    EXPECT_EQ(LoadText(&keys, test.mScript), test.mError) << test.mScript;
    EXPECT_FALSE(keys.IsLoaded());
    EXPECT_EQ(keys.GetBundle(4), nullptr);
  }
  CReaderKeys keys;
  EXPECT_EQ(LoadText(&keys, strBoth), "");
}

TEST(ReaderKeys, MissingFileIsAScriptFault) {
  CReaderKeys keys;
  // The open failure carries the system error text after the usual "script: " prefix.
  EXPECT_EQ(keys.LoadFile("/nonexistent/encode"),
            "script: cannot open /nonexistent/encode: No such file or directory");
  EXPECT_FALSE(keys.IsLoaded());
}

// A failed reload must not leave the earlier keys in place; the reader ends with none.
TEST(ReaderKeys, FailedReloadDropsOldKeys) {
  CReaderKeys keys;
  ASSERT_EQ(keys.LoadFile(KW_DEFAULT_SCRIPT), "");
  EXPECT_NE(LoadText(&keys, "keys = {}"), "");
  EXPECT_FALSE(keys.IsLoaded());
  EXPECT_EQ(keys.GetBundle(4), nullptr);
}

/* Key bytes are written as they are: a number outside 0..255 is refused
 * rather than cut to its low eight bits, which the plug-in build refuses
 * too. Piece order: _3 is K1, _2 is K2, _1 is K3. */
TEST(ReaderKeys, KeyBytesAreTakenAsWritten) {
  // strTail supplies a valid key6, closes the keys table and defines encode, so only the key4
  // pieces differ between the two loads.
  const std::string strTail = ", " + std::string(kGood6) + " } function encode() end";
  CReaderKeys keys;
  // 256 is one past the byte range and must be refused, not wrapped to 0.
  EXPECT_EQ(LoadText(&keys,
                     "keys = { key4 = { key4_1 = {256,0,0,0,0,0,0,0},"
                     " key4_2 = {1,2,3,4,5,6,7,8}, key4_3 = {9,10,11,12,13,14,15,16} }" +
                         strTail),
            "script: keys.key4.key4_1[1] is not in 0..255");
  // 0, 255, 128 and 254 are at or near the edges of a byte and must arrive unchanged.
  ASSERT_EQ(LoadText(&keys,
                     "keys = { key4 = { key4_1 = {0,1,255,128,254,0,7,255},"
                     " key4_2 = {1,2,3,4,5,6,7,8}, key4_3 = {9,10,11,12,13,14,15,16} }" +
                         strTail),
            "");
  const uint8_t* pBundle = keys.GetBundle(4);
  ASSERT_NE(pBundle, nullptr);
  const uint8_t kPiece1[8] = {0, 1, 255, 128, 254, 0, 7, 255};
  // Pieces go in reverse order: K1 at offset 0 comes from _3 (first byte 9), K2 at offset 8 from
  // _2 (first byte 1), K3 at offset 16 from _1.
  EXPECT_EQ(std::memcmp(pBundle + 16, kPiece1, 8), 0);  // piece _1 is K3
  EXPECT_EQ(pBundle[0], 9);                             // piece _3 is K1
  EXPECT_EQ(pBundle[8], 1);                             // piece _2 is K2
}

// lua_dump calls this writer once for each block of the binary chunk; returning 0 tells it to keep
// going.
int DumpWriter(lua_State* /*pL*/, const void* pData, size_t nLen, void* pUser) {
  static_cast<std::string*>(pUser)->append(static_cast<const char*>(pData), nLen);
  return 0;
}

TEST(ReaderKeys, PrecompiledChunkGivesSameKeys) {
  lua_State* pL = luaL_newstate();
  ASSERT_NE(pL, nullptr);
  // The script is compiled and dumped to a binary chunk, so LoadBuffer is shown to accept
  // precompiled input and to give the same bundles as the source.
  ASSERT_EQ(luaL_loadfile(pL, KW_DEFAULT_SCRIPT), 0);
  std::string strChunk;
  ASSERT_EQ(lua_dump(pL, DumpWriter, &strChunk), 0);
  lua_close(pL);
  ASSERT_EQ(strChunk[0], '\x1b');  // binary chunk signature

  CReaderKeys keys;
  ASSERT_EQ(keys.LoadBuffer(strChunk.data(), strChunk.size(), "=chunk"), "");
  EXPECT_EQ(Bundle(keys, 4), Bytes(kExpectedKey4));
  EXPECT_EQ(Bundle(keys, 6), Bytes(kExpectedKey6));
}

// ------------------------------------------------------------ known vectors

TEST_F(CReaderTest, OpenSslVectors) {
  // mExpect holds "ok", "fail" (any rejection will do) or the exact error message expected.
  std::vector<CVector> vectors = Vectors();
  ASSERT_FALSE(vectors.empty());
  for (const CVector& vector : vectors) {
    SCOPED_TRACE(vector.mName);
    CReadResult result = ReadEncrypted(mKeys, vector.mInput);
    if (vector.mExpect == "ok") {
      ASSERT_TRUE(result.mbOk) << result.mError;
      EXPECT_EQ(result.mText, vector.mText);
      EXPECT_EQ(result.mTimeStamp, vector.mTimeStamp);
      EXPECT_TRUE(result.mError.empty());
      // The kind is taken from the input's start: "XOR" means machine identifier, "3DES" means
      // mode 4, anything else means mode 6.
      EReadKind eKind = vector.mInput.compare(0, 3, "XOR") == 0    ? EReadKind::kMachineId
                        : vector.mInput.compare(0, 4, "3DES") == 0 ? EReadKind::kMode4
                                                                   : EReadKind::kMode6;
      EXPECT_EQ(result.mKind, eKind);
    } else if (vector.mExpect == "fail") {
      EXPECT_FALSE(result.mbOk) << "decoded as " << keyward::FormatResult(result);
    } else {
      EXPECT_FALSE(result.mbOk);
      EXPECT_EQ(result.mError, vector.mExpect);
    }
  }
}

TEST_F(CReaderTest, VectorsCoverTheRequiredLengths) {
  std::vector<CVector> vectors = Vectors();
  std::set<size_t> lengths;
  for (const CVector& vector : vectors) {
    // Plain-text lengths are collected from successful mode-4 vectors. 1, 7, 8 and 9 sit below, at
    // and above one 8-byte DES block, while 20 and 256 span several blocks.
    if (vector.mExpect == "ok" && vector.mInput.compare(0, 4, "3DES") == 0) {
      lengths.insert(vector.mText.size());
    }
  }
  for (size_t nLen : {1, 7, 8, 9, 20, 256}) EXPECT_EQ(lengths.count(nLen), 1u) << nLen;
}

TEST_F(CReaderTest, NamedVectors) {
  std::vector<CVector> vectors = Vectors();
  const CVector* pUtf8 = FindVector(vectors, "m4_utf8");
  ASSERT_NE(pUtf8, nullptr);
  CReadResult utf8 = ReadEncrypted(mKeys, pUtf8->mInput);
  EXPECT_EQ(utf8.mText, "пароль €𝄞 ü");

  const CVector* pMode6 = FindVector(vectors, "m6_ts");
  ASSERT_NE(pMode6, nullptr);
  CReadResult mode6 = ReadEncrypted(mKeys, pMode6->mInput);
  EXPECT_EQ(mode6.mKind, EReadKind::kMode6);
  EXPECT_EQ(mode6.mTimeStamp, "1700000000123");
  EXPECT_EQ(mode6.mText, "s3cret pw");

  // Split at the FIRST "password": the text may contain the word again.
  const CVector* pTwice = FindVector(vectors, "m6_text_has_password");
  ASSERT_NE(pTwice, nullptr);
  // For mode 6 the timestamp ends at the first "password", so "42" is the timestamp and a later
  // "password" stays in the text.
  CReadResult twice = ReadEncrypted(mKeys, pTwice->mInput);
  EXPECT_EQ(twice.mTimeStamp, "42");
  EXPECT_EQ(twice.mText, "mypassword1");
}

TEST_F(CReaderTest, LowerCaseHexIsAccepted) {
  std::vector<CVector> vectors = Vectors();
  for (const char* pName : {"m4_len20", "m6_ts", "id_mac"}) {
    const CVector* pVector = FindVector(vectors, pName);
    ASSERT_NE(pVector, nullptr);
    std::string strLower = pVector->mInput;
    // Only the characters after the last '_' are lowered, leaving the prefix intact; the ASSERT_NE
    // below makes sure the body actually had letters to change.
    size_t nPrefix = strLower.rfind('_') + 1;
    for (size_t i = nPrefix; i < strLower.size(); ++i) {
      strLower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(strLower[i])));
    }
    ASSERT_NE(strLower, pVector->mInput);
    CReadResult result = ReadEncrypted(mKeys, strLower);
    EXPECT_TRUE(result.mbOk) << pName << ": " << result.mError;
    EXPECT_EQ(result.mText, pVector->mText);
  }
}

// Keys from a different script must make every keyed vector fail, so output decrypted under the
// wrong key has to be rejected rather than returned as text.
TEST_F(CReaderTest, WrongKeyNeverDecodes) {
  CReaderKeys otherKeys;
  ASSERT_EQ(otherKeys.LoadFile(KW_OTHER_SCRIPT), "");
  for (const CVector& vector : Vectors()) {
    if (vector.mInput.compare(0, 3, "XOR") == 0) continue;  // no key involved
    CReadResult result = ReadEncrypted(otherKeys, vector.mInput);
    EXPECT_FALSE(result.mbOk) << vector.mName << " decoded as " << keyward::FormatResult(result);
  }
}

// ------------------------------------------------------------ machine identifier

TEST_F(CReaderTest, MachineIdRoundTrip) {
  // The set includes all zeros, all F and mixed digits; each must come back exactly and format as
  // "xor1 id=".
  for (const char* pId : {"DB8257272223", "000000000000", "FFFFFFFFFFFF", "0123456789AB",
                          "A1B2C3D4E5F6", "00163E5A1B2C"}) {
    std::string strInput = EncodeMachineId(pId);
    CReadResult result = ReadEncrypted(mKeys, strInput);
    ASSERT_TRUE(result.mbOk) << pId << ": " << result.mError;
    EXPECT_EQ(result.mKind, EReadKind::kMachineId);
    EXPECT_EQ(result.mText, pId);
    EXPECT_EQ(keyward::FormatResult(result), std::string("xor1 id=") + pId);
  }
  // The fallback identifier, worked out by hand once.
  EXPECT_EQ(EncodeMachineId("DB8257272223"), kPrefixId + "122D4A46540A797E62770761");
  // Identifiers the plug-in never makes.
  for (const char* pId : {"db8257272223", "DB825727222G", "DB82572722 3"}) {
    EXPECT_EQ(ErrorOf(EncodeMachineId(pId)), "machine identifier is not 12 upper-case hex digits")
        << pId;
  }
}

// ------------------------------------------------------------ malformed inputs

TEST_F(CReaderTest, MalformedInputs) {
  // One block written as 16 hex digits. The cases show the order of checks: a non-hex character is
  // reported before an odd digit count ("ABG"), and an odd count before the 16- or 24-digit length
  // rule. Positions count characters of the whole input including the prefix, so "ABG" reports 41
  // where "0G" reports 40, and bytes that are not printable appear as \xHH.
  const std::string strHex16 = "BDC7F6958C8BC5CF";
  struct {
    std::string mInput;
    std::string mError;
  } cases[] = {
      {"", "empty input"},
      {"hello", "unknown prefix"},
      {"3DES_2_", "unknown prefix"},
      {"3DES_2_00000000000000000000000000000_" + strHex16, "unknown prefix"},  // 29 zeros
      {"3des_2_000000000000000000000000000000_" + strHex16, "unknown prefix"},
      {" " + kPrefix4 + strHex16, "unknown prefix"},
      {"XOR_1_" + strHex16, "unknown prefix"},
      {"Encode_6_000000000000000000000000000000_" + strHex16, "unknown prefix"},  // 30 zeros
      {kPrefix4, "empty body"},
      {kPrefix6, "empty body"},
      {kPrefixId, "empty body"},
      {kPrefix4 + "ABC", "odd number of hex digits"},
      {kPrefix4 + "0G", "non-hex character 'G' at 40"},
      {kPrefix4 + "ABG", "non-hex character 'G' at 41"},
      {kPrefix4 + "AB CD", "non-hex character ' ' at 41"},
      {kPrefix4 + strHex16 + "\r", "non-hex character '\\x0D' at 55"},
      {kPrefix4 + strHex16 + "\n", "non-hex character '\\x0A' at 55"},
      {kPrefix4 + "AB" + std::string(1, '\0') + "C", "non-hex character '\\x00' at 41"},
      {kPrefix4 + "AB'", "non-hex character '\\x27' at 41"},
      {kPrefix4 + "AB\\", "non-hex character '\\x5C' at 41"},
      {kPrefix4 + "AB\xC3\xA9", "non-hex character '\\xC3' at 41"},
      {kPrefix4 + "0x" + strHex16, "non-hex character 'x' at 40"},
      {kPrefix6 + "zz", "non-hex character 'z' at 40"},
      {kPrefix4 + strHex16.substr(0, 14), "body is not a multiple of 16 hex digits"},
      {kPrefix4 + strHex16 + "AB", "body is not a multiple of 16 hex digits"},
      {kPrefix6 + strHex16.substr(0, 8), "body is not a multiple of 16 hex digits"},
      {kPrefixId + "122D4A46540A797E627707", "body is not 24 hex digits"},
      {kPrefixId + "122D4A46540A797E6277076100", "body is not 24 hex digits"},
      {kPrefixId + "122D4A46540A797E6277076", "odd number of hex digits"},
  };
  // Every failure must leave mText empty and format as "error " followed by the message.
  for (const auto& test : cases) {
    CReadResult result = ReadEncrypted(mKeys, test.mInput);
    EXPECT_FALSE(result.mbOk) << test.mInput;
    EXPECT_EQ(result.mError, test.mError) << test.mInput;
    EXPECT_TRUE(result.mText.empty());
    EXPECT_EQ(keyward::FormatResult(result), "error " + test.mError);
  }
}

// ------------------------------------------------------------ output form

TEST(ReaderOutput, EscapeField) {
  using keyward::EscapeField;
  // With the second argument true, spaces are escaped as well.
  EXPECT_EQ(EscapeField("plain text", false), "plain text");
  EXPECT_EQ(EscapeField("plain text", true), "plain\\x20text");
  // A backslash is doubled so that a literal "\x41" in the text cannot be read back as an escape.
  EXPECT_EQ(EscapeField("a\\b", false), "a\\\\b");
  EXPECT_EQ(EscapeField("\\x41", false), "\\\\x41");  // stays unambiguous
  EXPECT_EQ(EscapeField("l1\nl2\r\t", false), "l1\\x0Al2\\x0D\\x09");
  EXPECT_EQ(EscapeField(std::string("\x01\x1f\x7f", 3), false), "\\x01\\x1F\\x7F");
  // Two-byte UTF-8 for U+0085 and U+009F is escaped byte by byte, while U+00A0 passes through.
  EXPECT_EQ(EscapeField("\xC2\x85|\xC2\x9F|\xC2\xA0", false), "\\xC2\\x85|\\xC2\\x9F|\xC2\xA0");
  // U+2028 and U+2029 are escaped, while U+2027 next to them is left alone.
  EXPECT_EQ(EscapeField("\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7", false),
            "\\xE2\\x80\\xA8\\xE2\\x80\\xA9\xE2\x80\xA7");
  EXPECT_EQ(EscapeField("пароль €𝄞", false), "пароль €𝄞");
  EXPECT_EQ(EscapeField("", true), "");
}

TEST(ReaderOutput, FormatResult) {
  CReadResult mode4;
  mode4.mbOk = true;
  mode4.mKind = EReadKind::kMode4;
  mode4.mText = "a b\\c";
  EXPECT_EQ(keyward::FormatResult(mode4), "4 text=a b\\\\c");

  CReadResult mode6;
  mode6.mbOk = true;
  mode6.mKind = EReadKind::kMode6;
  mode6.mTimeStamp = "1 text=2";
  mode6.mText = "x text=y";
  // The timestamp is escaped with spaces, so its value cannot fake the " text=" separator; the
  // text is the last field and keeps its spaces.
  EXPECT_EQ(keyward::FormatResult(mode6), "6 timestamp=1\\x20text=2 text=x text=y");

  CReadResult failed;
  failed.mError = "unknown prefix";
  // Only mError is set here; the result formats as "error " followed by that message.
  EXPECT_EQ(keyward::FormatResult(failed), "error unknown prefix");
}

TEST(ReaderOutput, Utf8Validation) {
  using keyward::IsValidUtf8;
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("ascii"));
  // The last sequence, F4 8F BF BF, is U+10FFFF, the highest code point accepted; F4 90 80 80
  // below is one past it.
  EXPECT_TRUE(IsValidUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF"));
  // ED 9F BF is U+D7FF and EE 80 80 is U+E000, the code points just outside the surrogate range.
  EXPECT_TRUE(IsValidUtf8("\xED\x9F\xBF\xEE\x80\x80"));  // around the surrogates
  EXPECT_FALSE(IsValidUtf8("\x80"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xE0\x80\xAF"));      // overlong
  EXPECT_FALSE(IsValidUtf8("\xF0\x80\x80\xAF"));  // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xF5\x80\x80\x80"));
  EXPECT_FALSE(IsValidUtf8("\xC3"));      // cut
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));  // cut
  EXPECT_FALSE(IsValidUtf8("\xC3\x28"));  // bad continuation
  EXPECT_FALSE(IsValidUtf8("\xFF\xFE"));
}

}  // namespace
