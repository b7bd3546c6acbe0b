/* Long-life soak of the plug-in as a browser drives it, with figures:
 *
 *   soak --mode same|foreign --cycles N [--no-rss]
 *     N cycles of a bare GtkPlug + GtkEntry embedded the standard way
 *     (gtk_plug_new with the socket's id), then N instance cycles of the
 *     plug-in (NPP_New, NPP_SetWindow, a key typed, "TextData" read,
 *     NPP_Destroy) into the same socket: time per cycle, resident memory
 *     growth of each after a warm-up, plugs made and finalized. Fails when
 *     a plug is not finalized, a read does not hold the typed text, or the
 *     plug-in's growth exceeds the bare growth by 1 MiB or more (or is
 *     1 MiB or more by itself). With
 *     --no-rss (for memcheck) only the plug-in's cycles run; with --reload,
 *     no limit on RSS growth (sanitizers keep unloaded libraries' memory).
 *   soak --reload R
 *     R rounds of dlopen, NP_Initialize, instances, NP_Shutdown (one
 *     instance still alive), dlclose; fails on an unfinalized plug or a
 *     growth of 1 MiB or more over the rounds after a warm-up.
 *
 * The socket is this process's (same) or the keyward-socket helper's
 * (foreign), and one socket takes every plug in turn, as a page element
 * that is re-rendered does. Needs a DISPLAY. */
#include <X11/Xlib.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "browser/browser.h"
#include "browser/foreign_socket.h"
#include "browser/socket_window.h"

namespace {

const uint32_t kWidth = 200;
const uint32_t kHeight = 30;
const int kWarmUp = 300;
const long kLimitKiB = 1024;
/* Prefix plus one block of ciphertext in hex: one typed character. */
const size_t kOneCharText = 38 + 16;

long RssKiB() {
  malloc_trim(0);
  FILE* pFile = std::fopen("/proc/self/statm", "r");
  long nSize = 0, nResident = 0;
  if (pFile != nullptr) {
    if (std::fscanf(pFile, "%ld %ld", &nSize, &nResident) != 2) nResident = 0;
    std::fclose(pFile);
  }
  return nResident * (sysconf(_SC_PAGESIZE) / 1024);
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int gFinalized = 0;
/* Data notified at finalization; weak references fire at dispose already,
 * also for a plug that is never freed. */
void OnFinalized(gpointer) { ++gFinalized; }
void WatchFinalization(GtkWidget* pWidget) {
  g_object_set_data_full(G_OBJECT(pWidget), "keyward-soak-watch", &gFinalized, OnFinalized);
}

void Drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

/* A key press and release through the entry's own key handling. */
void TypeKey(GtkWidget* pEntry, guint nKeyval) {
  GdkWindow* pWindow = gtk_widget_get_window(pEntry);
  Display* pDisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  for (GdkEventType eType : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* pEvent = gdk_event_new(eType);
    pEvent->key.window = GDK_WINDOW(g_object_ref(pWindow));
    pEvent->key.send_event = TRUE;
    pEvent->key.time = GDK_CURRENT_TIME;
    pEvent->key.keyval = nKeyval;
    pEvent->key.hardware_keycode = XKeysymToKeycode(pDisplay, nKeyval);
    gtk_widget_event(pEntry, pEvent);
    gdk_event_free(pEvent);
  }
}

/* The browser's socket: this process's, or the helper process's. */
struct SSocket {
  CSocketWindow local;
  CForeignSocket foreign;
  bool bForeign = false;
  NPWindow record = NPWindow();
  NPSetWindowCallbackStruct info = NPSetWindowCallbackStruct();

  bool Create(bool bInForeign) {
    bForeign = bInForeign;
    std::string strError;
    unsigned long nXid = 0;
    if (bForeign) {
      if (!foreign.Start(kWidth, kHeight, &strError)) {
        std::fprintf(stderr, "soak: %s\n", strError.c_str());
        return false;
      }
      nXid = foreign.SocketXid();
    } else {
      if (!local.Create(kWidth, kHeight, &strError)) {
        std::fprintf(stderr, "soak: %s\n", strError.c_str());
        return false;
      }
      nXid = local.SocketXid();
      local.FillCallbackStruct(&info);
      record.ws_info = &info;
    }
    void* pInfo = record.ws_info;
    record = CBrowser::MakeWindowRecord(nXid, kWidth, kHeight);
    record.ws_info = pInfo;
    return true;
  }
  /* The plug now in the socket, found without a round trip: a child
   * widget of a socket of ours, else our one toplevel plug. */
  GtkWidget* Plug() const {
    if (!bForeign) {
      GtkWidget* pSocket = local.Socket();
      return pSocket != nullptr ? GTK_SOCKET(pSocket)->plug_widget : nullptr;
    }
    GtkWidget* pFound = nullptr;
    GList* pList = gtk_window_list_toplevels();
    for (GList* p = pList; p != nullptr; p = p->next) {
      if (GTK_IS_PLUG(p->data) && gtk_widget_get_realized(GTK_WIDGET(p->data))) {
        pFound = GTK_WIDGET(p->data);
      }
    }
    g_list_free(pList);
    return pFound;
  }
  unsigned long Xid() const {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record.window));
  }
  /* The helper keeps up: everything sent so far handled on both sides. */
  void Sync() {
    if (bForeign) foreign.Command("sync");
    Drain();
  }
};

