/* The plug-in's road as a browser drives it, each against the bare work
 * it wraps, measured in the same run (ARGS: text length, boxes on the page):
 *   text_read/road/LEN/BOXES        one "TextData" read (class hook, CPlugin,
 *                                   Lua, Encode4, the collection that wipes)
 *     baseline/LEN/BOXES            against CallEncode alone,
 *     baseline_collect/LEN/BOXES    and CallEncode plus a full collection;
 *   text_read_paired/road/LEN/BOXES the road and CallEncode plus collection
 *                                   taking turns; counter x_baseline is the
 *                                   ratio of their CPU times;
 *   instance/road/BOXES             NPP_New + first NPP_SetWindow into a
 *                                   socket of this process + destroy,
 *   instance_foreign/road/BOXES     the same into sockets of socket processes,
 *                                   whose CPU time counts too,
 *     baseline/BOXES                against plug (embedded with the socket's
 *                                   id) + entry + Lua state;
 *   instance_paired/road/BOXES      the same two taking turns in each
 *   instance_foreign_paired/...     iteration; counter x_baseline is the
 *                                   ratio of their CPU times;
 *   memory/road/BOXES               heap growth per live box (counter
 *                                   heap_bytes_per_instance) against the
 *                                   same bare set.
 * Reads and boxes go round the page, so with many boxes each read meets a
 * state that others pushed out of the cache. Needs a DISPLAY. */
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/road_fixture.h"
#include "common/secret_lua.h"
#include "tests/support/plug_finder.h"

