/* The stand-in's scripting runtime on its own: memory, identifiers,
 * objects and variants, reached through the browser table as a plug-in
 * reaches them. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "browser/browser.h"
#include "tests/browser/test_class.h"

namespace {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { gTestCalls = STestCalls(); }

  CBrowser mBrowser;
  const NPNetscapeFuncs* mpF = mBrowser.Funcs();
  NPP_t mFakeInstance = NPP_t();
  NPP mpInstance = &mFakeInstance;
};

TEST_F(RuntimeTest, StringIdentifiersAreInternedAndCopiedOut) {
  const char* names[] = {"value",
                         "",
                         "\xC3\xBC"
                         "ber",
                         "length",
                         "0",
                         "a b"};
  for (const char* pName : names) {
    SCOPED_TRACE(pName);
    std::string strCopy(pName);
    NPIdentifier pId = mpF->getstringidentifier(pName);
    ASSERT_NE(pId, nullptr);
    EXPECT_EQ(mpF->getstringidentifier(strCopy.c_str()), pId);
    EXPECT_TRUE(mpF->identifierisstring(pId));
    size_t nBefore = mBrowser.LiveAllocations();
    NPUTF8* pFirst = mpF->utf8fromidentifier(pId);
    NPUTF8* pSecond = mpF->utf8fromidentifier(pId);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_NE(pFirst, pSecond);
    EXPECT_STREQ(pFirst, pName);
    EXPECT_TRUE(mBrowser.IsLiveAllocation(pFirst));
    EXPECT_EQ(mBrowser.LiveAllocations(), nBefore + 2);
    mpF->memfree(pFirst);
    mpF->memfree(pSecond);
    EXPECT_EQ(mBrowser.LiveAllocations(), nBefore);
  }
  EXPECT_NE(mpF->getstringidentifier("value"), mpF->getstringidentifier("Value"));
  EXPECT_EQ(mpF->getstringidentifier(nullptr), nullptr);
  EXPECT_EQ(mBrowser.BadFrees(), 0);
}

TEST_F(RuntimeTest, IntIdentifiersAreDistinctFromStrings) {
  const int32_t values[] = {0, 1, -1, 42, INT32_MAX, INT32_MIN + 1};
  for (int32_t nValue : values) {
    SCOPED_TRACE(nValue);
    NPIdentifier pId = mpF->getintidentifier(nValue);
    ASSERT_NE(pId, nullptr);
    EXPECT_EQ(mpF->getintidentifier(nValue), pId);
    EXPECT_NE(mpF->getstringidentifier(std::to_string(nValue).c_str()), pId);
    EXPECT_FALSE(mpF->identifierisstring(pId));
    EXPECT_EQ(mpF->intfromidentifier(pId), nValue);
    EXPECT_EQ(mpF->utf8fromidentifier(pId), nullptr);
  }
  EXPECT_NE(mpF->getintidentifier(1), mpF->getintidentifier(2));
  EXPECT_EQ(mpF->intfromidentifier(mpF->getstringidentifier("1")), INT32_MIN);
}

TEST_F(RuntimeTest, BatchIdentifiersMatchSingleOnesAndForeignIdsAreRefused) {
  const NPUTF8* names[] = {"alpha", "beta", "alpha"};
  NPIdentifier ids[3] = {nullptr, nullptr, nullptr};
  mpF->getstringidentifiers(names, 3, ids);
  EXPECT_EQ(ids[0], mpF->getstringidentifier("alpha"));
  EXPECT_EQ(ids[1], mpF->getstringidentifier("beta"));
  EXPECT_EQ(ids[2], ids[0]);

  int nForeign = 0;
  NPIdentifier pForeign = &nForeign;
  EXPECT_FALSE(mpF->identifierisstring(pForeign));
  EXPECT_EQ(mpF->utf8fromidentifier(pForeign), nullptr);
  EXPECT_EQ(mpF->intfromidentifier(pForeign), INT32_MIN);
}

TEST_F(RuntimeTest, MemoryIsCountedAndForeignFreesAreCaught) {
  EXPECT_EQ(mBrowser.LiveAllocations(), 0u);
  void* pA = mpF->memalloc(10);
  void* pB = mpF->memalloc(0);
  ASSERT_NE(pA, nullptr);
  ASSERT_NE(pB, nullptr);
  EXPECT_NE(pA, pB);
  EXPECT_EQ(mBrowser.LiveAllocations(), 2u);
  EXPECT_EQ(mBrowser.LiveAllocatedBytes(), 10u);
  mpF->memfree(pA);
  EXPECT_FALSE(mBrowser.IsLiveAllocation(pA));
  mpF->memfree(pA);
  char local = 0;
  mpF->memfree(&local);
  mpF->memfree(nullptr);
  EXPECT_EQ(mBrowser.BadFrees(), 2);
  mpF->memfree(pB);
  EXPECT_EQ(mBrowser.LiveAllocations(), 0u);
  EXPECT_EQ(mpF->memflush(100), 0u);
}

TEST_F(RuntimeTest, AllocationFaultsRefuseExactlyWhatWasAsked) {
  mBrowser.FailNextAllocations(2);
  EXPECT_EQ(mpF->memalloc(4), nullptr);
  EXPECT_EQ(mpF->utf8fromidentifier(mpF->getstringidentifier("x")), nullptr);
  void* pThird = mpF->memalloc(4);
  EXPECT_NE(pThird, nullptr);
  mpF->memfree(pThird);
  EXPECT_EQ(mBrowser.FailedAllocations(), 2);

  mBrowser.FailAllAllocations(true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mpF->memalloc(1), nullptr);
  /* Page-script strings are not plug-in allocations and still work. */
  NPVariant text = CBrowser::MakeString("kept");
  EXPECT_TRUE(NPVARIANT_IS_STRING(text));
  CBrowser::ReleaseVariant(&text);
  mBrowser.FailAllAllocations(false);
  void* pAfter = mpF->memalloc(1);
  EXPECT_NE(pAfter, nullptr);
  mpF->memfree(pAfter);
  EXPECT_EQ(mBrowser.FailedAllocations(), 5);
  EXPECT_EQ(mBrowser.LiveAllocations(), 0u);
}

