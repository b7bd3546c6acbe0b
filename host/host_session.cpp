/* One page of keyward-host and its session commands. */
#include "host/host_session.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "browser/foreign_socket.h"
#include "host/command_line.h"
#include "host/key_typer.h"

namespace {

const char kMime[] = "application/keyward";
/* Room between stacked boxes, so no window hides another on a server
 * without a window manager (screenshots read the screen). */
const int kWindowGap = 20;

Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

}  // namespace

CHostSession::CHostSession() {
  /* Page script holds its objects past NPP_Destroy, as a page does; the
   * browser only invalidates them then. */
  mBrowser.SetForceDeallocateOnDestroy(false);
}

CHostSession::~CHostSession() { Close(); }

void CHostSession::Close() {
  /* Before the library goes: the last release runs its deallocate hook. */
  for (SSlot& slot : mSlots) {
    for (; slot.nKeeps > 0; --slot.nKeeps) mBrowser.ReleaseObject(slot.pObject);
    if (slot.pObject != nullptr) mBrowser.ReleaseObject(slot.pObject);
    slot.pObject = nullptr;
  }
  mpTyper.reset();
  mBrowser.Unload();
}

int CHostSession::Start(const SSetup& setup, std::string* pError) {
  if (!mBrowser.Load(setup.strPlugin, pError)) return kExitBadPlugin;
  mBrowser.SetForeignSockets(setup.bForeignSocket);
  const char* pMime = mBrowser.GetMIMEDescription();
  if (pMime == nullptr || std::string(pMime).find(kMime) == std::string::npos) {
    *pError = "not a Keyward plug-in: " + setup.strPlugin + " does not offer " + kMime +
              " (MIME description: \"" + (pMime != nullptr ? EscapeText(pMime) : "") + "\")";
    return kExitBadPlugin;
  }
  const NPError nInit = mBrowser.Initialize();
  if (nInit != NPERR_NO_ERROR) {
    *pError = "NP_Initialize failed with error " + std::to_string(nInit);
    return kExitBadPlugin;
  }
  /* A steady caret keeps screenshots of the same state identical. */
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
  for (size_t i = 0; i < setup.embeds.size(); ++i) {
    const std::string strWhich = "instance " + std::to_string(i + 1);
    NPError nErr = NPERR_NO_ERROR;
    NPP pInstance = mBrowser.NewInstance(kMime, setup.embeds[i], &nErr);
    if (pInstance == nullptr) {
      *pError = strWhich + ": NPP_New failed with error " + std::to_string(nErr);
      return kExitNoInstance;
    }
    mSlots.push_back(SSlot{pInstance, nullptr, 0, false});
    if (!AttachWindow(i + 1, pInstance, setup, pError)) {
      *pError = strWhich + ": " + *pError;
      return kExitNoInstance;
    }
    mSlots.back().pObject = mBrowser.GetScriptableObject(pInstance, &nErr);
    if (mSlots.back().pObject == nullptr) {
      *pError = strWhich + ": no scriptable object (error " + std::to_string(nErr) + ")";
      return kExitNoInstance;
    }
  }
  mpTyper.reset(new CKeyTyper(XDisplay(), [this]() { Settle(); }));
  Settle();
  return kExitOk;
}

bool CHostSession::AttachWindow(size_t nIndex, NPP pInstance, const SSetup& setup,
                                std::string* pError) {
  NPError nErr = NPERR_NO_ERROR;
  if (!mBrowser.AttachWindow(pInstance, setup.nWidth, setup.nHeight, &nErr)) {
    *pError = "no window (setwindow error " + std::to_string(nErr) + ")";
    return false;
  }
  PlaceWindow(nIndex, pInstance, setup.nHeight);
  return true;
}

void CHostSession::PlaceWindow(size_t nIndex, NPP pInstance, uint32_t nHeight) {
  const int nTop = kWindowGap + static_cast<int>((nIndex - 1) * (nHeight + kWindowGap));
  if (GtkWidget* pTop = mBrowser.GetToplevel(pInstance)) {
    gtk_window_move(GTK_WINDOW(pTop), kWindowGap, nTop);
  } else {
    XMoveWindow(XDisplay(), mBrowser.GetToplevelXid(pInstance), kWindowGap, nTop);
  }
}

