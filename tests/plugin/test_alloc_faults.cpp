/* The plug-in while operator new fails at one chosen allocation, for every
 * allocation of an instance start, of reading "TextData" and of a method
 * call. Each failure must come back as the call's own failure answer with
 * a level-1 line; a C++ exception must never unwind into the browser's C
 * frames, which ends the browser and the password with it.
 *
 * The plug-in's objects are linked into this program, whose operator new
 * is the failing one. The stand-in's services run with the fault switched
 * off: a browser's own memory is not the plug-in's to fail. */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

/* GCC pairs the replaced operators below with the library's. */
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "browser/browser.h"
#include "browser/socket_window.h"
#include "control/plugin.h"
#include "tests/support/log_capture.h"
#include "tests/support/window_record.h"

namespace {

/* Fails the nFailAt-th allocation made while not paused; 0: none. */
struct SFaultyNew {
  long nFailAt = 0;
  long nSeen = 0;
  int nPaused = 0;
  bool bFired = false;
};

SFaultyNew gNew;

bool FailThisOne() {
  if (gNew.nFailAt == 0 || gNew.nPaused > 0) return false;
  if (++gNew.nSeen != gNew.nFailAt) return false;
  gNew.bFired = true;
  return true;
}

}  // namespace

void* operator new(std::size_t nSize) {
  if (FailThisOne()) throw std::bad_alloc();
  void* pBlock = std::malloc(nSize != 0 ? nSize : 1);
  if (pBlock == nullptr) throw std::bad_alloc();
  return pBlock;
}

void* operator new[](std::size_t nSize) { return ::operator new(nSize); }

void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
  if (FailThisOne()) return nullptr;
  return std::malloc(nSize != 0 ? nSize : 1);
}

void* operator new[](std::size_t nSize, const std::nothrow_t& tag) noexcept {
  return ::operator new(nSize, tag);
}

void operator delete(void* pBlock) noexcept { std::free(pBlock); }
void operator delete[](void* pBlock) noexcept { std::free(pBlock); }
void operator delete(void* pBlock, std::size_t) noexcept { std::free(pBlock); }
void operator delete[](void* pBlock, std::size_t) noexcept { std::free(pBlock); }
void operator delete(void* pBlock, const std::nothrow_t&) noexcept { std::free(pBlock); }
void operator delete[](void* pBlock, const std::nothrow_t&) noexcept { std::free(pBlock); }

