/* An X error trap for one stretch of requests. A browser's window can die
 * at any moment; an untrapped BadWindow ends the whole browser through
 * GDK's default handler. Requests are synced before the trap is dropped,
 * since their errors arrive later. A stretch that touches only windows of
 * this process under a live parent of this process cannot meet a window
 * gone, and skips the wait on the X server. */
#ifndef KEYWARD_CONTROL_X_TRAP_H
#define KEYWARD_CONTROL_X_TRAP_H

#include <gdk/gdk.h>

class CXErrorTrap {
 public:
  explicit CXErrorTrap(bool bNeeded = true) : mbActive(bNeeded) {
    if (mbActive) gdk_error_trap_push();
  }
  ~CXErrorTrap() { Pop(); }
  CXErrorTrap(const CXErrorTrap&) = delete;
  CXErrorTrap& operator=(const CXErrorTrap&) = delete;

  /* The first X error code caught, or 0. */
  int Pop() {
    if (!mbActive) return mCode;
    mbActive = false;
    gdk_flush();
    mCode = gdk_error_trap_pop();
    return mCode;
  }

 private:
  bool mbActive;
  int mCode = 0;
};

#endif
