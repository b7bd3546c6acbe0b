/* The browser side of an XEmbed plug-in window: a shown toplevel holding a
 * GtkSocket of a fixed size, whose X window id goes to the plug-in. */
#ifndef KEYWARD_BROWSER_SOCKET_WINDOW_H
#define KEYWARD_BROWSER_SOCKET_WINDOW_H

#include <cstdint>
#include <string>

#include "npapi/npapi_abi.h"

typedef struct _GtkWidget GtkWidget;

/* Display, visual, colormap and depth of a realized GtkSocket's window. */
bool FillSocketCallbackStruct(GtkWidget* pSocket, NPSetWindowCallbackStruct* pInfo);

class CSocketWindow {
 public:
  CSocketWindow() = default;
  ~CSocketWindow();
  CSocketWindow(const CSocketWindow&) = delete;
  CSocketWindow& operator=(const CSocketWindow&) = delete;

  /* Needs GTK up (CBrowser::EnsureGtk); false with a reason otherwise. */
  bool Create(uint32_t nWidth, uint32_t nHeight, std::string* pError);
  void Destroy();
  /* False once the user closed the toplevel. */
  bool IsCreated() const { return mpToplevel != nullptr; }

  GtkWidget* Toplevel() const { return mpToplevel; }
  GtkWidget* Socket() const { return mpSocket; }
  unsigned long SocketXid() const;
  unsigned long ToplevelXid() const;
  /* A plug window is embedded in the socket. */
  bool HasPlug() const;
  /* Display, visual, colormap and depth of the socket window. */
  bool FillCallbackStruct(NPSetWindowCallbackStruct* pInfo) const;

 private:
  static void OnToplevelDestroy(GtkWidget* pWidget, void* pData);

  GtkWidget* mpToplevel = nullptr;
  GtkWidget* mpSocket = nullptr;
};

#endif