namespace {

/* Allocations in its scope are not the plug-in's: never failed. */
class CNotPlugin {
 public:
  CNotPlugin() { ++gNew.nPaused; }
  ~CNotPlugin() { --gNew.nPaused; }
  CNotPlugin(const CNotPlugin&) = delete;
  CNotPlugin& operator=(const CNotPlugin&) = delete;
};

/* A browser table entry that runs the stand-in's service unfailed. */
template <auto Field>
struct CUnfailed;

template <typename R, typename... A, R (*NPNetscapeFuncs::*Field)(A...)>
struct CUnfailed<Field> {
  static inline R (*spService)(A...) = nullptr;
  static R Call(A... args) {
    CNotPlugin browser;
    return spService(args...);
  }
  static void Install(NPNetscapeFuncs* pTable) {
    spService = pTable->*Field;
    pTable->*Field = &Call;
  }
};

void InstallUnfailed(NPNetscapeFuncs* pTable) {
  CUnfailed<&NPNetscapeFuncs::getstringidentifier>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::getstringidentifiers>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::utf8fromidentifier>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::createobject>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::retainobject>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::releaseobject>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::memalloc>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::memfree>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::getvalue>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::setvalue>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::releasevariantvalue>::Install(pTable);
  CUnfailed<&NPNetscapeFuncs::setexception>::Install(pTable);
}

const long kMaxAllocations = 500;

class AllocFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CBrowser::EnsureGtk()) << "no X display";
    mTable = *mBrowser.Funcs();
    InstallUnfailed(&mTable);
    memset(&mFuncs, 0, sizeof(mFuncs));
    ASSERT_EQ(NP_Initialize(&mTable, &mFuncs), NPERR_NO_ERROR);
    std::string strError;
    ASSERT_TRUE(mSocket.Create(200, 30, &strError)) << strError;
    mWindow = WindowRecord(mSocket, 200, 30);
  }

  void TearDown() override { gNew = SFaultyNew(); }

  NPIdentifier Id(const char* pName) { return mTable.getstringidentifier(pName); }

  static std::string Describe(bool bOk, const NPVariant& v) {
    std::string strOut = bOk ? "true:" : "false:";
    switch (v.type) {
      case NPVariantType_Void:
        return strOut + "void";
      case NPVariantType_String:
        return strOut + "string:" +
               std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
      case NPVariantType_Int32:
        return strOut + "int:" + std::to_string(v.value.intValue);
      default:
        return strOut + "type" + std::to_string(static_cast<int>(v.type));
    }
  }

  /* Runs fnRun with the nth allocation failing for n = 1, 2, ... until a
   * run meets no failure, whose answer must be strSuccess. Every failed
   * run must answer one of failures, log a level-1 line, and leave the
   * plug-in able to give strSuccess again. Returns the allocations seen. */
  template <typename F>
  long AtEachAllocation(const char* pRoad, F fnRun, const std::string& strSuccess,
                        const std::set<std::string>& failures) {
    EXPECT_EQ(fnRun(), strSuccess) << pRoad << ": without faults";
    for (long nFailAt = 1; nFailAt <= kMaxAllocations; ++nFailAt) {
      mLog.Clear();
      const size_t nBrowserBlocks = mBrowser.LiveAllocations();
      gNew = SFaultyNew();
      gNew.nFailAt = nFailAt;
      std::string strAnswer;
      std::string strEscaped;
      try {
        strAnswer = fnRun();
      } catch (const std::exception& e) {
        strEscaped = e.what();
      } catch (...) {
        strEscaped = "unknown exception";
      }
      const bool bFired = gNew.bFired;
      gNew = SFaultyNew();
      if (!strEscaped.empty()) {
        ADD_FAILURE() << pRoad << ": " << strEscaped << " crossed the boundary at allocation "
                      << nFailAt;
        return nFailAt;
      }
      if (!bFired) {
        EXPECT_EQ(strAnswer, strSuccess) << pRoad;
        return nFailAt - 1;
      }
      EXPECT_EQ(failures.count(strAnswer), 1u)
          << pRoad << ": allocation " << nFailAt << " answered " << strAnswer;
      EXPECT_NE(mLog.Text().find(" ERROR:"), std::string::npos)
          << pRoad << ": allocation " << nFailAt << " logged no level-1 line";
      EXPECT_EQ(mBrowser.LiveAllocations(), nBrowserBlocks)
          << pRoad << ": allocation " << nFailAt << " kept browser memory";
      EXPECT_EQ(fnRun(), strSuccess) << pRoad << ": after allocation " << nFailAt;
    }
    ADD_FAILURE() << pRoad << ": more than " << kMaxAllocations << " allocations";
    return kMaxAllocations;
  }

  /* A live instance and its scriptable object. */
  NPObject* StartLive() {
    EXPECT_EQ(mFuncs.newp(nullptr, &mNpp, NP_EMBED, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(mFuncs.setwindow(&mNpp, &mWindow), 0);
    NPObject* pObject = nullptr;
    EXPECT_EQ(mFuncs.getvalue(&mNpp, NPPVpluginScriptableNPObject, &pObject), 0);
    CBrowser::PumpEvents(10);
    return pObject;
  }

  std::string GetProperty(NPObject* pObject, const char* pName) {
    NPVariant result = CBrowser::MakeInt32(-12345);
    const bool bOk = pObject->_class->getProperty(pObject, Id(pName), &result);
    CNotPlugin test;
    std::string strOut = Describe(bOk, result);
    CBrowser::ReleaseVariant(&result);
    return strOut;
  }

  std::string Invoke(NPObject* pObject, const char* pName) {
    NPVariant result = CBrowser::MakeInt32(-12345);
    const bool bOk = pObject->_class->invoke(pObject, Id(pName), nullptr, 0, &result);
    CNotPlugin test;
    std::string strOut = Describe(bOk, result);
    CBrowser::ReleaseVariant(&result);
    return strOut;
  }

  CLogCapture mLog;
  CBrowser mBrowser;
  NPNetscapeFuncs mTable;
  NPPluginFuncs mFuncs;
  CSocketWindow mSocket;
  NPWindow mWindow;
  NPP_t mNpp = NPP_t();
};

}  // namespace

/* NPP_New, the first NPP_SetWindow, the scriptable object and NPP_Destroy,
 * each step only when the one before it succeeded. */
TEST_F(AllocFaultTest, InstanceStart) {
  auto fnStart = [&]() -> std::string {
    NPP_t npp = NPP_t();
    NPError nWindow = -1;
    NPError nObject = -1;
    NPObject* pObject = nullptr;
    const NPError nNew = mFuncs.newp(nullptr, &npp, NP_EMBED, 0, nullptr, nullptr, nullptr);
    if (npp.pdata != nullptr) nWindow = mFuncs.setwindow(&npp, &mWindow);
    if (npp.pdata != nullptr) {
      nObject = mFuncs.getvalue(&npp, NPPVpluginScriptableNPObject, &pObject);
      CNotPlugin browser;
      if (pObject != nullptr) mBrowser.ReleaseObject(pObject);
    }
    const NPError nDestroy = mFuncs.destroy(&npp, nullptr);
    CNotPlugin test;
    std::string strOut = "new:" + std::to_string(nNew);
    if (nWindow != -1) strOut += " window:" + std::to_string(nWindow);
    if (nObject != -1) {
      strOut += " object:" + std::to_string(nObject) + (pObject != nullptr ? "+" : "-");
    }
    return strOut + " destroy:" + std::to_string(nDestroy);
  };
  const long nCount = AtEachAllocation(
      "instance start", fnStart, "new:0 window:0 object:0+ destroy:0",
      {"new:5 destroy:0", "new:0 window:4 destroy:0", "new:0 window:1 destroy:0",
       "new:0 window:0 object:0- destroy:0", "new:0 window:0 object:1- destroy:0"});
  EXPECT_GE(nCount, 1);
  RecordProperty("allocations", static_cast<int>(nCount));
}

