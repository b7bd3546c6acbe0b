/* keyward-decrypt on a batch of inputs (20-character mode-4 passwords, the
 * box's default MaxLength) against bare mbed TLS 3DES decryption of the same
 * cipher bytes in the same run:
 *   decrypt/baseline      one key schedule, then every block of every input
 *   decrypt/bare_rekeyed  the same with a key schedule per input
 *   decrypt/reader        kwreader in process: ReadEncrypted + FormatResult
 *   decrypt/process       the keyward-decrypt program, batch on standard
 *                         input (a file), answers to /dev/null; its own CPU
 *                         time (user + system, from wait4) is its manual
 *                         time
 * Every case reports "cpu_ns/input" too. */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mbedtls/des.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "server/reader.h"

// Passed to posix_spawn in Process, so keyward-decrypt runs with this process's environment.
extern char** environ;

namespace {

// Number of inputs handled per benchmark iteration; Report divides total CPU time by iterations
// times kBatch.
constexpr size_t kBatch = 100000;
// Twenty characters pad to 24 bytes, which is three 8-byte DES blocks per input.
constexpr size_t kTextLen = 20;

// Entry i of cipher and entry i of lines describe the same input; strFile is the path of a
// temporary file holding every line.
struct SBatch {
  std::vector<std::string> cipher;  // raw cipher bytes per input
  std::vector<std::string> lines;   // the same as TextData
  std::string strFile;              // the lines, one per line, for the program
};

// Counts only the calling thread's CPU time, in nanoseconds, so work on other threads is left out
// of the in-process cases.
double ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The keys load once; a non-empty string from LoadBuiltIn aborts the run, so every case sees
// loaded keys.
const keyward::CReaderKeys& Keys() {
  static keyward::CReaderKeys keys;
  if (!keys.IsLoaded() && !keys.LoadBuiltIn().empty()) std::abort();
  return keys;
}

// The first call builds the batch and writes the file; later calls find lines non-empty and return
// the cached batch.
const SBatch& Batch() {
  static SBatch batch;
  if (!batch.lines.empty()) return batch;
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  // Encrypts with bundle 4, the same key that Bare later decrypts with.
  mbedtls_des3_set3key_enc(&ctx, Keys().GetBundle(4));
  static const char kHex[] = "0123456789ABCDEF";
  char szName[] = "/tmp/kwbench.XXXXXX";
  const int nFd = mkstemp(szName);
  if (nFd < 0) std::abort();
  FILE* pFile = fdopen(nFd, "w");
  for (size_t n = 0; n < kBatch; ++n) {
    char szText[kTextLen + 1];
    // Three characters plus 17 zero-padded digits fill exactly 20, e.g. n=5 gives "pw-" followed
    // by sixteen zeros and 5.
    std::snprintf(szText, sizeof(szText), "pw-%017zu", n);
    std::string strBytes(szText, kTextLen);
    // (20+7)/8*8 = 24, so four zero bytes complete the last block.
    strBytes.resize((kTextLen + 7) / 8 * 8, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(&strBytes[0]);
    for (size_t i = 0; i < strBytes.size(); i += 8) mbedtls_des3_crypt_ecb(&ctx, p + i, p + i);
    // Each line is the mode-4 prefix followed by two uppercase hex digits per cipher byte, 48
    // digits in all.
    std::string strLine = keyward::kPrefixMode4;
    for (unsigned char c : strBytes) {
      strLine.push_back(kHex[c >> 4]);
      strLine.push_back(kHex[c & 15]);
    }
    std::fprintf(pFile, "%s\n", strLine.c_str());
    batch.cipher.push_back(strBytes);
    batch.lines.push_back(strLine);
  }
  std::fclose(pFile);
  mbedtls_des3_free(&ctx);
  batch.strFile = szName;
  // Removes the temporary file at exit; Batch() returns the already built static, so no new file
  // is made.
  std::atexit([] { unlink(Batch().strFile.c_str()); });
  return batch;
}

// Example: 2 iterations using 4e8 ns give 4e8 / 2 / 100000 = 2000 ns per input.
void Report(benchmark::State& state, double dCpuNs) {
  state.counters["cpu_ns/input"] =
      dCpuNs / static_cast<double>(state.iterations()) / static_cast<double>(kBatch);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}

void Bare(benchmark::State& state, bool bRekey) {
  const SBatch& batch = Batch();
  const uint8_t* pKey = Keys().GetBundle(4);
  // Sized to 24 bytes to match every padded cipher text.
  std::string strPlain(24, '\0');
  double dCpu = 0;
  for (auto _ : state) {
    const double dStart = ThreadCpuNs();
    mbedtls_des3_context ctx;
    mbedtls_des3_init(&ctx);
    mbedtls_des3_set3key_dec(&ctx, pKey);
    for (const std::string& strCipher : batch.cipher) {
      // Rekeying repeats the key schedule for each input, which is the only difference between the
      // two bare cases.
      if (bRekey) mbedtls_des3_set3key_dec(&ctx, pKey);
      const auto* pIn = reinterpret_cast<const unsigned char*>(strCipher.data());
      auto* pOut = reinterpret_cast<unsigned char*>(&strPlain[0]);
      for (size_t i = 0; i < strCipher.size(); i += 8)
        mbedtls_des3_crypt_ecb(&ctx, pIn + i, pOut + i);
      benchmark::DoNotOptimize(strPlain.data());
    }
    mbedtls_des3_free(&ctx);
    dCpu += ThreadCpuNs() - dStart;
  }
  // Checks only the last decrypted input, which must begin with "pw-".
  if (strPlain.compare(0, 3, "pw-") != 0) state.SkipWithError("wrong plain text");
  Report(state, dCpu);
}

void Reader(benchmark::State& state) {
  const SBatch& batch = Batch();
  const keyward::CReaderKeys& keys = Keys();
  size_t nOk = 0;
  double dCpu = 0;
  for (auto _ : state) {
    const double dStart = ThreadCpuNs();
    for (const std::string& strLine : batch.lines) {
      keyward::CReadResult result = keyward::ReadEncrypted(keys, strLine);
      std::string strOut = keyward::FormatResult(result);
      nOk += result.mbOk ? 1 : 0;
      benchmark::DoNotOptimize(strOut.data());
    }
    dCpu += ThreadCpuNs() - dStart;
  }
  // nOk accumulates over all iterations, so it is compared with iterations times kBatch.
  if (nOk != state.iterations() * kBatch) state.SkipWithError("reader refused an input");
  Report(state, dCpu);
}

void Process(benchmark::State& state) {
  const SBatch& batch = Batch();
  double dCpu = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads the batch file; standard output and standard error go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, batch.strFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(KW_DECRYPT_BIN), nullptr};
    pid_t pid = 0;
    const int nRc = posix_spawn(&pid, KW_DECRYPT_BIN, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int nStatus = 0;
    rusage usage{};
    // The check short-circuits, so wait4 runs only when the spawn succeeded. A failure or a
    // non-zero exit skips the case.
    if (nRc != 0 || wait4(pid, &nStatus, 0, &usage) != pid || !WIFEXITED(nStatus) ||
        WEXITSTATUS(nStatus) != 0) {
      state.SkipWithError("keyward-decrypt failed");
      return;
    }
    // User and system time are added; seconds are scaled by 1e9 and microseconds by 1e3.
    const double dChildNs =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e9 +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e3;
    // Manual time is given in seconds, so the child's CPU time becomes the reported iteration
    // time.
    state.SetIterationTime(dChildNs / 1e9);
    dCpu += dChildNs;
  }
  Report(state, dCpu);
}

}  // namespace

BENCHMARK_CAPTURE(Bare, baseline, false)->Name("decrypt/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bare, rekeyed, true)->Name("decrypt/bare_rekeyed")->Unit(benchmark::kMillisecond);
BENCHMARK(Reader)->Name("decrypt/reader")->Unit(benchmark::kMillisecond);
BENCHMARK(Process)->Name("decrypt/process")->Unit(benchmark::kMillisecond)->UseManualTime();

KEYWARD_BENCHMARK_MAIN()
