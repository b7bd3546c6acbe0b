/* A browser stand-in for tests and the demo host: loads the real plug-in
 * library, hands it a complete browser function table and drives it only
 * through its exports, its handler table and the class hooks of its
 * objects, the way a browser does. Main thread only. */
#ifndef KEYWARD_BROWSER_BROWSER_H
#define KEYWARD_BROWSER_BROWSER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "npapi/npapi_abi.h"

typedef struct _GtkWidget GtkWidget;

class CSocketWindow;
class CForeignSocket;

class CBrowser {
 public:
  typedef std::vector<std::pair<std::string, std::string>> Attributes;

  /* Becomes the process-wide current browser that the table entries use. */
  CBrowser();
  ~CBrowser();
  CBrowser(const CBrowser&) = delete;
  CBrowser& operator=(const CBrowser&) = delete;

  static CBrowser* Current();

  /* --- Library ------------------------------------------------------ */
  bool Load(const std::string& strPath, std::string* pError);
  bool IsLoaded() const { return mpLibrary != nullptr; }
  /* Shuts down if needed, then dlclose (skipped when the plug-in asked to
   * stay in memory). */
  void Unload();

  const char* GetMIMEDescription();
  const char* GetPluginVersion();
  NPError GetPluginValue(NPPVariable eVariable, void* pValue);

  /* Settings read by Initialize; tests use them to fake older browsers. */
  void SetVersion(uint16_t nVersion) { mVersion = nVersion; }
  void SetTableSize(uint16_t nSize) { mTableSize = nSize; }
  void SetPluginTableSize(uint16_t nSize) { mPluginTableSize = nSize; }
  void SetPassNullBrowserTable(bool bNull) { mbNullBrowserTable = bNull; }
  void SetPassNullPluginTable(bool bNull) { mbNullPluginTable = bNull; }

  /* NP_Initialize with a fresh table of exactly the chosen size (a heap
   * block, so reads past `size` show up under ASan and valgrind). */
  NPError Initialize();
  bool IsInitialized() const { return mbInitialized; }
  /* Destroys the remaining instances, then NP_Shutdown. */
  NPError Shutdown();

  /* The plug-in's handlers as NP_Initialize left them. Before the call the
   * record is zero but for size, version and SetValueSentinel(). */
  const NPPluginFuncs& PluginFuncs() const { return mPluginFuncs; }
  static NPP_SetValueProcPtr SetValueSentinel();
  /* The complete table of browser services (always full size). */
  const NPNetscapeFuncs* Funcs() const { return &mFuncs; }

  /* --- Instances ---------------------------------------------------- */
  NPP NewInstance(const char* pMime = "application/keyward", const Attributes& attrs = {},
                  NPError* pErr = nullptr);
  /* destroy, free the NPP_t record, then invalidate (and by default
   * deallocate) every object of the instance that is still alive. */
  NPError DestroyInstance(NPP pInstance);
  void SetForceDeallocateOnDestroy(bool bForce) { mbForceDeallocate = bForce; }
  bool IsInstance(NPP pInstance) const;
  size_t InstanceCount() const { return mInstances.size(); }

  /* The plug-in's scriptable object, retained for the caller. */
  NPObject* GetScriptableObject(NPP pInstance, NPError* pErr = nullptr);