TEST_F(AllocFaultTest, TextDataRoad) {
  NPObject* pObject = StartLive();
  ASSERT_NE(pObject, nullptr);
  ASSERT_NE(mNpp.pdata, nullptr);
  GtkWidget* pEntry = static_cast<CPlugin*>(mNpp.pdata)->Entry();
  ASSERT_NE(pEntry, nullptr);
  /* Longer than any short-string buffer, so every copy allocates. */
  gtk_entry_set_text(GTK_ENTRY(pEntry), "0123456789abcdefghij");

  /* Out of memory before the cipher: false; inside it: the empty text. */
  struct {
    int32_t nMode;
    const char* pStamp;
  } const kModes[] = {{4, nullptr}, {6, "20261212190000"}};
  for (const auto& m : kModes) {
    NPVariant mode = CBrowser::MakeInt32(m.nMode);
    ASSERT_TRUE(pObject->_class->setProperty(pObject, Id("CryptoMode"), &mode));
    if (m.pStamp != nullptr) {
      NPVariant stamp = CBrowser::MakeString(m.pStamp);
      ASSERT_TRUE(pObject->_class->setProperty(pObject, Id("cm5ts"), &stamp));
      CBrowser::ReleaseVariant(&stamp);
    }
    const std::string strSuccess = GetProperty(pObject, "TextData");
    ASSERT_EQ(strSuccess.rfind("true:string:", 0), 0u) << strSuccess;
    ASSERT_GT(strSuccess.size(), 60u);
    const std::string strRoad = "TextData mode " + std::to_string(m.nMode);
    const long nCount =
        AtEachAllocation(strRoad.c_str(), [&] { return GetProperty(pObject, "TextData"); },
                         strSuccess, {"false:void", "true:string:"});
    EXPECT_GE(nCount, 1) << strRoad;
    RecordProperty("allocations_mode" + std::to_string(m.nMode), static_cast<int>(nCount));
  }
  mBrowser.ReleaseObject(pObject);
  EXPECT_EQ(mFuncs.destroy(&mNpp, nullptr), 0);
}

/* Methods, and the writes that copy what page script sends. The machine
 * identifier's encoding gives the empty text when it runs out of memory. */
TEST_F(AllocFaultTest, MethodCallsAndStringWrites) {
  NPObject* pObject = StartLive();
  ASSERT_NE(pObject, nullptr);
  for (const char* pMethod : {"ci1", "keywardVersion"}) {
    const std::string strSuccess = Invoke(pObject, pMethod);
    ASSERT_EQ(strSuccess.rfind("true:string:", 0), 0u) << strSuccess;
    const long nCount = AtEachAllocation(pMethod, [&] { return Invoke(pObject, pMethod); },
                                         strSuccess, {"false:void", "true:string:"});
    RecordProperty(std::string("allocations_") + pMethod, static_cast<int>(nCount));
  }
  /* A fresh instance per write: a kept value's buffer would be reused. */
  for (const char* pName : {"cm5ts", "cm5pk"}) {
    auto fnWrite = [&]() -> std::string {
      NPP_t npp = NPP_t();
      NPObject* pFresh = nullptr;
      NPVariant value;
      {
        CNotPlugin setup;
        EXPECT_EQ(mFuncs.newp(nullptr, &npp, NP_EMBED, 0, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(mFuncs.getvalue(&npp, NPPVpluginScriptableNPObject, &pFresh), 0);
        /* Longer than any short-string buffer; a time stamp is digits. */
        value = CBrowser::MakeString(strcmp(pName, "cm5ts") == 0
                                         ? "17655000001234567890123456789012"
                                         : "a value longer than any short-string buffer");
      }
      const bool bOk = pFresh->_class->setProperty(pFresh, Id(pName), &value);
      CNotPlugin teardown;
      CBrowser::ReleaseVariant(&value);
      mBrowser.ReleaseObject(pFresh);
      EXPECT_EQ(mFuncs.destroy(&npp, nullptr), 0);
      return bOk ? "true" : "false";
    };
    const long nCount = AtEachAllocation(pName, fnWrite, "true", {"false"});
    EXPECT_GE(nCount, 1) << pName;
    RecordProperty(std::string("allocations_") + pName, static_cast<int>(nCount));
  }
  mBrowser.ReleaseObject(pObject);
  EXPECT_EQ(mFuncs.destroy(&mNpp, nullptr), 0);
}
