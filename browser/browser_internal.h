/* Shared by the stand-in's units; not for users of browser.h. */
#ifndef KEYWARD_BROWSER_BROWSER_INTERNAL_H
#define KEYWARD_BROWSER_BROWSER_INTERNAL_H

#include <memory>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/foreign_socket.h"
#include "browser/socket_window.h"

/* The per-instance record, owned by CBrowser's instance map. The NPP_t's ndata points at it from
   NewInstance until DestroyInstance. */
struct CBrowser::SInstance {
  /* NPP_New gets non-const strings; they live as long as the instance. */
  std::string strMime;
  /* names and values own the attribute text. argn and argv hold pointers into them, index for
     index, and are built only after both are complete. */
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::vector<char*> argn;
  std::vector<char*> argv;
  /* The current window: pWindow when a GtkSocket of this process holds it, pForeign when a socket
     process does. */
  std::unique_ptr<CSocketWindow> pWindow;
  std::unique_ptr<CForeignSocket> pForeign;
  /* Windows the instance had before a reflow, left alone by the page. */
  std::vector<std::unique_ptr<CSocketWindow>> keptWindows;
  /* Counterpart of keptWindows for socket processes. Both kinds are released along with the
     record. */
  std::vector<std::unique_ptr<CForeignSocket>> keptForeign;
  /* The plug-in may keep pointers to these two until it is destroyed. */
  NPWindow window = NPWindow();
  /* Value-initialized to zero, like window. */
  NPSetWindowCallbackStruct wsInfo = NPSetWindowCallbackStruct();
  bool bNeedsXEmbed = false;
};

/* The browser table entries: plain C functions working on the current
 * browser. */
struct CBrowserServices {
  /* Writes every entry into the given table. FillFuncs calls it on mFuncs and then overrides the
     version. */
  static void Fill(NPNetscapeFuncs* pFuncs);
  /* The current browser with the entry counted; null when there is none. */
  static CBrowser* Enter(const char* pEntry);

