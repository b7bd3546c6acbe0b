/* Library loading, the NP_ entry points and plug-in instances. */
#include "browser/browser.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "browser/browser_internal.h"
#include "browser/socket_window.h"

namespace {

// The browser that the table entries reach through Current(). Each new CBrowser takes it over, and
// the destructor clears it only while it still points at that object, so destroying an older
// browser leaves a newer one current.
CBrowser* gpCurrent = nullptr;

/* Stands in the plug-in's setvalue until NP_Initialize fills the table. */
NPError SentinelSetValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

const uint16_t kDefaultVersion = 0x001B; /* 0.27 */

}  // namespace

// Both table sizes default to the full struct sizes, so Initialize hands over complete tables
// unless a test shrinks them. mFuncs is filled here so Funcs() is usable before any library is
// loaded.
CBrowser::CBrowser()
    : mVersion(kDefaultVersion),
      mTableSize(sizeof(NPNetscapeFuncs)),
      mPluginTableSize(sizeof(NPPluginFuncs)) {
  FillFuncs();
  // With every handler null until NP_Initialize, NewInstance and DestroyInstance can test the
  // fields before calling them.
  std::memset(&mPluginFuncs, 0, sizeof(mPluginFuncs));
  gpCurrent = this;
}

CBrowser::~CBrowser() {
  // Unload runs Shutdown first when initialized, so remaining instances get destroy and
  // NP_Shutdown before the library is closed.
  Unload();
  if (gpCurrent == this) gpCurrent = nullptr;
}

CBrowser* CBrowser::Current() { return gpCurrent; }

NPP_SetValueProcPtr CBrowser::SetValueSentinel() { return &SentinelSetValue; }

// The whole table is rebuilt on each call, then the version is stamped, so a SetVersion made after
// construction reaches the plug-in at the next Initialize.
void CBrowser::FillFuncs() {
  CBrowserServices::Fill(&mFuncs);
  mFuncs.version = mVersion;
}

bool CBrowser::Load(const std::string& strPath, std::string* pError) {
  Unload();
  // Clears any stale message, so the dlerror read after a failed dlopen describes this call.
  dlerror();
  // RTLD_NOW resolves every symbol at open time, so unresolved references fail here rather than at
  // a later call. RTLD_LOCAL keeps the symbols out of the global namespace.
  void* pLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pLibrary == nullptr) {
    const char* pReason = dlerror();
    if (pError != nullptr) {
      *pError = "cannot open plug-in " + strPath + ": " + (pReason != nullptr ? pReason : "?");
    }
    return false;
  }
  struct SExport {
    const char* pName;
    void** ppTarget;
  };
  void* pGetMIMEDescription = nullptr;
  void* pGetValue = nullptr;
  void* pGetPluginVersion = nullptr;
  void* pInitialize = nullptr;
  void* pShutdown = nullptr;
  const SExport exports[] = {{"NP_GetMIMEDescription", &pGetMIMEDescription},
                             {"NP_GetValue", &pGetValue},
                             {"NP_GetPluginVersion", &pGetPluginVersion},
                             {"NP_Initialize", &pInitialize},
                             {"NP_Shutdown", &pShutdown}};
  // Collects each absent export, comma separated, for example "NP_GetValue, NP_Shutdown".
  // NP_GetPluginVersion is listed too when absent, although its absence alone never fails the
  // load.
  std::string strMissing;
  for (const SExport& entry : exports) {
    *entry.ppTarget = dlsym(pLibrary, entry.pName);
    if (*entry.ppTarget == nullptr)
      strMissing += std::string(strMissing.empty() ? "" : ", ") + entry.pName;
  }
  /* NP_GetPluginVersion is optional for browsers; the rest is not. */
  if (pGetMIMEDescription == nullptr || pGetValue == nullptr || pInitialize == nullptr ||
      pShutdown == nullptr) {
    dlclose(pLibrary);
    if (pError != nullptr) *pError = "not a plug-in: " + strPath + " lacks " + strMissing;
    return false;
  }
  // Members are set only after every check passes, so a failed Load leaves the browser unloaded,
  // because Unload already ran at the top.
  mpLibrary = pLibrary;
  mPath = strPath;
  mpGetMIMEDescription = reinterpret_cast<NP_GetMIMEDescriptionFunc>(pGetMIMEDescription);
  mpGetValue = reinterpret_cast<NP_GetValueFunc>(pGetValue);
  mpGetPluginVersion = reinterpret_cast<NP_GetPluginVersionFunc>(pGetPluginVersion);
  mpInitialize = reinterpret_cast<NP_InitializeFunc>(pInitialize);
  mpShutdown = reinterpret_cast<NP_ShutdownFunc>(pShutdown);
  if (pError != nullptr) pError->clear();
  return true;
}