namespace {

const char kTextPool[] = "Tr0ub4dor&3-x9Q!kLm2";

std::string TextOfLength(size_t nLen) {
  std::string strText;
  while (strText.size() < nLen) strText += kTextPool;
  strText.resize(nLen);
  return strText;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

/* Bare encode, with or without the collection the road runs after it, on
 * nBoxes states taken in turn. */
void TextReadBaseline(benchmark::State& state, bool bCollect) {
  const std::string strText = TextOfLength(static_cast<size_t>(state.range(0)));
  std::vector<lua_State*> states(static_cast<size_t>(state.range(1)), nullptr);
  for (lua_State*& pLua : states) InitLua(&pLua);
  std::string strOut;
  size_t nNext = 0;
  for (auto _ : state) {
    const CCollect collect;
    lua_State* pLua = states[nNext];
    nNext = (nNext + 1) % states.size();
    CallEncode(pLua, 4, "", strText, strOut);
    if (bCollect) lua_gc(pLua, LUA_GCCOLLECT, 0);
    benchmark::DoNotOptimize(strOut.data());
  }
  if (strOut.empty()) state.SkipWithError("encode gave nothing");
  for (lua_State*& pLua : states) DestroyLua(&pLua);
}

/* Boxes made on sockets of this process, each holding the text. */
struct SPage {
  std::vector<NPP> instances;
  std::vector<NPObject*> objects;

  bool Open(CBrowser& browser, size_t nBoxes, const std::string& strText) {
    std::vector<std::unique_ptr<SSocket>>* pSockets = Sockets(false, nBoxes);
    if (pSockets == nullptr) return false;
    for (size_t i = 0; i < nBoxes; ++i) {
      NPP pInstance = browser.NewInstance();
      if (pInstance == nullptr) return false;
      instances.push_back(pInstance);
      if (browser.SetWindowRaw(pInstance, &(*pSockets)[i]->record) != NPERR_NO_ERROR) return false;
      NPObject* pObject = browser.GetScriptableObject(pInstance);
      if (pObject == nullptr) return false;
      objects.push_back(pObject);
      browser.SetProperty(pObject, "MaxLength", CBrowser::MakeInt32(256));
      Drain();
      const SPlugView view = FindPlug((*pSockets)[i]->Xid());
      if (view.pEntry == nullptr) return false;
      gtk_entry_set_text(GTK_ENTRY(view.pEntry), strText.c_str());
    }
    Drain();
    return true;
  }

  void Close(CBrowser& browser) {
    for (NPObject* pObject : objects) browser.ReleaseObject(pObject);
    for (NPP pInstance : instances) browser.DestroyInstance(pInstance);
    Drain();
  }
};

void TextReadRoad(benchmark::State& state) {
  std::string strError;
  CHostSession* pSession = RoadSession(&strError);
  if (pSession == nullptr) {
    state.SkipWithError(strError.c_str());
    return;
  }
  CBrowser& browser = pSession->Browser();
  const std::string strText = TextOfLength(static_cast<size_t>(state.range(0)));
  SPage page;
  if (!page.Open(browser, static_cast<size_t>(state.range(1)), strText)) {
    page.Close(browser);
    state.SkipWithError("no page of boxes");
    return;
  }
  size_t nNext = 0;
  for (auto _ : state) {
    const CCollect collect;
    NPVariant result = CBrowser::MakeVoid();
    browser.GetProperty(page.objects[nNext], "TextData", &result);
    nNext = (nNext + 1) % page.objects.size();
    CBrowser::ReleaseVariant(&result);
  }
  /* Every box gave the whole text: the same ciphertext as bare encode. */
  lua_State* pLua = nullptr;
  InitLua(&pLua);
  std::string strExpected;
  CallEncode(pLua, 4, "", strText, strExpected);
  DestroyLua(&pLua);
  bool bAll = true;
  for (NPObject* pObject : page.objects) {
    NPVariant result = CBrowser::MakeVoid();
    browser.GetProperty(pObject, "TextData", &result);
    bAll = bAll && NPVARIANT_IS_STRING(result) &&
           std::string(NPVARIANT_TO_STRING(result).UTF8Characters,
                       NPVARIANT_TO_STRING(result).UTF8Length) == strExpected;
    CBrowser::ReleaseVariant(&result);
  }
  page.Close(browser);
  if (!bAll) state.SkipWithError("TextData is not the encoded text");
}

void TextReadArgs(benchmark::internal::Benchmark* pBench) {
  for (int nLen : {8, 20, 64, 256}) pBench->Args({nLen, 1});
  for (int nBoxes : {10, 100}) pBench->Args({20, nBoxes});
}

/* The plug-in's work and the bare work timed in turn, the order changing
 * every time, so that both meet the same machine: on a shared one,
 * separate runs can drift apart by more than the difference measured.
 * fnRun(bRoad, &dSeconds) does one of them; the counter "x_baseline" is
 * the plug-in's CPU time over the bare work's. */
class CTurns {
 public:
  template <typename FRun>
  bool Take(FRun fnRun, double* pRoadSeconds) {
    double dSeconds[2] = {0, 0};
    bool bDone = true;
    mbRoadFirst = !mbRoadFirst;
    for (bool bRoad : {mbRoadFirst, !mbRoadFirst}) {
      bDone = bDone && fnRun(bRoad, &dSeconds[bRoad ? 1 : 0]);
    }
    mdBare += dSeconds[0];
    mdRoad += dSeconds[1];
    *pRoadSeconds = dSeconds[1];
    return bDone;
  }
  void Report(benchmark::State& state) const {
    if (mdBare > 0) state.counters["x_baseline"] = mdRoad / mdBare;
  }

 private:
  double mdRoad = 0;
  double mdBare = 0;
  bool mbRoadFirst = false;
};

/* The loaded plug-in and nBoxes sockets of this process or of socket
 * processes, or nullptr with the benchmark skipped. */
std::vector<std::unique_ptr<SSocket>>* BoxSockets(benchmark::State& state, bool bForeign,
                                                  size_t nBoxes, CHostSession** ppSession) {
  std::string strError;
  *ppSession = RoadSession(&strError);
  if (*ppSession == nullptr) {
    state.SkipWithError(strError.c_str());
    return nullptr;
  }
  std::vector<std::unique_ptr<SSocket>>* pSockets = Sockets(bForeign, nBoxes);
  if (pSockets == nullptr) state.SkipWithError("no socket window");
  return pSockets;
}

/* A batch of road reads and a batch of bare encodes with the collection,
 * in turns; time per road read. */
void TextReadPaired(benchmark::State& state) {
  const int kBatch = 16;
  std::string strError;
  CHostSession* pSession = RoadSession(&strError);
  if (pSession == nullptr) {
    state.SkipWithError(strError.c_str());
    return;
  }
  CBrowser& browser = pSession->Browser();
  const std::string strText = TextOfLength(static_cast<size_t>(state.range(0)));
  SPage page;
  if (!page.Open(browser, static_cast<size_t>(state.range(1)), strText)) {
    page.Close(browser);
    state.SkipWithError("no page of boxes");
    return;
  }
  std::vector<lua_State*> states(page.objects.size(), nullptr);
  for (lua_State*& pLua : states) InitLua(&pLua);
  const std::vector<std::unique_ptr<SSocket>> none;
  const CCpuClock clock(none, 0);
  std::string strOut;
  size_t nNext = 0;
  CTurns turns;
  const auto fnBatch = [&](bool bRoad, double* pSeconds) {
    const double dStart = clock.Now();
    for (int i = 0; i < kBatch; ++i) {
      if (bRoad) {
        NPVariant result = CBrowser::MakeVoid();
        browser.GetProperty(page.objects[nNext], "TextData", &result);
        CBrowser::ReleaseVariant(&result);
      } else {
        CallEncode(states[nNext], 4, "", strText, strOut);
        lua_gc(states[nNext], LUA_GCCOLLECT, 0);
      }
      nNext = (nNext + 1) % page.objects.size();
    }
    *pSeconds = clock.Now() - dStart;
    return true;
  };
  for (auto _ : state) {
    double dRoad = 0;
    turns.Take(fnBatch, &dRoad);
    state.SetIterationTime(dRoad / kBatch);
  }
  for (lua_State*& pLua : states) DestroyLua(&pLua);
  page.Close(browser);
  if (strOut.empty()) state.SkipWithError("encode gave nothing");
  turns.Report(state);
}

/* One start and end of nBoxes boxes, the plug-in's or the bare ones, on
 * the first nBoxes sockets; its CPU time by clock. False if the browser
 * side failed. */
bool InstanceRound(CBrowser& browser, std::vector<std::unique_ptr<SSocket>>& sockets, size_t nBoxes,
                   bool bRoad, const CCpuClock& clock, double* pSeconds) {
  const double dStart = clock.Now();
  bool bFailed = false;
  if (bRoad) {
    std::vector<NPP> instances;
    for (size_t i = 0; i < nBoxes; ++i) {
      NPP pInstance = browser.NewInstance();
      if (pInstance == nullptr) break;
      instances.push_back(pInstance);
      bFailed = bFailed || browser.SetWindowRaw(pInstance, &sockets[i]->record) != NPERR_NO_ERROR;
    }
    bFailed = bFailed || instances.size() != nBoxes;
    Drain();
    for (size_t i = 0; i < nBoxes; ++i) sockets[i]->Settle();
    for (NPP pInstance : instances) browser.DestroyInstance(pInstance);
  } else {
    std::vector<SBare> bares;
    for (size_t i = 0; i < nBoxes; ++i) bares.push_back(MakeBare(sockets[i]->Xid()));
    Drain();
    for (size_t i = 0; i < nBoxes; ++i) sockets[i]->Settle();
    for (SBare& bare : bares) FreeBare(&bare);
  }
  Drain();
  for (size_t i = 0; i < nBoxes; ++i) sockets[i]->Settle();
  *pSeconds = clock.Now() - dStart;
  return !bFailed;
}

/* Start and end of nBoxes boxes per iteration, on sockets of this process
 * or of socket processes; the time is CPU time of all of them. */
void InstanceRun(benchmark::State& state, bool bForeign, bool bRoad) {
  const size_t nBoxes = static_cast<size_t>(state.range(0));
  CHostSession* pSession = nullptr;
  std::vector<std::unique_ptr<SSocket>>* pSockets = BoxSockets(state, bForeign, nBoxes, &pSession);
  if (pSockets == nullptr) return;
  const CCpuClock clock(*pSockets, nBoxes);
  for (auto _ : state) {
    const CCollect collect;
    double dSeconds = 0;
    const bool bDone =
        InstanceRound(pSession->Browser(), *pSockets, nBoxes, bRoad, clock, &dSeconds);
    state.SetIterationTime(dSeconds);
    if (!bDone) {
      state.SkipWithError("NPP_New or NPP_SetWindow failed");
      break;
    }
  }
}

/* The same, the plug-in's rounds and the bare ones in turns; the time is
 * the plug-in's. */
void InstancePaired(benchmark::State& state, bool bForeign) {
  const size_t nBoxes = static_cast<size_t>(state.range(0));
  CHostSession* pSession = nullptr;
  std::vector<std::unique_ptr<SSocket>>* pSockets = BoxSockets(state, bForeign, nBoxes, &pSession);
  if (pSockets == nullptr) return;
  const CCpuClock clock(*pSockets, nBoxes);
  CTurns turns;
  const auto fnRound = [&](bool bRoad, double* pSeconds) {
    return InstanceRound(pSession->Browser(), *pSockets, nBoxes, bRoad, clock, pSeconds);
  };
  for (auto _ : state) {
    double dRoad = 0;
    const bool bDone = turns.Take(fnRound, &dRoad);
    state.SetIterationTime(dRoad);
    if (!bDone) {
      state.SkipWithError("NPP_New or NPP_SetWindow failed");
      break;
    }
  }
  turns.Report(state);
}

void MemoryRun(benchmark::State& state, bool bRoad) {
  const size_t nBoxes = static_cast<size_t>(state.range(0));
  /* The browser's windows are made first: only the box's share counts. */
  CHostSession* pSession = nullptr;
  std::vector<std::unique_ptr<SSocket>>* pSockets = BoxSockets(state, false, nBoxes, &pSession);
  if (pSockets == nullptr) return;
  CBrowser& browser = pSession->Browser();
  size_t nPer = 0;
  for (auto _ : state) {
    Drain();
    const size_t nBefore = HeapInUse();
    std::vector<NPP> instances;
    std::vector<SBare> bares;
    for (size_t i = 0; i < nBoxes; ++i) {
      if (!bRoad) {
        bares.push_back(MakeBare((*pSockets)[i]->Xid()));
        continue;
      }
      NPP pInstance = browser.NewInstance();
      if (pInstance == nullptr) break;
      browser.SetWindowRaw(pInstance, &(*pSockets)[i]->record);
      instances.push_back(pInstance);
    }
    Drain();
    nPer = (HeapInUse() - nBefore) / nBoxes;
    for (NPP pInstance : instances) browser.DestroyInstance(pInstance);
    for (SBare& bare : bares) FreeBare(&bare);
    Drain();
    if (bRoad && instances.size() != nBoxes) {
      state.SkipWithError("NPP_New failed");
      break;
    }
  }
  state.counters["heap_bytes_per_instance"] = static_cast<double>(nPer);
}

void BoxCounts(benchmark::internal::Benchmark* pBench) {
  for (int nBoxes : {1, 10, 100}) pBench->Arg(nBoxes);
}

void ForeignBoxCounts(benchmark::internal::Benchmark* pBench) {
  for (int nBoxes : {1, 10}) pBench->Arg(nBoxes);
}

/* Instance starts time themselves: CPU time, a socket process's too. */
void TimedBoxCounts(benchmark::internal::Benchmark* pBench) {
  BoxCounts(pBench);
  pBench->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void TimedForeignBoxCounts(benchmark::internal::Benchmark* pBench) {
  ForeignBoxCounts(pBench);
  pBench->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK_CAPTURE(TextReadBaseline, bare, false)->Name("text_read/baseline")->Apply(TextReadArgs);
BENCHMARK_CAPTURE(TextReadBaseline, collect, true)
    ->Name("text_read/baseline_collect")
    ->Apply(TextReadArgs);
BENCHMARK(TextReadRoad)->Name("text_read/road")->Apply(TextReadArgs);
BENCHMARK(TextReadPaired)
    ->Name("text_read_paired/road")
    ->Apply(TextReadArgs)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(InstanceRun, base, false, false)
    ->Name("instance/baseline")
    ->Apply(TimedBoxCounts);
BENCHMARK_CAPTURE(InstanceRun, road, false, true)->Name("instance/road")->Apply(TimedBoxCounts);
BENCHMARK_CAPTURE(InstanceRun, foreign_base, true, false)
    ->Name("instance_foreign/baseline")
    ->Apply(TimedForeignBoxCounts);
BENCHMARK_CAPTURE(InstanceRun, foreign_road, true, true)
    ->Name("instance_foreign/road")
    ->Apply(TimedForeignBoxCounts);
BENCHMARK_CAPTURE(InstancePaired, same, false)->Name("instance_paired/road")->Apply(TimedBoxCounts);
BENCHMARK_CAPTURE(InstancePaired, foreign, true)
    ->Name("instance_foreign_paired/road")
    ->Apply(TimedForeignBoxCounts);
/* A few passes each: the counter is the figure, not the time. */
BENCHMARK_CAPTURE(MemoryRun, base, false)
    ->Name("memory/baseline")
    ->Apply(BoxCounts)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemoryRun, road, true)
    ->Name("memory/road")
    ->Apply(BoxCounts)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

KEYWARD_BENCHMARK_MAIN()