  /* The notify forms below take an extra pNotifyData that NPAPI hands back to the plug-in with the
     result. */
  static NPError GetURL(NPP pInstance, const char* pUrl, const char* pTarget);
  static NPError PostURL(NPP pInstance, const char* pUrl, const char* pTarget, uint32_t nLen,
                         const char* pBuf, NPBool bFile);
  static NPError RequestRead(NPStream* pStream, NPByteRange* pRanges);
  static NPError NewStream(NPP pInstance, NPMIMEType pType, const char* pTarget,
                           NPStream** ppStream);
  /* Per NPAPI, returns the number of bytes consumed, or a negative value on error. */
  static int32_t Write(NPP pInstance, NPStream* pStream, int32_t nLen, void* pBuffer);
  static NPError DestroyStream(NPP pInstance, NPStream* pStream, NPReason nReason);
  static void ShowStatus(NPP pInstance, const char* pMessage);
  static const char* UserAgent(NPP pInstance);
  /* MemAlloc and MemFree serve the plug-in's allocations. CBrowser counts the live blocks in
     mAllocations and counts frees of foreign blocks as BadFrees. */
  static void* MemAlloc(uint32_t nSize);
  static void MemFree(void* pBlock);
  static uint32_t MemFlush(uint32_t nSize);
  static void ReloadPlugins(NPBool bReloadPages);
  static void* GetJavaEnv();
  static void* GetJavaPeer(NPP pInstance);
  static NPError GetURLNotify(NPP pInstance, const char* pUrl, const char* pTarget,
                              void* pNotifyData);
  static NPError PostURLNotify(NPP pInstance, const char* pUrl, const char* pTarget, uint32_t nLen,
                               const char* pBuf, NPBool bFile, void* pNotifyData);
  /* The NPN_ getter and setter. Values passed to SetValue are read back through GetSetValue, keyed
     by the variable's integer value. */
  static NPError GetValue(NPP pInstance, NPNVariable eVariable, void* pValue);
  static NPError SetValue(NPP pInstance, NPPVariable eVariable, void* pValue);
  static void InvalidateRect(NPP pInstance, NPRect* pRect);
  static void InvalidateRegion(NPP pInstance, NPRegion pRegion);
  static void ForceRedraw(NPP pInstance);
  /* NPIdentifiers are opaque handles made from either a string or an integer. IdentifierIsString
     tells the two kinds apart. */
  static NPIdentifier GetStringIdentifier(const NPUTF8* pName);
  static void GetStringIdentifiers(const NPUTF8** ppNames, int32_t nCount,
                                   NPIdentifier* pIdentifiers);
  static NPIdentifier GetIntIdentifier(int32_t nId);
  static bool IdentifierIsString(NPIdentifier pId);
  /* Per NPAPI, the caller frees the returned string with the memfree entry. */
  static NPUTF8* UTF8FromIdentifier(NPIdentifier pId);
  static int32_t IntFromIdentifier(NPIdentifier pId);
  static NPObject* CreateObject(NPP pInstance, NPClass* pClass);
  static NPObject* RetainObject(NPObject* pObject);
  static void ReleaseObject(NPObject* pObject);
  static bool Invoke(NPP pInstance, NPObject* pObject, NPIdentifier pName, const NPVariant* pArgs,
                     uint32_t nCount, NPVariant* pResult);
  static bool InvokeDefault(NPP pInstance, NPObject* pObject, const NPVariant* pArgs,
                            uint32_t nCount, NPVariant* pResult);
  static bool Evaluate(NPP pInstance, NPObject* pObject, NPString* pScript, NPVariant* pResult);
  static bool GetProperty(NPP pInstance, NPObject* pObject, NPIdentifier pName, NPVariant* pResult);
  static bool SetProperty(NPP pInstance, NPObject* pObject, NPIdentifier pName,
                          const NPVariant* pValue);
  static bool RemoveProperty(NPP pInstance, NPObject* pObject, NPIdentifier pName);
  static bool HasProperty(NPP pInstance, NPObject* pObject, NPIdentifier pName);
  static bool HasMethod(NPP pInstance, NPObject* pObject, NPIdentifier pName);
  /* Per NPAPI, frees a string payload or releases an object payload and leaves the variant void. */
  static void ReleaseVariantValue(NPVariant* pValue);
  /* Feeds LastException and ExceptionCount. */
  static void SetException(NPObject* pObject, const NPUTF8* pMessage);
  /* Push and Pop move PopupStateDepth up and down. */
  static void PushPopupsEnabledState(NPP pInstance, NPBool bEnabled);
  static void PopPopupsEnabledState(NPP pInstance);
  static bool Enumerate(NPP pInstance, NPObject* pObject, NPIdentifier** ppIds, uint32_t* pCount);
  /* Matches SAsyncCall's fields. RunAsyncCalls drains mAsyncCalls and skips instances that are
     gone. */
  static void PluginThreadAsyncCall(NPP pInstance, void (*pFunc)(void*), void* pData);
  static bool Construct(NPP pInstance, NPObject* pObject, const NPVariant* pArgs, uint32_t nCount,
                        NPVariant* pResult);
  static NPError GetValueForURL(NPP pInstance, NPNURLVariable eVariable, const char* pUrl,
                                char** ppValue, uint32_t* pLen);
  static NPError SetValueForURL(NPP pInstance, NPNURLVariable eVariable, const char* pUrl,
                                const char* pValue, uint32_t nLen);
  /* Per NPAPI, the user and password buffers are allocated for the plug-in, which frees them. */
  static NPError GetAuthenticationInfo(NPP pInstance, const char* pProtocol, const char* pHost,
                                       int32_t nPort, const char* pScheme, const char* pRealm,
                                       char** ppUser, uint32_t* pUserLen, char** ppPassword,
                                       uint32_t* pPasswordLen);
};

#endif