void CBrowser::Unload() {
  if (mbInitialized) Shutdown();
  /* A library that asked to stay keeps its mapping for the process. */
  if (mpLibrary != nullptr && !mbKeepInMemory) dlclose(mpLibrary);
  // Reset so the next library does not inherit the request to stay mapped.
  mbKeepInMemory = false;
  mpLibrary = nullptr;
  mPath.clear();
  mpGetMIMEDescription = nullptr;
  mpGetValue = nullptr;
  mpGetPluginVersion = nullptr;
  mpInitialize = nullptr;
  mpShutdown = nullptr;
  // The heap copy of the table handed to NP_Initialize is freed only after NP_Shutdown has run.
  std::free(mpPassedFuncs);
  mpPassedFuncs = nullptr;
  std::memset(&mPluginFuncs, 0, sizeof(mPluginFuncs));
  // Queued callbacks point into the old library, so none may run after it is gone.
  mAsyncCalls.clear();
}

const char* CBrowser::GetMIMEDescription() {
  if (mpGetMIMEDescription == nullptr) return nullptr;
  // Counted only when the export is really called, not when no library is loaded.
  Count("NP_GetMIMEDescription");
  return mpGetMIMEDescription();
}

const char* CBrowser::GetPluginVersion() {
  if (mpGetPluginVersion == nullptr) return nullptr;
  Count("NP_GetPluginVersion");
  return mpGetPluginVersion();
}

NPError CBrowser::GetPluginValue(NPPVariable eVariable, void* pValue) {
  if (mpGetValue == nullptr) return NPERR_MODULE_LOAD_FAILED_ERROR;
  Count("NP_GetValue");
  // The null instance asks for a value of the library as a whole.
  return mpGetValue(nullptr, eVariable, pValue);
}

NPError CBrowser::Initialize() {
  if (mpInitialize == nullptr) return NPERR_MODULE_LOAD_FAILED_ERROR;
  // Refuses a second NP_Initialize until Shutdown has cleared the flag.
  if (mbInitialized) return NPERR_GENERIC_ERROR;
  FillFuncs();
  /* Exactly `size` bytes, like an older browser's shorter table. */
  size_t nBytes = mTableSize < sizeof(NPNetscapeFuncs) ? mTableSize : sizeof(NPNetscapeFuncs);
  if (nBytes < offsetof(NPNetscapeFuncs, geturl)) nBytes = offsetof(NPNetscapeFuncs, geturl);
  std::free(mpPassedFuncs);
  mpPassedFuncs = static_cast<NPNetscapeFuncs*>(std::malloc(nBytes));
  if (mpPassedFuncs == nullptr) return NPERR_OUT_OF_MEMORY_ERROR;
  std::memcpy(mpPassedFuncs, &mFuncs, nBytes);
  // Reports the chosen size even when the block is larger, through the header floor, or smaller,
  // through the clip, so the plug-in sees the faked size.
  mpPassedFuncs->size = mTableSize;

  std::memset(&mPluginFuncs, 0, sizeof(mPluginFuncs));
  mPluginFuncs.size = mPluginTableSize;
  // Major version in the high byte, minor in the low byte.
  mPluginFuncs.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  // If PluginFuncs().setvalue still equals SetValueSentinel() afterwards, the plug-in did not fill
  // that field.
  mPluginFuncs.setvalue = &SentinelSetValue;

  Count("NP_Initialize");
  NPError nErr = mpInitialize(mbNullBrowserTable ? nullptr : mpPassedFuncs,
                              mbNullPluginTable ? nullptr : &mPluginFuncs);
  // Only success marks the browser initialized. After a failure Shutdown refuses, so Unload never
  // calls NP_Shutdown for it.
  mbInitialized = nErr == NPERR_NO_ERROR;
  return nErr;
}

NPError CBrowser::Shutdown() {
  if (!mbInitialized) return NPERR_GENERIC_ERROR;
  while (!mInstances.empty()) DestroyInstance(mInstances.begin()->first);
  mbInitialized = false;
  mAsyncCalls.clear();
  Count("NP_Shutdown");
  return mpShutdown();
}

CBrowser::SInstance* CBrowser::FindInstance(NPP pInstance) {
  auto it = mInstances.find(pInstance);
  return it != mInstances.end() ? it->second.get() : nullptr;
}

bool CBrowser::IsInstance(NPP pInstance) const { return mInstances.count(pInstance) != 0; }

