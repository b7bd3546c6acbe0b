/* CPlugin: lifetime, input window and script state. */
#include "control/plugin.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cinttypes>

#include "common/log.h"
#include "control/identifiers.h"
#include "control/script_host.h"
#include "control/scriptable.h"
#include "npapi/npapi_npn.h"

CPlugin::CPlugin(NPP pNPInstance)
    : mInstance(pNPInstance),
      mpNPWindow(nullptr),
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
      NPN_ReleaseObject(mpScriptableObject);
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

int32_t CPlugin::InitGdkWindow(NPWindow* pNPWindow) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  mpPlugWin = gtk_plug_new(0);
  if (mpPlugWin == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to alloc mpPlugWin\n");
    return 1;
  }
  mpEntry = gtk_entry_new();
  if (mpEntry == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to alloc mpEntry\n");
    return 1;
  }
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

  const uint32_t nWidth = pNPWindow->width;
  const uint32_t nHeight = pNPWindow->height;
  gtk_window_resize(GTK_WINDOW(mpPlugWin), static_cast<gint>(nWidth), static_cast<gint>(nHeight));
  gtk_widget_set_size_request(mpPlugWin, static_cast<gint>(nWidth - 1),
                              static_cast<gint>(nHeight - 1));
  gtk_widget_show(mpPlugWin);

  GdkWindow* pGdkWin = gtk_widget_get_window(mpPlugWin);
  Display* pDisplay = gdk_x11_drawable_get_xdisplay(pGdkWin);
  const Window nPlugId = gdk_x11_drawable_get_xid(pGdkWin);
  const Window nParent = static_cast<Window>(reinterpret_cast<uintptr_t>(pNPWindow->window));
  XReparentWindow(pDisplay, nPlugId, nParent, 0, 0);
  XMapWindow(pDisplay, nPlugId);
  gtk_widget_show_all(mpPlugWin);

  mpNPWindow = pNPWindow;
  return 0;
}

void CPlugin::DestroyGdkWindow() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (mpPlugWin == nullptr) return;
  gtk_widget_destroy(mpPlugWin);
  mpEntry = nullptr;
  mpPlugWin = nullptr;
  LOG(LOG_LEVEL_DEBUG, "Destroy mpPlugWin\n");
}

const char* CPlugin::GetRawText() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (mpEntry == nullptr) {
    LOG(LOG_LEVEL_ERROR, "mpEntry is NULL\n");
    return nullptr;
  }
  return gtk_entry_get_text(GTK_ENTRY(mpEntry));
}

/* The script host logs the entry and its own failures. */
int32_t CPlugin::InitLua() { return ::InitLua(&mpLua); }

void CPlugin::DestroyLua() { ::DestroyLua(&mpLua); }
