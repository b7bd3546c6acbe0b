/* libFuzzer target: the native "encode4" called as a script calls it, in a
 * state with the standard libraries, with 0 to 8 arguments of every Lua
 * type: tables (plain, with an __index that computes or raises), strings
 * with NUL bytes up to 5,000 bytes, numeric strings, integers, NaN, the
 * infinities and huge doubles, nil, booleans, functions, userdata and
 * threads. Each result is checked against an independent triple-DES
 * decryption with the key bytes read back from the tables. */
#include <mbedtls/des.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <lua.hpp>
#include <string>

#include "common/endecrypt.h"
#include "fuzz/fuzz_input.h"

namespace {

// The argument count is one byte taken modulo kMaxArgs + 1, so 0 to 8. The lookups array is this
// size.
const size_t kMaxArgs = 8;
// For string arguments, the U16 length prefix is reduced modulo 5001.
const size_t kMaxText = 5000;

// These are borderline numeric spellings: hex, an overflowing exponent, surrounding whitespace,
// trailing junk, the empty string, and values beyond 64 bits.
const char* const kNumericStrings[] = {"4",
                                       "6",
                                       " 6 ",
                                       "0x10",
                                       "1e400",
                                       "-1",
                                       "300",
                                       "4.7",
                                       "nan",
                                       "inf",
                                       "",
                                       "\t4\n",
                                       "4x",
                                       "0x7fffffffffffffff",
                                       "99999999999999999999"};

// These doubles sit at conversion edges. 2147483648 is 2^31, 4294967300 is just over 2^32, and
// ±9.3e18 lie beyond the signed 64-bit range (about 9.22e18).
const double kSpecialDoubles[] = {std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  DBL_MAX,
                                  -DBL_MAX,
                                  1e300,
                                  DBL_MIN,
                                  std::numeric_limits<double>::denorm_min(),
                                  -0.0,
                                  4.0,
                                  6.0,
                                  4.7,
                                  255.0,
                                  256.0,
                                  300.0,
                                  -1.0,
                                  2147483647.0,
                                  2147483648.0,
                                  -2147483649.0,
                                  4294967300.0,
                                  9.3e18,
                                  -9.3e18};

// The byte is taken modulo the table size, so every byte picks an entry. With the 15 numeric
// strings, byte 20 picks index 5, "-1".
template <typename T, size_t N>
const T& Pick(const T (&table)[N], uint8_t nByte) {
  return table[nByte % N];
}

// This is used as __index, so only keys missing from the raw table raise.
int RaiseFromIndex(lua_State* pLua) {
  lua_pushliteral(pLua, "fuzz: __index raised");
  return lua_error(pLua);
}

/* A computed key: absent entries read as key * 37 (numbers) or nil. */
int ComputeIndex(lua_State* pLua) {
  // For example, key 3 reads as 111, which the key bytes later keep as 111.
  if (lua_type(pLua, 2) == LUA_TNUMBER) {
    lua_pushnumber(pLua, lua_tonumber(pLua, 2) * 37.0);
  } else {
    lua_pushnil(pLua);
  }
  return 1;
}

int NoOp(lua_State*) { return 0; }

// kArgKinds counts the 15 kinds before it and serves as the modulus in PushArg.
enum EArgKind {
  kNil,
  kFalse,
  kTrue,
  kInteger,
  kRawDouble,
  kSpecialDouble,
  kString,
  kNumericString,
  kPlainTable,
  kRaisingTable,
  kComputedTable,
  kLightUserdata,
  kFullUserdata,
  kFunction,
  kThread,
  kArgKinds
};

// These are values for table entries. The default case nests an empty table.
void PushScalar(lua_State* pLua, CFuzzInput& in) {
  switch (in.Byte() % 8) {
    case 0:
      // The int8_t cast gives -128 to 127, so negative entries occur. For example, -1 later gives
      // key byte 255.
      lua_pushinteger(pLua, static_cast<int8_t>(in.Byte()));
      break;
    case 1:
      lua_pushinteger(pLua, static_cast<lua_Integer>(static_cast<int64_t>(in.U64())));
      break;
    case 2:
      lua_pushnumber(pLua, in.RawDouble());
      break;
    case 3:
      lua_pushnumber(pLua, Pick(kSpecialDoubles, in.Byte()));
      break;
    case 4: {
      const std::string strValue = in.String(16);
      lua_pushlstring(pLua, strValue.data(), strValue.size());
      break;
    }
    case 5:
      lua_pushstring(pLua, Pick(kNumericStrings, in.Byte()));
      break;
    case 6:
      lua_pushboolean(pLua, in.Byte() & 1);
      break;
    default:
      lua_newtable(pLua);
      break;
  }
}

/* Table keys that lua_settable accepts (no nil, no NaN). */
void PushKey(lua_State* pLua, CFuzzInput& in) {
  static const double kDoubleKeys[] = {1.5, 2.0, -0.0, 8.0000001, 1e300, HUGE_VAL};
  switch (in.Byte() % 5) {
    case 0:
    case 1:
      // Two of the five cases give integer keys 0 to 9, so the entries 1 to 8 that Expect reads
      // are often present.
      lua_pushinteger(pLua, in.Byte() % 10);
      break;
    case 2:
      lua_pushnumber(pLua, Pick(kDoubleKeys, in.Byte()));
      break;
    case 3:
      lua_pushstring(pLua, Pick(kNumericStrings, in.Byte()));
      break;
    default:
      lua_pushboolean(pLua, in.Byte() & 1);
      break;
  }
}

// A table has up to 11 entries. A repeated key overwrites the earlier value.
void PushTable(lua_State* pLua, CFuzzInput& in) {
  lua_newtable(pLua);
  const int nEntries = in.Byte() % 12;
  for (int i = 0; i < nEntries; ++i) {
    PushKey(pLua, in);
    PushScalar(pLua, in);
    // The stack holds table, key and value, so -3 is the table. Raw setting runs no metamethod and
    // pops the key and the value.
    lua_rawset(pLua, -3);
  }
}

// The stack goes table, then metatable, then function. setfield stores __index into the metatable,
// and setmetatable pops it onto the table.
void PushTableWithIndex(lua_State* pLua, CFuzzInput& in, lua_CFunction pIndex) {
  PushTable(pLua, in);
  lua_newtable(pLua);
  lua_pushcfunction(pLua, pIndex);
  lua_setfield(pLua, -2, "__index");
  lua_setmetatable(pLua, -2);
}

/* What looking the key bytes up in an argument does. */
enum ELookup { kRaises, kAnswers, kRaisesOnMissingKey };

// The result tells Expect whether reading keys 1 to 8 from this argument will raise.
ELookup PushArg(lua_State* pLua, CFuzzInput& in) {
  switch (in.Byte() % kArgKinds) {
    case kNil:
      lua_pushnil(pLua);
      return kRaises;
    case kFalse:
      lua_pushboolean(pLua, 0);
      return kRaises;
    case kTrue:
      lua_pushboolean(pLua, 1);
      return kRaises;
    case kInteger:
      lua_pushinteger(pLua, static_cast<int32_t>(in.U32()));
      return kRaises;
    case kRawDouble:
      lua_pushnumber(pLua, in.RawDouble());
      return kRaises;
    case kSpecialDouble:
      lua_pushnumber(pLua, Pick(kSpecialDoubles, in.Byte()));
      return kRaises;
    case kString: {
      const std::string strValue = in.String(kMaxText);
      lua_pushlstring(pLua, strValue.data(), strValue.size());
      return kAnswers; /* the string library's metatable answers nil */
    }
    case kNumericString:
      lua_pushstring(pLua, Pick(kNumericStrings, in.Byte()));
      return kAnswers;
    case kPlainTable:
      PushTable(pLua, in);
      return kAnswers;
    case kRaisingTable:
      PushTableWithIndex(pLua, in, RaiseFromIndex);
      // Only absent keys reach RaiseFromIndex, so whether it raises depends on which of entries 1
      // to 8 are present.
      return kRaisesOnMissingKey;
    case kComputedTable:
      PushTableWithIndex(pLua, in, ComputeIndex);
      // Every key answers, either from the table or as key * 37 or nil.
      return kAnswers;
    case kLightUserdata:
      // Light userdata has no metatable here, so indexing it raises.
      lua_pushlightuserdata(pLua, &in);
      return kRaises;
    case kFullUserdata:
      // The full userdata is 0 to 255 bytes long and has no metatable, so indexing it raises.
      lua_newuserdata(pLua, in.Byte());
      return kRaises;
    case kFunction:
      lua_pushcfunction(pLua, NoOp);
      return kRaises;
    default:
      lua_newthread(pLua);
      return kRaises;
  }
}

// This is decided before the call, from the arguments alone.
bool LookupRaises(lua_State* pLua, int nSlot, ELookup eLookup) {
  if (eLookup != kRaisesOnMissingKey) return eLookup == kRaises;
  for (int i = 1; i <= 8; ++i) {
    // rawgeti bypasses __index, so this check itself can never raise.
    lua_rawgeti(pLua, nSlot, i);
    const bool bMissing = lua_isnil(pLua, -1);
    lua_pop(pLua, 1);
    if (bMissing) return true;
  }
  return false;
}

/* What a correct encode4 must give, read from the arguments beforehand. */
struct SExpect {
  bool bRaises = false;
  std::string strText;
  int32_t nMode = 0;
  unsigned char key[kEncodeKeySize] = {0}; /* K1|K2|K3 */
};

/* The arguments are at stack slots 2 .. nArgs + 1 (slot 1 holds encode4). */
SExpect Expect(lua_State* pLua, int nArgs, const ELookup* pLookups) {
  // With fewer than five arguments, the defaults stand: no raise and empty text. CheckResult then
  // demands an empty string result.
  SExpect expect;
  if (nArgs < 5) return expect;
  const int nTop = nArgs + 1;
  // The last argument is the mode. Whatever lua_tointeger yields is truncated to 32 bits.
  expect.nMode = static_cast<int32_t>(lua_tointeger(pLua, nTop));
  const int nTextType = lua_type(pLua, nTop - 1);
  if (nTextType == LUA_TSTRING || nTextType == LUA_TNUMBER) {
    lua_pushvalue(pLua, nTop - 1); /* tolstring converts numbers in place */
    // Building the std::string from a C string stops at the first NUL, so "ab\0c" is expected to
    // encrypt as "ab".
    expect.strText = lua_tostring(pLua, -1);
    lua_pop(pLua, 1);
  }
  // Slots are read from nTop - 2 downward. With six arguments (nTop 7), K1, K2 and K3 come from
  // slots 5, 4 and 3, and slot 2 is never read.
  for (int nPart = 0; nPart < 3; ++nPart) {
    const int nSlot = nTop - 2 - nPart; /* script position 3 supplies K1 */
    // pLookups is indexed from slot 2, so slot 5 uses lookups[3].
    if (LookupRaises(pLua, nSlot, pLookups[nSlot - 2])) {
      expect.bRaises = true;
      return expect;
    }
    for (int i = 1; i <= 8; ++i) {
      lua_pushinteger(pLua, i);
      // gettable honours __index. A computed table gives key * 37, and a string gives nil, which
      // reads as 0.
      lua_gettable(pLua, nSlot);
      // Only the low byte is kept. For example, 300 gives 44 and -1 gives 255.
      expect.key[nPart * 8 + i - 1] = static_cast<unsigned char>(lua_tointeger(pLua, -1) & 0xFF);
      lua_pop(pLua, 1);
    }
  }
  return expect;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1; /* lower case is not what encode4 writes */
}

void CheckResult(const SExpect& expect, const std::string& strResult) {
  // The text is empty when there were fewer than five arguments, when the text argument is neither
  // a string nor a number, or when it starts with a NUL.
  if (expect.strText.empty()) {
    FUZZ_CHECK(strResult.empty(), "empty text must give the empty string");
    return;
  }
  // The result must start with the prefix SetPreStr gives for the expected mode.
  const std::string strPrefix = SetPreStr(expect.nMode);
  FUZZ_CHECK(strResult.compare(0, strPrefix.size(), strPrefix) == 0, "mode prefix");
  const std::string strHex = strResult.substr(strPrefix.size());
  // For example, 9 text bytes pad to 16, which is two blocks or 32 hex digits.
  const size_t nPadded = (expect.strText.size() + 7) / 8 * 8;
  FUZZ_CHECK(strHex.size() == 2 * nPadded, "one 16-digit block per 8 text bytes");

  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  // The 24 key bytes are K1, K2 and K3 in that order. Each block is decrypted on its own, as ECB
  // does.
  mbedtls_des3_set3key_dec(&ctx, expect.key);
  std::string strPlain;
  for (size_t nOff = 0; nOff < nPadded; nOff += 8) {
    unsigned char block[8];
    for (size_t i = 0; i < 8; ++i) {
      // The length check above aborts on a mismatch, so these indexes stay within strHex.
      const int nHigh = HexDigit(strHex[2 * (nOff + i)]);
      const int nLow = HexDigit(strHex[2 * (nOff + i) + 1]);
      FUZZ_CHECK(nHigh >= 0 && nLow >= 0, "upper-case hex body");
      block[i] = static_cast<unsigned char>(nHigh << 4 | nLow);
    }
    mbedtls_des3_crypt_ecb(&ctx, block, block);
    strPlain.append(reinterpret_cast<const char*>(block), 8);
  }
  mbedtls_des3_free(&ctx);
  std::string strWant = expect.strText;
  // For example, "abc" is compared with "abc" followed by five zero bytes.
  strWant.resize(nPadded, '\0');
  FUZZ_CHECK(strPlain == strWant, "decrypts to the text with zero padding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CFuzzInput in(pData, nSize);
  // A fresh state per input keeps globals and garbage from carrying over between runs.
  lua_State* pLua = luaL_newstate();
  if (pLua == nullptr) return 0;
  luaL_openlibs(pLua);
  // Clearing the stack puts encode4 in slot 1, which Expect's slot numbering assumes.
  lua_settop(pLua, 0);

  lua_pushcfunction(pLua, Encode4);
  const int nArgs = static_cast<int>(in.Byte() % (kMaxArgs + 1));
  // The other elements are zero-initialised, which is also kRaises.
  ELookup lookups[kMaxArgs] = {kRaises};
  for (int i = 0; i < nArgs; ++i) lookups[i] = PushArg(pLua, in);
  // Expectations are read before the call because lua_pcall pops the function and its arguments.
  const SExpect expect = Expect(pLua, nArgs, lookups);

  const int nStatus = lua_pcall(pLua, nArgs, LUA_MULTRET, 0);
  // Without a message handler, a failed call leaves just its error value. A successful call must
  // return one value.
  FUZZ_CHECK(lua_gettop(pLua) == 1, "exactly one result or error value");
  if (expect.bRaises) {
    FUZZ_CHECK(nStatus != 0, "a key argument that cannot be indexed raises");
  } else {
    FUZZ_CHECK(nStatus == 0, "no error for indexable key arguments");
    FUZZ_CHECK(lua_type(pLua, 1) == LUA_TSTRING, "the result is a string");
    size_t nLen = 0;
    const char* pResult = lua_tolstring(pLua, 1, &nLen);
    CheckResult(expect, std::string(pResult, nLen));
  }
  // Closing the state frees every table, thread and userdata made for this input.
  lua_close(pLua);
  return 0;
}
