/* A plug in a socket of this process is drawn on the socket's X window, and
 * gets one of its own when the socket lets it go. That X window must go
 * with the plug: GDK keeps a spare reference to each one it makes for
 * itself, and dropping one reference too many would free it under a
 * window still drawn on it. GDK may hold the last window a while, so the
 * leak cases count over many plugs. */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "control/native_window.h"

namespace {

const int kPlugs = 20;

void Drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

GdkDrawable* DelegateOf(GtkWidget* pWidget) {
  return GDK_WINDOW_OBJECT(gtk_widget_get_window(pWidget))->impl;
}

/* Events of other X clients can hold a window a little longer: waits up
 * to half a second for the count to come down to one. */
int Settled(const int* pLive) {
  for (int i = 0; i < 100 && *pLive > 1; ++i) {
    gdk_flush();
    Drain();
    g_usleep(5000);
  }
  return *pLive;
}

/* Counts the object in *pLive until it is finalized; the count must
 * outlive the test, as GDK may let the last one go later. */
void Count(gpointer pObject, int* pLive) {
  ++*pLive;
  g_object_weak_ref(
      G_OBJECT(pObject), [](gpointer pData, GObject*) { --*static_cast<int*>(pData); }, pLive);
}

/* As the box does when its socket lets go of it: keeps it, out of sight. */
gboolean OnDelete(GtkWidget* pPlug, GdkEvent*, gpointer) {
  DropSpareReference(gtk_widget_get_window(pPlug));
  gtk_widget_hide(pPlug);
  return TRUE;
}

class NativeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    NewSocket();
    /* Marked as GTK marks a toplevel's window, or GDK would give the
     * socket's first plug an X window of its own on realising it. */
    gdk_window_enable_synchronized_configure(gtk_widget_get_window(mpSocket));
    Drain();
  }
  void TearDown() override {
    if (mpToplevel != nullptr) gtk_widget_destroy(mpToplevel);
    Drain();
  }

  void NewSocket() {
    mpToplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    mpSocket = gtk_socket_new();
    gtk_widget_set_size_request(mpSocket, 200, 30);
    /* The socket takes plug after plug, as a page element does. */
    g_signal_connect(mpSocket, "plug-removed", G_CALLBACK(gtk_true), nullptr);
    gtk_container_add(GTK_CONTAINER(mpToplevel), mpSocket);
    gtk_widget_show_all(mpToplevel);
  }

  /* A plug made inside the socket, with an entry, as the box is. */
  GtkWidget* NewPlug() {
    GtkWidget* pPlug = gtk_plug_new(0);
    g_signal_connect(pPlug, "delete-event", G_CALLBACK(OnDelete), nullptr);
    gtk_container_add(GTK_CONTAINER(pPlug), gtk_entry_new());
    gtk_plug_construct(GTK_PLUG(pPlug), gtk_socket_get_id(GTK_SOCKET(mpSocket)));
    return pPlug;
  }

  GtkWidget* mpToplevel = nullptr;
  GtkWidget* mpSocket = nullptr;
};

}  // namespace

/* The two ways a plug leaves a socket of this process: the box destroys
 * it (given its own X window first), or the browser destroys the socket
 * first (GDK makes one, the delete handler settles it). */
TEST_F(NativeWindowTest, OwnXWindowGoesWithThePlug) {
  for (bool bSocketFirst : {false, true}) {
    SCOPED_TRACE(bSocketFirst ? "socket destroyed first" : "plug destroyed first");
    static int nLive[2];
    int& nLiveHere = nLive[bSocketFirst ? 1 : 0];
    for (int i = 0; i < kPlugs; ++i) {
      if (mpToplevel == nullptr) SetUp();
      GtkWidget* pPlug = NewPlug();
      gtk_widget_show_all(pPlug);
      Drain();
      ASSERT_EQ(gtk_widget_get_parent(pPlug), mpSocket);
      ASSERT_FALSE(gdk_window_has_native(gtk_widget_get_window(pPlug)))
          << "not drawn on the socket's X window";
      GdkDrawable* pShared = DelegateOf(pPlug);

      g_object_ref(pPlug);
      if (bSocketFirst) {
        gtk_widget_destroy(mpToplevel);
        mpToplevel = nullptr;
        Drain();
      } else {
        ASSERT_TRUE(MakeNative(gtk_widget_get_window(pPlug)));
      }
      ASSERT_TRUE(gdk_window_has_native(gtk_widget_get_window(pPlug)));
      ASSERT_NE(DelegateOf(pPlug), pShared);
      Count(DelegateOf(pPlug), &nLiveHere);
      gtk_widget_destroy(pPlug);
      g_object_unref(pPlug);
      Drain();
    }
    EXPECT_LE(Settled(&nLiveHere), 1) << "X windows of destroyed plugs still held";
  }
}

