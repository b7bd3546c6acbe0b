/* Console output of Google Benchmark plus ratios: each benchmark named
 * "<group>/<case>/..." is compared with the "<group>/baseline/..." of the
 * same arguments measured in the same run, in CPU time and in every
 * counter the two share (heap bytes, for instance). */
#ifndef KEYWARD_BENCH_RATIO_REPORTER_H
#define KEYWARD_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& vecRuns) override {
    ConsoleReporter::ReportRuns(vecRuns);
    for (const Run& run : vecRuns) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string strName = run.benchmark_name();
      double dTime = run.GetAdjustedCPUTime();
      // A case on manual time measured the CPU time itself (a child's, say).
      const std::string strManual = "/manual_time";
      const size_t nManual = strName.find(strManual);
      if (nManual != std::string::npos) {
        strName.erase(nManual, strManual.size());
        dTime = run.GetAdjustedRealTime();
      }
      mTimes[strName] = dTime;
      for (const auto& counter : run.counters) {
        mCounters[strName + "#" + counter.first] = counter.second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nratios against the baseline of the same run:\n");
    for (const auto& item : mTimes) {
      const std::string& strName = item.first;
      const size_t nFirst = strName.find('/');
      if (nFirst == std::string::npos) continue;
      const size_t nSecond = strName.find('/', nFirst + 1);
      const std::string strCase = strName.substr(nFirst + 1, nSecond - nFirst - 1);
      if (strCase == "baseline") continue;
      const std::string strBase = strName.substr(0, nFirst) + "/baseline" +
                                  (nSecond == std::string::npos ? "" : strName.substr(nSecond));
      auto it = mTimes.find(strBase);
      if (it == mTimes.end() || it->second <= 0) continue;
      printf("  %-48s %8.2fx  cpu time (%s)\n", strName.c_str(), item.second / it->second,
             strBase.c_str());
      for (const auto& counter : mCounters) {
        const size_t nHash = counter.first.find('#');
        if (counter.first.compare(0, nHash, strName) != 0 || nHash != strName.size()) continue;
        auto base = mCounters.find(strBase + counter.first.substr(nHash));
        if (base == mCounters.end() || base->second == 0) continue;
        printf("  %-48s %8.2fx  %s\n", strName.c_str(), counter.second / base->second,
               counter.first.substr(nHash + 1).c_str());
      }
    }
  }

 private:
  std::map<std::string, double> mTimes;
  std::map<std::string, double> mCounters;
};

#define KEYWARD_BENCHMARK_MAIN()                  \
  int main(int argc, char** argv) {               \
    benchmark::Initialize(&argc, argv);           \
    CRatioReporter reporter;                      \
    benchmark::RunSpecifiedBenchmarks(&reporter); \
    benchmark::Shutdown();                        \
    return 0;                                     \
  }

#endif
