/* keyward-socket: the browser side of an XEmbed window in a process of its
 * own, as browsers that run plug-ins out of process have it. A toplevel
 * holding a GtkSocket; its X ids go to standard output, and commands on
 * standard input let the stand-in tear it down the ways a browser does.
 *
 *   keyward-socket WIDTH HEIGHT
 *   -> "ready SOCKET_XID TOPLEVEL_XID"
 *   <- one command per line, one answer line each:
 *      sync              every event so far handled -> "ok"
 *      focus             keyboard focus to the toplevel and into the socket
 *                        -> "ok", or "no" when the socket did not take it
 *      resize W H        new socket size -> "ok"
 *      plug              -> "plug XID" (0: nothing embedded) and the counts
 *                        "added N removed M"
 *      destroy-socket | unrealize | destroy-toplevel -> "ok"
 *      quit              exits
 * End of input or a closed toplevel ends the process. */
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

struct SState {
  GtkWidget* pToplevel = nullptr;
  GtkWidget* pSocket = nullptr;
  int nAdded = 0;
  int nRemoved = 0;
  bool bStayWithoutWindow = false;
  std::string strPending;
};

void Answer(const std::string& strLine) {
  std::fputs((strLine + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Sync() {
  Display* pDisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  for (int i = 0; i < 3; ++i) {
    XSync(pDisplay, False);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
}

void OnPlugAdded(GtkSocket*, gpointer pData) { ++static_cast<SState*>(pData)->nAdded; }

/* The socket stays for the next plug, as a page's element does. */
gboolean OnPlugRemoved(GtkSocket*, gpointer pData) {
  ++static_cast<SState*>(pData)->nRemoved;
  return TRUE;
}

void OnSocketDestroy(GtkWidget*, gpointer pData) { static_cast<SState*>(pData)->pSocket = nullptr; }

void OnToplevelDestroy(GtkWidget*, gpointer pData) {
  SState* pState = static_cast<SState*>(pData);
  pState->pToplevel = nullptr;
  pState->pSocket = nullptr;
  /* A person closed the window: the page is gone. */
  if (!pState->bStayWithoutWindow) gtk_main_quit();
}

std::string Focus(SState* pState) {
  if (pState->pToplevel == nullptr || pState->pSocket == nullptr) return "no";
  GdkWindow* pWindow = gtk_widget_get_window(pState->pToplevel);
  Display* pDisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  gdk_window_raise(pWindow);
  gtk_window_present(GTK_WINDOW(pState->pToplevel));
  /* No window manager hands out focus under Xvfb: take it. */
  XSetInputFocus(pDisplay, GDK_WINDOW_XID(pWindow), RevertToParent, CurrentTime);
  Sync();
  gtk_window_set_focus(GTK_WINDOW(pState->pToplevel), nullptr);
  gtk_widget_child_focus(pState->pToplevel, GTK_DIR_TAB_FORWARD);
  Sync();
  return gtk_widget_has_focus(pState->pSocket) ? "ok" : "no";
}

std::string Run(SState* pState, const std::string& strLine) {
  std::istringstream in(strLine);
  std::string strCommand;
  in >> strCommand;
  if (strCommand == "sync") {
    Sync();
    return "ok";
  }
  if (strCommand == "focus") return Focus(pState);
  if (strCommand == "resize") {
    int nWidth = 0, nHeight = 0;
    if (!(in >> nWidth >> nHeight) || nWidth <= 0 || nHeight <= 0) return "error resize W H";
    if (pState->pSocket == nullptr) return "error no socket";
    gtk_widget_set_size_request(pState->pSocket, nWidth, nHeight);
    Sync();
    return "ok";
  }
  if (strCommand == "plug") {
    GdkWindow* pPlug = pState->pSocket != nullptr
                           ? gtk_socket_get_plug_window(GTK_SOCKET(pState->pSocket))
                           : nullptr;
    return "plug " + std::to_string(pPlug != nullptr ? GDK_WINDOW_XID(pPlug) : 0) + " added " +
           std::to_string(pState->nAdded) + " removed " + std::to_string(pState->nRemoved);
  }
  if (strCommand == "destroy-socket") {
    if (pState->pSocket != nullptr) gtk_widget_destroy(pState->pSocket);
    Sync();
    return "ok";
  }
  if (strCommand == "unrealize") {
    if (pState->pSocket != nullptr) gtk_widget_unrealize(pState->pSocket);
    Sync();
    return "ok";
  }
  if (strCommand == "destroy-toplevel") {
    GtkWidget* pToplevel = pState->pToplevel;
    pState->bStayWithoutWindow = true;
    if (pToplevel != nullptr) gtk_widget_destroy(pToplevel);
    Sync();
    return "ok";
  }
  if (strCommand == "quit") {
    gtk_main_quit();
    return "ok";
  }
  return "error unknown command";
}

gboolean OnInput(GIOChannel* pChannel, GIOCondition, gpointer pData) {
  SState* pState = static_cast<SState*>(pData);
  char szBuffer[512];
  const ssize_t nRead = read(g_io_channel_unix_get_fd(pChannel), szBuffer, sizeof(szBuffer));
  if (nRead <= 0) {
    gtk_main_quit();
    return FALSE;
  }
  pState->strPending.append(szBuffer, static_cast<size_t>(nRead));
  size_t nEnd;
  while ((nEnd = pState->strPending.find('\n')) != std::string::npos) {
    const std::string strLine = pState->strPending.substr(0, nEnd);
    pState->strPending.erase(0, nEnd + 1);
    Answer(Run(pState, strLine));
  }
  return TRUE;
}

}  // namespace

int main(int nArgc, char** ppArgv) {
  if (nArgc != 3) {
    std::fprintf(stderr, "usage: keyward-socket WIDTH HEIGHT\n");
    return 2;
  }
  const int nWidth = std::atoi(ppArgv[1]);
  const int nHeight = std::atoi(ppArgv[2]);
  if (nWidth <= 0 || nHeight <= 0 || nWidth > 32767 || nHeight > 32767) {
    std::fprintf(stderr, "keyward-socket: size out of range\n");
    return 2;
  }
  if (!gtk_init_check(&nArgc, &ppArgv)) {
    std::fprintf(stderr, "keyward-socket: no X display\n");
    return 3;
  }
  /* Plugs come and go at any time, also between GtkSocket's own checks;
   * like real browsers, this one does not die of an X error about a window
   * that is already gone. A trap that is never popped catches them. */
  gdk_error_trap_push();
  SState state;
  state.pToplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(state.pToplevel), "Keyward browser stand-in (socket process)");
  gtk_window_set_resizable(GTK_WINDOW(state.pToplevel), FALSE);
  g_signal_connect(state.pToplevel, "destroy", G_CALLBACK(OnToplevelDestroy), &state);
  state.pSocket = gtk_socket_new();
  gtk_widget_set_size_request(state.pSocket, nWidth, nHeight);
  g_signal_connect(state.pSocket, "plug-added", G_CALLBACK(OnPlugAdded), &state);
  g_signal_connect(state.pSocket, "plug-removed", G_CALLBACK(OnPlugRemoved), &state);
  g_signal_connect(state.pSocket, "destroy", G_CALLBACK(OnSocketDestroy), &state);
  gtk_container_add(GTK_CONTAINER(state.pToplevel), state.pSocket);
  gtk_widget_show_all(state.pToplevel);
  gtk_widget_realize(state.pSocket);
  Sync();
  GIOChannel* pInput = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(pInput, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnInput, &state);
  Answer("ready " + std::to_string(gtk_socket_get_id(GTK_SOCKET(state.pSocket))) + " " +
         std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(state.pToplevel))));
  gtk_main();
  g_io_channel_unref(pInput);
  return 0;
}
