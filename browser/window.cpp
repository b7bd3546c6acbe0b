/* GTK side of the stand-in: the socket window, the main loop pump and
 * the window handling of instances. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "browser/browser.h"
#include "browser/browser_internal.h"
#include "browser/foreign_socket.h"
#include "browser/socket_window.h"

namespace {

// Set by the first EnsureGtk call only, so a failed gtk_init_check is remembered and never
// retried; gbGtkUp also gates the GTK work in PumpEvents.
bool gbGtkTried = false;
bool gbGtkUp = false;

/* Keeps the socket when the plug goes away; GTK destroys it otherwise. */
gboolean OnPlugRemoved(GtkSocket*, gpointer) { return TRUE; }

// pData is the address of the owner's mpSocket, so destroying only the socket, as EndSocket's
// kSocketDestroyed does, nulls that member while the toplevel stays, and Socket() and SocketXid()
// then report none.
void OnSocketDestroy(GtkWidget*, gpointer pData) { *static_cast<GtkWidget**>(pData) = nullptr; }

/* What the plug-in learns of a window owned elsewhere: this connection's
 * display and the screen's defaults. */
void FillForeignCallbackStruct(NPSetWindowCallbackStruct* pInfo) {
  // The socket's window lives in the helper process, so there is no local GdkWindow to ask;
  // visual, colormap and depth are taken from the default screen instead of from that window.
  GdkScreen* pScreen = gdk_screen_get_default();
  GdkVisual* pVisual = gdk_screen_get_system_visual(pScreen);
  GdkColormap* pColormap = gdk_screen_get_system_colormap(pScreen);
  pInfo->type = NP_SETWINDOW;
  pInfo->display = reinterpret_cast<NPXDisplay*>(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
  pInfo->visual = reinterpret_cast<struct NPXVisual*>(GDK_VISUAL_XVISUAL(pVisual));
  pInfo->colormap = pColormap != nullptr ? GDK_COLORMAP_XCOLORMAP(pColormap) : 0;
  pInfo->depth = static_cast<unsigned int>(pVisual->depth);
}

}  // namespace

CSocketWindow::~CSocketWindow() { Destroy(); }

bool CSocketWindow::Create(uint32_t nWidth, uint32_t nHeight, std::string* pError) {
  // Starting with Destroy makes a second Create replace the earlier window instead of leaving it
  // behind.
  Destroy();
  if (!CBrowser::EnsureGtk()) {
    if (pError != nullptr) *pError = "no X display for GTK";
    return false;
  }
  // The upper bound keeps sizes positive as gint and within the 16-bit clipRect fields that
  // MakeWindowRecord fills, the same range the helper process checks.
  if (nWidth == 0 || nHeight == 0 || nWidth > 32767 || nHeight > 32767) {
    if (pError != nullptr) *pError = "window size out of range";
    return false;
  }
  mpToplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(mpToplevel), "Keyward browser stand-in");
  gtk_window_set_resizable(GTK_WINDOW(mpToplevel), FALSE);
  // The handler runs both when Destroy tears the window down and when a user closes it, which is
  // what turns IsCreated false.
  g_signal_connect(mpToplevel, "destroy", G_CALLBACK(&CSocketWindow::OnToplevelDestroy), this);
  mpSocket = gtk_socket_new();
  gtk_widget_set_size_request(mpSocket, static_cast<gint>(nWidth), static_cast<gint>(nHeight));
  g_signal_connect(mpSocket, "plug-removed", G_CALLBACK(OnPlugRemoved), nullptr);
  g_signal_connect(mpSocket, "destroy", G_CALLBACK(OnSocketDestroy), &mpSocket);
  gtk_container_add(GTK_CONTAINER(mpToplevel), mpSocket);
  gtk_widget_show_all(mpToplevel);
  // gtk_socket_get_id needs a realized socket; realizing here gives the X id at once, before any
  // main loop iteration.
  gtk_widget_realize(mpSocket);
  // A 0 id means realizing gave no window; Destroy removes the half-built toplevel so the object
  // is empty again.
  if (SocketXid() == 0) {
    if (pError != nullptr) *pError = "socket has no X window";
    Destroy();
    return false;
  }
  return true;
}

void CSocketWindow::Destroy() {
  if (mpToplevel != nullptr) {
    /* The destroy handler clears both pointers. */
    gtk_widget_destroy(mpToplevel);
  }
  // Cleared here as well so the object ends empty even when there was no toplevel to destroy.
  mpToplevel = nullptr;
  mpSocket = nullptr;
}

// Destroying the toplevel also destroys the socket inside it, so both members must be cleared
// here.
void CSocketWindow::OnToplevelDestroy(GtkWidget*, void* pData) {
  CSocketWindow* pSelf = static_cast<CSocketWindow*>(pData);
  pSelf->mpToplevel = nullptr;
  pSelf->mpSocket = nullptr;
}

