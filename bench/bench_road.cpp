/* The plug-in's road as a browser drives it, each against the bare work
 * it wraps, measured in the same run:
 *   text_read/...   one "TextData" read of a 20-character password (class
 *                   hook, CPlugin, Lua, Encode4) against CallEncode alone;
 *   instance/...    NPP_New + first NPP_SetWindow into a socket (of this
 *                   process, or of a socket process: foreign_socket) +
 *                   destroy against a bare GtkPlug + GtkEntry + Lua state;
 *   memory/...      heap growth per live instance (counter
 *                   heap_bytes_per_instance) against the same bare set.
 * Needs a DISPLAY. */
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "browser/foreign_socket.h"
#include "browser/socket_window.h"
#include "control/script_host.h"
#include "host/host_session.h"

namespace {

const char kPassword[] = "Tr0ub4dor&3-x9Q!kLm2";  // 20 characters
const uint32_t kWidth = 200;
const uint32_t kHeight = 30;
const int kLiveInstances = 16;

/* One loaded plug-in for the whole run. Never freed: its end would run
 * after the statics the browser stand-in uses are gone. */
CHostSession* Session(std::string* pError) {
  static CHostSession* pSession = nullptr;
  static std::string strStartError = "not started";
  if (pSession == nullptr) {
    if (!CBrowser::EnsureGtk()) {
      strStartError = "no X display";
    } else {
      pSession = new CHostSession();
      CHostSession::SSetup setup;
      setup.strPlugin = KW_PLUGIN_LIB;
      setup.embeds.emplace_back();
      std::string strError;
      if (pSession->Start(setup, &strError) != kExitOk) {
        strStartError = strError;
      } else {
        bool bQuit = false;
        const std::string strTyped = pSession->Execute(std::string("type ") + kPassword, &bQuit);
        strStartError = strTyped == "ok" ? "" : "typing: " + strTyped;
      }
    }
  }
  *pError = strStartError;
  return strStartError.empty() ? pSession : nullptr;
}

/* Events still queued belong to the iteration that caused them. */
void Drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

size_t HeapInUse() { return mallinfo2().uordblks; }

void TextReadBaseline(benchmark::State& state) {
  lua_State* pLua = nullptr;
  InitLua(&pLua);
  std::string strOut;
  for (auto _ : state) {
    CallEncode(pLua, 4, "", kPassword, strOut);
    benchmark::DoNotOptimize(strOut.data());
  }
  if (strOut.empty()) state.SkipWithError("encode gave nothing");
  DestroyLua(&pLua);
}

void TextReadRoad(benchmark::State& state) {
  std::string strError;
  CHostSession* pSession = Session(&strError);
  if (pSession == nullptr) {
    state.SkipWithError(strError.c_str());
    return;
  }
  CBrowser& browser = pSession->Browser();
  NPObject* pObject = pSession->Object(1);
  size_t nLen = 0;
  for (auto _ : state) {
    NPVariant result = CBrowser::MakeVoid();
    browser.GetProperty(pObject, "TextData", &result);
    nLen = NPVARIANT_IS_STRING(result) ? NPVARIANT_TO_STRING(result).UTF8Length : 0;
    CBrowser::ReleaseVariant(&result);
  }
  /* Prefix plus 24 bytes of ciphertext in hex: the 20 characters arrived. */
  if (nLen != 38 + 48) state.SkipWithError("TextData does not hold the 20 typed characters");
}

/* The bare set an instance is built of: plug, entry, Lua state. */
struct SBare {
  GtkWidget* pPlug = nullptr;
  lua_State* pLua = nullptr;
};

SBare MakeBare() {
  SBare bare;
  bare.pPlug = gtk_plug_new(0);
  GtkWidget* pEntry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(pEntry), FALSE);
  gtk_container_add(GTK_CONTAINER(bare.pPlug), pEntry);
  gtk_widget_set_size_request(bare.pPlug, kWidth - 1, kHeight - 1);
  gtk_widget_show_all(bare.pPlug);
  InitLua(&bare.pLua);
  return bare;
}

void FreeBare(SBare* pBare) {
  gtk_widget_destroy(pBare->pPlug);
  DestroyLua(&pBare->pLua);
}

/* A browser window record for a socket that outlives the instances: this
 * process's, or one in a socket process of its own (as in browsers that run
 * plug-ins out of process). */
struct SSocket {
  CSocketWindow window;
  CForeignSocket foreign;
  NPWindow record = NPWindow();
  NPSetWindowCallbackStruct info = NPSetWindowCallbackStruct();

