/* One encryption through the script's encode (protected call, encode4,
 * key tables, prefix) against bare mbed TLS 3DES-ECB and hex of the same
 * bytes. */
#include <benchmark/benchmark.h>
#include <mbedtls/des.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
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

}  // namespace

BENCHMARK(Bare)->Name("encrypt/baseline")->Arg(8)->Arg(20)->Arg(256);
BENCHMARK(Encode)->Name("encrypt/lua_encode")->Arg(8)->Arg(20)->Arg(256);

KEYWARD_BENCHMARK_MAIN()
