/* The browser table as a whole: complete, counted per entry, and the
 * answers plug-ins depend on before they have a window. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "browser/browser.h"

namespace {

// Walks the table one pointer-sized slot at a time from geturl to the end of the struct, so an
// entry left null is reported with its byte offset. The count of 48 holds only if every field from
// geturl on is one pointer wide. The test also checks that constructing a CBrowser makes it the
// object CBrowser::Current returns.
TEST(ServicesTest, TableIsCompleteWithDefaultVersion) {
  CBrowser browser;
  const NPNetscapeFuncs* pF = browser.Funcs();
  EXPECT_EQ(pF->size, sizeof(NPNetscapeFuncs));
  EXPECT_EQ(pF->version, 0x001B);
  // offsetof(geturl) skips the size and version fields at the front, which are not function
  // pointers.
  const size_t nFirst = offsetof(NPNetscapeFuncs, geturl);
  size_t nEntries = 0;
  for (size_t nAt = nFirst; nAt < sizeof(NPNetscapeFuncs); nAt += sizeof(void*)) {
    void* pEntry = nullptr;
    // memcpy copies the slot's raw bytes into a void*, so each function pointer can be tested for
    // null without casting between function and object pointer types.
    std::memcpy(&pEntry, reinterpret_cast<const char*>(pF) + nAt, sizeof(pEntry));
    EXPECT_NE(pEntry, nullptr) << "entry at offset " << nAt;
    ++nEntries;
  }
  // 48 slots after geturl: on a 64-bit build that is 48 × 8 = 384 bytes up to
  // sizeof(NPNetscapeFuncs).
  EXPECT_EQ(nEntries, 48u);
  EXPECT_EQ(CBrowser::Current(), &browser);
}

// Each entry is called once with a null instance or minimal arguments, and the browser must have
// counted exactly that one call under the entry's field name. The side effects left by the whole
// run are checked after the loop.
TEST(ServicesTest, EveryEntryCountsUnderItsFieldName) {
  CBrowser browser;
  const NPNetscapeFuncs* pF = browser.Funcs();
  // A null instance is passed on purpose: every entry must count the call even when it goes on to
  // refuse the instance.
  NPP pNone = nullptr;
  NPVariant result = CBrowser::MakeVoid();
  NPIdentifier* pIds = nullptr;
  uint32_t nCount = 0;
  NPIdentifier ids[1] = {nullptr};
  const NPUTF8* names[1] = {"n"};
  char* pText = nullptr;
  uint32_t nLen = 0;
  NPStream* pStream = nullptr;
  NPBool bValue = 0;
  // Each case pairs the name the counter is keyed by with a lambda that makes the call. The
  // lambdas capture by reference, so output parameters such as result, pText and pStream can be
  // inspected after the loop.
  struct SCase {
    const char* pName;
    std::function<void()> call;
  };
  const std::vector<SCase> cases = {
      {"geturl", [&] { pF->geturl(pNone, "http://x/", nullptr); }},
      {"posturl", [&] { pF->posturl(pNone, "http://x/", nullptr, 0, "", 0); }},
      {"requestread", [&] { pF->requestread(nullptr, nullptr); }},
      {"newstream", [&] { pF->newstream(pNone, nullptr, nullptr, &pStream); }},
      {"write", [&] { pF->write(pNone, nullptr, 0, nullptr); }},
      {"destroystream", [&] { pF->destroystream(pNone, nullptr, NPRES_DONE); }},
      {"status", [&] { pF->status(pNone, "hello"); }},
      {"uagent", [&] { pF->uagent(pNone); }},
      {"memalloc", [&] { pF->memfree(pF->memalloc(1)); }},
      {"memflush", [&] { pF->memflush(0); }},
      {"reloadplugins", [&] { pF->reloadplugins(0); }},
      {"getJavaEnv", [&] { pF->getJavaEnv(); }},
      {"getJavaPeer", [&] { pF->getJavaPeer(pNone); }},
      {"geturlnotify", [&] { pF->geturlnotify(pNone, "http://x/", nullptr, nullptr); }},
      {"posturlnotify", [&] { pF->posturlnotify(pNone, "http://x/", nullptr, 0, "", 0, nullptr); }},
      {"getvalue", [&] { pF->getvalue(pNone, NPNVSupportsXEmbedBool, &bValue); }},
      {"setvalue", [&] { pF->setvalue(pNone, NPPVpluginWindowBool, nullptr); }},
      {"invalidaterect", [&] { pF->invalidaterect(pNone, nullptr); }},
      {"invalidateregion", [&] { pF->invalidateregion(pNone, nullptr); }},
      {"forceredraw", [&] { pF->forceredraw(pNone); }},
      {"getstringidentifier", [&] { pF->getstringidentifier("n"); }},
      {"getstringidentifiers", [&] { pF->getstringidentifiers(names, 1, ids); }},
      {"getintidentifier", [&] { pF->getintidentifier(1); }},
      {"identifierisstring", [&] { pF->identifierisstring(nullptr); }},
      {"utf8fromidentifier", [&] { pF->utf8fromidentifier(nullptr); }},
      {"intfromidentifier", [&] { pF->intfromidentifier(nullptr); }},
      {"createobject", [&] { pF->createobject(pNone, nullptr); }},
      {"retainobject", [&] { pF->retainobject(nullptr); }},
      {"releaseobject", [&] { pF->releaseobject(nullptr); }},
      {"invoke", [&] { pF->invoke(pNone, nullptr, nullptr, nullptr, 0, &result); }},
      {"invokeDefault", [&] { pF->invokeDefault(pNone, nullptr, nullptr, 0, &result); }},
      {"evaluate", [&] { pF->evaluate(pNone, nullptr, nullptr, &result); }},
      {"getproperty", [&] { pF->getproperty(pNone, nullptr, nullptr, &result); }},
      {"setproperty", [&] { pF->setproperty(pNone, nullptr, nullptr, &result); }},
      {"removeproperty", [&] { pF->removeproperty(pNone, nullptr, nullptr); }},
      {"hasproperty", [&] { pF->hasproperty(pNone, nullptr, nullptr); }},
      {"hasmethod", [&] { pF->hasmethod(pNone, nullptr, nullptr); }},
      {"releasevariantvalue", [&] { pF->releasevariantvalue(&result); }},
      {"setexception", [&] { pF->setexception(nullptr, "boom"); }},
      {"pushpopupsenabledstate", [&] { pF->pushpopupsenabledstate(pNone, 1); }},
      {"poppopupsenabledstate", [&] { pF->poppopupsenabledstate(pNone); }},
      {"enumerate", [&] { pF->enumerate(pNone, nullptr, &pIds, &nCount); }},
      {"pluginthreadasynccall", [&] { pF->pluginthreadasynccall(pNone, nullptr, nullptr); }},
      {"construct", [&] { pF->construct(pNone, nullptr, nullptr, 0, &result); }},
      {"getvalueforurl",
       [&] { pF->getvalueforurl(pNone, NPNURLVCookie, "http://x/", &pText, &nLen); }},
      {"setvalueforurl", [&] { pF->setvalueforurl(pNone, NPNURLVCookie, "http://x/", "", 0); }},
      {"getauthenticationinfo",
       [&] {
         pF->getauthenticationinfo(pNone, "http", "x", 80, "basic", "r", &pText, &nLen, &pText,
                                   &nLen);
       }},
  };
  for (const SCase& test : cases) {
    // SCOPED_TRACE attaches the entry name to any failure in this iteration.
    SCOPED_TRACE(test.pName);
    // Counts are reset before every call, so CallCount reports only this case and a call cannot
    // carry over into the next.
    browser.ResetCallCounts();
    test.call();
    EXPECT_EQ(browser.CallCount(test.pName), 1);
    // The memalloc case frees its block through memfree, and memfree has no case of its own, so
    // its count is checked here.
    if (std::string(test.pName) == "memalloc") {
      EXPECT_EQ(browser.CallCount("memfree"), 1);
    }
  }
  // A name that is no table field counts zero rather than failing.
  EXPECT_EQ(browser.CallCount("nonsense"), 0);
  // setexception ran once with "boom" and status once with "hello"; the browser keeps the last
  // value of each.
  EXPECT_EQ(browser.LastException(), "boom");
  EXPECT_EQ(browser.ExceptionCount(), 1);
  EXPECT_EQ(browser.LastStatus(), "hello");
  // One push followed by one pop leaves the popup-state depth at zero.
  EXPECT_EQ(browser.PopupStateDepth(), 0);
  // The async call made with a null instance and a null function left nothing queued.
  EXPECT_EQ(browser.PendingAsyncCalls(), 0u);
  // newstream, getvalueforurl and getauthenticationinfo, given a null instance, left their output
  // pointers untouched.
  EXPECT_EQ(pText, nullptr);
  EXPECT_EQ(pStream, nullptr);
  // The memalloc/memfree pair leaves no allocation outstanding.
  EXPECT_EQ(browser.LiveAllocations(), 0u);
}

// Both a null instance and a zeroed NPP_t the browser never created must get
// NPERR_INVALID_INSTANCE_ERROR, from the table entries and from the browser's own per-instance
// methods alike.
TEST(ServicesTest, InstanceEntriesRefuseUnknownInstances) {
  CBrowser browser;
  const NPNetscapeFuncs* pF = browser.Funcs();
  NPP_t stranger = NPP_t();
  // The explicit cast gives the braced list a single element type, NPP.
  for (NPP pInstance : {static_cast<NPP>(nullptr), &stranger}) {
    EXPECT_EQ(pF->geturl(pInstance, "http://x/", nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(pF->geturlnotify(pInstance, "http://x/", nullptr, nullptr),
              NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(pF->posturlnotify(pInstance, "http://x/", nullptr, 0, "", 0, nullptr),
              NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(pF->setvalue(pInstance, NPPVpluginKeepLibraryInMemory, &stranger),
              NPERR_INVALID_INSTANCE_ERROR);
  }
  EXPECT_FALSE(browser.GetSetValue(NPPVpluginKeepLibraryInMemory, nullptr));
  EXPECT_EQ(browser.DestroyInstance(&stranger), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(browser.GetScriptableObject(&stranger), nullptr);
  NPError nErr = NPERR_NO_ERROR;
  // AttachWindow reports failure both through its bool result and through nErr, which starts as
  // NPERR_NO_ERROR so the change can be seen.
  EXPECT_FALSE(browser.AttachWindow(&stranger, 10, 10, &nErr));
  EXPECT_EQ(nErr, NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(browser.GetWindowRecord(&stranger), nullptr);
  EXPECT_EQ(browser.GetSocketXid(&stranger), 0u);
}

// The buffer is filled with 0xAA before a value is asked for, so any byte written past the value's
// width shows up. A bool must write one byte and the toolkit value exactly sizeof(NPNToolkitType)
// bytes.
TEST(ServicesTest, GetValueWritesExactlyTheRightWidth) {
  CBrowser browser;
  const NPNetscapeFuncs* pF = browser.Funcs();
  unsigned char buffer[8];

  std::memset(buffer, 0xAA, sizeof(buffer));
  // A null instance is accepted for these browser-wide variables.
  ASSERT_EQ(pF->getvalue(nullptr, NPNVSupportsXEmbedBool, buffer), NPERR_NO_ERROR);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 0xAA);

  // The buffer is not refilled before this call, so buffer[0] going from 1 to 0 proves the second
  // call wrote it again.
  browser.SetSupportsXEmbed(false);
  ASSERT_EQ(pF->getvalue(nullptr, NPNVSupportsXEmbedBool, buffer), NPERR_NO_ERROR);
  EXPECT_EQ(buffer[0], 0);

  std::memset(buffer, 0xAA, sizeof(buffer));
  ASSERT_EQ(pF->getvalue(nullptr, NPNVToolkit, buffer), NPERR_NO_ERROR);
  NPNToolkitType eToolkit;
  std::memcpy(&eToolkit, buffer, sizeof(eToolkit));
  EXPECT_EQ(eToolkit, NPNVGtk2);
  // The first byte after the enum must still hold the fill value.
  EXPECT_EQ(buffer[sizeof(eToolkit)], 0xAA);

  // Each variable listed must be refused with NPERR_GENERIC_ERROR rather than answered.
  const NPNVariable refused[] = {NPNVxtAppContext,          NPNVnetscapeWindow,
                                 NPNVjavascriptEnabledBool, NPNVserviceManager,
                                 NPNVWindowNPObject,        NPNVPluginElementNPObject,
                                 NPNVprivateModeBool,       NPNVSupportsWindowless};
  for (NPNVariable eVariable : refused) {
    EXPECT_EQ(pF->getvalue(nullptr, eVariable, buffer), NPERR_GENERIC_ERROR) << eVariable;
  }
  // A null value pointer is a parameter error, kept apart from a refused variable.
  EXPECT_EQ(pF->getvalue(nullptr, NPNVToolkit, nullptr), NPERR_INVALID_PARAM);
}

/* The published numbers on Unix with GCC: four selectors carry the ABI mask
 * 0x10000000, as real browsers compile them. A browser answers the masked
 * number and refuses the bare one; the literals pin the numbers themselves. */