struct SFigures {
  double dMsPerCycle = 0;
  long nGrowthKiB = 0;
  int nPlugs = 0;
  int nFinalized = 0;
  int nBadReads = 0;
};

/* One bare cycle: the standard XEmbed way, no plug-in. */
bool BareCycle(SSocket& socket, SFigures* pFigures) {
  GtkWidget* pPlug = gtk_plug_new(socket.Xid());
  GtkWidget* pEntry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(pEntry), FALSE);
  gtk_entry_set_max_length(GTK_ENTRY(pEntry), 20);
  gtk_container_add(GTK_CONTAINER(pPlug), pEntry);
  gtk_widget_show_all(pPlug);
  ++pFigures->nPlugs;
  WatchFinalization(pPlug);
  Drain();
  TypeKey(pEntry, GDK_k);
  const std::string strText = gtk_entry_get_text(GTK_ENTRY(pEntry));
  if (strText != "k") ++pFigures->nBadReads;
  gtk_widget_destroy(pPlug);
  Drain();
  return true;
}

bool PluginCycle(CBrowser& browser, SSocket& socket, SFigures* pFigures) {
  NPP pInstance = browser.NewInstance();
  if (pInstance == nullptr) return false;
  if (browser.SetWindowRaw(pInstance, &socket.record) != NPERR_NO_ERROR) {
    browser.DestroyInstance(pInstance);
    return false;
  }
  GtkWidget* pPlug = socket.Plug();
  GtkWidget* pEntry = pPlug != nullptr ? gtk_bin_get_child(GTK_BIN(pPlug)) : nullptr;
  if (pEntry == nullptr || !GTK_IS_ENTRY(pEntry)) {
    browser.DestroyInstance(pInstance);
    return false;
  }
  ++pFigures->nPlugs;
  WatchFinalization(pPlug);
  Drain();
  TypeKey(pEntry, GDK_k);
  NPObject* pObject = browser.GetScriptableObject(pInstance);
  NPVariant result = CBrowser::MakeVoid();
  if (pObject == nullptr || !browser.GetProperty(pObject, "TextData", &result) ||
      !NPVARIANT_IS_STRING(result) || NPVARIANT_TO_STRING(result).UTF8Length != kOneCharText) {
    ++pFigures->nBadReads;
  }
  CBrowser::ReleaseVariant(&result);
  if (pObject != nullptr) browser.ReleaseObject(pObject);
  browser.DestroyInstance(pInstance);
  Drain();
  return true;
}

/* Blocks of bare and plug-in cycles take turns, so neither gets the other's
 * freed memory for nothing; each block's growth counts for its side. */
