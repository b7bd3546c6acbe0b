/* The finished library at the C boundary, as a browser meets it: answers
 * a browser reads without having initialised them, and starts the browser
 * refuses to follow with NP_Shutdown. */
#include <dirent.h>
#include <malloc.h>

#include <cstring>
#include <string>

#include "tests/plugin/plugin_fixture.h"

namespace {

class BoundaryTest : public PluginFixture {};

int OpenDescriptors() {
  DIR* pDir = opendir("/proc/self/fd");
  if (pDir == nullptr) return -1;
  int nCount = 0;
  while (readdir(pDir) != nullptr) ++nCount;
  closedir(pDir);
  return nCount;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

}  // namespace

/* A browser need not clear the result before calling the object; the
 * object answers true, so the result must hold a value: void. Alive and
 * after its instance is gone alike. */
TEST_F(BoundaryTest, InvokeDefaultWritesVoidOverGarbage) {
  ASSERT_EQ(mBrowser.Initialize(), NPERR_NO_ERROR);
  NPP pNpp = mBrowser.NewInstance();
  ASSERT_NE(pNpp, nullptr);
  NPObject* pObject = mBrowser.GetScriptableObject(pNpp);
  ASSERT_NE(pObject, nullptr);
  ASSERT_NE(pObject->_class->invokeDefault, nullptr);
  for (const char* pWhen : {"live", "after NPP_Destroy"}) {
    if (std::string(pWhen) != "live") {
      mBrowser.SetForceDeallocateOnDestroy(false);
      ASSERT_EQ(mBrowser.DestroyInstance(pNpp), NPERR_NO_ERROR);
      ASSERT_TRUE(mBrowser.IsLiveObject(pObject));
    }
    NPVariant result;
    std::memset(&result, 0xA5, sizeof(result));
    NPVariant arg = CBrowser::MakeInt32(7);
    EXPECT_TRUE(pObject->_class->invokeDefault(pObject, &arg, 1, &result)) << pWhen;
    EXPECT_EQ(result.type, NPVariantType_Void) << pWhen;
  }
  mBrowser.ReleaseObject(pObject);
}

/* A browser never calls NP_Shutdown after a refused NP_Initialize and may
 * unload the library at once: the refused start must give back the
 * logger it made, file included, keeping the lines it wrote. */
TEST_F(BoundaryTest, RefusedStartsLeaveNothingBehind) {
  struct SRefusal {
    const char* pWhat;
    bool bNullTable;
    uint16_t nVersion;
    NPError nExpected;
    const char* pLine;
  };
  const SRefusal kRefusals[] = {
      {"major version 1", false, 0x0116, NPERR_INCOMPATIBLE_VERSION_ERROR,
       "DEBUG:Running version:1, Build version:0\n"},
      {"no browser table", true, 0x001B, NPERR_INVALID_FUNCTABLE_ERROR, "ERROR:pFuncs is NULL\n"},
  };
  mBrowser.Unload();
  auto fnRefusedStart = [&](const SRefusal& refusal) {
    std::string strError;
    ASSERT_TRUE(mBrowser.Load(KW_PLUGIN_PATH, &strError)) << strError;
    mBrowser.SetPassNullBrowserTable(refusal.bNullTable);
    mBrowser.SetVersion(refusal.nVersion);
    EXPECT_EQ(mBrowser.Initialize(), refusal.nExpected) << refusal.pWhat;
    mBrowser.Unload();
  };
  /* The first rounds map the library's dependencies and warm the heap. */
  for (int i = 0; i < 4; ++i) fnRefusedStart(kRefusals[i % 2]);
  const int nDescriptors = OpenDescriptors();
  const size_t nHeap = HeapInUse();
  const int kStarts = 200;
  for (int i = 0; i < kStarts; ++i) fnRefusedStart(kRefusals[i % 2]);
  const int nDescriptorsAfter = OpenDescriptors();
  const long nGrowth = static_cast<long>(HeapInUse()) - static_cast<long>(nHeap);
  mBrowser.SetPassNullBrowserTable(false);

  EXPECT_EQ(nDescriptorsAfter, nDescriptors) << kStarts << " refused starts";
  /* One kept logger weighs about 9 KiB; 200 of them would be 1.8 MiB. */
  EXPECT_LT(nGrowth, 64 * 1024) << kStarts << " refused starts grew the heap";
  RecordProperty("descriptors_left", nDescriptorsAfter - nDescriptors);
  RecordProperty("heap_growth_bytes", static_cast<int>(nGrowth));
  const std::string strText = mLog.Text();
  for (const SRefusal& refusal : kRefusals) {
    size_t nLines = 0;
    for (size_t nAt = 0; (nAt = strText.find(refusal.pLine, nAt)) != std::string::npos; ++nAt) {
      ++nLines;
    }
    EXPECT_EQ(nLines, (kStarts + 4) / 2u) << refusal.pWhat << ": its lines stay in the file";
  }
}