TEST(ServicesTest, GetValueAnswersThePublishedSelectorNumbers) {
  CBrowser browser;
  const NPNetscapeFuncs* pF = browser.Funcs();
  const uint32_t kMask = 0x10000000u;
  // Ask refills all 8 bytes and casts a raw number to NPNVariable, so selectors can be given as
  // plain literals instead of enum names.
  auto Ask = [&](uint32_t nVariable, unsigned char* pBuffer) {
    std::memset(pBuffer, 0xAA, 8);
    return pF->getvalue(nullptr, static_cast<NPNVariable>(nVariable), pBuffer);
  };
  unsigned char buffer[8];

  // 13 | 0x10000000 gives 0x1000000D, the masked toolkit selector; its answer is read back as a
  // 32-bit integer.
  ASSERT_EQ(Ask(13 | kMask, buffer), NPERR_NO_ERROR);
  int32_t nToolkit = 0;
  std::memcpy(&nToolkit, buffer, sizeof(nToolkit));
  EXPECT_EQ(nToolkit, 2) << "GTK 2";
  // Selector 14 is asked bare, and the bool answer writes exactly one byte.
  ASSERT_EQ(Ask(14, buffer), NPERR_NO_ERROR);
  EXPECT_EQ(buffer[0], 1) << "XEmbed";
  EXPECT_EQ(buffer[1], 0xAA);

  struct {
    uint32_t nVariable;
    const char* pWhat;
  } const kRefused[] = {
      {13, "bare NPNVToolkit"},           {10, "bare NPNVserviceManager"},
      {11, "bare NPNVDOMElement"},        {12, "bare NPNVDOMWindow"},
      {1 | kMask, "masked NPNVxDisplay"}, {14 | kMask, "masked NPNVSupportsXEmbedBool"},
  };
  // For every refused selector the first byte must keep the fill value, so a refusal writes
  // nothing.
  for (const auto& c : kRefused) {
    EXPECT_EQ(Ask(c.nVariable, buffer), NPERR_GENERIC_ERROR) << c.pWhat;
    EXPECT_EQ(buffer[0], 0xAA) << c.pWhat << ": value written";
  }
}

// Increments the int that pData points to, so nRuns counts how often a queued call actually ran.
void Bump(void* pData) { ++*static_cast<int*>(pData); }

TEST(ServicesTest, AsyncCallsNeedALiveInstance) {
  CBrowser browser;
  int nRuns = 0;
  NPP_t stranger = NPP_t();
  // The instance was never created by this browser, so the call must be dropped at once rather
  // than queued.
  browser.Funcs()->pluginthreadasynccall(&stranger, &Bump, &nRuns);
  EXPECT_EQ(browser.PendingAsyncCalls(), 0u);
  // Pumping events gives any queued call its chance to run; nRuns staying 0 shows that none ran.
  CBrowser::PumpEvents(0);
  EXPECT_EQ(nRuns, 0);
}

}  // namespace
