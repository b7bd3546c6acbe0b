/* Compile-time check of the record layouts against the Unix NPAPI ABI. The
 * numbers are worked out from the System V rules (i386: 4-byte pointers,
 * double and int64 aligned to 4 inside records; x86_64: 8-byte pointers),
 * never taken from the compiler. A mismatch here means a browser and this
 * plug-in would read each other's fields at the wrong place. */
#include <cstddef>

#include "npapi/npapi_abi.h"

// KW_SIZE turns a size mismatch into a compile error naming the type. It expands to a
// static_assert declaration, so each use at namespace scope ends in a semicolon like any other
// declaration.
#define KW_SIZE(type, n) static_assert(sizeof(type) == (n), "size of " #type)
// KW_AT does the same for a field's byte offset, using offsetof from <cstddef>. The message is the
// type and field joined by a dot, such as "NPRect.left".
#define KW_AT(type, field, n) static_assert(offsetof(type, field) == (n), #type "." #field)

/* Same on both flavours. */
KW_SIZE(NPBool, 1);
// NPError and NPReason are 16 bits on both targets, so any record field that follows one of them
// depends on this size.
KW_SIZE(NPError, 2);
KW_SIZE(NPReason, 2);
KW_SIZE(NPUTF8, 1);
// NPRect is four 16-bit fields. With left at 2 and right at 6, the fields at 0 and 4 are the other
// two, and the total is 8.
KW_SIZE(NPRect, 8);
KW_AT(NPRect, left, 2);
KW_AT(NPRect, right, 6);
KW_SIZE(NPSize, 8);
// The enum types are int-sized on both targets. Records that hold one, such as NPWindow.type, rely
// on these 4 bytes.
KW_SIZE(NPWindowType, 4);
KW_SIZE(NPVariantType, 4);
KW_SIZE(NPPVariable, 4);
KW_SIZE(NPNVariable, 4);
KW_SIZE(NPNToolkitType, 4);
// version comes right after the 16-bit size field in both tables, so it sits at offset 2 whatever
// the pointer width.
KW_AT(NPNetscapeFuncs, version, 2);
KW_AT(NPPluginFuncs, version, 2);
// These enumerator values cross the ABI in GetValue calls. If one were renumbered, the browser and
// the plug-in would be asking about different things.
static_assert(NPPVpluginScriptableNPObject == 15 && NPPVformValue == 16, "NPPVariable values");
static_assert(NPNVprivateModeBool == 18, "NPNVariable values");
/* The selectors that carry the GCC ABI mask on Unix, and those that do not. */
static_assert(NP_ABI_MASK == 0x10000000, "NP_ABI_MASK");
// The masked value is NP_ABI_MASK ORed with the plain number: 0x10000000 | 10 gives 0x1000000A.
static_assert(NPPVpluginScriptableInstance == 0x1000000A, "NPPVpluginScriptableInstance");
static_assert(NPPVpluginScriptableIID == 11 && NPPVpluginNeedsXEmbed == 14, "NPPVariable values");
static_assert(NPNVserviceManager == 0x1000000A, "NPNVserviceManager");
static_assert(NPNVDOMElement == 0x1000000B, "NPNVDOMElement");
static_assert(NPNVDOMWindow == 0x1000000C, "NPNVDOMWindow");
static_assert(NPNVToolkit == 0x1000000D, "NPNVToolkit");
static_assert(NPNVxDisplay == 1 && NPNVSupportsXEmbedBool == 14, "NPNVariable values");
static_assert(NPNVGtk2 == 2, "NPNToolkitType values");
static_assert(NPVariantType_Object == 6, "NPVariantType values");

#if defined(__i386__)

// The i386 offsets below all assume 4-byte pointers. This assert stops a build that defines
// __i386__ but has another pointer size.
KW_SIZE(void*, 4);
// NPP_t is two pointers, pdata at 0 and ndata at 4.
KW_SIZE(NPP_t, 8);
KW_AT(NPP_t, ndata, 4);

// Every NPStream field here is 4 bytes, so the offsets go up in steps of 4: url at 8 is the third
// field, and seven fields give 28.
KW_SIZE(NPStream, 28);
KW_AT(NPStream, url, 8);
KW_AT(NPStream, end, 12);
KW_AT(NPStream, notifyData, 20);
KW_AT(NPStream, headers, 24);

// NPByteRange is two 32-bit values and then the next pointer at 8, for 12 in all.
KW_SIZE(NPByteRange, 12);
KW_AT(NPByteRange, next, 8);
KW_SIZE(NPSavedData, 8);
KW_AT(NPSavedData, buf, 4);

