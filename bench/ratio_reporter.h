/* Console output of Google Benchmark plus ratios: each benchmark named
 * "<group>/<case>/..." is compared with every "<group>/baseline.../..." of
 * the same arguments measured in the same run (a group may have several
 * baselines), in CPU time and in every counter the two share (heap bytes,
 * for instance). A case that measured its baseline itself, in turns,
 * reports the ratio as counter "x_baseline". */
#ifndef KEYWARD_BENCH_RATIO_REPORTER_H
#define KEYWARD_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& vecRuns) override {
    ConsoleReporter::ReportRuns(vecRuns);
    for (const Run& run : vecRuns) {
      /* With repetitions the median stands for the case. */
      const bool bMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type != Run::RT_Iteration && !bMedian) || run.error_occurred) continue;
      std::string strName = run.run_name.str();
      if (!bMedian && mMedians.count(strName) != 0) continue;
      if (bMedian) mMedians.insert(strName);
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
    printf("\nratios against the baselines of the same run:\n");
    for (const auto& item : mTimes) {
      const SName name = Split(item.first);
      if (name.strCase.empty() || IsBaseline(name.strCase)) continue;
      for (const auto& base : mTimes) {
        const SName baseName = Split(base.first);
        if (!IsBaseline(baseName.strCase) || baseName.strGroup != name.strGroup ||
            baseName.strArgs != name.strArgs || base.second <= 0) {
          continue;
        }
        printf("  %-40s %8.2fx  cpu time (%s)\n", item.first.c_str(), item.second / base.second,
               base.first.c_str());
        PrintCounterRatios(item.first, base.first);
      }
      auto paired = mCounters.find(item.first + "#x_baseline");
      if (paired != mCounters.end()) {
        printf("  %-40s %8.2fx  cpu time (bare rounds taking turns with it)\n", item.first.c_str(),
               paired->second);
      }
    }
  }

 private:
  struct SName {
    std::string strGroup;
    std::string strCase;
    std::string strArgs;  // "/..." or ""
  };

  static SName Split(const std::string& strName) {
    SName name;
    const size_t nFirst = strName.find('/');
    if (nFirst == std::string::npos) return name;
    const size_t nSecond = strName.find('/', nFirst + 1);
    name.strGroup = strName.substr(0, nFirst);
    name.strCase = strName.substr(nFirst + 1, nSecond - nFirst - 1);
    name.strArgs = nSecond == std::string::npos ? "" : strName.substr(nSecond);
    return name;
  }

  static bool IsBaseline(const std::string& strCase) {
    return strCase.compare(0, 8, "baseline") == 0;
  }

  void PrintCounterRatios(const std::string& strName, const std::string& strBase) const {
    for (const auto& counter : mCounters) {
      const size_t nHash = counter.first.find('#');
      if (counter.first.compare(0, nHash, strName) != 0 || nHash != strName.size()) continue;
      auto base = mCounters.find(strBase + counter.first.substr(nHash));
      if (base == mCounters.end() || base->second == 0) continue;
      printf("  %-40s %8.2fx  %s (%s)\n", strName.c_str(), counter.second / base->second,
             counter.first.substr(nHash + 1).c_str(), strBase.c_str());
    }
  }

  std::map<std::string, double> mTimes;
  std::set<std::string> mMedians;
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
