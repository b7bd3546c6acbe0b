/* GDK 2.24 hands the X window it makes for a client-side window one
 * reference too many: one per window drawn on it, plus the one it took
 * when making it. That spare reference outlives the window, with its X
 * window and about 190 bytes, once per box. It is dropped here, and only
 * when the count shows it, so a GDK without the fault is left alone. */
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

bool MakeNative(GdkWindow* pWindow) {
  if (pWindow == nullptr || gdk_window_is_destroyed(pWindow)) return false;
  GdkWindowObject* pObject = GDK_WINDOW_OBJECT(pWindow);
  GdkDrawable* pBefore = pObject->impl;
  if (!gdk_window_ensure_native(pWindow)) return false;
  GdkDrawable* pImpl = pObject->impl;
  if (pImpl != pBefore && G_OBJECT(pImpl)->ref_count == Sharing(pWindow, pImpl) + 1) {
    g_object_unref(pImpl);
  }
  return true;
}