unsigned long CSocketWindow::SocketXid() const {
  // 0 both without a socket and for an unrealized one, for example after EndSocket with
  // kSocketUnrealized.
  if (mpSocket == nullptr || !gtk_widget_get_realized(mpSocket)) return 0;
  return static_cast<unsigned long>(gtk_socket_get_id(GTK_SOCKET(mpSocket)));
}

unsigned long CSocketWindow::ToplevelXid() const {
  GdkWindow* pWindow = mpToplevel != nullptr ? gtk_widget_get_window(mpToplevel) : nullptr;
  return pWindow != nullptr ? GDK_WINDOW_XID(pWindow) : 0;
}

bool CSocketWindow::HasPlug() const {
  if (mpSocket == nullptr) return false;
  /* A plug of this same process is a child widget, with no foreign window. */
  GtkSocket* pSocket = GTK_SOCKET(mpSocket);
  return pSocket->plug_widget != nullptr || gtk_socket_get_plug_window(pSocket) != nullptr;
}

bool CSocketWindow::FillCallbackStruct(NPSetWindowCallbackStruct* pInfo) const {
  return FillSocketCallbackStruct(mpSocket, pInfo);
}

// Unlike the foreign variant, this reads display, visual and colormap from the socket's own
// window; it returns false and leaves pInfo untouched when pInfo is null or the socket has no
// window.
bool FillSocketCallbackStruct(GtkWidget* pSocket, NPSetWindowCallbackStruct* pInfo) {
  GdkWindow* pWindow = pSocket != nullptr ? gtk_widget_get_window(pSocket) : nullptr;
  if (pInfo == nullptr || pWindow == nullptr) return false;
  GdkDrawable* pDrawable = GDK_DRAWABLE(pWindow);
  GdkVisual* pVisual = gdk_drawable_get_visual(pDrawable);
  GdkColormap* pColormap = gdk_drawable_get_colormap(pDrawable);
  pInfo->type = NP_SETWINDOW;
  pInfo->display =
      reinterpret_cast<NPXDisplay*>(GDK_DISPLAY_XDISPLAY(gdk_drawable_get_display(pDrawable)));
  pInfo->visual = reinterpret_cast<struct NPXVisual*>(GDK_VISUAL_XVISUAL(pVisual));
  pInfo->colormap = pColormap != nullptr ? GDK_COLORMAP_XCOLORMAP(pColormap) : 0;
  pInfo->depth = static_cast<unsigned int>(pVisual->depth);
  return true;
}

bool CBrowser::EnsureGtk() {
  if (!gbGtkTried) {
    gbGtkTried = true;
    // Null argc and argv: no command-line GTK options are parsed.
    gbGtkUp = gtk_init_check(nullptr, nullptr) != FALSE;
  }
  return gbGtkUp;
}