/* A socket that never had a plug makes GDK give its first one an X window
 * of its own as it is realised. */
TEST_F(NativeWindowTest, FirstPlugOfASocket) {
  static int nLive;
  for (int i = 0; i < kPlugs; ++i) {
    gtk_widget_destroy(mpToplevel);
    NewSocket();
    GtkWidget* pPlug = NewPlug();
    ASSERT_TRUE(gdk_window_has_native(gtk_widget_get_window(pPlug)));
    DropSpareReference(gtk_widget_get_window(pPlug));
    Count(DelegateOf(pPlug), &nLive);
    gtk_widget_show_all(pPlug);
    Drain();
    gtk_widget_destroy(pPlug);
    Drain();
  }
  EXPECT_LE(Settled(&nLive), 1) << "X windows of destroyed plugs still held";
}

/* A window made with its X window keeps every reference. */
TEST_F(NativeWindowTest, WindowMadeNativeIsLeftAlone) {
  GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(pWindow), gtk_entry_new());
  gtk_widget_show_all(pWindow);
  Drain();
  GdkDrawable* pOwn = DelegateOf(pWindow);
  const guint nRefs = G_OBJECT(pOwn)->ref_count;

  DropSpareReference(gtk_widget_get_window(pWindow));
  EXPECT_TRUE(MakeNative(gtk_widget_get_window(pWindow)));
  EXPECT_EQ(DelegateOf(pWindow), pOwn);
  EXPECT_EQ(G_OBJECT(pOwn)->ref_count, nRefs);
  gtk_widget_destroy(pWindow);
  Drain();
}

/* Children drawn on the plug's window move to its X window with it; their
 * windows going and coming back, and settling twice, leave it alive. */
TEST_F(NativeWindowTest, ChildrenFollowAndNothingIsFreedEarly) {
  GtkWidget* pPlug = NewPlug();
  gtk_widget_show_all(pPlug);
  Drain();
  GtkWidget* pEntry = gtk_bin_get_child(GTK_BIN(pPlug));
  ASSERT_TRUE(gtk_widget_get_realized(pEntry));
  ASSERT_TRUE(MakeNative(gtk_widget_get_window(pPlug)));
  DropSpareReference(gtk_widget_get_window(pPlug));
  GdkDrawable* pOwn = DelegateOf(pPlug);
  EXPECT_EQ(DelegateOf(pEntry), pOwn);
  static int nLive;
  Count(pOwn, &nLive);

  gtk_widget_unrealize(pEntry);
  Drain();
  EXPECT_EQ(nLive, 1);
  gtk_widget_hide(pEntry);
  gtk_widget_show(pEntry);
  gtk_entry_set_text(GTK_ENTRY(pEntry), "redrawn");
  Drain();
  EXPECT_TRUE(gtk_widget_get_realized(pEntry));
  EXPECT_EQ(nLive, 1);
  EXPECT_EQ(DelegateOf(pEntry), pOwn);
  gtk_widget_destroy(pPlug);
  Drain();
}

TEST_F(NativeWindowTest, NoWindowOrDestroyedWindow) {
  EXPECT_FALSE(MakeNative(nullptr));
  DropSpareReference(nullptr);
  GtkWidget* pPlug = NewPlug();
  GdkWindow* pWindow = GDK_WINDOW(g_object_ref(gtk_widget_get_window(pPlug)));
  ASSERT_TRUE(MakeNative(pWindow));
  gtk_widget_destroy(pPlug);
  Drain();
  EXPECT_FALSE(MakeNative(pWindow));
  DropSpareReference(pWindow);
  g_object_unref(pWindow);
}