TEST_F(RuntimeTest, ObjectRefcountsEndInOneDeallocate) {
  for (bool bOwnMemory : {false, true}) {
    SCOPED_TRACE(bOwnMemory);
    gTestCalls = STestCalls();
    NPClass cls = MakeTestClass(NP_CLASS_STRUCT_VERSION, bOwnMemory);
    NPObject* pObject = mpF->createobject(mpInstance, &cls);
    ASSERT_NE(pObject, nullptr);
    EXPECT_EQ(pObject->_class, &cls);
    EXPECT_EQ(pObject->referenceCount, 1u);
    EXPECT_EQ(gTestCalls.hooks["allocate"], bOwnMemory ? 1 : 0);
    EXPECT_EQ(mBrowser.LiveObjects(), 1u);
    EXPECT_EQ(mpF->retainobject(pObject), pObject);
    EXPECT_EQ(pObject->referenceCount, 2u);
    mpF->releaseobject(pObject);
    EXPECT_EQ(pObject->referenceCount, 1u);
    EXPECT_TRUE(mBrowser.IsLiveObject(pObject));
    mpF->releaseobject(pObject);
    EXPECT_FALSE(mBrowser.IsLiveObject(pObject));
    EXPECT_EQ(mBrowser.LiveObjects(), 0u);
    EXPECT_EQ(gTestCalls.hooks["deallocate"], bOwnMemory ? 1 : 0);
    EXPECT_EQ(gTestCalls.hooks["invalidate"], 0);
    EXPECT_EQ(gTestCalls.nLiveTestObjects, 0);
    /* A release too many is seen, not executed. */
    int nBad = mBrowser.BadObjectUses();
    mpF->releaseobject(pObject);
    mpF->retainobject(pObject);
    EXPECT_EQ(mBrowser.BadObjectUses(), nBad + 2);
    EXPECT_EQ(gTestCalls.hooks["deallocate"], bOwnMemory ? 1 : 0);
  }
  EXPECT_EQ(gTestCalls.hooks["bad-magic"], 0);
}

TEST_F(RuntimeTest, CreateObjectRefusals) {
  NPClass cls = MakeTestClass(NP_CLASS_STRUCT_VERSION, true);
  mBrowser.FailCreateObject(true);
  EXPECT_EQ(mpF->createobject(mpInstance, &cls), nullptr);
  mBrowser.FailCreateObject(false);
  EXPECT_EQ(mpF->createobject(nullptr, &cls), nullptr);
  EXPECT_EQ(mpF->createobject(mpInstance, nullptr), nullptr);
  EXPECT_EQ(gTestCalls.hooks["allocate"], 0);
  EXPECT_EQ(mBrowser.LiveObjects(), 0u);
}

