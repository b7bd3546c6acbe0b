/* Instances of the finished library in a real X server: handlers, the
 * page-script interface and the encrypted text, driven only through the
 * plug-in's tables and class hooks. */
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "browser/socket_window.h"
#include "control/script_interface.h"
#include "server/reader.h"
#include "tests/plugin/plugin_fixture.h"
#include "tests/support/plug_finder.h"

#include "tests/support/prefixes.h"

namespace {

// Tests run against a live X display with the library already initialized and the reader keys
// loaded. The helpers below stand in for page script: Get, Set and Call go through the browser's
// object calls and release every variant they make, and Read decrypts TextData the way the server
// does.
class PluginInstanceTest : public PluginFixture {
 protected:
  // Order matters: GTK must be up before any box can be built, NP_Initialize must run before any
  // instance, and the keys must load, with an empty string meaning success, before Read is used.
  void SetUp() override {
    PluginFixture::SetUp();
    ASSERT_TRUE(CBrowser::EnsureGtk()) << "no X display";
    ASSERT_EQ(mBrowser.Initialize(), NPERR_NO_ERROR);
    ASSERT_EQ(mKeys.LoadBuiltIn(), "");
  }

  // EXPECT rather than ASSERT lets the handle come back even when attaching fails. The pump
  // afterwards lets the plug embed and map before the caller looks for it.
  NPP NewLive(uint32_t nWidth = 200, uint32_t nHeight = 30) {
    NPP pNpp = mBrowser.NewInstance();
    EXPECT_NE(pNpp, nullptr);
    NPError nErr = NPERR_GENERIC_ERROR;
    EXPECT_TRUE(mBrowser.AttachWindow(pNpp, nWidth, nHeight, &nErr));
    EXPECT_EQ(nErr, NPERR_NO_ERROR);
    CBrowser::PumpEvents(30);
    return pNpp;
  }

  // Pumps first so that pending embedding is done, then finds the plug inside this instance's
  // socket.
  SPlugView View(NPP pNpp) {
    CBrowser::PumpEvents(10);
    return FindPlug(mBrowser.GetSocketXid(pNpp));
  }

  // Writes straight into the GTK entry, as typing would; TextData later reads this text.
  void SetText(NPP pNpp, const char* pText) {
    SPlugView view = View(pNpp);
    ASSERT_NE(view.pEntry, nullptr);
    gtk_entry_set_text(GTK_ENTRY(view.pEntry), pText);
  }

  /* A property as page script sees it: "<type>:<value>" or "false". */
  std::string Get(NPObject* pObject, const char* pName) {
    // The result is prefilled with -12345, so a handler that leaves it untouched shows as
    // "int:-12345". On failure the output gets a "false:" prefix, so "false:void" means the
    // handler refused and cleared the result to void.
    NPVariant result = CBrowser::MakeInt32(-12345);
    const bool bOk = mBrowser.GetProperty(pObject, pName, &result);
    std::string strOut = bOk ? Describe(result) : "false:" + Describe(result);
    CBrowser::ReleaseVariant(&result);
    return strOut;
  }

  bool Set(NPObject* pObject, const char* pName, NPVariant value) {
    const bool bOk = mBrowser.SetProperty(pObject, pName, value);
    // The value is released here, after the call, so any string it holds is freed by the caller
    // and not by the plug-in.
    CBrowser::ReleaseVariant(&value);
    return bOk;
  }

  std::string Call(NPObject* pObject, const char* pName, std::vector<NPVariant> vecArgs = {}) {
    NPVariant result = CBrowser::MakeInt32(-12345);
    const bool bOk = mBrowser.Invoke(pObject, pName, vecArgs.data(),
                                     static_cast<uint32_t>(vecArgs.size()), &result);
    // Arguments are released once the call returns, whether or not it succeeded.
    for (NPVariant& v : vecArgs) CBrowser::ReleaseVariant(&v);
    std::string strOut = bOk ? Describe(result) : "false:" + Describe(result);
    CBrowser::ReleaseVariant(&result);
    return strOut;
  }

  static std::string Describe(const NPVariant& v) {
    switch (v.type) {
      case NPVariantType_Void:
        return "void";
      case NPVariantType_Bool:
        return std::string("bool:") + (v.value.boolValue ? "true" : "false");
      case NPVariantType_Int32:
        return "int:" + std::to_string(v.value.intValue);
      case NPVariantType_String:
        return "string:" +
               std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
      default:
        // Other types print as their enum number, for example "type3" for a double.
        return "type" + std::to_string(static_cast<int>(v.type));
    }
  }

  /* TextData decrypted by the server-side reader. */
  keyward::CReadResult Read(const std::string& strTextData) {
    // Expects TextData without its "string:" prefix; callers strip those 7 characters with
    // substr(7).
    return keyward::ReadEncrypted(mKeys, strTextData);
  }

  // Loaded in SetUp; shared by every Read of this test.
  keyward::CReaderKeys mKeys;
};

}  // namespace