NPP CBrowser::NewInstance(const char* pMime, const Attributes& attrs, NPError* pErr) {
  NPError nDummy = NPERR_NO_ERROR;
  // nErr binds to the caller's slot or to a local, so every path below can assign it without a
  // null check.
  NPError& nErr = pErr != nullptr ? *pErr : nDummy;
  if (!mbInitialized) {
    nErr = NPERR_MODULE_LOAD_FAILED_ERROR;
    return nullptr;
  }
  if (mPluginFuncs.newp == nullptr) {
    nErr = NPERR_INVALID_FUNCTABLE_ERROR;
    return nullptr;
  }
  std::unique_ptr<SInstance> pRecord(new SInstance());
  pRecord->strMime = pMime != nullptr ? pMime : "";
  for (const auto& attr : attrs) {
    pRecord->names.push_back(attr.first);
    pRecord->values.push_back(attr.second);
  }
  // Pointers are taken only after both vectors are complete. Pushing a string can reallocate the
  // vector and move earlier strings, and that would leave earlier pointers dangling.
  for (size_t i = 0; i < attrs.size(); ++i) {
    pRecord->argn.push_back(&pRecord->names[i][0]);
    pRecord->argv.push_back(&pRecord->values[i][0]);
  }
  /* Fresh heap record, freed on destroy, so late reads by the plug-in show. */
  NPP pInstance = static_cast<NPP>(std::calloc(1, sizeof(NPP_t)));
  if (pInstance == nullptr) {
    nErr = NPERR_OUT_OF_MEMORY_ERROR;
    return nullptr;
  }
  pInstance->ndata = pRecord.get();
  mInstances[pInstance] = std::move(pRecord);
  // Fetched back from the map because the move emptied pRecord.
  SInstance* pSaved = mInstances[pInstance].get();
  Count("NPP:newp");
  // The MIME type goes in as the record's own writable copy. An empty attribute list passes null
  // arrays with a count of 0, and no saved data is given.
  nErr = mPluginFuncs.newp(pMime != nullptr ? &pSaved->strMime[0] : nullptr, pInstance, NP_EMBED,
                           static_cast<int16_t>(pSaved->argn.size()),
                           pSaved->argn.empty() ? nullptr : pSaved->argn.data(),
                           pSaved->argv.empty() ? nullptr : pSaved->argv.data(), nullptr);
  if (nErr != NPERR_NO_ERROR) {
    /* No destroy after a failed new; objects it made still go. */
    uintptr_t nKey = reinterpret_cast<uintptr_t>(pInstance);
    mInstances.erase(pInstance);
    std::free(pInstance);
    DropInstanceObjects(nKey);
    return nullptr;
  }
  return pInstance;
}

NPError CBrowser::DestroyInstance(NPP pInstance) {
  auto it = mInstances.find(pInstance);
  if (it == mInstances.end()) return NPERR_INVALID_INSTANCE_ERROR;
  NPError nErr = NPERR_NO_ERROR;
  // destroy is optional. Without it the instance is still removed and NPERR_NO_ERROR is returned.
  if (mPluginFuncs.destroy != nullptr) {
    NPSavedData* pSaved = nullptr;
    Count("NPP:destroy");
    nErr = mPluginFuncs.destroy(pInstance, &pSaved);
    /* Saved data belongs to the browser now; this one does not keep it. */
    if (pSaved != nullptr) {
      // The buffer is freed before its holder, which still stores the pointer. Both go through
      // Free, the browser's allocation tracking.
      Free(pSaved->buf);
      Free(pSaved);
    }
  }
  /* The window outlives destroy: the plug-in takes its plug down first. */
  std::unique_ptr<SInstance> pRecord = std::move(it->second);
  mInstances.erase(it);
  // Only this instance's pending calls are removed, and remove_if keeps the others in their order.
  mAsyncCalls.erase(
      std::remove_if(mAsyncCalls.begin(), mAsyncCalls.end(),
                     [pInstance](const SAsyncCall& call) { return call.pInstance == pInstance; }),
      mAsyncCalls.end());
  /* Only the address is used from here on. */
  uintptr_t nKey = reinterpret_cast<uintptr_t>(pInstance);
  std::free(pInstance);
  DropInstanceObjects(nKey);
  // The windows and attribute strings go last.
  pRecord.reset();
  return nErr;
}

NPObject* CBrowser::GetScriptableObject(NPP pInstance, NPError* pErr) {
  NPError nDummy = NPERR_NO_ERROR;
  NPError& nErr = pErr != nullptr ? *pErr : nDummy;
  if (!IsInstance(pInstance)) {
    nErr = NPERR_INVALID_INSTANCE_ERROR;
    return nullptr;
  }
  if (mPluginFuncs.getvalue == nullptr) {
    nErr = NPERR_INVALID_FUNCTABLE_ERROR;
    return nullptr;
  }
  NPObject* pObject = nullptr;
  Count("NPP:getvalue");
  nErr = mPluginFuncs.getvalue(pInstance, NPPVpluginScriptableNPObject, &pObject);
  // On failure the result is null, whatever the plug-in wrote into pObject.
  return nErr == NPERR_NO_ERROR ? pObject : nullptr;
}

int CBrowser::CallCount(const std::string& strEntry) const {
  auto it = mCalls.find(strEntry);
  // An entry that was never called counts as 0.
  return it != mCalls.end() ? it->second : 0;
}

bool CBrowser::GetSetValue(NPPVariable eVariable, void** pValue) const {
  // Keyed by the variable's integer value.
  auto it = mSetValues.find(static_cast<int>(eVariable));
  if (it == mSetValues.end()) return false;
  if (pValue != nullptr) *pValue = it->second;
  return true;
}

void CBrowser::RunAsyncCalls() {
  /* Calls queued while running wait for the next round. */
  std::vector<SAsyncCall> calls;
  // The swap empties the queue before any callback runs. A call whose instance was destroyed
  // meanwhile, even by an earlier callback of this round, fails the IsInstance check and is
  // skipped.
  calls.swap(mAsyncCalls);
  for (const SAsyncCall& call : calls) {
    if (IsInstance(call.pInstance)) call.pFunc(call.pData);
  }
}