TEST_F(RuntimeTest, ScriptCallsReachTheClassHooks) {
  NPClass cls = MakeTestClass(NP_CLASS_STRUCT_VERSION, true);
  NPObject* pObject = mpF->createobject(mpInstance, &cls);
  ASSERT_NE(pObject, nullptr);
  NPIdentifier pName = mpF->getstringidentifier("submit");
  NPVariant args[2] = {CBrowser::MakeInt32(1), CBrowser::MakeBool(true)};
  NPVariant result = CBrowser::MakeNull();

  EXPECT_TRUE(mpF->invoke(mpInstance, pObject, pName, args, 2, &result));
  EXPECT_EQ(gTestCalls.pLastName, pName);
  EXPECT_EQ(gTestCalls.nLastArgCount, 2u);
  EXPECT_EQ(CBrowser::VariantToString(result), "7");
  EXPECT_TRUE(mpF->invokeDefault(mpInstance, pObject, args, 1, &result));
  EXPECT_EQ(gTestCalls.nLastArgCount, 1u);
  EXPECT_TRUE(mpF->hasmethod(mpInstance, pObject, pName));
  EXPECT_TRUE(mpF->hasproperty(mpInstance, pObject, pName));
  EXPECT_TRUE(mpF->getproperty(mpInstance, pObject, pName, &result));
  EXPECT_TRUE(mpF->setproperty(mpInstance, pObject, pName, &args[0]));
  EXPECT_TRUE(mpF->removeproperty(mpInstance, pObject, pName));
  for (const char* pHook : {"invoke", "invokeDefault", "hasMethod", "hasProperty", "getProperty",
                            "setProperty", "removeProperty"}) {
    EXPECT_EQ(gTestCalls.hooks[pHook], 1) << pHook;
  }
  NPString script = {"1+1", 3};
  EXPECT_FALSE(mpF->evaluate(mpInstance, pObject, &script, &result));
  EXPECT_TRUE(NPVARIANT_IS_VOID(result));
  mpF->releaseobject(pObject);

  /* Once gone, no hook runs. */
  EXPECT_FALSE(mpF->invoke(mpInstance, pObject, pName, args, 0, &result));
  EXPECT_FALSE(mpF->getproperty(mpInstance, pObject, pName, &result));
  EXPECT_EQ(gTestCalls.hooks["invoke"], 1);
  EXPECT_EQ(mBrowser.BadObjectUses(), 2);
}

TEST_F(RuntimeTest, EnumerateAndConstructFollowTheClassVersion) {
  struct SCase {
    uint32_t nVersion;
    bool bEnumerateCalled;
    bool bConstructCalled;
  };
  const SCase cases[] = {{1, false, false}, {2, true, false}, {3, true, true}};
  for (const SCase& test : cases) {
    SCOPED_TRACE(test.nVersion);
    gTestCalls = STestCalls();
    NPClass cls = MakeTestClass(test.nVersion, false);
    NPObject* pObject = mpF->createobject(mpInstance, &cls);
    ASSERT_NE(pObject, nullptr);
    NPIdentifier* pIds = reinterpret_cast<NPIdentifier*>(&cls);
    uint32_t nCount = 99;
    EXPECT_TRUE(mpF->enumerate(mpInstance, pObject, &pIds, &nCount));
    EXPECT_EQ(pIds, nullptr);
    EXPECT_EQ(nCount, 0u);
    NPVariant result = CBrowser::MakeNull();
    EXPECT_EQ(mpF->construct(mpInstance, pObject, nullptr, 0, &result), test.bConstructCalled);
    EXPECT_EQ(gTestCalls.hooks["enumerate"], test.bEnumerateCalled ? 1 : 0);
    EXPECT_EQ(gTestCalls.hooks["construct"], test.bConstructCalled ? 1 : 0);
    mpF->releaseobject(pObject);
  }
}