void CBrowser::PumpEvents(int nMaxMs) {
  // The deadline is checked only after a round, so at least one round runs even for nMaxMs of 0 or
  // less.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMaxMs);
  for (;;) {
    if (gbGtkUp) {
      // Queued X requests are flushed before draining, so events they cause can arrive in this
      // round.
      gdk_flush();
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }
    // Runs even when GTK never came up.
    if (Current() != nullptr) Current()->RunAsyncCalls();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool CBrowser::AttachWindow(NPP pInstance, uint32_t nWidth, uint32_t nHeight, NPError* pErr) {
  NPError nDummy = NPERR_NO_ERROR;
  // Binding to a local dummy lets every path below write an error even when the caller passed no
  // pErr.
  NPError& nErr = pErr != nullptr ? *pErr : nDummy;
  SInstance* pRecord = FindInstance(pInstance);
  if (pRecord == nullptr) {
    nErr = NPERR_INVALID_INSTANCE_ERROR;
    return false;
  }
  if (mPluginFuncs.setwindow == nullptr) {
    nErr = NPERR_INVALID_FUNCTABLE_ERROR;
    return false;
  }
  /* Asked before any window exists, as browsers do. */
  NPBool bNeeds = 0;
  NPError nAsk = mPluginFuncs.getvalue != nullptr
                     ? mPluginFuncs.getvalue(pInstance, NPPVpluginNeedsXEmbed, &bNeeds)
                     : NPERR_GENERIC_ERROR;
  // A missing getvalue or a failing query both count as not needing XEmbed.
  pRecord->bNeedsXEmbed = nAsk == NPERR_NO_ERROR && bNeeds != 0;
  // With mbRequireXEmbed set, such a plug-in is refused before any window is created.
  if (!pRecord->bNeedsXEmbed && mbRequireXEmbed) {
    nErr = NPERR_INCOMPATIBLE_VERSION_ERROR;
    return false;
  }
  return SwapWindow(pInstance, pRecord, nWidth, nHeight, kOldDestroyedAfter, &nErr);
}

bool CBrowser::ReplaceWindow(NPP pInstance, uint32_t nWidth, uint32_t nHeight, EOldWindow eOld,
                             NPError* pErr) {
  NPError nDummy = NPERR_NO_ERROR;
  NPError& nErr = pErr != nullptr ? *pErr : nDummy;
  SInstance* pRecord = FindInstance(pInstance);
  // Only an instance that already holds a window of either kind can have it replaced; use
  // AttachWindow first.
  if (pRecord == nullptr || (!pRecord->pWindow && !pRecord->pForeign)) {
    nErr = NPERR_INVALID_INSTANCE_ERROR;
    return false;
  }
  if (mPluginFuncs.setwindow == nullptr) {
    nErr = NPERR_INVALID_FUNCTABLE_ERROR;
    return false;
  }
  return SwapWindow(pInstance, pRecord, nWidth, nHeight, eOld, &nErr);
}

bool CBrowser::SwapWindow(NPP pInstance, SInstance* pRecord, uint32_t nWidth, uint32_t nHeight,
                          EOldWindow eOld, NPError* pErr) {
  /* An in-process plug is a child of the socket: unless the page drops the
   * element first, the old window goes only after the plug-in heard of the
   * new one. */
  std::unique_ptr<CSocketWindow> pOld = std::move(pRecord->pWindow);
  // The record holds no window from here on; if creating the new one fails below, the early return
  // drops these locals through their destructors without RetireWindow, and the record stays
  // without a window.
  std::unique_ptr<CForeignSocket> pOldForeign = std::move(pRecord->pForeign);
  if (eOld == kOldDestroyedBefore) RetireWindow(&pOld, &pOldForeign);
  unsigned long nSocketXid = 0;
  // With mbForeignSockets the socket lives in the helper process, so the callback struct comes
  // from FillForeignCallbackStruct.
  if (mbForeignSockets) {
    std::unique_ptr<CForeignSocket> pForeign(new CForeignSocket());
    if (!pForeign->Start(nWidth, nHeight, nullptr)) {
      *pErr = NPERR_GENERIC_ERROR;
      return false;
    }
    nSocketXid = pForeign->SocketXid();
    FillForeignCallbackStruct(&pRecord->wsInfo);
    pRecord->pForeign = std::move(pForeign);
  } else {
    std::unique_ptr<CSocketWindow> pWindow(new CSocketWindow());
    std::string strError;
    if (!pWindow->Create(nWidth, nHeight, &strError)) {
      *pErr = NPERR_GENERIC_ERROR;
      return false;
    }
    nSocketXid = pWindow->SocketXid();
    pWindow->FillCallbackStruct(&pRecord->wsInfo);
    pRecord->pWindow = std::move(pWindow);
  }
  /* The same record with the new id, as browsers hand it over. */
  NPWindow& window = pRecord->window;
  // MakeWindowRecord value-initializes the whole struct, so ws_info must be set after the
  // assignment; both live in the record so the pointers given to setwindow stay valid.
  window = MakeWindowRecord(nSocketXid, nWidth, nHeight);
  window.ws_info = &pRecord->wsInfo;
  Count("NPP:setwindow");
  *pErr = mPluginFuncs.setwindow(pInstance, &window);
  // Kept windows are moved out, leaving pOld and pOldForeign empty; they live as long as the
  // record.
  if (eOld == kOldKept) {
    if (pOld) pRecord->keptWindows.push_back(std::move(pOld));
    if (pOldForeign) pRecord->keptForeign.push_back(std::move(pOldForeign));
  }
  // Only kOldDestroyedAfter leaves anything to retire here: the other cases have already emptied
  // both pointers.
  RetireWindow(&pOld, &pOldForeign);
  return *pErr == NPERR_NO_ERROR;
}

void CBrowser::RetireWindow(std::unique_ptr<CSocketWindow>* ppWindow,
                            std::unique_ptr<CForeignSocket>* ppForeign) {
  /* The element's socket first, as a page drops it; then what held it. */
  if (*ppForeign) {
    (*ppForeign)->Command("destroy-socket");
    ppForeign->reset();
  }
  if (*ppWindow) {
    // Only the socket is destroyed explicitly; the reset that follows destroys the toplevel
    // through the CSocketWindow destructor.
    if (GtkWidget* pSocket = (*ppWindow)->Socket()) gtk_widget_destroy(pSocket);
    ppWindow->reset();
  }
}

// Hands the caller's NPWindow over unchanged and updates no record, but is counted under the same
// name as SwapWindow.
NPError CBrowser::SetWindowRaw(NPP pInstance, NPWindow* pWindow) {
  if (mPluginFuncs.setwindow == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  Count("NPP:setwindow");
  return mPluginFuncs.setwindow(pInstance, pWindow);
}

NPWindow CBrowser::MakeWindowRecord(unsigned long nWindow, uint32_t nWidth, uint32_t nHeight) {
  NPWindow window = NPWindow();
  window.window = reinterpret_cast<void*>(static_cast<uintptr_t>(nWindow));
  window.width = nWidth;
  window.height = nHeight;
  // Top and left stay 0 from value-initialization; for 300x200, clipRect runs from (0,0) to right
  // 300, bottom 200.
  window.clipRect.bottom = static_cast<uint16_t>(nHeight);
  window.clipRect.right = static_cast<uint16_t>(nWidth);
  window.type = NPWindowTypeWindow;
  return window;
}

NPWindow* CBrowser::GetWindowRecord(NPP pInstance) {
  SInstance* pRecord = FindInstance(pInstance);
  // Null when the instance has no window of either kind, although the record's window field still
  // exists.
  return pRecord != nullptr && (pRecord->pWindow || pRecord->pForeign) ? &pRecord->window : nullptr;
}

GtkWidget* CBrowser::GetSocket(NPP pInstance) {
  SInstance* pRecord = FindInstance(pInstance);
  // Only in-process windows have widgets here; a foreign socket gives null.
  return pRecord != nullptr && pRecord->pWindow ? pRecord->pWindow->Socket() : nullptr;
}

GtkWidget* CBrowser::GetToplevel(NPP pInstance) {
  SInstance* pRecord = FindInstance(pInstance);
  return pRecord != nullptr && pRecord->pWindow ? pRecord->pWindow->Toplevel() : nullptr;
}

unsigned long CBrowser::GetSocketXid(NPP pInstance) {
  SInstance* pRecord = FindInstance(pInstance);
  // The foreign socket is checked first; 0 when the instance has neither kind.
  if (pRecord != nullptr && pRecord->pForeign) return pRecord->pForeign->SocketXid();
  return pRecord != nullptr && pRecord->pWindow ? pRecord->pWindow->SocketXid() : 0;
}

unsigned long CBrowser::GetToplevelXid(NPP pInstance) {
  SInstance* pRecord = FindInstance(pInstance);
  if (pRecord != nullptr && pRecord->pForeign) return pRecord->pForeign->ToplevelXid();
  return pRecord != nullptr && pRecord->pWindow ? pRecord->pWindow->ToplevelXid() : 0;
}

CForeignSocket* CBrowser::GetForeignSocket(NPP pInstance) {
  SInstance* pRecord = FindInstance(pInstance);
  return pRecord != nullptr ? pRecord->pForeign.get() : nullptr;
}

bool CBrowser::HasLiveWindow(NPP pInstance) {
  SInstance* pRecord = FindInstance(pInstance);
  if (pRecord == nullptr) return false;
  // Live means the helper still runs, or the local toplevel was not closed; a destroyed socket
  // alone does not end it.
  if (pRecord->pForeign) return pRecord->pForeign->IsRunning();
  return pRecord->pWindow && pRecord->pWindow->IsCreated();
}

bool CBrowser::EndSocket(NPP pInstance, ESocketEnd eEnd) {
  SInstance* pRecord = FindInstance(pInstance);
  if (pRecord == nullptr) return false;
  if (pRecord->pForeign) {
    CForeignSocket& foreign = *pRecord->pForeign;
    // kCommands is indexed by eEnd, so the first three enumerators must keep the order of these
    // commands; kProcessKilled is handled before indexing.
    static const char* const kCommands[] = {"destroy-socket", "unrealize", "destroy-toplevel"};
    if (eEnd == kProcessKilled) {
      foreign.Kill();
      return true;
    }
    std::string strAnswer;
    // Success only when the helper answers exactly "ok".
    return foreign.Command(kCommands[eEnd], &strAnswer) && strAnswer == "ok";
  }
  // False once the toplevel was closed, so a window cannot be ended twice.
  if (!pRecord->pWindow || !pRecord->pWindow->IsCreated()) return false;
  GtkWidget* pSocket = pRecord->pWindow->Socket();
  switch (eEnd) {
    case kSocketDestroyed:
      if (pSocket == nullptr) return false;
      gtk_widget_destroy(pSocket);
      return true;
    case kSocketUnrealized:
      if (pSocket == nullptr) return false;
      gtk_widget_unrealize(pSocket);
      return true;
    case kToplevelDestroyed:
      pRecord->pWindow->Destroy();
      return true;
    // Killing a process has no meaning for an in-process window, so this ends with false.
    case kProcessKilled:
      break;
  }
  return false;
}
