/* The box gives its text away only as TextData: no other X client gets it
 * through the PRIMARY selection, the clipboard, a drag, an input method
 * server or accessibility. Everything is attached to the one entry widget;
 * the process's GTK settings and the browser's own widgets are left as
 * they are. */
#ifndef KEYWARD_CONTROL_ENTRY_SEAL_H
#define KEYWARD_CONTROL_ENTRY_SEAL_H

#include <gtk/gtk.h>

/* Seals a fresh entry: call before it joins a container, so that nobody has
 * asked for its accessible yet. */
void SealEntry(GtkWidget* pEntry);

/* Gives the entry an accessible that shows one bullet per character and
 * never holds the text (entry_access.cpp). */
void GiveBulletAccessible(GtkWidget* pEntry);

#endif