// NPWindow is laid out as window 0, x 4, y 8, width 12, height 16, the 8-byte clipRect 20–27,
// ws_info 28, and type 32. That ends at 36.
KW_SIZE(NPWindow, 36);
KW_AT(NPWindow, window, 0);
KW_AT(NPWindow, x, 4);
KW_AT(NPWindow, y, 8);
KW_AT(NPWindow, width, 12);
KW_AT(NPWindow, height, 16);
KW_AT(NPWindow, clipRect, 20);
KW_AT(NPWindow, ws_info, 28);
KW_AT(NPWindow, type, 32);

KW_SIZE(NPSetWindowCallbackStruct, 20);
KW_AT(NPSetWindowCallbackStruct, display, 4);
KW_AT(NPSetWindowCallbackStruct, visual, 8);
KW_AT(NPSetWindowCallbackStruct, colormap, 12);
KW_AT(NPSetWindowCallbackStruct, depth, 16);

KW_SIZE(NPFullPrint, 8);
// printOne follows a one-byte NPBool at 0. platformPrint is then padded up to pointer alignment: 4
// here and 8 on x86_64.
KW_AT(NPFullPrint, printOne, 1);
KW_AT(NPFullPrint, platformPrint, 4);
// NPEmbedPrint is a 36-byte NPWindow plus a pointer, giving 40. NPPrint puts its union at 4 and
// then adds those 40 bytes, giving 44.
KW_SIZE(NPEmbedPrint, 40);
KW_AT(NPEmbedPrint, platformPrint, 36);
KW_SIZE(NPPrint, 44);
KW_AT(NPPrint, print, 4);

KW_SIZE(NPString, 8);
KW_AT(NPString, UTF8Length, 4);
// The value union starts at 4 and its largest member is the 8-byte NPString, giving 12.
KW_SIZE(NPVariant, 12);
KW_AT(NPVariant, value, 4);
KW_SIZE(NPObject, 8);
KW_AT(NPObject, referenceCount, 4);
// NPClass is a 4-byte version field and twelve 4-byte entries, 52 bytes in all. allocate is entry
// 0 at 4 and construct is the last entry at 48.
KW_SIZE(NPClass, 52);
KW_SIZE(NPEvent, 96);
KW_AT(NPClass, allocate, 4);
KW_AT(NPClass, invalidate, 12);
KW_AT(NPClass, enumerate, 44);
KW_AT(NPClass, construct, 48);

/* 4 bytes of header, then 48 four-byte entries. */
KW_SIZE(NPNetscapeFuncs, 196);
// Each entry's offset is 4 + 4 × index. memalloc at 36 is index 8, and getauthenticationinfo at
// 192 is index 47, the last one; 192 + 4 gives the 196 above.
KW_AT(NPNetscapeFuncs, geturl, 4);
KW_AT(NPNetscapeFuncs, memalloc, 36);
KW_AT(NPNetscapeFuncs, geturlnotify, 60);
KW_AT(NPNetscapeFuncs, getvalue, 68);
KW_AT(NPNetscapeFuncs, getstringidentifier, 88);
KW_AT(NPNetscapeFuncs, createobject, 112);
KW_AT(NPNetscapeFuncs, releasevariantvalue, 156);
KW_AT(NPNetscapeFuncs, setexception, 160);
KW_AT(NPNetscapeFuncs, enumerate, 172);
KW_AT(NPNetscapeFuncs, pluginthreadasynccall, 176);
KW_AT(NPNetscapeFuncs, getauthenticationinfo, 192);

// 84 bytes is the header plus twenty 4-byte entries. setvalue at 56 ends at 60, and 60 is the size
// NP_Initialize reports to the browser.
KW_SIZE(NPPluginFuncs, 84);
KW_AT(NPPluginFuncs, newp, 4);
KW_AT(NPPluginFuncs, javaClass, 48);
KW_AT(NPPluginFuncs, getvalue, 52);
KW_AT(NPPluginFuncs, setvalue, 56);
static_assert(offsetof(NPPluginFuncs, setvalue) + sizeof(void*) == 60, "record up to setvalue");
KW_AT(NPPluginFuncs, didComposite, 80);

#elif defined(__x86_64__)

KW_SIZE(void*, 8);
KW_SIZE(NPP_t, 16);
KW_AT(NPP_t, ndata, 8);

