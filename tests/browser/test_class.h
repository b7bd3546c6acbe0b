/* A small scriptable class for exercising the stand-in's object runtime:
 * counts its hooks and remembers what it was called with. */
#ifndef KEYWARD_TESTS_BROWSER_TEST_CLASS_H
#define KEYWARD_TESTS_BROWSER_TEST_CLASS_H

#include <map>
#include <string>

#include "npapi/npapi_abi.h"

struct STestObject {
  NPObject header;
  int nMagic;
};

struct STestCalls {
  std::map<std::string, int> hooks;
  NPIdentifier pLastName = nullptr;
  uint32_t nLastArgCount = 0;
  int nLiveTestObjects = 0;
};

/* Reset by each test. */
extern STestCalls gTestCalls;

/* A class of this version with every hook set (allocate/deallocate too
 * when bOwnMemory). Hooks answer true and set results to Int32 7. */
NPClass MakeTestClass(uint32_t nVersion, bool bOwnMemory);

#endif
