/* A plug in a socket of this process is drawn on the socket's X window
 * until the socket lets it go; then it needs an X window of its own, and
 * GDK 2.24 keeps one reference to each X window it makes that way for
 * itself, leaking it with about 190 bytes. These settle that. */
#ifndef KEYWARD_CONTROL_NATIVE_WINDOW_H
#define KEYWARD_CONTROL_NATIVE_WINDOW_H

#include <gdk/gdk.h>

/* Gives pWindow an X window of its own, without the spare reference.
 * False if it has none afterwards. */
bool MakeNative(GdkWindow* pWindow);

/* Drops the spare reference GDK kept to pWindow's X window, if it holds
 * one: after GDK made that window by itself. */
void DropSpareReference(GdkWindow* pWindow);

#endif