// Here the pointers are 8 bytes. url is at 16, the 32-bit end and lastmodified fill 24–31, and
// notifyData lands at 32.
KW_SIZE(NPStream, 48);
KW_AT(NPStream, url, 16);
KW_AT(NPStream, end, 24);
KW_AT(NPStream, notifyData, 32);
KW_AT(NPStream, headers, 40);

// The next pointer needs 8-byte alignment, so it sits at 8 and the record grows to 16.
KW_SIZE(NPByteRange, 16);
KW_AT(NPByteRange, next, 8);
KW_SIZE(NPSavedData, 16);
KW_AT(NPSavedData, buf, 8);

// x and y follow the 8-byte window pointer. ws_info is at 32 and type at 40, and the record is
// padded from 44 to 48.
KW_SIZE(NPWindow, 48);
KW_AT(NPWindow, window, 0);
KW_AT(NPWindow, x, 8);
KW_AT(NPWindow, y, 12);
KW_AT(NPWindow, width, 16);
KW_AT(NPWindow, height, 20);
KW_AT(NPWindow, clipRect, 24);
KW_AT(NPWindow, ws_info, 32);
KW_AT(NPWindow, type, 40);

// The leading 32-bit field is padded so display starts at 8. depth at 32 is padded to a total of
// 40.
KW_SIZE(NPSetWindowCallbackStruct, 40);
KW_AT(NPSetWindowCallbackStruct, display, 8);
KW_AT(NPSetWindowCallbackStruct, visual, 16);
KW_AT(NPSetWindowCallbackStruct, colormap, 24);
KW_AT(NPSetWindowCallbackStruct, depth, 32);

KW_SIZE(NPFullPrint, 16);
KW_AT(NPFullPrint, printOne, 1);
KW_AT(NPFullPrint, platformPrint, 8);
KW_SIZE(NPEmbedPrint, 56);
KW_AT(NPEmbedPrint, platformPrint, 48);
KW_SIZE(NPPrint, 64);
KW_AT(NPPrint, print, 8);

KW_SIZE(NPString, 16);
KW_AT(NPString, UTF8Length, 8);
/* NPString is 16 here (pointer, uint32, 4 of padding), so the union is too. */
KW_SIZE(NPVariant, 24);
KW_AT(NPVariant, value, 8);
KW_SIZE(NPObject, 16);
KW_AT(NPObject, referenceCount, 8);
// The 4-byte version field is padded to 8, then twelve 8-byte entries follow: 8 + 96 = 104.
KW_SIZE(NPClass, 104);
KW_SIZE(NPEvent, 192);
KW_AT(NPClass, allocate, 8);
KW_AT(NPClass, invalidate, 24);
KW_AT(NPClass, enumerate, 88);
KW_AT(NPClass, construct, 96);

/* 4 bytes of header padded to 8, then 48 eight-byte entries. */
KW_SIZE(NPNetscapeFuncs, 392);
// The offset is 8 + 8 × index. memalloc at 72 is index 8, and the last entry at 384 ends at 392.
KW_AT(NPNetscapeFuncs, geturl, 8);
KW_AT(NPNetscapeFuncs, memalloc, 72);
KW_AT(NPNetscapeFuncs, geturlnotify, 120);
KW_AT(NPNetscapeFuncs, getvalue, 136);
KW_AT(NPNetscapeFuncs, getstringidentifier, 176);
KW_AT(NPNetscapeFuncs, createobject, 224);
KW_AT(NPNetscapeFuncs, releasevariantvalue, 312);
KW_AT(NPNetscapeFuncs, setexception, 320);
KW_AT(NPNetscapeFuncs, enumerate, 344);
KW_AT(NPNetscapeFuncs, pluginthreadasynccall, 352);
KW_AT(NPNetscapeFuncs, getauthenticationinfo, 384);

// 168 bytes is 8 + 20 × 8. setvalue at 112 ends at 120, the size announced on this target.
KW_SIZE(NPPluginFuncs, 168);
KW_AT(NPPluginFuncs, newp, 8);
KW_AT(NPPluginFuncs, javaClass, 96);
KW_AT(NPPluginFuncs, getvalue, 104);
KW_AT(NPPluginFuncs, setvalue, 112);
static_assert(offsetof(NPPluginFuncs, setvalue) + sizeof(void*) == 120, "record up to setvalue");
KW_AT(NPPluginFuncs, didComposite, 160);

#else
#error "NPAPI layout checked for i386 and x86_64 only"
#endif
