/* CPlugin: lifetime, input window and script state. */
#include "control/plugin.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cinttypes>

#include "common/log.h"
#include "control/browser_services.h"
#include "control/entry_seal.h"
#include "control/identifiers.h"
#include "control/native_window.h"
#include "control/script_host.h"
#include "control/scriptable.h"
#include "control/x_trap.h"

CPlugin::CPlugin(NPP pNPInstance)
    : mInstance(pNPInstance),
      mpNPWindow(nullptr),
      mBoxWindow(0),
      mpScriptableObject(nullptr),
      mpPlugWin(nullptr),
      mpEntry(nullptr),
      mInitialized(false),
      mScriptableRefs(0),
      mPasswordMode(true),
      mSecurityMode(true),
      mCryptoMode(4),
      mMaxLength(20),
      mUseP(false),
      mpLua(nullptr) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  FetchIdentifiers();
}

CPlugin::~CPlugin() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (mpScriptableObject != nullptr) {
    /* Page script may keep the object after the browser has freed the NPP
     * record: cut the way back before dropping our reference. */
    static_cast<ScriptablePluginObjectBase*>(mpScriptableObject)->Detach();
    if (mScriptableRefs != 0) {
      BrowserReleaseObject(mpScriptableObject);
      --mScriptableRefs;
      LOG(LOG_LEVEL_DEBUG, "NPN_ReleaseObject mpScriptableObject\n");
    }
    mpScriptableObject = nullptr;
  }
}

bool CPlugin::init(NPWindow* pNPWindow) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (pNPWindow == nullptr) {
    LOG(LOG_LEVEL_ERROR, "pNPWindow is NULL\n");
    return false;
  }
  if (pNPWindow->window == nullptr || pNPWindow == mpNPWindow) {
    LOG(LOG_LEVEL_WARNING,
        "Init twice, pNPWindow:%" PRIxPTR ", pNPWindow->windos:%" PRIxPTR ", mpNPWindow:%" PRIxPTR
        "\n",
        reinterpret_cast<uintptr_t>(pNPWindow), reinterpret_cast<uintptr_t>(pNPWindow->window),
        reinterpret_cast<uintptr_t>(mpNPWindow));
    return true;
  }
  if (InitGdkWindow(pNPWindow) != 0) {
    LOG(LOG_LEVEL_ERROR, "Failed to init GDK Windows\n");
    return false;
  }
  if (InitLua() != 0) {
    LOG(LOG_LEVEL_ERROR, "Failed to init Lua\n");
    return false;
  }
  mInitialized = true;
  return true;
}

void CPlugin::shut() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  DestroyLua();
  DestroyGdkWindow();
  mInitialized = false;
}

bool CPlugin::isInitialized() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return mInitialized;
}

namespace {

/* A window this process made (not another client's that GDK knows). */
bool IsOwnWindow(GdkWindow* pKnown) {
  return pKnown != nullptr && gdk_window_get_window_type(pKnown) != GDK_WINDOW_FOREIGN;
}

/* A socket of this very process (an in-process browser) that is ready for
 * a plug and holds none yet, behind the window GDK knows; nullptr
 * otherwise. */
GtkSocket* FreeLocalSocket(GdkWindow* pKnown) {
  gpointer pOwner = nullptr;
  if (pKnown != nullptr) gdk_window_get_user_data(pKnown, &pOwner);
  if (pOwner != nullptr && GTK_IS_SOCKET(pOwner) && gtk_widget_get_realized(GTK_WIDGET(pOwner)) &&
      gtk_widget_is_toplevel(gtk_widget_get_toplevel(GTK_WIDGET(pOwner))) &&
      gtk_socket_get_plug_window(GTK_SOCKET(pOwner)) == nullptr) {
    /* A plug of this process shows only as the socket's child. */
    GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pOwner));
    g_list_free(pChildren);
    if (pChildren == nullptr) return GTK_SOCKET(pOwner);
  }
  return nullptr;
}

}  // namespace

