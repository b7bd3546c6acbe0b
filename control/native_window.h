/* A plug placed in a socket of this process starts as a window drawn by
 * GDK inside the socket's. It must own a real X window before its socket
 * can let it go: GDK makes one then, at teardown, and keeps it forever. */
#ifndef KEYWARD_CONTROL_NATIVE_WINDOW_H
#define KEYWARD_CONTROL_NATIVE_WINDOW_H

#include <gdk/gdk.h>

/* Gives pWindow an X window of its own, without leaking it. False if it
 * has none afterwards. */
bool MakeNative(GdkWindow* pWindow);

#endif