template <typename FBare, typename FPlugin>
bool Measure(int nCycles, bool bRss, SSocket& socket, FBare fnBare, FPlugin fnPlugin,
             SFigures* pBare, SFigures* pPlugin) {
  const int kBlock = 500;
  SFigures* figures[2] = {pBare, pPlugin};
  int nFinalized[2] = {0, 0};
  double dMs[2] = {0, 0};
  auto runBlock = [&](int nSide, int nCount, bool bMeasure) {
    const int nBefore = gFinalized;
    const long nRss = bMeasure && bRss ? RssKiB() : 0;
    const double dStart = NowMs();
    for (int i = 0; i < nCount; ++i) {
      const bool bDone = nSide == 0 ? fnBare(figures[0]) : fnPlugin(figures[1]);
      if (!bDone) {
        std::fprintf(stderr, "soak: %s cycle failed\n", nSide == 0 ? "bare" : "plug-in");
        return false;
      }
      if (i % 250 == 249) socket.Sync();
    }
    socket.Sync();
    if (bMeasure) {
      dMs[nSide] += NowMs() - dStart;
      if (bRss) figures[nSide]->nGrowthKiB += RssKiB() - nRss;
    }
    nFinalized[nSide] += gFinalized - nBefore;
    return true;
  };
  /* Without figures (under memcheck) only the plug-in's cycles run. */
  if (bRss && (!runBlock(0, kWarmUp, false) || !runBlock(1, kWarmUp, false))) return false;
  for (int nDone = 0; nDone < nCycles; nDone += kBlock) {
    const int nCount = nCycles - nDone < kBlock ? nCycles - nDone : kBlock;
    if ((bRss && !runBlock(0, nCount, true)) || !runBlock(1, nCount, true)) return false;
  }
  for (int nSide = 0; nSide < 2; ++nSide) {
    figures[nSide]->dMsPerCycle = dMs[nSide] / nCycles;
    figures[nSide]->nFinalized = nFinalized[nSide];
  }
  return true;
}

void Report(const char* pName, const SFigures& figures, bool bRss) {
  std::printf("  %-8s %8.3f ms/cycle", pName, figures.dMsPerCycle);
  if (bRss) std::printf("  RSS growth %6ld KiB", figures.nGrowthKiB);
  std::printf("  plugs %d finalized %d  bad reads %d\n", figures.nPlugs, figures.nFinalized,
              figures.nBadReads);
}

bool LoadPlugin(CBrowser& browser) {
  std::string strError;
  if (!browser.Load(KW_PLUGIN_PATH, &strError)) {
    std::fprintf(stderr, "soak: %s\n", strError.c_str());
    return false;
  }
  if (browser.Initialize() != NPERR_NO_ERROR) {
    std::fprintf(stderr, "soak: NP_Initialize failed\n");
    return false;
  }
  return true;
}

int RunCycles(bool bForeign, int nCycles, bool bRss) {
  SSocket socket;
  if (!socket.Create(bForeign)) return 1;
  std::printf("soak: %d cycles each, %s socket (after %d warm-up cycles each)\n", nCycles,
              bForeign ? "foreign" : "same-process", bRss ? kWarmUp : 0);

  CBrowser browser;
  if (!LoadPlugin(browser)) return 1;
  SFigures bare;
  SFigures plugin;
  gFinalized = 0;
  if (!Measure(
          nCycles, bRss, socket, [&](SFigures* p) { return BareCycle(socket, p); },
          [&](SFigures* p) { return PluginCycle(browser, socket, p); }, &bare, &plugin)) {
    return 1;
  }

  if (bRss) Report("bare", bare, bRss);
  Report("plug-in", plugin, bRss);
  if (bRss && bare.dMsPerCycle > 0) {
    std::printf("  time per cycle: %.2fx the bare cycle\n", plugin.dMsPerCycle / bare.dMsPerCycle);
  }
  bool bOk = true;
  if (plugin.nFinalized != plugin.nPlugs) {
    std::printf("FAIL: %d of %d plugs not finalized\n", plugin.nPlugs - plugin.nFinalized,
                plugin.nPlugs);
    bOk = false;
  }
  if (plugin.nBadReads != 0 || bare.nBadReads != 0) {
    std::printf("FAIL: reads without the typed text: plug-in %d, bare %d\n", plugin.nBadReads,
                bare.nBadReads);
    bOk = false;
  }
  if (bRss) {
    const long nExcess = plugin.nGrowthKiB - bare.nGrowthKiB;
    std::printf("  RSS growth beyond bare: %ld KiB (limit < %ld KiB)\n", nExcess, kLimitKiB);
    if (nExcess >= kLimitKiB) {
      std::printf("FAIL: the plug-in grows by %ld KiB more than the bare cycles\n", nExcess);
      bOk = false;
    }
    /* The bare cycles grow on their own in a same-process socket (GTK's
     * share); the plug-in's growth must stay small by itself too. */
    if (plugin.nGrowthKiB >= kLimitKiB) {
      std::printf("FAIL: the plug-in grows by %ld KiB over its cycles\n", plugin.nGrowthKiB);
      bOk = false;
    }
  }
  std::printf("%s\n", bOk ? "PASS" : "FAIL");
  return bOk ? 0 : 1;
}