TEST_F(PluginInstanceTest, WindowLifecycle) {
  NPP pNpp = mBrowser.NewInstance();
  ASSERT_NE(pNpp, nullptr);
  ASSERT_NE(pNpp->pdata, nullptr);

  NPWindow noWindow;
  memset(&noWindow, 0, sizeof(noWindow));
  // An all-zero record before any box exists is taken as a window that disappears: no error, and
  // no box is built.
  EXPECT_EQ(mBrowser.SetWindowRaw(pNpp, &noWindow), NPERR_NO_ERROR);
  EXPECT_TRUE(mLog.Has("NPP_SetWindow", "INFO:", "Windows disappear\n"));
  EXPECT_EQ(mLog.Count("InitGdkWindow", "TRACE:", "Enter\n"), 0);
  // A null record is refused outright.
  EXPECT_EQ(mBrowser.SetWindowRaw(pNpp, nullptr), NPERR_GENERIC_ERROR);
  EXPECT_TRUE(mLog.Has("NPP_SetWindow", "ERROR:", "pNPWindow is NULL\n"));

  ASSERT_TRUE(mBrowser.AttachWindow(pNpp, 200, 30));
  // The first real window logs one resize-or-create. The same record passed again logs a second
  // one, yet the GDK window and Lua are each started only once, as the counts of 1 below show.
  EXPECT_EQ(mLog.Count("NPP_SetWindow", "DEBUG:", "Windows resize or create\n"), 1);
  NPWindow* pRecord = mBrowser.GetWindowRecord(pNpp);
  EXPECT_EQ(mBrowser.SetWindowRaw(pNpp, pRecord), NPERR_NO_ERROR);
  EXPECT_EQ(mLog.Count("NPP_SetWindow", "DEBUG:", "Windows resize or create\n"), 2);
  EXPECT_EQ(mBrowser.SetWindowRaw(pNpp, &noWindow), NPERR_NO_ERROR);
  // A zero record after a window existed is logged as the window going away, and it still
  // succeeds.
  EXPECT_TRUE(mLog.Has("NPP_SetWindow", "WARNNING:", "Windows goes way\n"));
  EXPECT_EQ(mLog.Count("InitGdkWindow", "TRACE:", "Enter\n"), 1);
  EXPECT_EQ(mLog.Count("InitLua", "TRACE:", "Enter\n"), 1);

  /* The box is still there after the window went away. */
  SPlugView view = View(pNpp);
  ASSERT_NE(view.pPlug, nullptr);
  EXPECT_EQ(mBrowser.DestroyInstance(pNpp), NPERR_NO_ERROR);
  // Destroying the instance is what removes the plug window.
  EXPECT_TRUE(mLog.Has("DestroyGdkWindow", "DEBUG:", "Destroy mpPlugWin\n"));
}

TEST_F(PluginInstanceTest, BoxInsideTheBrowserWindow) {
  NPP pNpp = NewLive(200, 30);
  SPlugView view = View(pNpp);
  ASSERT_NE(view.pPlug, nullptr) << "no plug inside the socket window";
  EXPECT_EQ(view.nParent, mBrowser.GetSocketXid(pNpp));
  EXPECT_TRUE(view.bMapped);
  gint nWidth = 0, nHeight = 0;
  gtk_widget_get_size_request(view.pPlug, &nWidth, &nHeight);
  // The size request is one pixel less than the record each way: 200x30 gives 199x29.
  EXPECT_EQ(nWidth, 199);
  EXPECT_EQ(nHeight, 29);
  ASSERT_NE(view.pEntry, nullptr);
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(view.pEntry)));
  // 20 matches the MaxLength default that DefaultsAndNames reads.
  EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(view.pEntry)), 20);
  EXPECT_TRUE(gtk_widget_get_can_focus(view.pEntry));
  EXPECT_TRUE(gtk_editable_get_editable(GTK_EDITABLE(view.pEntry)));
  EXPECT_TRUE(mLog.Has("InitGdkWindow", "DEBUG:", "Password Mode\n"));

  ASSERT_EQ(mBrowser.DestroyInstance(pNpp), NPERR_NO_ERROR);
  CBrowser::PumpEvents(50);
  // Once destroyed and pumped, GDK no longer knows the plug's X window.
  EXPECT_EQ(gdk_window_lookup(view.nPlugXid), nullptr);
}

/* A page element re-rendered in place: one socket of this process takes
 * box after box. Each is the socket's child, works, and leaves the socket
 * empty; GDK draws all but the first on the socket's X window. */
TEST_F(PluginInstanceTest, OneSocketTakesBoxAfterBox) {
  CSocketWindow socket;
  std::string strError;
  ASSERT_TRUE(socket.Create(200, 30, &strError)) << strError;
  // The same record, holding the same socket id, is handed to each new instance in turn.
  NPWindow record = CBrowser::MakeWindowRecord(socket.SocketXid(), 200, 30);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("box " + std::to_string(i));
    NPP pNpp = mBrowser.NewInstance();
    ASSERT_NE(pNpp, nullptr);
    ASSERT_EQ(mBrowser.SetWindowRaw(pNpp, &record), NPERR_NO_ERROR);
    CBrowser::PumpEvents(10);
    const SPlugView view = FindPlug(socket.SocketXid());
    ASSERT_NE(view.pEntry, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(view.pPlug), socket.Socket());
    EXPECT_TRUE(view.bMapped);
    const std::string strText = "box " + std::to_string(i);
    gtk_entry_set_text(GTK_ENTRY(view.pEntry), strText.c_str());
    NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
    // substr(7) drops the "string:" prefix before the server-side reader decrypts.
    EXPECT_EQ(Read(Get(pObject, "TextData").substr(7)).mText, strText);
    mBrowser.ReleaseObject(pObject);
    ASSERT_EQ(mBrowser.DestroyInstance(pNpp), NPERR_NO_ERROR);
    CBrowser::PumpEvents(10);
    // The socket must be empty after each destroy, or the next box would find it taken.
    EXPECT_EQ(FindPlug(socket.SocketXid()).pPlug, nullptr);
  }
}

/* The browser takes a socket of this process away while a box drawn on
 * its window is still in it (not the socket's first box): the box keeps
 * its text until NPP_Destroy, and then goes entirely. */
