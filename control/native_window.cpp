/* Each GDK window drawn on an X window holds one reference to it. A
 * window made with its X window has no other; one that GDK gave an X
 * window later has one more, which nobody ever drops. So one reference
 * above the count of windows drawn on it is that spare one, and a GDK
 * without the fault is left alone. */
#include "control/native_window.h"

namespace {

/* The GDK windows drawn on pImpl: pWindow and those of its children that
 * have no X window of their own. */
unsigned int Sharing(GdkWindow* pWindow, GdkDrawable* pImpl) {
  unsigned int nCount = GDK_WINDOW_OBJECT(pWindow)->impl == pImpl ? 1 : 0;
  for (GList* pChild = gdk_window_peek_children(pWindow); pChild != nullptr;
       pChild = pChild->next) {
    nCount += Sharing(GDK_WINDOW(pChild->data), pImpl);
  }
  return nCount;
}

}  // namespace

void DropSpareReference(GdkWindow* pWindow) {
  if (pWindow == nullptr || gdk_window_is_destroyed(pWindow) || !gdk_window_has_native(pWindow)) {
    return;
  }
  GdkDrawable* pImpl = GDK_WINDOW_OBJECT(pWindow)->impl;
  if (G_OBJECT(pImpl)->ref_count == Sharing(pWindow, pImpl) + 1) g_object_unref(pImpl);
}

bool MakeNative(GdkWindow* pWindow) {
  if (pWindow == nullptr || gdk_window_is_destroyed(pWindow)) return false;
  if (gdk_window_has_native(pWindow)) return true;
  if (!gdk_window_ensure_native(pWindow)) return false;
  DropSpareReference(pWindow);
  return true;
}
