/* One encryption through the script's encode (protected call, encode4,
 * key tables, prefix) against bare mbed TLS 3DES-ECB and hex of the same
 * bytes. */
#include <benchmark/benchmark.h>
#include <mbedtls/des.h>

#include <cstdio>
#include <string>

#include <lua.hpp>

#include "bench/ratio_reporter.h"
#include "common/secret_lua.h"
#include "control/script_host.h"

namespace {

void Encode(benchmark::State& state) {
  lua_State* pLua = nullptr;
  InitLua(&pLua);
  const std::string strText(static_cast<size_t>(state.range(0)), 'p');
  std::string strOut;
  for (auto _ : state) {
    CallEncode(pLua, 4, "", strText, strOut);
    benchmark::DoNotOptimize(strOut.data());
  }
  if (strOut.empty()) state.SkipWithError("encode gave nothing");
  DestroyLua(&pLua);
}

void Bare(benchmark::State& state) {
  const unsigned char key[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const std::string strText(static_cast<size_t>(state.range(0)), 'p');
  static const char kHex[] = "0123456789ABCDEF";
  for (auto _ : state) {
    mbedtls_des3_context ctx;
    mbedtls_des3_init(&ctx);
    mbedtls_des3_set3key_enc(&ctx, key);
    std::string strPlain = strText;
    strPlain.resize((strText.size() + 7) / 8 * 8, '\0');
    std::string strHex(strPlain.size() * 2, '0');
    unsigned char* p = reinterpret_cast<unsigned char*>(&strPlain[0]);
    for (size_t i = 0; i < strPlain.size(); i += 8) mbedtls_des3_crypt_ecb(&ctx, p + i, p + i);
    for (size_t i = 0; i < strPlain.size(); ++i) {
      strHex[2 * i] = kHex[p[i] >> 4];
      strHex[2 * i + 1] = kHex[p[i] & 15];
    }
    mbedtls_des3_free(&ctx);
    benchmark::DoNotOptimize(strHex.data());
  }
}

/* Making and closing an instance's state: luaL_newstate's plain allocator
 * against the wiping one the plug-in uses. */
void NewState(benchmark::State& state, lua_State* (*pMake)()) {
  lua_State* (*pDefault)() = gpNewLuaState;
  gpNewLuaState = pMake;
  for (auto _ : state) {
    lua_State* pLua = nullptr;
    InitLua(&pLua);
    benchmark::DoNotOptimize(pLua);
    DestroyLua(&pLua);
  }
  gpNewLuaState = pDefault;
}

/* One TextData read's script work: a plain state and the encode call,
 * against the wiping state, the call and the collection that frees (and so
 * wipes) the script's copies of the text at once. */
void Read(benchmark::State& state, bool bWiping) {
  lua_State* (*pDefault)() = gpNewLuaState;
  gpNewLuaState = bWiping ? NewSecretLuaState : luaL_newstate;
  lua_State* pLua = nullptr;
  InitLua(&pLua);
  gpNewLuaState = pDefault;
  const std::string strText(20, 'p');
  std::string strOut;
  for (auto _ : state) {
    CallEncode(pLua, 4, "", strText, strOut);
    if (bWiping) CollectLuaGarbage(pLua);
    benchmark::DoNotOptimize(strOut.data());
  }
  DestroyLua(&pLua);
}

}  // namespace

BENCHMARK_CAPTURE(NewState, plain, luaL_newstate)->Name("state/baseline");
BENCHMARK_CAPTURE(NewState, wiping, NewSecretLuaState)->Name("state/wiping");
BENCHMARK_CAPTURE(Read, plain, false)->Name("read/baseline");
BENCHMARK_CAPTURE(Read, wiping, true)->Name("read/wiping_and_collect");
BENCHMARK(Bare)->Name("encrypt/baseline")->Arg(8)->Arg(20)->Arg(256);
BENCHMARK(Encode)->Name("encrypt/lua_encode")->Arg(8)->Arg(20)->Arg(256);

KEYWARD_BENCHMARK_MAIN()