bool CHostSession::Reflow(size_t nIndex, std::string* pError) {
  NPP pInstance = mSlots[nIndex - 1].pInstance;
  const NPWindow* pRecord = mBrowser.GetWindowRecord(pInstance);
  if (pRecord == nullptr) {
    *pError = "instance " + std::to_string(nIndex) + " has no window";
    return false;
  }
  const uint32_t nWidth = pRecord->width;
  const uint32_t nHeight = pRecord->height;
  NPError nErr = NPERR_NO_ERROR;
  if (!mBrowser.ReplaceWindow(pInstance, nWidth, nHeight, CBrowser::kOldDestroyedAfter, &nErr)) {
    *pError = "setwindow with the new window answered " + std::to_string(nErr);
    return false;
  }
  PlaceWindow(nIndex, pInstance, nHeight);
  return true;
}

void CHostSession::Settle() {
  Display* pDisplay = XDisplay();
  int nQuiet = 0;
  /* Socket processes pass events on to us (keys, XEmbed): let them. */
  XSync(pDisplay, False);
  for (const SSlot& slot : mSlots) {
    CForeignSocket* pForeign =
        slot.bDestroyed ? nullptr : mBrowser.GetForeignSocket(slot.pInstance);
    if (pForeign != nullptr && pForeign->IsRunning()) pForeign->Command("sync");
  }
  /* XSync first: events caused by our own requests are then queued. */
  for (int nRound = 0; nRound < 500 && nQuiet < 3; ++nRound) {
    XSync(pDisplay, False);
    bool bAny = false;
    while (gtk_events_pending()) {
      gtk_main_iteration_do(FALSE);
      bAny = true;
    }
    mBrowser.RunAsyncCalls();
    if (bAny) {
      nQuiet = 0;
    } else {
      ++nQuiet;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

GtkWidget* CHostSession::Toplevel(size_t nIndex) {
  return mBrowser.GetToplevel(mSlots[nIndex - 1].pInstance);
}

GtkWidget* CHostSession::Socket(size_t nIndex) {
  return mBrowser.GetSocket(mSlots[nIndex - 1].pInstance);
}

unsigned long CHostSession::SocketXid(size_t nIndex) {
  return mBrowser.GetSocketXid(mSlots[nIndex - 1].pInstance);
}

bool CHostSession::HasWindow(size_t nIndex) {
  return mBrowser.HasLiveWindow(mSlots[nIndex - 1].pInstance);
}

bool CHostSession::PickInstance(const std::vector<std::string>& words, size_t nAt, size_t* pIndex,
                                std::string* pError) {
  if (words.size() <= nAt) {
    *pIndex = mCurrent;
    return true;
  }
  if (!ParseIndex(words[nAt], pIndex) || *pIndex > mSlots.size()) {
    *pError = "no such instance: " + words[nAt] + " (there are " + std::to_string(mSlots.size()) +
              ", counted from 1)";
    return false;
  }
  return true;
}

bool CHostSession::LiveInstance(size_t nIndex, std::string* pError) {
  if (!mSlots[nIndex - 1].bDestroyed) return true;
  *pError = "instance " + std::to_string(nIndex) + " is destroyed";
  return false;
}

std::string CHostSession::Get(size_t nIndex, const std::string& strName, std::string* pText) {
  NPVariant result = CBrowser::MakeVoid();
  const bool bOk = mBrowser.GetProperty(mSlots[nIndex - 1].pObject, strName.c_str(), &result);
  std::string strAnswer = bOk ? "ok " + DescribeVariant(result) : "false";
  if (pText != nullptr) *pText = bOk ? CBrowser::VariantToString(result) : std::string();
  CBrowser::ReleaseVariant(&result);
  return strAnswer;
}

std::string CHostSession::Set(size_t nIndex, const std::string& strName, const NPVariant& value) {
  return mBrowser.SetProperty(mSlots[nIndex - 1].pObject, strName.c_str(), value) ? "ok" : "false";
}

bool CHostSession::Focus(size_t nIndex, std::string* pError) {
  if (!LiveInstance(nIndex, pError)) return false;
  if (CForeignSocket* pForeign = mBrowser.GetForeignSocket(mSlots[nIndex - 1].pInstance)) {
    return FocusForeign(nIndex, pForeign, pError);
  }
  GtkWidget* pTop = Toplevel(nIndex);
  GtkWidget* pSocket = Socket(nIndex);
  if (pTop == nullptr || pSocket == nullptr || gtk_widget_get_window(pTop) == nullptr) {
    *pError = "instance " + std::to_string(nIndex) + " has no window";
    return false;
  }
  GdkWindow* pWindow = gtk_widget_get_window(pTop);
  Display* pDisplay = XDisplay();
  /* The key events go to the pointer's window when it is inside the focus
   * window: park the pointer in the corner of the screen. */
  const int nScreen = DefaultScreen(pDisplay);
  XWarpPointer(pDisplay, None, RootWindow(pDisplay, nScreen), 0, 0, 0, 0,
               DisplayWidth(pDisplay, nScreen) - 1, DisplayHeight(pDisplay, nScreen) - 1);
  gdk_window_raise(pWindow);
  gtk_window_present(GTK_WINDOW(pTop));
  /* No window manager hands out focus under Xvfb: take it ourselves. */
  XSetInputFocus(pDisplay, GDK_WINDOW_XID(pWindow), RevertToParent, CurrentTime);
  Settle();
  /* Tabbing into the socket focuses the first widget of the plug; a window
   * holding several boxes is tabbed through until this one has it. */
  gtk_window_set_focus(GTK_WINDOW(pTop), nullptr);
  for (int nTab = 0; nTab < 64; ++nTab) {
    gtk_widget_child_focus(pTop, GTK_DIR_TAB_FORWARD);
    Settle();
    GtkWidget* pFocus = gtk_window_get_focus(GTK_WINDOW(pTop));
    if (pFocus == nullptr || pFocus == pSocket || gtk_widget_is_ancestor(pFocus, pSocket)) break;
  }
  if (!gtk_widget_has_focus(pSocket) && !gtk_window_has_toplevel_focus(GTK_WINDOW(pTop))) {
    *pError = "instance " + std::to_string(nIndex) + " did not take the focus";
    return false;
  }
  NoteKeyFocus(nIndex);
  return true;
}

void CHostSession::NoteKeyFocus(size_t nIndex) {
  Window nFocus = 0;
  int nRevert = 0;
  XGetInputFocus(XDisplay(), &nFocus, &nRevert);
  mnKeyFocus = nIndex;
  mnKeyFocusSocket = SocketXid(nIndex);
  mnKeyFocusWindow = nFocus;
}

bool CHostSession::HasKeyFocus(size_t nIndex) {
  if (nIndex != mnKeyFocus || IsDestroyed(nIndex) || SocketXid(nIndex) != mnKeyFocusSocket) {
    return false;
  }
  Window nFocus = 0;
  int nRevert = 0;
  XGetInputFocus(XDisplay(), &nFocus, &nRevert);
  if (nFocus != mnKeyFocusWindow) return false;
  /* A Tab typed into the box moves the focus on within our window. */
  GtkWidget* pTop = Toplevel(nIndex);
  GtkWidget* pSocket = Socket(nIndex);
  if (pTop == nullptr || pSocket == nullptr) return true;
  GtkWidget* pFocus = gtk_window_get_focus(GTK_WINDOW(pTop));
  return pFocus != nullptr && (pFocus == pSocket || gtk_widget_is_ancestor(pFocus, pSocket));
}

bool CHostSession::FocusForeign(size_t nIndex, CForeignSocket* pForeign, std::string* pError) {
  Display* pDisplay = XDisplay();
  const int nScreen = DefaultScreen(pDisplay);
  XWarpPointer(pDisplay, None, RootWindow(pDisplay, nScreen), 0, 0, 0, 0,
               DisplayWidth(pDisplay, nScreen) - 1, DisplayHeight(pDisplay, nScreen) - 1);
  XSync(pDisplay, False);
  std::string strAnswer;
  /* The socket process takes the focus and hands it on over XEmbed. */
  if (!pForeign->Command("focus", &strAnswer) || strAnswer != "ok") {
    *pError = "instance " + std::to_string(nIndex) + " did not take the focus";
    return false;
  }
  Settle();
  NoteKeyFocus(nIndex);
  return true;
}

/* As a person types: into the box that has the focus, at its cursor;
 * a box without the focus is clicked into first, after its text (the
 * cursor at the end, nothing selected); the focus command tabs in, and
 * the box keeps no selection either way. */
std::string CHostSession::Type(size_t nIndex, const std::string& strText) {
  std::string strError;
  if (!mpTyper->Check(&strError) || !LiveInstance(nIndex, &strError)) return ErrorLine(strError);
  if (!HasKeyFocus(nIndex) &&
      (!Focus(nIndex, &strError) || !mpTyper->PressKey(XK_End, &strError))) {
    return ErrorLine(strError);
  }
  if (!mpTyper->Type(strText, &strError)) {
    mnKeyFocus = 0;
    return ErrorLine(strError);
  }
  Settle();
  return "ok";
}

std::string CHostSession::Screenshot(size_t nIndex, const std::string& strPath) {
  std::string strError;
  if (!LiveInstance(nIndex, &strError)) return ErrorLine(strError);
  GtkWidget* pTop = Toplevel(nIndex);
  GtkWidget* pSocket = Socket(nIndex);
  GdkWindow* pWindow = pTop != nullptr ? gtk_widget_get_window(pTop) : nullptr;
  if (pTop == nullptr && HasWindow(nIndex)) {
    /* A socket process's window holds the box alone. */
    GdkWindow* pForeign =
        gdk_window_foreign_new(mBrowser.GetToplevelXid(mSlots[nIndex - 1].pInstance));
    if (pForeign == nullptr) {
      return ErrorLine("instance " + std::to_string(nIndex) + " has no window");
    }
    std::string strShot = ScreenshotOf(pForeign, pForeign, strPath);
    g_object_unref(pForeign);
    return strShot;
  }
  /* The box alone, its socket's area: a page's window holds several. */
  GdkWindow* pBox = pSocket != nullptr ? gtk_widget_get_window(pSocket) : nullptr;
  if (pWindow == nullptr || pBox == nullptr) {
    return ErrorLine("instance " + std::to_string(nIndex) + " has no window");
  }
  return ScreenshotOf(pWindow, pBox, strPath);
}

std::string CHostSession::ScreenshotOf(GdkWindow* pWindow, GdkWindow* pBox,
                                       const std::string& strPath) {
  std::string strError;
  /* The screen is read: the window must be on top and drawn. */
  gdk_window_raise(pWindow);
  Settle();
  gint nWidth = 0, nHeight = 0;
  gdk_drawable_get_size(GDK_DRAWABLE(pBox), &nWidth, &nHeight);
  GdkPixbuf* pPixbuf = gdk_pixbuf_get_from_drawable(nullptr, GDK_DRAWABLE(pBox), nullptr, 0, 0, 0,
                                                    0, nWidth, nHeight);
  if (pPixbuf == nullptr) return ErrorLine("cannot read the window's pixels");
  GError* pGError = nullptr;
  const gboolean bSaved = gdk_pixbuf_save(pPixbuf, strPath.c_str(), "png", &pGError, nullptr);
  g_object_unref(pPixbuf);
  if (!bSaved) {
    strError = "cannot write " + strPath + ": " + (pGError != nullptr ? pGError->message : "?");
    if (pGError != nullptr) g_error_free(pGError);
    return ErrorLine(strError);
  }
  return "ok";
}
