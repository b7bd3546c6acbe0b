/* Finds the plug-in's widgets from the browser side: the plug is the X
 * child of the socket window, and GTK in this process knows its widget. A
 * socket of this process may instead hold it drawn on the socket's own X
 * window: then it is the socket widget's child, with no X window of its
 * own (nPlugXid 0). */
#ifndef KEYWARD_TESTS_PLUG_FINDER_H
#define KEYWARD_TESTS_PLUG_FINDER_H

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

/* The plug a socket widget of this process holds as its child, or null. */
inline GtkWidget* LocalPlugOf(unsigned long nSocketXid) {
  GdkWindow* pSocketWindow = gdk_window_lookup(nSocketXid);
  gpointer pSocket = nullptr;
  if (pSocketWindow != nullptr) gdk_window_get_user_data(pSocketWindow, &pSocket);
  if (pSocket == nullptr || !GTK_IS_SOCKET(pSocket)) return nullptr;
  GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pSocket));
  GtkWidget* pPlug =
      pChildren != nullptr && GTK_IS_PLUG(pChildren->data) ? GTK_WIDGET(pChildren->data) : nullptr;
  g_list_free(pChildren);
  return pPlug;
}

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
  if (view.pPlug == nullptr) {
    view.pPlug = LocalPlugOf(nSocketXid);
    if (view.pPlug == nullptr) return view;
    view.nParent = nSocketXid;
    GtkWidget* pChild = gtk_bin_get_child(GTK_BIN(view.pPlug));
    if (pChild != nullptr && GTK_IS_ENTRY(pChild)) view.pEntry = pChild;
    view.bMapped = gtk_widget_get_mapped(view.pPlug);
  }
  return view;
}

#endif
