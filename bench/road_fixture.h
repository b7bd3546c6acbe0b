/* What the road benchmarks share: the loaded plug-in, browser windows that
 * outlive the instances, the bare set a box is built of (embedded the
 * standard way), and CPU clocks that also count a socket process. */
#ifndef KEYWARD_BENCH_ROAD_FIXTURE_H
#define KEYWARD_BENCH_ROAD_FIXTURE_H

#include <gtk/gtk.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "browser/foreign_socket.h"
#include "browser/socket_window.h"
#include "control/script_host.h"
#include "host/host_session.h"

/* Under callgrind --collect-atstart=no, collects the timed part of each
 * iteration only, and at exit tells how many there were: instructions per
 * iteration, without set-up, calibration or checks. */
class CCollect {
 public:
  CCollect() {
    ++Count();
    CALLGRIND_TOGGLE_COLLECT;
  }
  ~CCollect() { CALLGRIND_TOGGLE_COLLECT; }
  CCollect(const CCollect&) = delete;
  CCollect& operator=(const CCollect&) = delete;

 private:
  static long& Count() {
    static long nCount = 0;
    static const bool bReport = RUNNING_ON_VALGRIND != 0 && atexit(Report) == 0;
    (void)bReport;
    return nCount;
  }
  static void Report() { fprintf(stderr, "collected iterations: %ld\n", Count()); }
};

const uint32_t kBoxWidth = 200;
const uint32_t kBoxHeight = 30;

/* One loaded plug-in for the whole run. Never freed: its end would run
 * after the statics the browser stand-in uses are gone. */
inline CHostSession* RoadSession(std::string* pError) {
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
      strStartError = pSession->Start(setup, &strError) == kExitOk ? "" : strError;
    }
  }
  *pError = strStartError;
  return strStartError.empty() ? pSession : nullptr;
}

/* Events still queued belong to the iteration that caused them. */
inline void Drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

/* A browser window record for a socket that outlives the instances: this
 * process's, or one in a socket process of its own (as in browsers that run
 * plug-ins out of process). */
struct SSocket {
  CSocketWindow window;
  CForeignSocket foreign;
  bool bForeign = false;
  NPWindow record = NPWindow();
  NPSetWindowCallbackStruct info = NPSetWindowCallbackStruct();

  bool Create(bool bInForeign) {
    bForeign = bInForeign;
    if (bForeign) {
      if (!foreign.Start(kBoxWidth, kBoxHeight, nullptr)) return false;
      record = CBrowser::MakeWindowRecord(foreign.SocketXid(), kBoxWidth, kBoxHeight);
      return true;
    }
    if (!window.Create(kBoxWidth, kBoxHeight, nullptr)) return false;
    window.FillCallbackStruct(&info);
    record = CBrowser::MakeWindowRecord(window.SocketXid(), kBoxWidth, kBoxHeight);
    record.ws_info = &info;
    return true;
  }

  unsigned long Xid() const { return bForeign ? foreign.SocketXid() : window.SocketXid(); }

  /* The socket process has handled all it was sent. */
  void Settle() {
    if (bForeign) foreign.Command("sync");
  }
};

/* Sockets made once per run and reused: making windows is the browser's
 * share, not the box's. */
inline std::vector<std::unique_ptr<SSocket>>* Sockets(bool bForeign, size_t nCount) {
  static std::vector<std::unique_ptr<SSocket>> sockets[2];
  std::vector<std::unique_ptr<SSocket>>& list = sockets[bForeign ? 1 : 0];
  while (list.size() < nCount) {
    list.emplace_back(new SSocket());
    if (!list.back()->Create(bForeign)) {
      list.pop_back();
      return nullptr;
    }
  }
  Drain();
  return &list;
}

/* The bare set a box is built of: an entry in a plug embedded the standard
 * way (gtk_plug_new with the socket's id), and a Lua state with the encode
 * script. */
struct SBare {
  GtkWidget* pPlug = nullptr;
  lua_State* pLua = nullptr;
};

inline SBare MakeBare(unsigned long nSocketXid) {
  SBare bare;
  bare.pPlug = gtk_plug_new(nSocketXid);
  GtkWidget* pEntry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(pEntry), FALSE);
  gtk_container_add(GTK_CONTAINER(bare.pPlug), pEntry);
  gtk_widget_set_size_request(bare.pPlug, kBoxWidth - 1, kBoxHeight - 1);
  gtk_widget_show_all(bare.pPlug);
  InitLua(&bare.pLua);
  return bare;
}

inline void FreeBare(SBare* pBare) {
  gtk_widget_destroy(pBare->pPlug);
  DestroyLua(&pBare->pLua);
}

/* CPU time of this process plus that of the socket processes behind the
 * first nCount sockets: in foreign-socket mode their share of embedding
 * and drawing counts too. */
class CCpuClock {
 public:
  CCpuClock(const std::vector<std::unique_ptr<SSocket>>& sockets, size_t nCount) {
    for (size_t i = 0; i < nCount && i < sockets.size(); ++i) {
      clockid_t nClock;
      if (sockets[i]->bForeign && clock_getcpuclockid(sockets[i]->foreign.Pid(), &nClock) == 0) {
        mClocks.push_back(nClock);
      }
    }
  }
  double Now() const {
    double dSeconds = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (clockid_t nClock : mClocks) dSeconds += Seconds(nClock);
    return dSeconds;
  }

 private:
  static double Seconds(clockid_t nClock) {
    struct timespec tNow = {0, 0};
    clock_gettime(nClock, &tNow);
    return static_cast<double>(tNow.tv_sec) + static_cast<double>(tNow.tv_nsec) * 1e-9;
  }
  std::vector<clockid_t> mClocks;
};

#endif