  /* --- Windows (XEmbed) --------------------------------------------- */
  /* Asks NPPVpluginNeedsXEmbed, creates a shown toplevel holding a
   * GtkSocket of that size and calls setwindow with a record that stays
   * valid until the instance is destroyed. */
  bool AttachWindow(NPP pInstance, uint32_t nWidth, uint32_t nHeight, NPError* pErr = nullptr);
  /* A page re-creating the element's window (reflow): a new window of that
   * size, setwindow with the instance's same record carrying the new id,
   * and the old window destroyed before that call, after it, or kept
   * until the instance goes. */
  enum EOldWindow { kOldDestroyedBefore, kOldDestroyedAfter, kOldKept };
  bool ReplaceWindow(NPP pInstance, uint32_t nWidth, uint32_t nHeight, EOldWindow eOld,
                     NPError* pErr = nullptr);
  /* setwindow with any record, null included. */
  NPError SetWindowRaw(NPP pInstance, NPWindow* pWindow);
  /* Without it AttachWindow goes on when the plug-in does not ask for
   * XEmbed; with it (default) AttachWindow fails, as XEmbed-only browsers do. */
  void SetRequireXEmbed(bool bRequire) { mbRequireXEmbed = bRequire; }
  /* Windows from now on are owned by a socket process of their own (the
   * keyward-socket helper), as in browsers that run plug-ins out of
   * process; otherwise (default) by a GtkSocket of this process. */
  void SetForeignSockets(bool bForeign) { mbForeignSockets = bForeign; }
  bool ForeignSockets() const { return mbForeignSockets; }
  /* The ways a browser takes an instance's window away before NPP_Destroy.
   * False when the window has no such end in its mode (a killed process
   * needs a foreign socket) or there is no window. */
  enum ESocketEnd { kSocketDestroyed, kSocketUnrealized, kToplevelDestroyed, kProcessKilled };
  bool EndSocket(NPP pInstance, ESocketEnd eEnd);
  NPWindow* GetWindowRecord(NPP pInstance);
  /* The record a browser hands over for a window of that id and size, at
   * (0,0), clipped to itself, without ws_info. */
  static NPWindow MakeWindowRecord(unsigned long nWindow, uint32_t nWidth, uint32_t nHeight);
  GtkWidget* GetSocket(NPP pInstance);
  GtkWidget* GetToplevel(NPP pInstance);
  unsigned long GetSocketXid(NPP pInstance);
  unsigned long GetToplevelXid(NPP pInstance);
  /* Null in the same-process mode (GetSocket/GetToplevel are null in the
   * foreign one). */
  CForeignSocket* GetForeignSocket(NPP pInstance);
  /* The instance's window is still there to show the box (not closed, its
   * process not gone). */
  bool HasLiveWindow(NPP pInstance);
  /* Runs the GTK main loop (if GTK is up) and queued async calls for up
   * to nMaxMs milliseconds. */
  static void PumpEvents(int nMaxMs = 50);
  /* gtk_init_check once; false without a usable display. */
  static bool EnsureGtk();

  /* --- What the plug-in did ----------------------------------------- */
  /* Calls per browser table entry, by field name ("memalloc",
   * "geturlnotify"); calls made into the plug-in count as "NP_Initialize"
   * and so on for exports, "NPP:" plus the field name for handlers. */
  int CallCount(const std::string& strEntry) const;
  void ResetCallCounts() { mCalls.clear(); }
  size_t LiveAllocations() const { return mAllocations.size(); }
  size_t LiveAllocatedBytes() const;
  bool IsLiveAllocation(const void* pBlock) const;
  int FailedAllocations() const { return mFailedAllocs; }
  /* memfree of a block this browser did not hand out (left alone). */
  int BadFrees() const { return mBadFrees; }
  size_t LiveObjects() const { return mObjects.size(); }
  bool IsLiveObject(const NPObject* pObject) const;
  /* The object got its invalidate call (it may still be alive). */
  bool WasInvalidated(const NPObject* pObject) const;
  /* retain/release/hooks on an object that is not alive (left alone). */
  int BadObjectUses() const { return mBadObjectUses; }
  const std::string& LastException() const { return mLastException; }
  int ExceptionCount() const { return mExceptions; }
  const std::string& LastStatus() const { return mLastStatus; }
  const std::string& LastUrl() const { return mLastUrl; }
  /* Last value the plug-in passed to setvalue for this variable. */
  bool GetSetValue(NPPVariable eVariable, void** pValue) const;
  int PopupStateDepth() const { return mPopupDepth; }
  size_t PendingAsyncCalls() const { return mAsyncCalls.size(); }
  void RunAsyncCalls();

  /* --- Fault injection ---------------------------------------------- */
  void FailNextAllocations(int nCount) { mFailNext = nCount; }
  void FailAllAllocations(bool bFail) { mbFailAll = bFail; }
  void FailCreateObject(bool bFail) { mbFailCreate = bFail; }
  void SetSupportsXEmbed(bool bSupports) { mbSupportsXEmbed = bSupports; }
  void SetToolkit(int nToolkit) { mToolkit = nToolkit; }