int32_t CPlugin::InitGdkWindow(NPWindow* pNPWindow) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  mpPlugWin = NewPlug();
  if (mpPlugWin == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to alloc mpPlugWin\n");
    return 1;
  }
  mpEntry = gtk_entry_new();
  if (mpEntry == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to alloc mpEntry\n");
    return 1;
  }
  /* Before anything else can reach the entry. */
  SealEntry(mpEntry);
  mStampGuard.Watch(mpEntry);
  GtkEntry* pEntry = GTK_ENTRY(mpEntry);
  gtk_editable_set_editable(GTK_EDITABLE(mpEntry), TRUE);
  GtkBorder border = {1, 1, 1, 1};
  gtk_entry_set_inner_border(pEntry, &border);
  gtk_entry_set_has_frame(pEntry, TRUE);
  if (mPasswordMode) {
    LOG(LOG_LEVEL_DEBUG, "Password Mode\n");
    gtk_entry_set_visibility(pEntry, FALSE);
  } else {
    LOG(LOG_LEVEL_DEBUG, "Non Password Mode\n");
    gtk_entry_set_visibility(pEntry, TRUE);
  }
  gtk_entry_set_max_length(pEntry, mMaxLength);
  gtk_widget_set_can_focus(mpEntry, TRUE);
  gtk_container_add(GTK_CONTAINER(mpPlugWin), mpEntry);
  gtk_widget_show(mpEntry);

  const int nXError = PlaceInto(mpPlugWin, pNPWindow);
  if (nXError != 0 || mpPlugWin == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to reparent mpPlugWin into %lx (X error %d)\n", XidOf(pNPWindow),
        nXError);
    return 1;
  }
  mpNPWindow = pNPWindow;
  mBoxWindow = XidOf(pNPWindow);
  return 0;
}

GtkWidget* CPlugin::NewPlug() {
  GtkWidget* pPlug = gtk_plug_new(0);
  if (pPlug == nullptr) return nullptr;
  g_signal_connect(pPlug, "destroy", G_CALLBACK(&CPlugin::OnPlugDestroy), this);
  g_signal_connect(pPlug, "delete-event", G_CALLBACK(&CPlugin::OnPlugDelete), this);
  g_signal_connect(pPlug, "destroy-event", G_CALLBACK(&CPlugin::OnPlugWindowGone), this);
  return pPlug;
}

unsigned long CPlugin::XidOf(const NPWindow* pNPWindow) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pNPWindow->window));
}

void CPlugin::SizeTo(GtkWidget* pPlug, const NPWindow* pNPWindow) {
  const uint32_t nWidth = pNPWindow->width;
  const uint32_t nHeight = pNPWindow->height;
  gtk_window_resize(GTK_WINDOW(pPlug), static_cast<gint>(nWidth), static_cast<gint>(nHeight));
  gtk_widget_set_size_request(pPlug, static_cast<gint>(nWidth - 1), static_cast<gint>(nHeight - 1));
}

int CPlugin::PlaceInto(GtkWidget* pPlug, NPWindow* pNPWindow) {
  SizeTo(pPlug, pNPWindow);
  /* The parent may die in between and take the plug with it: a destroyed
   * plug is unrealized, and our reference keeps it readable till then. */
  g_object_ref(pPlug);
  const unsigned long nParent = XidOf(pNPWindow);
  /* Looked up before the plug is made, which makes GDK know another
   * client's window too. */
  GdkWindow* pKnown = gdk_window_lookup_for_display(gtk_widget_get_display(pPlug), nParent);
  /* Windows of this process under a live socket cannot go away. */
  const bool bLocal = FreeLocalSocket(pKnown) != nullptr;
  CXErrorTrap trap(!bLocal);
  int nXError = 0;
  /* Realising the plug as a toplevel and then moving it cost a third of a
   * box's start. A free socket of this process and another client's window
   * take it as XEmbed clients are made: inside from the start. In a socket
   * of this process it is drawn on the socket's X window (see EndPlug). */
  if (bLocal || pKnown == nullptr) {
    gtk_plug_construct(GTK_PLUG(pPlug), static_cast<GdkNativeWindow>(nParent));
  }
  if (gtk_plug_get_embedded(GTK_PLUG(pPlug))) {
    /* GDK gives a socket's first plug an X window of its own. */
    if (bLocal) DropSpareReference(gtk_widget_get_window(pPlug));
    gtk_widget_show_all(pPlug);
    if (!bLocal) {
      /* An embedder that does not speak XEmbed still shows the box. */
      GdkWindow* pWindow = gtk_widget_get_window(pPlug);
      XMapWindow(gdk_x11_drawable_get_xdisplay(pWindow), gdk_x11_drawable_get_xid(pWindow));
    }
  } else if (IsOwnWindow(pKnown)) {
    /* One of ours that is no free socket (one holding a box already, say):
     * a raw reparent would leave GTK's plug with a reference nobody drops
     * ("reparented unexpectedly"), and the socket's box would lose it. */
    nXError = BadAccess;
  } else {
    /* A window gone: the move fails. */
    gtk_widget_show(pPlug);
    nXError = EmbedPlug(pPlug, nParent);
    if (nXError == 0 && gtk_widget_get_realized(pPlug)) gtk_widget_show_all(pPlug);
  }
  if (nXError == 0) nXError = trap.Pop();
  if (nXError == 0 && !gtk_widget_get_realized(pPlug)) nXError = BadWindow;
  g_object_unref(pPlug);
  return nXError;
}