TEST_F(PluginInstanceTest, SocketOfThisProcessGoesBeforeItsBox) {
  CSocketWindow socket;
  std::string strError;
  ASSERT_TRUE(socket.Create(200, 30, &strError)) << strError;
  NPWindow record = CBrowser::MakeWindowRecord(socket.SocketXid(), 200, 30);
  // A first box is made and destroyed so that the box tested below is not the socket's first.
  NPP pFirst = mBrowser.NewInstance();
  ASSERT_EQ(mBrowser.SetWindowRaw(pFirst, &record), NPERR_NO_ERROR);
  ASSERT_EQ(mBrowser.DestroyInstance(pFirst), NPERR_NO_ERROR);
  CBrowser::PumpEvents(10);

  NPP pNpp = mBrowser.NewInstance();
  ASSERT_EQ(mBrowser.SetWindowRaw(pNpp, &record), NPERR_NO_ERROR);
  CBrowser::PumpEvents(10);
  const SPlugView view = FindPlug(socket.SocketXid());
  ASSERT_NE(view.pEntry, nullptr);
  // No native GDK window: the box is drawn on the socket's window, the case in question.
  EXPECT_FALSE(gdk_window_has_native(gtk_widget_get_window(view.pPlug)));
  gtk_entry_set_text(GTK_ENTRY(view.pEntry), "still here");
  // Static because a capture-less lambda must serve as the GLib callback; the weak ref clears the
  // flag when the plug is finalized.
  static bool bPlugAlive;
  bPlugAlive = true;
  g_object_weak_ref(
      G_OBJECT(view.pPlug), [](gpointer, GObject*) { bPlugAlive = false; }, nullptr);

  socket.Destroy();
  CBrowser::PumpEvents(10);
  // The plug outlives its socket, and its text stays readable through TextData until the instance
  // is destroyed.
  EXPECT_TRUE(bPlugAlive);
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  EXPECT_EQ(Read(Get(pObject, "TextData").substr(7)).mText, "still here");
  mBrowser.ReleaseObject(pObject);
  ASSERT_EQ(mBrowser.DestroyInstance(pNpp), NPERR_NO_ERROR);
  CBrowser::PumpEvents(10);
  // NPP_Destroy finalizes the plug, firing the weak ref.
  EXPECT_FALSE(bPlugAlive);
}

/* A second box handed a socket of this process that holds a box already
 * is refused, quietly: it must not take the socket from the first. */
TEST_F(PluginInstanceTest, SecondBoxLeavesAnOccupiedSocketAlone) {
  // Static for the capture-less log handler. Warnings and criticals from Gtk, Gdk and GLib-GObject
  // are counted while the handlers are installed, so the check at the end shows whether the
  // refusal made GTK complain.
  static int nWarnings;
  nWarnings = 0;
  std::vector<std::pair<const char*, guint>> handlers;
  for (const char* pDomain : {"Gtk", "Gdk", "GLib-GObject"}) {
    handlers.emplace_back(
        pDomain,
        g_log_set_handler(
            pDomain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++nWarnings; }, nullptr));
  }
  CSocketWindow socket;
  std::string strError;
  ASSERT_TRUE(socket.Create(200, 30, &strError)) << strError;
  NPWindow record = CBrowser::MakeWindowRecord(socket.SocketXid(), 200, 30);
  NPP pA = mBrowser.NewInstance();
  NPP pB = mBrowser.NewInstance();
  ASSERT_EQ(mBrowser.SetWindowRaw(pA, &record), NPERR_NO_ERROR);
  CBrowser::PumpEvents(10);
  GtkWidget* pPlugA = FindPlug(socket.SocketXid()).pPlug;
  ASSERT_NE(pPlugA, nullptr);
  // The second instance is refused for the occupied socket; the socket keeps exactly one child,
  // A's plug, and A's text still reads back.
  EXPECT_NE(mBrowser.SetWindowRaw(pB, &record), NPERR_NO_ERROR);
  CBrowser::PumpEvents(10);
  GList* pChildren = gtk_container_get_children(GTK_CONTAINER(socket.Socket()));
  ASSERT_EQ(g_list_length(pChildren), 1u);
  EXPECT_EQ(pChildren->data, pPlugA);
  g_list_free(pChildren);
  EXPECT_EQ(gtk_widget_get_parent(pPlugA), socket.Socket());
  gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(pPlugA))), "first");
  NPObject* pObject = mBrowser.GetScriptableObject(pA);
  EXPECT_EQ(Read(Get(pObject, "TextData").substr(7)).mText, "first");
  mBrowser.ReleaseObject(pObject);
  // B, the refused one, is destroyed first; A's plug stays until A goes.
  ASSERT_EQ(mBrowser.DestroyInstance(pB), NPERR_NO_ERROR);
  ASSERT_EQ(mBrowser.DestroyInstance(pA), NPERR_NO_ERROR);
  CBrowser::PumpEvents(10);
  EXPECT_EQ(FindPlug(socket.SocketXid()).pPlug, nullptr);
  // The handlers are removed before the count is checked, so a failing expectation cannot leave
  // them installed for later tests.
  for (const auto& handler : handlers) g_log_remove_handler(handler.first, handler.second);
  EXPECT_EQ(nWarnings, 0);
}

TEST_F(PluginInstanceTest, ZeroWidthWindowLeavesWidthUnset) {
  CSocketWindow socket;
  std::string strError;
  ASSERT_TRUE(socket.Create(200, 30, &strError)) << strError;
  NPWindow record;
  memset(&record, 0, sizeof(record));
  // The X id goes into the window pointer field through uintptr_t.
  record.window = reinterpret_cast<void*>(static_cast<uintptr_t>(socket.SocketXid()));
  record.width = 0;
  record.height = 30;
  record.type = NPWindowTypeWindow;
  NPP pNpp = mBrowser.NewInstance();
  ASSERT_EQ(mBrowser.SetWindowRaw(pNpp, &record), NPERR_NO_ERROR);
  CBrowser::PumpEvents(20);
  SPlugView view = FindPlug(socket.SocketXid());
  ASSERT_NE(view.pPlug, nullptr);
  gint nWidth = 0, nHeight = 0;
  gtk_widget_get_size_request(view.pPlug, &nWidth, &nHeight);
  // A zero width leaves the width request unset at -1, while a height of 30 still gives 29.
  EXPECT_EQ(nWidth, -1);
  EXPECT_EQ(nHeight, 29);
  ASSERT_EQ(mBrowser.DestroyInstance(pNpp), NPERR_NO_ERROR);
}

