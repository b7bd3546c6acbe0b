/* The XEmbed side of the stand-in on a real X server: the socket window a
 * plug-in is handed, and embedding a plug into it. */
#include <gtest/gtest.h>
/* After gtest: Xlib defines macros (None, Status) that clash with it. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "browser/browser.h"
#include "browser/socket_window.h"

namespace {

// SetUp fails the test unless GTK can start, which needs an X display. Each test gets its own
// CBrowser.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CBrowser::EnsureGtk()) << "needs DISPLAY"; }

  // Asks Xlib directly on GDK's default display. A zero return fails the test, but the zeroed
  // attributes are still returned.
  static XWindowAttributes Attributes(unsigned long nXid) {
    XWindowAttributes attrs = XWindowAttributes();
    Display* pDisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    EXPECT_NE(XGetWindowAttributes(pDisplay, nXid, &attrs), 0);
    return attrs;
  }

  CBrowser mBrowser;
};

TEST_F(WindowTest, SocketWindowHasTheAskedSizeAndIsShown) {
  const struct {
    uint32_t nWidth;
    uint32_t nHeight;
  } sizes[] = {{240, 32}, {1, 1}, {600, 400}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.nWidth);
    CSocketWindow window;
    std::string strError;
    ASSERT_TRUE(window.Create(size.nWidth, size.nHeight, &strError)) << strError;
    ASSERT_NE(window.Socket(), nullptr);
    EXPECT_TRUE(GTK_IS_SOCKET(window.Socket()));
    EXPECT_NE(window.SocketXid(), 0u);
    EXPECT_NE(window.ToplevelXid(), 0u);
    EXPECT_NE(window.SocketXid(), window.ToplevelXid());
    // Events are pumped so that the window's map and size requests are handled before X is asked
    // for its attributes.
    CBrowser::PumpEvents(100);
    XWindowAttributes attrs = Attributes(window.SocketXid());
    EXPECT_EQ(attrs.width, static_cast<int>(size.nWidth));
    EXPECT_EQ(attrs.height, static_cast<int>(size.nHeight));
    EXPECT_EQ(attrs.map_state, IsViewable);
    EXPECT_FALSE(window.HasPlug());

    NPSetWindowCallbackStruct info = NPSetWindowCallbackStruct();
    // The struct handed to a plug-in must describe the socket's own display, visual, depth and
    // colormap, as X reports them.
    ASSERT_TRUE(window.FillCallbackStruct(&info));
    EXPECT_EQ(info.type, NP_SETWINDOW);
    EXPECT_EQ(reinterpret_cast<Display*>(info.display),
              GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
    EXPECT_EQ(reinterpret_cast<Visual*>(info.visual), attrs.visual);
    EXPECT_EQ(info.depth, static_cast<unsigned int>(attrs.depth));
    EXPECT_EQ(info.colormap, attrs.colormap);
  }
}

TEST_F(WindowTest, BadSizesAreRefused) {
  // A width of 0 and one of 40000 are both refused, with a message and no window left behind.
  for (uint32_t nBad : {0u, 40000u}) {
    CSocketWindow window;
    std::string strError;
    EXPECT_FALSE(window.Create(nBad, 10, &strError));
    EXPECT_FALSE(strError.empty());
    EXPECT_FALSE(window.IsCreated());
  }
}

TEST_F(WindowTest, PlugEmbedsAndItsRemovalKeepsTheSocket) {
  CSocketWindow window;
  ASSERT_TRUE(window.Create(200, 30, nullptr));
  GtkWidget* pPlug = gtk_plug_new(static_cast<GdkNativeWindow>(window.SocketXid()));
  gtk_container_add(GTK_CONTAINER(pPlug), gtk_entry_new());
  gtk_widget_show_all(pPlug);
  // A plug embeds through an exchange of X events, so events are pumped before HasPlug is checked.
  CBrowser::PumpEvents(200);
  EXPECT_TRUE(window.HasPlug());
  EXPECT_TRUE(gtk_plug_get_embedded(GTK_PLUG(pPlug)));

  // Destroying the plug must leave the socket in place and usable.
  gtk_widget_destroy(pPlug);
  CBrowser::PumpEvents(100);
  EXPECT_FALSE(window.HasPlug());
  ASSERT_TRUE(window.IsCreated());
  EXPECT_TRUE(GTK_IS_SOCKET(window.Socket()));
  EXPECT_NE(window.SocketXid(), 0u);
}

TEST_F(WindowTest, ClosingTheToplevelIsNoticed) {
  CSocketWindow window;
  ASSERT_TRUE(window.Create(50, 20, nullptr));
  // The toplevel is destroyed from outside the window object, which must notice it and report no
  // socket; calling Destroy afterwards must still be harmless.
  gtk_widget_destroy(window.Toplevel());
  EXPECT_FALSE(window.IsCreated());
  EXPECT_EQ(window.Socket(), nullptr);
  EXPECT_EQ(window.SocketXid(), 0u);
  window.Destroy();
}

TEST_F(WindowTest, BrowserHandsOutTheGdkDisplay) {
  void* pDisplay = nullptr;
  // NPNVxDisplay writes a pointer-sized Display*.
  ASSERT_EQ(mBrowser.Funcs()->getvalue(nullptr, NPNVxDisplay, &pDisplay), NPERR_NO_ERROR);
  EXPECT_EQ(pDisplay, GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
}

}  // namespace