int CPlugin::EmbedPlug(GtkWidget* pPlug, unsigned long nParent) {
  GdkWindow* pPlugWindow = gtk_widget_get_window(pPlug);
  Display* pDisplay = gdk_x11_drawable_get_xdisplay(pPlugWindow);
  const Window nPlugId = gdk_x11_drawable_get_xid(pPlugWindow);
  CXErrorTrap trap;
  XReparentWindow(pDisplay, nPlugId, nParent, 0, 0);
  /* Not mapped at the root when the parent is gone. */
  const int nXError = trap.Pop();
  if (nXError != 0) return nXError;
  XMapWindow(pDisplay, nPlugId);
  return 0;
}

void CPlugin::OnPlugDestroy(GtkWidget* pWidget, gpointer pData) {
  CPlugin* pSelf = static_cast<CPlugin*>(pData);
  g_signal_handlers_disconnect_by_data(pWidget, pData);
  /* Not the box's plug: one still being placed when a window moves. */
  if (pWidget != pSelf->mpPlugWin) return;
  LOG(LOG_LEVEL_WARNING, "mpPlugWin destroyed before NPP_Destroy\n");
  pSelf->mpEntry = nullptr;
  pSelf->mpPlugWin = nullptr;
}

gboolean CPlugin::OnPlugDelete(GtkWidget* pWidget, GdkEvent*, gpointer) {
  /* The browser's window let go of the plug (back on the root window).
   * Keep it, and the text in it, until NPP_Destroy; just keep it out of
   * sight. */
  LOG(LOG_LEVEL_WARNING, "mpPlugWin left the browser window\n");
  /* A socket of this process made it an X window of its own to let go. */
  DropSpareReference(gtk_widget_get_window(pWidget));
  CXErrorTrap trap;
  gtk_widget_hide(pWidget);
  return TRUE;
}

gboolean CPlugin::OnPlugWindowGone(GtkWidget* pWidget, GdkEvent*, gpointer) {
  /* The X window died with a parent of another client. GTK would take the
   * plug down outside any trap, with requests to the dead window. */
  LOG(LOG_LEVEL_WARNING, "mpPlugWin lost its X window\n");
  CXErrorTrap trap;
  gtk_widget_destroy(pWidget);
  return TRUE;
}

void CPlugin::DestroyGdkWindow() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (mpPlugWin == nullptr) return;
  /* Our handlers must not outlive this object or the library. */
  g_signal_handlers_disconnect_by_data(mpPlugWin, this);
  EndPlug(mpPlugWin);
  mpEntry = nullptr;
  mpPlugWin = nullptr;
  LOG(LOG_LEVEL_DEBUG, "Destroy mpPlugWin\n");
}

void CPlugin::EndPlug(GtkWidget* pPlug) {
  /* A socket of this process moves its plug to the root window on letting
   * go, which needs an X window of its own: made here without GDK's spare
   * reference. Its parent is alive, so nothing can fail. */
  const bool bLocal = GTK_IS_SOCKET(gtk_widget_get_parent(pPlug));
  if (bLocal) MakeNative(gtk_widget_get_window(pPlug));
  CXErrorTrap trap(!bLocal);
  gtk_widget_destroy(pPlug);
}

const char* CPlugin::GetRawText() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (mpEntry == nullptr) {
    LOG(LOG_LEVEL_ERROR, "mpEntry is NULL\n");
    return nullptr;
  }
  return gtk_entry_get_text(GTK_ENTRY(mpEntry));
}

void CPlugin::ApplyPasswordMode() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (mpEntry == nullptr || mpPlugWin == nullptr) return;
  gtk_entry_set_visibility(GTK_ENTRY(mpEntry), !mPasswordMode);
  CXErrorTrap trap;
  gtk_widget_show(mpEntry);
  gtk_widget_show_all(mpPlugWin);
}

void CPlugin::ApplyMaxLength() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (mpEntry == nullptr) return;
  gtk_entry_set_max_length(GTK_ENTRY(mpEntry), mMaxLength);
  CXErrorTrap trap;
  gtk_widget_show(mpEntry);
}

/* The script host logs the entry and its own failures. */
int32_t CPlugin::InitLua() { return ::InitLua(&mpLua); }

void CPlugin::DestroyLua() { ::DestroyLua(&mpLua); }