TEST_F(PluginInstanceTest, HandlersWithoutInstanceOrPlugin) {
  const NPPluginFuncs& f = mBrowser.PluginFuncs();
  NPWindow window;
  memset(&window, 0, sizeof(window));
  // Each handler that returns an error gives NPERR_INVALID_INSTANCE_ERROR for a null instance.
  EXPECT_EQ(f.newp(nullptr, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr),
            NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.setwindow(nullptr, &window), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_TRUE(mLog.Has("NPP_SetWindow", "ERROR:", "instance is empty\n"));
  NPBool bNeeds = 0;
  EXPECT_EQ(f.getvalue(nullptr, NPPVpluginNeedsXEmbed, &bNeeds), NPERR_INVALID_INSTANCE_ERROR);
  uint16_t nType = 77;
  EXPECT_EQ(f.newstream(nullptr, nullptr, nullptr, 0, &nType), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.destroystream(nullptr, nullptr, 0), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.writeready(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.write(nullptr, nullptr, 0, 512, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  f.asfile(nullptr, nullptr, "x");
  f.print(nullptr, nullptr);
  f.urlnotify(nullptr, "u", 0, nullptr);
  // The three void handlers can only log; each warns exactly once.
  EXPECT_EQ(mLog.Count("NPP_Print", "WARNNING:", "Instance is NULL\n"), 1);
  EXPECT_EQ(mLog.Count("NPP_URLNotify", "WARNNING:", "Instance is NULL\n"), 1);
  EXPECT_EQ(mLog.Count("NPP_StreamAsFile", "WARNNING:", "Instance is NULL\n"), 1);
  EXPECT_EQ(mLog.Count("NPP_New", "ERROR:", "Instance is NULL\n"), 1);

  /* An instance whose CPlugin is gone (Empty). */
  NPP_t empty;
  // An NPP whose pdata is null, as after a failed start.
  memset(&empty, 0, sizeof(empty));
  // A nonzero window, so the call is not treated as an empty record.
  window.window = reinterpret_cast<void*>(static_cast<uintptr_t>(1));
  EXPECT_EQ(f.setwindow(&empty, &window), NPERR_GENERIC_ERROR);
  EXPECT_TRUE(mLog.Has("NPP_SetWindow", "ERROR:", "pPlugin is empty\n"));
  EXPECT_EQ(f.getvalue(&empty, NPPVpluginNeedsXEmbed, &bNeeds), NPERR_GENERIC_ERROR);
  EXPECT_TRUE(mLog.Has("NPP_GetValue", "ERROR:", "CPlugin is NULL\n"));
  // Destroy on an Empty instance succeeds and only warns.
  EXPECT_EQ(f.destroy(&empty, nullptr), NPERR_NO_ERROR);
  EXPECT_TRUE(
      mLog.Has("NPP_Destroy", "WARNNING:", "Instance->data is NULL, Plugin hasn't been stored\n"));
}

TEST_F(PluginInstanceTest, StreamStubs) {
  NPP pNpp = mBrowser.NewInstance();
  const NPPluginFuncs& f = mBrowser.PluginFuncs();
  uint16_t nType = 77;
  EXPECT_EQ(f.newstream(pNpp, nullptr, nullptr, 0, &nType), NPERR_NO_ERROR);
  // newstream leaves the stream type as the caller set it.
  EXPECT_EQ(nType, 77);
  // writeready offers a large fixed amount, and write reports all 512 bytes consumed.
  EXPECT_EQ(f.writeready(pNpp, nullptr), 268435455);
  char buffer[512] = {0};
  EXPECT_EQ(f.write(pNpp, nullptr, 0, 512, buffer), 512);
  EXPECT_EQ(f.destroystream(pNpp, nullptr, 0), NPERR_NO_ERROR);
}

TEST_F(PluginInstanceTest, GetValueOfAnInstance) {
  NPP pNpp =
      mBrowser.NewInstance("application/keyward", {{"PasswordMode", "false"}, {"width", "10"}});
  const NPPluginFuncs& f = mBrowser.PluginFuncs();
  unsigned char value[4] = {0x55, 0x55, 0x55, 0x55};
  // Only the first byte is written, with 1, so the answer is one byte wide; the other three keep
  // 0x55.
  EXPECT_EQ(f.getvalue(pNpp, NPPVpluginNeedsXEmbed, value), NPERR_NO_ERROR);
  EXPECT_EQ(value[0], 1);
  EXPECT_EQ(value[1], 0x55);
  EXPECT_EQ(value[2], 0x55);
  EXPECT_EQ(value[3], 0x55);
  const char* pUntouched = "untouched";
  // The name query is refused per instance with a generic error and leaves the caller's pointer as
  // it was.
  EXPECT_EQ(f.getvalue(pNpp, NPPVpluginNameString, &pUntouched), NPERR_GENERIC_ERROR);
  EXPECT_STREQ(pUntouched, "untouched");
  EXPECT_TRUE(mLog.Has("NPP_GetValue", "INFO:", "Unknow type\n"));
  /* Embed attributes are not read: the defaults hold. */
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  // PasswordMode="false" was passed as an embed attribute, yet it reads true.
  EXPECT_EQ(Get(pObject, "PasswordMode"), "bool:true");
  mBrowser.ReleaseObject(pObject);
}

TEST_F(PluginInstanceTest, ScriptableObjectReferences) {
  NPP pNpp = mBrowser.NewInstance();
  NPObject* pFirst = mBrowser.GetScriptableObject(pNpp);
  NPObject* pSecond = mBrowser.GetScriptableObject(pNpp);
  ASSERT_NE(pFirst, nullptr);
  EXPECT_EQ(pFirst, pSecond);
  // Three references after two gets: one kept by the plug-in plus one per get, as the count of 1
  // after both releases shows.
  EXPECT_EQ(pFirst->referenceCount, 3u);
  EXPECT_TRUE(mLog.Has("GetScriptableObject", "INFO:", "mpScriptableObject is already exist\n"));
  mBrowser.ReleaseObject(pFirst);
  mBrowser.ReleaseObject(pSecond);
  EXPECT_EQ(pFirst->referenceCount, 1u);
  EXPECT_EQ(mBrowser.DestroyInstance(pNpp), NPERR_NO_ERROR);
  // Destroying the instance drops the plug-in's own reference, which frees the object; no object
  // is left live and none was used after freeing.
  EXPECT_TRUE(mLog.Has("~CPlugin", "DEBUG:", "NPN_ReleaseObject mpScriptableObject\n"));
  EXPECT_FALSE(mBrowser.IsLiveObject(pFirst));
  EXPECT_EQ(mBrowser.LiveObjects(), 0u);
  EXPECT_EQ(mBrowser.BadObjectUses(), 0);
}

TEST_F(PluginInstanceTest, ScriptableObjectCreationRefused) {
  NPP pNpp = mBrowser.NewInstance();
  mBrowser.FailCreateObject(true);
  NPError nErr = NPERR_GENERIC_ERROR;
  EXPECT_EQ(mBrowser.GetScriptableObject(pNpp, &nErr), nullptr);
  // A refused creation still returns NPERR_NO_ERROR, with a null object.
  EXPECT_EQ(nErr, NPERR_NO_ERROR);
  EXPECT_TRUE(mLog.Has("GetScriptableObject", "ERROR:", "Failed to get mpScriptableObject\n"));
  mBrowser.FailCreateObject(false);
  // The failure is not remembered: once creation is allowed again the object is made.
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  ASSERT_NE(pObject, nullptr);
  mBrowser.ReleaseObject(pObject);
}

TEST_F(PluginInstanceTest, DefaultsAndNames) {
  NPP pNpp = mBrowser.NewInstance();
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  ASSERT_NE(pObject, nullptr);
  const struct {
    const char* pName;
    const char* pValue;
  } kDefaults[] = {{"PasswordMode", "bool:true"},
                   {"SecurityMode", "bool:true"},
                   {"CryptoMode", "int:4"},
                   {"MaxLength", "int:20"},
                   {"UseP", "bool:false"},
                   {"cm5ts", "void"},
                   {"cm5pk", "void"},
                   {"TextData", "string:"},
                   {"textdata", "false:void"},
                   {"Nope", "false:void"}};
  // Names are case-sensitive: "textdata" fails like an unknown name, and a failed get leaves the
  // result void.
  for (const auto& d : kDefaults) EXPECT_EQ(Get(pObject, d.pName), d.pValue) << d.pName;
  /* Every name of the interface answers for its kind only, and every
   * property has its default above. */
  for (const SScriptName& row : kScriptNames) {
    const bool bProperty = row.eKind == EScriptKind::kProperty;
    EXPECT_EQ(mBrowser.HasProperty(pObject, row.pName), bProperty) << row.pName;
    EXPECT_EQ(mBrowser.HasMethod(pObject, row.pName), !bProperty) << row.pName;
    const bool bHasDefault =
        std::any_of(std::begin(kDefaults), std::end(kDefaults),
                    [&](const auto& d) { return strcmp(d.pName, row.pName) == 0; });
    // A property listed in kScriptNames with no row in kDefaults fails here, so both tables must
    // change together.
    EXPECT_EQ(bHasDefault, bProperty) << row.pName;
  }
  for (const char* pName : {"PasswordMode", "SecurityMode", "CryptoMode", "MaxLength", "cm5ts",
                            "cm5pk", "TextData", "UseP"}) {
    EXPECT_TRUE(mBrowser.HasProperty(pObject, pName)) << pName;
    EXPECT_FALSE(mBrowser.HasMethod(pObject, pName)) << pName;
  }
  for (const char* pName : {"ci1", "ci2", "ci3", "EchoTest", "keywardVersion"}) {
    EXPECT_TRUE(mBrowser.HasMethod(pObject, pName)) << pName;
    EXPECT_FALSE(mBrowser.HasProperty(pObject, pName)) << pName;
  }
  // The method name is case-sensitive too.
  EXPECT_FALSE(mBrowser.HasMethod(pObject, "KeywardVersion"));
  EXPECT_TRUE(mLog.Has("HasMethod", "DEBUG:", "Check Cil\n"));
  EXPECT_TRUE(mLog.Has("HasProperty", "DEBUG:", "Check CryptMode\n"));
  EXPECT_TRUE(mLog.Has("GetProperty", "DEBUG:", "Get unknow type\n"));
  EXPECT_FALSE(mBrowser.RemoveProperty(pObject, "TextData"));
  NPIdentifier* pIds = nullptr;
  uint32_t nCount = 0;
  // Enumeration, construction and removal are all refused.
  EXPECT_FALSE(pObject->_class->enumerate(pObject, &pIds, &nCount));
  NPVariant result = CBrowser::MakeVoid();
  EXPECT_FALSE(pObject->_class->construct(pObject, nullptr, 0, &result));
  /* Answered true with a void result, whatever the caller left there. */
  result = CBrowser::MakeInt32(9);
  EXPECT_TRUE(pObject->_class->invokeDefault(pObject, nullptr, 0, &result));
  EXPECT_EQ(Describe(result), "void");
  mBrowser.ReleaseObject(pObject);
}

/* The browser gives the same identifier for the same name: the first
 * instance of a start fetches the names, later ones do not, and a new
 * start fetches them again. */
TEST_F(PluginInstanceTest, IdentifiersFetchedOncePerStart) {
  const int nNames = static_cast<int>(kScriptNameCount);
  mBrowser.ResetCallCounts();
  ASSERT_NE(mBrowser.NewInstance(), nullptr);
  ASSERT_NE(mBrowser.NewInstance(), nullptr);
  // Two instances cost only one fetch per name, so the second reuses the identifiers of the first.
  EXPECT_EQ(mBrowser.CallCount("getstringidentifier"), nNames);
  EXPECT_EQ(mLog.Count("NPN_GetStringIdentifier", "TRACE:", "Enter\n"), nNames);

  // After a restart the names are fetched again, and the new identifiers work, as the MaxLength
  // read shows.
  ASSERT_EQ(mBrowser.Shutdown(), NPERR_NO_ERROR);
  ASSERT_EQ(mBrowser.Initialize(), NPERR_NO_ERROR);
  mBrowser.ResetCallCounts();
  NPP pNpp = mBrowser.NewInstance();
  ASSERT_NE(pNpp, nullptr);
  EXPECT_EQ(mBrowser.CallCount("getstringidentifier"), nNames);
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  EXPECT_EQ(Get(pObject, "MaxLength"), "int:20");
  mBrowser.ReleaseObject(pObject);
}

TEST_F(PluginInstanceTest, Methods) {
  NPP pNpp = mBrowser.NewInstance();
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  EXPECT_EQ(Call(pObject, "EchoTest"), "int:1");
  EXPECT_EQ(Call(pObject, "ci2"), "void");
  // ci2 and ci3 return void whatever their arguments; keywardVersion ignores its arguments and
  // returns the same version string that the library reports.
  EXPECT_EQ(Call(pObject, "ci3", {CBrowser::MakeInt32(1)}), "void");
  EXPECT_EQ(Call(pObject, "keywardVersion",
                 {CBrowser::MakeInt32(1), CBrowser::MakeString("x"), CBrowser::MakeBool(true)}),
            "string:1.0.3.20");
  // Method names are case-sensitive.
  EXPECT_EQ(Call(pObject, "echotest"), "false:void");
  const std::string strCi1 = Call(pObject, "ci1");
  // ci1 returns 61 characters of TextData-style output, which decrypt to 12 uppercase hex
  // characters.
  ASSERT_EQ(strCi1.size(), std::string("string:").size() + 61) << strCi1;
  const keyward::CReadResult id = Read(strCi1.substr(7));
  ASSERT_TRUE(id.mbOk) << id.mError;
  EXPECT_EQ(id.mText.size(), 12u);
  EXPECT_EQ(id.mText.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id.mText;
  EXPECT_TRUE(mLog.Has("Invoke", "DEBUG:", "Call Keyward Version\n"));

  /* A browser that cannot lend memory gets false and a void result. */
  mBrowser.FailNextAllocations(1);
  EXPECT_EQ(Call(pObject, "keywardVersion"), "false:void");
  mBrowser.FailNextAllocations(1);
  EXPECT_EQ(Call(pObject, "ci1"), "false:void");
  mBrowser.ReleaseObject(pObject);
}

TEST_F(PluginInstanceTest, NumericAndBooleanWrites) {
  NPP pNpp = mBrowser.NewInstance();
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  const struct {
    const char* pName;
    NPVariant value;
    const char* pAfter;
    const char* pLine;
  } kCases[] = {
      {"MaxLength", CBrowser::MakeInt32(5), "int:20", "Invalid MaxLength as 5\n"},
      {"MaxLength", CBrowser::MakeInt32(257), "int:20", "Invalid MaxLength as 257\n"},
      {"MaxLength", CBrowser::MakeInt32(6), "int:6", "Set MaxLength as 6\n"},
      {"MaxLength", CBrowser::MakeInt32(256), "int:256", "Set MaxLength as 256\n"},
      {"MaxLength", CBrowser::MakeDouble(12.0), "int:12", "Set MaxLength as 12\n"},
      {"MaxLength", CBrowser::MakeDouble(12.5), "int:12", "Invalid MaxLength type:4\n"},
      {"MaxLength", CBrowser::MakeDouble(4294967308.0), "int:12", "Invalid MaxLength type:4\n"},
      {"MaxLength", CBrowser::MakeString("30"), "int:12", "Invalid MaxLength type:5\n"},
      {"CryptoMode", CBrowser::MakeInt32(5), "int:4", "Invalid Encrypt Mode:5\n"},
      {"CryptoMode", CBrowser::MakeInt32(6), "int:6", "Set Encrypt Mode as 6\n"},
      {"CryptoMode", CBrowser::MakeString("4"), "int:6", "Invalid CryptoMode type:5\n"},
      {"CryptoMode", CBrowser::MakeDouble(4.0), "int:4", "Set Encrypt Mode as 4\n"},
      {"PasswordMode", CBrowser::MakeBool(false), "bool:false", "Set Password Mode as false\n"},
      {"PasswordMode", CBrowser::MakeInt32(7), "bool:true", "Set Password Mode as true\n"},
      {"PasswordMode", CBrowser::MakeInt32(0), "bool:false", "Set Password Mode as false\n"},
      {"PasswordMode", CBrowser::MakeNull(), "bool:false", "Invalid PasswordMode type:1\n"},
      {"SecurityMode", CBrowser::MakeBool(false), "bool:true", "Set Security Mode\n"},
      {"UseP", CBrowser::MakeBool(true), "bool:false", "Set UseP \n"},
      {"TextData", CBrowser::MakeString("plain"), "string:", "Set TextData \n"},
  };
  // Rows run in order and share one object, so each expected value depends on the rows before it:
  // the 12.5 row expects 12, left by the 12.0 row. Known properties answer true even when the
  // value is refused; the read-back and the log line show whether it was kept.
  for (const auto& c : kCases) {
    mLog.Clear();
    EXPECT_TRUE(Set(pObject, c.pName, c.value)) << c.pName << " " << c.pLine;
    EXPECT_EQ(Get(pObject, c.pName), c.pAfter) << c.pName << " " << c.pLine;
    EXPECT_NE(mLog.Text().find(c.pLine), std::string::npos) << c.pLine;
  }
  // An unknown name is refused.
  EXPECT_FALSE(Set(pObject, "Nope", CBrowser::MakeInt32(1)));
  mBrowser.ReleaseObject(pObject);
}

/* The stored time stamp shows in mode 6 text, read back by the server. */
TEST_F(PluginInstanceTest, StringWrites) {
  NPP pNpp = NewLive();
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  SetText(pNpp, "abc");
  ASSERT_TRUE(Set(pObject, "CryptoMode", CBrowser::MakeInt32(6)));
  auto StoredTimeStamp = [&]() {
    const std::string strData = Get(pObject, "TextData");
    const keyward::CReadResult r = Read(strData.substr(7));
    EXPECT_TRUE(r.mbOk) << strData << " " << r.mError;
    EXPECT_EQ(r.mText, "abc");
    return r.mTimeStamp;
  };
  /* One stamp per text: each write below that is kept comes with a new
   * text. */
  const std::string strMax(64, '7');
  EXPECT_TRUE(Set(pObject, "cm5ts", CBrowser::MakeString(strMax)));
  EXPECT_EQ(StoredTimeStamp(), strMax);
  EXPECT_TRUE(Set(pObject, "cm5ts", CBrowser::MakeString(std::string(65, '8'))));
  EXPECT_TRUE(mLog.Has("SetProperty", "WARNNING:", "The input cm5ts is too long for us\n"));
  EXPECT_EQ(StoredTimeStamp(), strMax);
  /* Digits only, every byte of them: no NUL, sign, blank or other digit. */
  for (const std::string& strRefused :
       {std::string(""),
        std::string("12\0"
                    "34",
                    5),
        std::string("12a"), std::string("-12"), std::string(" 12"), std::string("1e5"),
        std::string("\xd9\xa1\xd9\xa2"), std::string("0password")}) {
    mLog.Clear();
    // Every refused stamp is still answered true; only the log line and the unchanged stamp show
    // the refusal.
    EXPECT_TRUE(Set(pObject, "cm5ts", CBrowser::MakeString(strRefused)));
    EXPECT_TRUE(mLog.Has("SetProperty", "WARNNING:", "The input cm5ts is not a time stamp\n"))
        << strRefused;
    EXPECT_EQ(StoredTimeStamp(), strMax);
  }
  // The entry is cleared and retyped so that a new text exists before the next stamp is kept.
  SetText(pNpp, "");
  SetText(pNpp, "abc");
  EXPECT_TRUE(Set(pObject, "cm5ts", CBrowser::MakeString("12")));
  EXPECT_EQ(StoredTimeStamp(), "12");
  // A number is refused as not a string, and cm5ts reads back as void.
  EXPECT_TRUE(Set(pObject, "cm5ts", CBrowser::MakeInt32(99)));
  EXPECT_TRUE(mLog.Has("SetProperty", "WARNNING:", "The input cm5ts is not a string:3\n"));
  EXPECT_EQ(StoredTimeStamp(), "12");
  EXPECT_EQ(Get(pObject, "cm5ts"), "void");

  mBrowser.FailNextAllocations(1);
  // When the browser cannot lend memory the write fails and the earlier stamp stays.
  EXPECT_FALSE(Set(pObject, "cm5ts", CBrowser::MakeString("555")));
  EXPECT_TRUE(mLog.Has("SetProperty", "ERROR:", "No memory for timeStamp\n"));
  EXPECT_EQ(StoredTimeStamp(), "12");

  // cm5pk accepts up to 2048 characters without warning; 2049 is warned about but still answered
  // true.
  EXPECT_TRUE(Set(pObject, "cm5pk", CBrowser::MakeString(std::string(2048, 'k'))));
  EXPECT_FALSE(mLog.Has("SetProperty", "WARNNING:", "The input cm5pk is too long for us\n"));
  EXPECT_TRUE(Set(pObject, "cm5pk", CBrowser::MakeString(std::string(2049, 'k'))));
  EXPECT_TRUE(mLog.Has("SetProperty", "WARNNING:", "The input cm5pk is too long for us\n"));
  mBrowser.FailNextAllocations(1);
  EXPECT_FALSE(Set(pObject, "cm5pk", CBrowser::MakeString("k")));
  EXPECT_TRUE(mLog.Has("SetProperty", "ERROR:", "No memory for timeKey\n"));
  EXPECT_EQ(Get(pObject, "cm5pk"), "void");
  // No free was made of memory the browser did not hand out.
  EXPECT_EQ(mBrowser.BadFrees(), 0);
  mBrowser.ReleaseObject(pObject);
}

TEST_F(PluginInstanceTest, EncryptedTextRoad) {
  NPP pNpp = mBrowser.NewInstance();
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  /* No box yet. */
  EXPECT_EQ(Get(pObject, "TextData"), "string:");
  EXPECT_TRUE(mLog.Has("GetRawText", "ERROR:", "mpEntry is NULL\n"));
  EXPECT_TRUE(mLog.Has("EncryptWrap", "INFO:", "Input nothing\n"));

  ASSERT_TRUE(mBrowser.AttachWindow(pNpp, 200, 30));
  EXPECT_EQ(Get(pObject, "TextData"), "string:");

  const std::string strText = "s3cret pass";
  SetText(pNpp, strText.c_str());
  std::string strData = Get(pObject, "TextData");
  ASSERT_EQ(strData.rfind(std::string("string:") + kPrefix4, 0), 0u) << strData;
  // For this 11-character text, mode 4 output is "string:" plus the prefix and a fixed 70
  // characters in all.
  EXPECT_EQ(strData.size(), 7 + 38 + 32u);
  keyward::CReadResult r = Read(strData.substr(7));
  ASSERT_TRUE(r.mbOk) << r.mError;
  EXPECT_EQ(r.mText, strText);

  /* Mode 6 needs a time stamp. */
  ASSERT_TRUE(Set(pObject, "CryptoMode", CBrowser::MakeInt32(6)));
  mLog.Clear();
  // In mode 6 without a stamp, encryption is skipped and TextData is empty; Encode4 is never
  // reached.
  EXPECT_EQ(Get(pObject, "TextData"), "string:");
  EXPECT_TRUE(mLog.Has("GenerateStrWithTime",
                       "ERROR:", "TimeStamp encrypt disable, due to mTimeStamps is NULL\n"));
  EXPECT_TRUE(mLog.Has("EncryptWrap", "WARNNING:", "Skip Encrypt the input string\n"));
  EXPECT_EQ(mLog.Count("Encode4", "TRACE:", "Enter\n"), 0);

  ASSERT_TRUE(Set(pObject, "cm5ts", CBrowser::MakeString("1765500000")));
  strData = Get(pObject, "TextData");
  // With a stamp, the mode 6 prefix appears and the reader recovers both the stamp and the text.
  ASSERT_EQ(strData.rfind(std::string("string:") + kPrefix6, 0), 0u) << strData;
  r = Read(strData.substr(7));
  ASSERT_TRUE(r.mbOk) << r.mError;
  EXPECT_EQ(r.mTimeStamp, "1765500000");
  EXPECT_EQ(r.mText, strText);

  /* A browser that cannot lend memory for the result gets false. */
  mBrowser.FailNextAllocations(1);
  EXPECT_EQ(Get(pObject, "TextData"), "false:void");
  // The failed read leaves no browser allocation behind.
  EXPECT_EQ(mBrowser.LiveAllocations(), 0u);
  mBrowser.ReleaseObject(pObject);
}

TEST_F(PluginInstanceTest, LiveSettingsChangeTheBox) {
  NPP pNpp = NewLive();
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  SPlugView view = View(pNpp);
  ASSERT_NE(view.pEntry, nullptr);
  ASSERT_TRUE(Set(pObject, "PasswordMode", CBrowser::MakeBool(false)));
  // Settings apply to a live box at once: PasswordMode false makes the text visible and MaxLength
  // 8 takes effect.
  EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(view.pEntry)));
  ASSERT_TRUE(Set(pObject, "MaxLength", CBrowser::MakeInt32(8)));
  EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(view.pEntry)), 8);
  ASSERT_TRUE(Set(pObject, "MaxLength", CBrowser::MakeInt32(300)));
  // 300 is out of range, so the box keeps 8.
  EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(view.pEntry)), 8);
  mBrowser.ReleaseObject(pObject);

  /* Settings made before the window exist are used when it is built. */
  NPP pEarly = mBrowser.NewInstance();
  NPObject* pEarlyObject = mBrowser.GetScriptableObject(pEarly);
  ASSERT_TRUE(Set(pEarlyObject, "PasswordMode", CBrowser::MakeBool(false)));
  ASSERT_TRUE(Set(pEarlyObject, "MaxLength", CBrowser::MakeInt32(12)));
  // Settings made before the window are applied when the box is built.
  ASSERT_TRUE(mBrowser.AttachWindow(pEarly, 200, 30));
  SPlugView early = View(pEarly);
  ASSERT_NE(early.pEntry, nullptr);
  EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(early.pEntry)));
  EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(early.pEntry)), 12);
  EXPECT_TRUE(mLog.Has("InitGdkWindow", "DEBUG:", "Non Password Mode\n"));
  mBrowser.ReleaseObject(pEarlyObject);
}