TEST_F(RuntimeTest, ReleaseVariantValueFreesStringsAndReleasesObjects) {
  NPVariant text = CBrowser::MakeString("secret");
  EXPECT_EQ(mBrowser.LiveAllocations(), 1u);
  mpF->releasevariantvalue(&text);
  EXPECT_TRUE(NPVARIANT_IS_VOID(text));
  EXPECT_EQ(mBrowser.LiveAllocations(), 0u);

  NPClass cls = MakeTestClass(NP_CLASS_STRUCT_VERSION, true);
  NPObject* pObject = mpF->createobject(mpInstance, &cls);
  NPVariant held;
  OBJECT_TO_NPVARIANT(mpF->retainobject(pObject), held);
  mpF->releasevariantvalue(&held);
  EXPECT_TRUE(NPVARIANT_IS_VOID(held));
  EXPECT_EQ(pObject->referenceCount, 1u);

  /* A string the browser never allocated is a plug-in bug. */
  NPVariant borrowed;
  STRINGZ_TO_NPVARIANT("static", borrowed);
  mpF->releasevariantvalue(&borrowed);
  EXPECT_EQ(mBrowser.BadFrees(), 1);

  NPVariant plain = CBrowser::MakeInt32(3);
  mpF->releasevariantvalue(&plain);
  EXPECT_TRUE(NPVARIANT_IS_VOID(plain));
  mpF->releaseobject(pObject);
  EXPECT_EQ(gTestCalls.nLiveTestObjects, 0);
}

TEST_F(RuntimeTest, VariantTextKeepsEmbeddedNuls) {
  const std::string strNul("a\0b", 3);
  NPVariant text = CBrowser::MakeString(strNul);
  ASSERT_TRUE(NPVARIANT_IS_STRING(text));
  EXPECT_EQ(NPVARIANT_TO_STRING(text).UTF8Length, 3u);
  EXPECT_EQ(NPVARIANT_TO_STRING(text).UTF8Characters[3], '\0');
  EXPECT_EQ(CBrowser::VariantToString(text), strNul);
  CBrowser::ReleaseVariant(&text);
  EXPECT_TRUE(NPVARIANT_IS_VOID(text));

  NPObject object = {nullptr, 1};
  NPVariant objectValue;
  OBJECT_TO_NPVARIANT(&object, objectValue);
  struct SCase {
    NPVariant value;
    const char* pText;
  };
  const SCase cases[] = {
      {CBrowser::MakeVoid(), "undefined"}, {CBrowser::MakeNull(), "null"},
      {CBrowser::MakeBool(true), "true"},  {CBrowser::MakeBool(false), "false"},
      {CBrowser::MakeInt32(-5), "-5"},     {CBrowser::MakeDouble(1.5), "1.5"},
      {CBrowser::MakeDouble(3.0), "3"},    {CBrowser::MakeDouble(0.1), "0.1"},
      {objectValue, "[object NPObject]"},
  };
  for (const SCase& test : cases) {
    EXPECT_EQ(CBrowser::VariantToString(test.value), test.pText);
  }
  EXPECT_EQ(mBrowser.LiveAllocations(), 0u);
}

TEST_F(RuntimeTest, PageScriptHelpersUseHooksAndCountNothing) {
  NPClass cls = MakeTestClass(NP_CLASS_STRUCT_VERSION, true);
  NPObject* pObject = mpF->createobject(mpInstance, &cls);
  ASSERT_NE(pObject, nullptr);
  NPIdentifier pName = mpF->getstringidentifier("text");
  mBrowser.ResetCallCounts();

  NPVariant result = CBrowser::MakeNull();
  EXPECT_TRUE(mBrowser.GetProperty(pObject, "text", &result));
  EXPECT_EQ(gTestCalls.pLastName, pName);
  NPVariant value = CBrowser::MakeString("x");
  EXPECT_TRUE(mBrowser.SetProperty(pObject, "text", value));
  CBrowser::ReleaseVariant(&value);
  EXPECT_TRUE(mBrowser.Invoke(pObject, "clear", nullptr, 0, &result));
  EXPECT_EQ(gTestCalls.pLastName, mpF->getstringidentifier("clear"));
  EXPECT_TRUE(mBrowser.HasMethod(pObject, "clear"));
  EXPECT_TRUE(mBrowser.HasProperty(pObject, "text"));
  EXPECT_EQ(mBrowser.CallCount("getproperty"), 0);
  EXPECT_EQ(mBrowser.CallCount("memalloc"), 0);
  EXPECT_EQ(mBrowser.CallCount("releasevariantvalue"), 0);

  mBrowser.ReleaseObject(pObject);
  EXPECT_FALSE(mBrowser.GetProperty(pObject, "text", &result));
  EXPECT_FALSE(mBrowser.HasMethod(pObject, "clear"));
  EXPECT_EQ(gTestCalls.hooks["getProperty"], 1);
  EXPECT_EQ(mBrowser.BadObjectUses(), 2);
}

}  // namespace
