/*
 * Provides a scriptable NPClass whose hooks record every call in the global gTestCalls: a counter
 * per hook name, the last identifier and argument count seen, and the number of live objects.
 * MakeTestClass fills a class struct with these hooks and sets allocate and deallocate only when
 * bOwnMemory is true. Allocated objects are zeroed STestObject blocks stamped with a magic value
 * that deallocate checks and clears, counting any mismatch under "bad-magic". Every other hook
 * answers true, and those that produce a result set it to Int32 7.
 */
#include "tests/browser/test_class.h"

#include <cstdlib>

STestCalls gTestCalls;

namespace {

const int kMagic = 0x4B57;

NPObject* Allocate(NPP, NPClass*) {
  ++gTestCalls.hooks["allocate"];
  // calloc zeroes the whole block, the NPObject header included.
  STestObject* pObject = static_cast<STestObject*>(std::calloc(1, sizeof(STestObject)));
  pObject->nMagic = kMagic;
  ++gTestCalls.nLiveTestObjects;
  return &pObject->header;
}

void Deallocate(NPObject* pObject) {
  ++gTestCalls.hooks["deallocate"];
  // The cast back is valid because header is STestObject's first member, so both share one
  // address.
  STestObject* pTest = reinterpret_cast<STestObject*>(pObject);
  if (pTest->nMagic != kMagic) ++gTestCalls.hooks["bad-magic"];
  pTest->nMagic = 0;
  --gTestCalls.nLiveTestObjects;
  std::free(pTest);
}

void Invalidate(NPObject*) { ++gTestCalls.hooks["invalidate"]; }

// Shared tail of the scripting hooks. InvokeDefault, Enumerate and Construct pass nullptr, so each
// of them also clears pLastName.
bool Named(const char* pHook, NPIdentifier pName) {
  ++gTestCalls.hooks[pHook];
  gTestCalls.pLastName = pName;
  return true;
}

bool HasMethod(NPObject*, NPIdentifier pName) { return Named("hasMethod", pName); }
bool HasProperty(NPObject*, NPIdentifier pName) { return Named("hasProperty", pName); }
bool RemoveProperty(NPObject*, NPIdentifier pName) { return Named("removeProperty", pName); }

bool Invoke(NPObject*, NPIdentifier pName, const NPVariant*, uint32_t nCount, NPVariant* pResult) {
  gTestCalls.nLastArgCount = nCount;
  INT32_TO_NPVARIANT(7, *pResult);
  return Named("invoke", pName);
}

bool InvokeDefault(NPObject*, const NPVariant*, uint32_t nCount, NPVariant* pResult) {
  gTestCalls.nLastArgCount = nCount;
  INT32_TO_NPVARIANT(7, *pResult);
  return Named("invokeDefault", nullptr);
}

bool GetProperty(NPObject*, NPIdentifier pName, NPVariant* pResult) {
  INT32_TO_NPVARIANT(7, *pResult);
  return Named("getProperty", pName);
}

bool SetProperty(NPObject*, NPIdentifier pName, const NPVariant*) {
  return Named("setProperty", pName);
}

// Always hands back an empty identifier list.
bool Enumerate(NPObject*, NPIdentifier** ppIds, uint32_t* pCount) {
  *ppIds = nullptr;
  *pCount = 0;
  return Named("enumerate", nullptr);
}

bool Construct(NPObject*, const NPVariant*, uint32_t nCount, NPVariant* pResult) {
  gTestCalls.nLastArgCount = nCount;
  INT32_TO_NPVARIANT(7, *pResult);
  return Named("construct", nullptr);
}

}  // namespace

NPClass MakeTestClass(uint32_t nVersion, bool bOwnMemory) {
  // Value-initialising zeroes every field of the class struct, including any that are not assigned
  // below.
  NPClass cls = NPClass();
  cls.structVersion = nVersion;
  cls.allocate = bOwnMemory ? &Allocate : nullptr;
  cls.deallocate = bOwnMemory ? &Deallocate : nullptr;
  cls.invalidate = &Invalidate;
  cls.hasMethod = &HasMethod;
  cls.invoke = &Invoke;
  cls.invokeDefault = &InvokeDefault;
  cls.hasProperty = &HasProperty;
  cls.getProperty = &GetProperty;
  cls.setProperty = &SetProperty;
  cls.removeProperty = &RemoveProperty;
  cls.enumerate = &Enumerate;
  cls.construct = &Construct;
  return cls;
}