/* Page script keeps the object after the instance is gone and the browser
 * freed the NPP record; calls must fail cleanly without touching it. */
TEST_F(PluginInstanceTest, ObjectOutlivesItsInstance) {
  // The browser keeps the object after the instance is destroyed, so calls on it reach the plug-in
  // with no CPlugin behind it.
  mBrowser.SetForceDeallocateOnDestroy(false);
  NPP pNpp = NewLive();
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  ASSERT_NE(pObject, nullptr);
  ASSERT_EQ(mBrowser.DestroyInstance(pNpp), NPERR_NO_ERROR);
  ASSERT_TRUE(mBrowser.IsLiveObject(pObject));
  EXPECT_TRUE(mBrowser.WasInvalidated(pObject));
  mLog.Clear();
  EXPECT_EQ(Get(pObject, "TextData"), "false:void");
  EXPECT_FALSE(Set(pObject, "MaxLength", CBrowser::MakeInt32(10)));
  EXPECT_EQ(Call(pObject, "keywardVersion"), "false:void");
  // Get, Set and Invoke each fail once, logging the missing CPlugin.
  EXPECT_EQ(mLog.Count("GetProperty", "ERROR:", "CPlugin is NULL\n"), 1);
  EXPECT_EQ(mLog.Count("SetProperty", "ERROR:", "CPlugin is NULL\n"), 1);
  EXPECT_EQ(mLog.Count("Invoke", "ERROR:", "CPlugin is NULL\n"), 1);
  // Name checks still answer, since they depend only on the names.
  EXPECT_TRUE(mBrowser.HasProperty(pObject, "TextData"));
  EXPECT_TRUE(mBrowser.HasMethod(pObject, "ci1"));
  mBrowser.ReleaseObject(pObject);
  EXPECT_FALSE(mBrowser.IsLiveObject(pObject));
  // Releasing the last reference frees the object, and no call used it after that.
  EXPECT_EQ(mBrowser.BadObjectUses(), 0);
}

