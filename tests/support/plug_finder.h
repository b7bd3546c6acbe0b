/* Finds the plug-in's widgets from the browser side: the plug is the X
 * child of the socket window, and GTK in this process knows its widget. */
#ifndef KEYWARD_TESTS_PLUG_FINDER_H
#define KEYWARD_TESTS_PLUG_FINDER_H

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

struct SPlugView {
  Window nPlugXid = 0;
  Window nParent = 0;
  GtkWidget* pPlug = nullptr;
  GtkWidget* pEntry = nullptr;
  bool bMapped = false;
};

inline SPlugView FindPlug(unsigned long nSocketXid) {
  SPlugView view;
  Display* pDisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XSync(pDisplay, False);
  Window nRoot = 0, nParent = 0;
  Window* pChildren = nullptr;
  unsigned int nCount = 0;
  /* A window that is already gone must not end the test program. */
  gdk_error_trap_push();
  const Status nOk = XQueryTree(pDisplay, nSocketXid, &nRoot, &nParent, &pChildren, &nCount);
  XSync(pDisplay, False);
  if (gdk_error_trap_pop() != 0 || nOk == 0) return view;
  for (unsigned int i = 0; i < nCount && view.pPlug == nullptr; ++i) {
    GdkWindow* pGdk = gdk_window_lookup(pChildren[i]);
    if (pGdk == nullptr) continue;
    gpointer pData = nullptr;
    gdk_window_get_user_data(pGdk, &pData);
    if (pData == nullptr || !GTK_IS_PLUG(pData)) continue;
    view.nPlugXid = pChildren[i];
    view.nParent = nSocketXid;
    view.pPlug = GTK_WIDGET(pData);
    GtkWidget* pChild = gtk_bin_get_child(GTK_BIN(view.pPlug));
    if (pChild != nullptr && GTK_IS_ENTRY(pChild)) view.pEntry = pChild;
    XWindowAttributes attrs;
    gdk_error_trap_push();
    if (XGetWindowAttributes(pDisplay, view.nPlugXid, &attrs) != 0) {
      view.bMapped = attrs.map_state != IsUnmapped;
    }
    gdk_error_trap_pop();
  }
  if (pChildren != nullptr) XFree(pChildren);
  return view;
}

#endif
