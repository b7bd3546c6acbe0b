/* CPlugin: the box following the browser's window. Browsers re-create an
 * element's window when a page moves or re-displays it, and may hand over
 * the same record with a new window id. The entry itself moves (its text,
 * settings and signal handlers stay); each window gets a plug of its own,
 * so no plug is ever taken out of one socket and embedded into another. */
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "common/log.h"
#include "control/plugin.h"
#include "control/x_trap.h"

namespace {

/* The X window the plug sits in now (the root once a window let go of it),
 * or 0. A dead window's id can come back as the next window's. */
unsigned long ParentOf(GtkWidget* pPlug) {
  GdkWindow* pWindow = gtk_widget_get_window(pPlug);
  if (pWindow == nullptr) return 0;
  /* Held by a socket of this process, it is drawn on the socket's window;
   * asking for its own X window would make one. */
  GtkWidget* pSocket = gtk_widget_get_parent(pPlug);
  if (GTK_IS_SOCKET(pSocket)) return GDK_WINDOW_XID(gtk_widget_get_window(pSocket));
  Window nRoot = 0, nParent = 0;
  Window* pChildren = nullptr;
  unsigned int nCount = 0;
  CXErrorTrap trap;
  const Status nOk = XQueryTree(GDK_WINDOW_XDISPLAY(pWindow), GDK_WINDOW_XID(pWindow), &nRoot,
                                &nParent, &pChildren, &nCount);
  if (pChildren != nullptr) XFree(pChildren);
  return trap.Pop() == 0 && nOk != 0 ? nParent : 0;
}

}  // namespace

int32_t CPlugin::FollowWindow(NPWindow* pNPWindow) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (pNPWindow == nullptr || pNPWindow->window == nullptr) return 0;
  if (mpEntry == nullptr) {
    /* The box died with a window of another client: a fresh one here. */
    LOG(LOG_LEVEL_WARNING, "No box left, building one in %lx\n", XidOf(pNPWindow));
    DestroyGdkWindow();
    if (InitGdkWindow(pNPWindow) == 0) return 0;
    DestroyGdkWindow();
    return 1;
  }
  if (XidOf(pNPWindow) != mBoxWindow || ParentOf(mpPlugWin) != mBoxWindow) {
    return MoveBox(pNPWindow);
  }
  SizeTo(mpPlugWin, pNPWindow);
  mpNPWindow = pNPWindow;
  return 0;
}

int32_t CPlugin::MoveBox(NPWindow* pNPWindow) {
  const unsigned long nWindow = XidOf(pNPWindow);
  /* The new window must take a plug before the entry leaves the old one:
   * a window that is already gone costs nothing. */
  GtkWidget* pPlug = NewPlug();
  if (pPlug == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to alloc mpPlugWin\n");
    return 1;
  }
  /* Readable even if its window dies with the parent while it is placed. */
  g_object_ref(pPlug);
  const int nXError = PlaceInto(pPlug, pNPWindow);
  if (nXError != 0) {
    LOG(LOG_LEVEL_ERROR, "Failed to reparent mpPlugWin into %lx (X error %d)\n", nWindow, nXError);
    g_signal_handlers_disconnect_by_data(pPlug, this);
    EndPlug(pPlug);
    g_object_unref(pPlug);
    return 1;
  }
  g_object_unref(pPlug);
  GtkWidget* pOld = mpPlugWin;
  const bool bFocus = gtk_window_get_focus(GTK_WINDOW(pOld)) == mpEntry;
  g_object_ref(mpEntry);
  {
    CXErrorTrap trap;
    gtk_container_remove(GTK_CONTAINER(pOld), mpEntry);
    gtk_container_add(GTK_CONTAINER(pPlug), mpEntry);
  }
  g_object_unref(mpEntry);
  if (bFocus) gtk_window_set_focus(GTK_WINDOW(pPlug), mpEntry);
  mpPlugWin = pPlug;
  /* The old window may be dead already, or die later: either way its plug
   * is empty now and ours to end. */
  g_signal_handlers_disconnect_by_data(pOld, this);
  EndPlug(pOld);
  LOG(LOG_LEVEL_INFO, "Box moves from %lx to %lx\n", mBoxWindow, nWindow);
  mpNPWindow = pNPWindow;
  mBoxWindow = nWindow;
  return 0;
}