TEST_F(PluginInstanceTest, TwoInstancesKeepTheirOwnState) {
  NPP pA = NewLive();
  NPP pB = NewLive();
  NPObject* pObjA = mBrowser.GetScriptableObject(pA);
  NPObject* pObjB = mBrowser.GetScriptableObject(pB);
  ASSERT_NE(pObjA, pObjB);
  SetText(pA, "alpha");
  SetText(pB, "bravo");
  ASSERT_TRUE(Set(pObjB, "CryptoMode", CBrowser::MakeInt32(6)));
  ASSERT_TRUE(Set(pObjB, "cm5ts", CBrowser::MakeString("42")));
  // B's mode and stamp do not reach A, which keeps mode 4 and its own text.
  EXPECT_EQ(Get(pObjA, "CryptoMode"), "int:4");
  const keyward::CReadResult a = Read(Get(pObjA, "TextData").substr(7));
  const keyward::CReadResult b = Read(Get(pObjB, "TextData").substr(7));
  EXPECT_EQ(a.mText, "alpha");
  EXPECT_EQ(b.mText, "bravo");
  EXPECT_EQ(b.mTimeStamp, "42");
  ASSERT_EQ(mBrowser.DestroyInstance(pA), NPERR_NO_ERROR);
  // Destroying A leaves B's text readable.
  EXPECT_EQ(Read(Get(pObjB, "TextData").substr(7)).mText, "bravo");
  mBrowser.ReleaseObject(pObjB);
}