  bool Create(bool bForeign = false) {
    if (bForeign) {
      if (!foreign.Start(kWidth, kHeight, nullptr)) return false;
      Fill(foreign.SocketXid());
      return true;
    }
    if (!window.Create(kWidth, kHeight, nullptr)) return false;
    window.FillCallbackStruct(&info);
    record.ws_info = &info;
    Fill(window.SocketXid());
    return true;
  }

  void Fill(unsigned long nXid) {
    NPSetWindowCallbackStruct* pInfo = record.ws_info != nullptr ? &info : nullptr;
    record = CBrowser::MakeWindowRecord(nXid, kWidth, kHeight);
    record.ws_info = pInfo;
  }
};

void InstanceBaseline(benchmark::State& state) {
  std::string strError;
  if (Session(&strError) == nullptr) {
    state.SkipWithError(strError.c_str());
    return;
  }
  for (auto _ : state) {
    SBare bare = MakeBare();
    Drain();
    FreeBare(&bare);
    Drain();
  }
}

void InstanceRoad(benchmark::State& state, bool bForeign) {
  std::string strError;
  CHostSession* pSession = Session(&strError);
  if (pSession == nullptr) {
    state.SkipWithError(strError.c_str());
    return;
  }
  CBrowser& browser = pSession->Browser();
  SSocket socket;
  if (!socket.Create(bForeign)) {
    state.SkipWithError("no socket window");
    return;
  }
  for (auto _ : state) {
    NPP pInstance = browser.NewInstance();
    const NPError nErr = pInstance != nullptr ? browser.SetWindowRaw(pInstance, &socket.record)
                                              : NPERR_GENERIC_ERROR;
    Drain();
    if (pInstance != nullptr) browser.DestroyInstance(pInstance);
    Drain();
    if (nErr != NPERR_NO_ERROR) {
      state.SkipWithError("NPP_New or NPP_SetWindow failed");
      break;
    }
  }
}

void MemoryBaseline(benchmark::State& state) {
  std::string strError;
  if (Session(&strError) == nullptr) {
    state.SkipWithError(strError.c_str());
    return;
  }
  size_t nPer = 0;
  for (auto _ : state) {
    Drain();
    const size_t nBefore = HeapInUse();
    std::vector<SBare> bares;
    for (int i = 0; i < kLiveInstances; ++i) bares.push_back(MakeBare());
    Drain();
    nPer = (HeapInUse() - nBefore) / kLiveInstances;
    for (SBare& bare : bares) FreeBare(&bare);
    Drain();
  }
  state.counters["heap_bytes_per_instance"] = static_cast<double>(nPer);
}

void MemoryRoad(benchmark::State& state) {
  std::string strError;
  CHostSession* pSession = Session(&strError);
  if (pSession == nullptr) {
    state.SkipWithError(strError.c_str());
    return;
  }
  CBrowser& browser = pSession->Browser();
  /* The browser's windows are made first: only the plug-in's share counts. */
  std::vector<std::unique_ptr<SSocket>> sockets;
  for (int i = 0; i < kLiveInstances; ++i) {
    sockets.emplace_back(new SSocket());
    if (!sockets.back()->Create()) {
      state.SkipWithError("no socket window");
      return;
    }
  }
  size_t nPer = 0;
  for (auto _ : state) {
    Drain();
    const size_t nBefore = HeapInUse();
    std::vector<NPP> instances;
    for (int i = 0; i < kLiveInstances; ++i) {
      NPP pInstance = browser.NewInstance();
      if (pInstance == nullptr) break;
      browser.SetWindowRaw(pInstance, &sockets[i]->record);
      instances.push_back(pInstance);
    }
    Drain();
    nPer = (HeapInUse() - nBefore) / kLiveInstances;
    for (NPP pInstance : instances) browser.DestroyInstance(pInstance);
    Drain();
    if (instances.size() != static_cast<size_t>(kLiveInstances)) {
      state.SkipWithError("NPP_New failed");
      break;
    }
  }
  state.counters["heap_bytes_per_instance"] = static_cast<double>(nPer);
}

}  // namespace

BENCHMARK(TextReadBaseline)->Name("text_read/baseline/20");
BENCHMARK(TextReadRoad)->Name("text_read/road/20");
BENCHMARK(InstanceBaseline)->Name("instance/baseline/1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InstanceRoad, same, false)
    ->Name("instance/road/1")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InstanceRoad, foreign, true)
    ->Name("instance/foreign_socket/1")
    ->Unit(benchmark::kMicrosecond);
/* One pass each: the counter is the figure, not the time. */
BENCHMARK(MemoryBaseline)->Name("memory/baseline/16")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(MemoryRoad)->Name("memory/road/16")->Iterations(3)->Unit(benchmark::kMillisecond);

KEYWARD_BENCHMARK_MAIN()
