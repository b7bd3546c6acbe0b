/* A plug in a socket of this process gets its own X window without leaving
 * GDK's spare reference behind, and without losing one it still needs.
 * Each case watches the X-window object (the window's delegate) with a
 * weak reference: it must live exactly as long as the window. */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "control/native_window.h"

namespace {

void Drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

class NativeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    mpToplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    mpSocket = gtk_socket_new();
    gtk_widget_set_size_request(mpSocket, 200, 30);
    /* The socket takes plug after plug, as a page element does. */
    g_signal_connect(mpSocket, "plug-removed", G_CALLBACK(gtk_true), nullptr);
    gtk_container_add(GTK_CONTAINER(mpToplevel), mpSocket);
    gtk_widget_show_all(mpToplevel);
    /* Marked as GTK marks a toplevel's window, or GDK would give the
     * socket's first plug an X window of its own on realising it. */
    gdk_window_enable_synchronized_configure(gtk_widget_get_window(mpSocket));
    Drain();
  }
  void TearDown() override {
    if (mpToplevel != nullptr) gtk_widget_destroy(mpToplevel);
    Drain();
  }

  /* A plug made inside the socket, with an entry, as the box is. */
  GtkWidget* NewPlug() {
    GtkWidget* pPlug = gtk_plug_new(0);
    /* Like the box: kept until its owner ends it. */
    g_signal_connect(pPlug, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_container_add(GTK_CONTAINER(pPlug), gtk_entry_new());
    gtk_plug_construct(GTK_PLUG(pPlug), gtk_socket_get_id(GTK_SOCKET(mpSocket)));
    return pPlug;
  }

  /* Clears *pAlive when the object is finalized. */
  static void Watch(gpointer pObject, bool* pAlive) {
    *pAlive = true;
    g_object_weak_ref(
        G_OBJECT(pObject), [](gpointer pData, GObject*) { *static_cast<bool*>(pData) = false; },
        pAlive);
  }

  /* Counts the object in *pLive until it is finalized. */
  static void Count(gpointer pObject, int* pLive) {
    ++*pLive;
    g_object_weak_ref(
        G_OBJECT(pObject), [](gpointer pData, GObject*) { --*static_cast<int*>(pData); }, pLive);
  }

  GtkWidget* mpToplevel = nullptr;
  GtkWidget* mpSocket = nullptr;
};

GdkDrawable* DelegateOf(GtkWidget* pWidget) {
  return GDK_WINDOW_OBJECT(gtk_widget_get_window(pWidget))->impl;
}

}  // namespace

/* The two ways a plug leaves a socket of this process: the box destroys
 * it, or the browser destroys the socket first. Either way the socket
 * moves it to the root window, which needs an X window of its own. GDK
 * may hold on to the last window a while, so this counts over many. */
TEST_F(NativeWindowTest, OwnXWindowGoesWithThePlug) {
  const int kPlugs = 20;
  for (bool bSocketFirst : {false, true}) {
    SCOPED_TRACE(bSocketFirst ? "socket destroyed first" : "plug destroyed first");
    /* Outlives the test: GDK may let the last one go later. */
    static int nLive[2];
    int& nLiveHere = nLive[bSocketFirst ? 1 : 0];
    for (int i = 0; i < kPlugs; ++i) {
      if (mpToplevel == nullptr) SetUp();
      GtkWidget* pPlug = NewPlug();
      ASSERT_TRUE(gtk_plug_get_embedded(GTK_PLUG(pPlug)));
      ASSERT_TRUE(gtk_widget_get_realized(pPlug));
      GdkDrawable* pShared = DelegateOf(pPlug);

      ASSERT_TRUE(MakeNative(gtk_widget_get_window(pPlug)));
      GdkDrawable* pOwn = DelegateOf(pPlug);
      ASSERT_NE(pOwn, pShared) << "the plug had an X window of its own already";
      Count(pOwn, &nLiveHere);
      gtk_widget_show_all(pPlug);
      Drain();
      EXPECT_EQ(gtk_widget_get_parent(pPlug), mpSocket);

      g_object_ref(pPlug);
      if (bSocketFirst) {
        gtk_widget_destroy(mpToplevel);
        mpToplevel = nullptr;
        Drain();
        /* Back on the root window, still the same X window. */
        EXPECT_EQ(DelegateOf(pPlug), pOwn);
      }
      gtk_widget_destroy(pPlug);
      g_object_unref(pPlug);
      Drain();
    }
    EXPECT_LE(nLiveHere, 1) << "X windows of destroyed plugs still held";
  }
}

/* A window that has its own X window already keeps every reference. */
TEST_F(NativeWindowTest, AlreadyNativeWindowIsLeftAlone) {
  GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(pWindow), gtk_entry_new());
  gtk_widget_show_all(pWindow);
  Drain();
  GdkDrawable* pOwn = DelegateOf(pWindow);
  const guint nRefs = G_OBJECT(pOwn)->ref_count;
  EXPECT_TRUE(MakeNative(gtk_widget_get_window(pWindow)));
  EXPECT_EQ(DelegateOf(pWindow), pOwn);
  EXPECT_EQ(G_OBJECT(pOwn)->ref_count, nRefs);
  gtk_widget_destroy(pWindow);
  Drain();
}

/* Children drawn on the plug's window move to its X window with it; their
 * windows going and coming back leave it alive under the plug. */
TEST_F(NativeWindowTest, ChildrenFollowAndOutliveNothing) {
  GtkWidget* pPlug = NewPlug();
  gtk_widget_show_all(pPlug);
  Drain();
  GtkWidget* pEntry = gtk_bin_get_child(GTK_BIN(pPlug));
  ASSERT_TRUE(gtk_widget_get_realized(pEntry));
  ASSERT_TRUE(MakeNative(gtk_widget_get_window(pPlug)));
  GdkDrawable* pOwn = DelegateOf(pPlug);
  EXPECT_EQ(DelegateOf(pEntry), pOwn);
  static bool bAlive;  // outlives the test, as the X window may
  Watch(pOwn, &bAlive);

  /* The entry's windows go and come back while the plug lives. */
  gtk_widget_unrealize(pEntry);
  Drain();
  EXPECT_TRUE(bAlive);
  gtk_widget_hide(pEntry);
  gtk_widget_show(pEntry);
  gtk_entry_set_text(GTK_ENTRY(pEntry), "redrawn");
  Drain();
  EXPECT_TRUE(gtk_widget_get_realized(pEntry));
  EXPECT_TRUE(bAlive);
  EXPECT_EQ(DelegateOf(pEntry), pOwn);
  gtk_widget_destroy(pPlug);
  Drain();
}

TEST_F(NativeWindowTest, NoWindowOrDestroyedWindow) {
  EXPECT_FALSE(MakeNative(nullptr));
  GtkWidget* pPlug = NewPlug();
  GdkWindow* pWindow = GDK_WINDOW(g_object_ref(gtk_widget_get_window(pPlug)));
  ASSERT_TRUE(MakeNative(pWindow));
  gtk_widget_destroy(pPlug);
  Drain();
  EXPECT_FALSE(MakeNative(pWindow));
  g_object_unref(pWindow);
}