  /* --- Page script -------------------------------------------------- */
  /* Straight to the class hooks, as script does; false for objects that
   * are not alive or lack the hook. */
  bool GetProperty(NPObject* pObject, const char* pName, NPVariant* pResult);
  bool SetProperty(NPObject* pObject, const char* pName, const NPVariant& value);
  bool RemoveProperty(NPObject* pObject, const char* pName);
  bool Invoke(NPObject* pObject, const char* pName, const NPVariant* pArgs, uint32_t nCount,
              NPVariant* pResult);
  bool InvokeDefault(NPObject* pObject, const NPVariant* pArgs, uint32_t nCount,
                     NPVariant* pResult);
  bool HasMethod(NPObject* pObject, const char* pName);
  bool HasProperty(NPObject* pObject, const char* pName);
  NPObject* RetainObject(NPObject* pObject);
  void ReleaseObject(NPObject* pObject);

  /* Strings are browser allocations (counted, never failed on purpose);
   * release them with ReleaseVariant. Embedded NULs are kept. */
  static NPVariant MakeString(const std::string& strText);
  static NPVariant MakeInt32(int32_t nValue);
  static NPVariant MakeBool(bool bValue);
  static NPVariant MakeDouble(double dValue);
  static NPVariant MakeVoid();
  static NPVariant MakeNull();
  /* Script-like text; strings come back byte for byte. */
  static std::string VariantToString(const NPVariant& value);
  static void ReleaseVariant(NPVariant* pValue);

 private:
  struct SInstance;
  struct SObject {
    NPP pOwner;
    bool bInvalidated;
  };
  struct SAsyncCall {
    NPP pInstance;
    void (*pFunc)(void*);
    void* pData;
  };
  friend struct CBrowserServices;

  void FillFuncs();
  bool SwapWindow(NPP pInstance, SInstance* pRecord, uint32_t nWidth, uint32_t nHeight,
                  EOldWindow eOld, NPError* pErr);
  static void RetireWindow(std::unique_ptr<CSocketWindow>* ppWindow,
                           std::unique_ptr<CForeignSocket>* ppForeign);
  SInstance* FindInstance(NPP pInstance);
  /* By address: the NPP_t record is already freed. */
  void DropInstanceObjects(uintptr_t nInstance);
  void Count(const char* pEntry) { ++mCalls[pEntry]; }
  void* Allocate(uint32_t nSize, bool bMayFail);
  void Free(void* pBlock);
  bool CheckObject(NPObject* pObject);
  NPObject* CreateObject(NPP pInstance, NPClass* pClass);
  NPObject* Retain(NPObject* pObject);
  void Release(NPObject* pObject);

  /* Library. */
  void* mpLibrary = nullptr;
  std::string mPath;
  NP_GetMIMEDescriptionFunc mpGetMIMEDescription = nullptr;
  NP_GetValueFunc mpGetValue = nullptr;
  NP_GetPluginVersionFunc mpGetPluginVersion = nullptr;
  NP_InitializeFunc mpInitialize = nullptr;
  NP_ShutdownFunc mpShutdown = nullptr;
  bool mbInitialized = false;
  bool mbKeepInMemory = false;

  /* Tables. */
  NPNetscapeFuncs mFuncs;
  NPNetscapeFuncs* mpPassedFuncs = nullptr;
  NPPluginFuncs mPluginFuncs;
  uint16_t mVersion;
  uint16_t mTableSize;
  uint16_t mPluginTableSize;
  bool mbNullBrowserTable = false;
  bool mbNullPluginTable = false;

  /* Instances and windows. */
  std::map<NPP, std::unique_ptr<SInstance>> mInstances;
  bool mbForceDeallocate = true;
  bool mbRequireXEmbed = true;
  bool mbForeignSockets = false;

  /* Services state. */
  std::map<std::string, int> mCalls;
  std::map<void*, uint32_t> mAllocations;
  std::map<NPObject*, SObject> mObjects;
  std::set<const NPObject*> mInvalidated;
  std::map<int, void*> mSetValues;
  std::vector<SAsyncCall> mAsyncCalls;
  std::string mLastException;
  std::string mLastStatus;
  std::string mLastUrl;
  int mExceptions = 0;
  int mPopupDepth = 0;
  int mFailedAllocs = 0;
  int mBadFrees = 0;
  int mBadObjectUses = 0;
  int mFailNext = 0;
  bool mbFailAll = false;
  bool mbFailCreate = false;
  bool mbSupportsXEmbed = true;
  int mToolkit = NPNVGtk2;
};

#endif
