/*
 * Keeps one process-wide copy of the browser's service table and forwards each call through it. An
 * entry that was never set makes its wrapper return null or do nothing, so calls made before
 * SetBrowserServices, or with a partial table, fail quietly.
 */
#include "control/browser_services.h"

#include "control/identifiers.h"

namespace {

SBrowserServices gServices;

}  // namespace

void SetBrowserServices(const SBrowserServices& services) {
  gServices = services;
  // Cached identifiers are dropped after the new table is stored, so later lookups go through the
  // new getstringidentifier.
  ForgetIdentifiers();
}

NPIdentifier BrowserGetStringIdentifier(const NPUTF8* pName) {
  return gServices.getstringidentifier != nullptr ? gServices.getstringidentifier(pName) : nullptr;
}

NPObject* BrowserCreateObject(NPP pInstance, NPClass* pClass) {
  return gServices.createobject != nullptr ? gServices.createobject(pInstance, pClass) : nullptr;
}

NPObject* BrowserRetainObject(NPObject* pObject) {
  return gServices.retainobject != nullptr ? gServices.retainobject(pObject) : nullptr;
}

void BrowserReleaseObject(NPObject* pObject) {
  if (gServices.releaseobject != nullptr) gServices.releaseobject(pObject);
}

void* BrowserMemAlloc(uint32_t nSize) {
  return gServices.memalloc != nullptr ? gServices.memalloc(nSize) : nullptr;
}

void BrowserMemFree(void* pBlock) {
  if (gServices.memfree != nullptr) gServices.memfree(pBlock);
}
