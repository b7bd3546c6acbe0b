/* Run-time view of a few layouts the compile-time checks also hold, so a
 * mistaken build setting (packing, -m32 missing) fails a test too. */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstddef>
#include <cstring>

#include "npapi/npapi_abi.h"

namespace {

struct SLayout {
  const char* pWhat;
  size_t nActual;
  size_t n32;
  size_t n64;
};

#define KW_OFFSET(type, field, a, b) \
  { #type "." #field, offsetof(type, field), a, b }
#define KW_SIZEOF(type, a, b) \
  { "sizeof " #type, sizeof(type), a, b }

TEST(AbiTest, LayoutsMatchTheFlavour) {
  const SLayout layouts[] = {
      KW_SIZEOF(NPBool, 1, 1),
      KW_SIZEOF(NPError, 2, 2),
      KW_SIZEOF(NPP_t, 8, 16),
      KW_SIZEOF(NPWindow, 36, 48),
      KW_OFFSET(NPWindow, clipRect, 20, 24),
      KW_OFFSET(NPWindow, ws_info, 28, 32),
      KW_OFFSET(NPWindow, type, 32, 40),
      KW_SIZEOF(NPSetWindowCallbackStruct, 20, 40),
      KW_OFFSET(NPSetWindowCallbackStruct, depth, 16, 32),
      KW_SIZEOF(NPString, 8, 16),
      KW_SIZEOF(NPVariant, 12, 24),
      KW_OFFSET(NPVariant, value, 4, 8),
      KW_SIZEOF(NPObject, 8, 16),
      KW_SIZEOF(NPClass, 52, 104),
      KW_SIZEOF(NPNetscapeFuncs, 196, 392),
      KW_OFFSET(NPNetscapeFuncs, memalloc, 36, 72),
      KW_OFFSET(NPNetscapeFuncs, getvalue, 68, 136),
      KW_OFFSET(NPNetscapeFuncs, createobject, 112, 224),
      KW_OFFSET(NPNetscapeFuncs, getauthenticationinfo, 192, 384),
      KW_OFFSET(NPPluginFuncs, setvalue, 56, 112),
      KW_SIZEOF(NPPluginFuncs, 84, 168),
  };
  const bool b32 = sizeof(void*) == 4;
  for (const SLayout& layout : layouts) {
    EXPECT_EQ(layout.nActual, b32 ? layout.n32 : layout.n64) << layout.pWhat;
  }
}

TEST(AbiTest, VersionWordAndConstants) {
  EXPECT_EQ((NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR, 0x0016);
  EXPECT_EQ(NPERR_STREAM_NOT_SEEKABLE, 13);
  EXPECT_EQ(NPPVpluginNeedsXEmbed, 14);
  EXPECT_EQ(NPNVSupportsXEmbedBool, 14);
  EXPECT_EQ(NPWindowTypeWindow, 1);
}

/* The numbers as browsers built with GCC on Unix have them. */
TEST(AbiTest, MaskedSelectors) {
  EXPECT_EQ(static_cast<uint32_t>(NPPVpluginScriptableInstance), 0x1000000Au);
  EXPECT_EQ(static_cast<uint32_t>(NPNVserviceManager), 0x1000000Au);
  EXPECT_EQ(static_cast<uint32_t>(NPNVDOMElement), 0x1000000Bu);
  EXPECT_EQ(static_cast<uint32_t>(NPNVDOMWindow), 0x1000000Cu);
  EXPECT_EQ(static_cast<uint32_t>(NPNVToolkit), 0x1000000Du);
  EXPECT_EQ(NPNVxDisplay, 1);
}

/* An event handed to a plug-in on X11 is an XEvent, not a pointer to one. */
TEST(AbiTest, EventIsTheXEventUnion) {
  static_assert(sizeof(NPEvent) == sizeof(XEvent), "NPEvent size");
  static_assert(alignof(NPEvent) == alignof(XEvent), "NPEvent alignment");
  EXPECT_EQ(sizeof(NPEvent), sizeof(void*) == 4 ? 96u : 192u);
  XEvent event = XEvent();
  event.type = KeyPress;
  NPEvent copy;
  static_assert(sizeof(copy) == sizeof(event), "copyable");
  std::memcpy(&copy, &event, sizeof(copy));
  EXPECT_EQ(copy.type, KeyPress);
}

}  // namespace