int RunReload(int nRounds, bool bRss) {
  SSocket sockets[2];
  if (!sockets[0].Create(false) || !sockets[1].Create(true)) return 1;
  std::printf("soak: %d rounds of dlopen, NP_Initialize, two instances, NP_Shutdown, dlclose\n",
              nRounds);
  const int nWarmUp = 10;
  long nRssBefore = 0;
  int nPlugs = 0;
  gFinalized = 0;
  const double dStart = NowMs();
  double dMeasuredStart = dStart;
  for (int nRound = 0; nRound < nWarmUp + nRounds; ++nRound) {
    if (nRound == nWarmUp) {
      nRssBefore = RssKiB();
      dMeasuredStart = NowMs();
    }
    CBrowser browser;
    if (!LoadPlugin(browser)) return 1;
    SFigures figures;
    /* One instance is destroyed by the page, the other left to NP_Shutdown. */
    if (!PluginCycle(browser, sockets[0], &figures)) return 1;
    NPP pLeft = browser.NewInstance();
    if (pLeft == nullptr || browser.SetWindowRaw(pLeft, &sockets[1].record) != NPERR_NO_ERROR) {
      std::fprintf(stderr, "soak: round %d: no second instance\n", nRound);
      return 1;
    }
    sockets[1].Sync();
    GtkWidget* pPlug = sockets[1].Plug();
    if (pPlug == nullptr) return 1;
    WatchFinalization(pPlug);
    nPlugs += figures.nPlugs + 1;
    if (figures.nBadReads != 0) {
      std::fprintf(stderr, "soak: round %d: TextData without the typed text\n", nRound);
      return 1;
    }
    browser.Unload();
    sockets[1].Sync();
  }
  const long nGrowth = RssKiB() - nRssBefore;
  std::printf("  %.2f ms/round  RSS growth over %d rounds %ld KiB  plugs %d finalized %d\n",
              (NowMs() - dMeasuredStart) / nRounds, nRounds, nGrowth, nPlugs, gFinalized);
  bool bOk = gFinalized == nPlugs && (!bRss || nGrowth < kLimitKiB);
  std::printf("%s\n", bOk ? "PASS" : "FAIL");
  return bOk ? 0 : 1;
}

}  // namespace

int main(int nArgc, char** ppArgv) {
  std::string strMode = "same";
  int nCycles = 10000;
  int nReload = 0;
  bool bRss = true;
  for (int i = 1; i < nArgc; ++i) {
    const std::string strArg = ppArgv[i];
    if (strArg == "--mode" && i + 1 < nArgc) {
      strMode = ppArgv[++i];
    } else if (strArg == "--cycles" && i + 1 < nArgc) {
      nCycles = std::atoi(ppArgv[++i]);
    } else if (strArg == "--reload" && i + 1 < nArgc) {
      nReload = std::atoi(ppArgv[++i]);
    } else if (strArg == "--no-rss") {
      bRss = false;
    } else {
      std::fprintf(stderr,
                   "usage: soak [--mode same|foreign] [--cycles N] [--no-rss] | --reload R\n");
      return 2;
    }
  }
  if ((strMode != "same" && strMode != "foreign") || nCycles <= 0 || nReload < 0) {
    std::fprintf(stderr, "soak: bad arguments\n");
    return 2;
  }
  /* The plug-in's log stays off: the figures are about the box. */
  unsetenv("KEYWARD_LOG_FILE");
  setenv("KEYWARD_LOG_LEVEL", "0", 1);
  setenv("KEYWARD_COL_LEVEL", "0", 1);
  if (!CBrowser::EnsureGtk()) {
    std::fprintf(stderr, "soak: no X display\n");
    return 1;
  }
  return nReload > 0 ? RunReload(nReload, bRss) : RunCycles(strMode == "foreign", nCycles, bRss);
}
