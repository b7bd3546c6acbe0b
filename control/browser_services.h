/* The browser services the input control calls, and the only way it
 * reaches the browser: the plug-in hands in its NPN_ wrappers when it
 * starts, a test the stand-in browser's own entries. */
#ifndef KEYWARD_CONTROL_BROWSER_SERVICES_H
#define KEYWARD_CONTROL_BROWSER_SERVICES_H

#include "npapi/npapi_abi.h"

struct SBrowserServices {
  NPN_GetStringIdentifierProcPtr getstringidentifier;
  NPN_CreateObjectProcPtr createobject;
  NPN_RetainObjectProcPtr retainobject;
  NPN_ReleaseObjectProcPtr releaseobject;
  NPN_MemAllocProcPtr memalloc;
  NPN_MemFreeProcPtr memfree;
};

/* Once per start, before the first instance. Identifiers of the
 * page-script names are fetched again afterwards: they are the browser's. */
void SetBrowserServices(const SBrowserServices& services);

/* A service that was never handed in refuses: null, or nothing done. */
NPIdentifier BrowserGetStringIdentifier(const NPUTF8* pName);
NPObject* BrowserCreateObject(NPP pInstance, NPClass* pClass);
NPObject* BrowserRetainObject(NPObject* pObject);
void BrowserReleaseObject(NPObject* pObject);
void* BrowserMemAlloc(uint32_t nSize);
void BrowserMemFree(void* pBlock);

#endif
