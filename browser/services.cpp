/* The browser table: network, status, values, popups, async calls and the
 * forwarding of script calls to object classes. Every entry counts itself
 * under its table field name. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <climits>
#include <cstring>

#include "browser/browser.h"
#include "browser/browser_internal.h"

namespace {

// Returned by pointer from UserAgent; a static array, so the text stays valid for as long as a
// plug-in holds it.
const char kUserAgent[] = "Mozilla/5.0 (X11; Linux) KeywardBrowserStandIn/1.0";

}  // namespace

void CBrowserServices::Fill(NPNetscapeFuncs* pFuncs) {
  // Zeroing first leaves any table field not assigned below null, and size tells the plug-in how
  // large this table is.
  std::memset(pFuncs, 0, sizeof(*pFuncs));
  pFuncs->size = sizeof(*pFuncs);
  pFuncs->geturl = &GetURL;
  pFuncs->posturl = &PostURL;
  pFuncs->requestread = &RequestRead;
  pFuncs->newstream = &NewStream;
  pFuncs->write = &Write;
  pFuncs->destroystream = &DestroyStream;
  pFuncs->status = &ShowStatus;
  pFuncs->uagent = &UserAgent;
  pFuncs->memalloc = &MemAlloc;
  pFuncs->memfree = &MemFree;
  pFuncs->memflush = &MemFlush;
  pFuncs->reloadplugins = &ReloadPlugins;
  pFuncs->getJavaEnv = &GetJavaEnv;
  pFuncs->getJavaPeer = &GetJavaPeer;
  pFuncs->geturlnotify = &GetURLNotify;
  pFuncs->posturlnotify = &PostURLNotify;
  pFuncs->getvalue = &GetValue;
  pFuncs->setvalue = &SetValue;
  pFuncs->invalidaterect = &InvalidateRect;
  pFuncs->invalidateregion = &InvalidateRegion;
  pFuncs->forceredraw = &ForceRedraw;
  pFuncs->getstringidentifier = &GetStringIdentifier;
  pFuncs->getstringidentifiers = &GetStringIdentifiers;
  pFuncs->getintidentifier = &GetIntIdentifier;
  pFuncs->identifierisstring = &IdentifierIsString;
  pFuncs->utf8fromidentifier = &UTF8FromIdentifier;
  pFuncs->intfromidentifier = &IntFromIdentifier;
  pFuncs->createobject = &CreateObject;
  pFuncs->retainobject = &RetainObject;
  pFuncs->releaseobject = &ReleaseObject;
  pFuncs->invoke = &Invoke;
  pFuncs->invokeDefault = &InvokeDefault;
  pFuncs->evaluate = &Evaluate;
  pFuncs->getproperty = &GetProperty;
  pFuncs->setproperty = &SetProperty;
  pFuncs->removeproperty = &RemoveProperty;
  pFuncs->hasproperty = &HasProperty;
  pFuncs->hasmethod = &HasMethod;
  pFuncs->releasevariantvalue = &ReleaseVariantValue;
  pFuncs->setexception = &SetException;
  pFuncs->pushpopupsenabledstate = &PushPopupsEnabledState;
  pFuncs->poppopupsenabledstate = &PopPopupsEnabledState;
  pFuncs->enumerate = &Enumerate;
  pFuncs->pluginthreadasynccall = &PluginThreadAsyncCall;
  pFuncs->construct = &Construct;
  pFuncs->getvalueforurl = &GetValueForURL;
  pFuncs->setvalueforurl = &SetValueForURL;
  pFuncs->getauthenticationinfo = &GetAuthenticationInfo;
}

// Every entry goes through here: the call is counted under its table field name only when a
// browser is current, and the browser, possibly null, is handed back for the entry's own checks.
CBrowser* CBrowserServices::Enter(const char* pEntry) {
  CBrowser* pBrowser = CBrowser::Current();
  if (pBrowser != nullptr) pBrowser->Count(pEntry);
  return pBrowser;
}

/* No network here: URL requests fail, as on a page that forbids them. */
NPError CBrowserServices::GetURL(NPP pInstance, const char* pUrl, const char*) {
  CBrowser* pBrowser = Enter("geturl");
  // An NPP this browser does not know is refused before anything is recorded.
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  // Kept in mLastUrl even though the request fails, so what was asked for can be read back; a null
  // URL gives NPERR_INVALID_URL, any other NPERR_GENERIC_ERROR.
  pBrowser->mLastUrl = pUrl != nullptr ? pUrl : "";
  return pUrl == nullptr ? NPERR_INVALID_URL : NPERR_GENERIC_ERROR;
}

// Post variants follow GetURL: data, length and file flag are ignored and only the URL is kept.
NPError CBrowserServices::PostURL(NPP pInstance, const char* pUrl, const char*, uint32_t,
                                  const char*, NPBool) {
  CBrowser* pBrowser = Enter("posturl");
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  pBrowser->mLastUrl = pUrl != nullptr ? pUrl : "";
  return pUrl == nullptr ? NPERR_INVALID_URL : NPERR_GENERIC_ERROR;
}

NPError CBrowserServices::RequestRead(NPStream*, NPByteRange*) {
  Enter("requestread");
  // No stream is ever open, so every read request is refused.
  return NPERR_STREAM_NOT_SEEKABLE;
}

NPError CBrowserServices::NewStream(NPP pInstance, NPMIMEType, const char*, NPStream** ppStream) {
  CBrowser* pBrowser = Enter("newstream");
  // Cleared before the checks so a caller never reads a stale stream pointer, even on
  // NPERR_INVALID_INSTANCE_ERROR.
  if (ppStream != nullptr) *ppStream = nullptr;
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  return NPERR_GENERIC_ERROR;
}

int32_t CBrowserServices::Write(NPP, NPStream*, int32_t, void*) {
  Enter("write");
  // -1 reports a failed write, as no stream exists to take data.
  return -1;
}

NPError CBrowserServices::DestroyStream(NPP pInstance, NPStream*, NPReason) {
  CBrowser* pBrowser = Enter("destroystream");
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  /* This browser never hands out streams. */
  return NPERR_INVALID_PARAM;
}

void CBrowserServices::ShowStatus(NPP, const char* pMessage) {
  CBrowser* pBrowser = Enter("status");
  // Only the latest message is kept; a null message stores an empty string.
  if (pBrowser != nullptr) pBrowser->mLastStatus = pMessage != nullptr ? pMessage : "";
}

const char* CBrowserServices::UserAgent(NPP) {
  // Same pointer on every call, whatever instance is passed.
  Enter("uagent");
  return kUserAgent;
}

void* CBrowserServices::MemAlloc(uint32_t nSize) {
  CBrowser* pBrowser = Enter("memalloc");
  // Plug-in memory goes through Allocate with bMayFail set, so injected failures reach plug-ins
  // here, and each block is tracked until MemFree.
  return pBrowser != nullptr ? pBrowser->Allocate(nSize, true) : nullptr;
}

void CBrowserServices::MemFree(void* pBlock) {
  CBrowser* pBrowser = Enter("memfree");
  // Free counts a pointer it never handed out instead of freeing it.
  if (pBrowser != nullptr) pBrowser->Free(pBlock);
}

uint32_t CBrowserServices::MemFlush(uint32_t) {
  Enter("memflush");
  // Nothing can be flushed, so zero bytes are reported freed.
  return 0;
}

// Only counted; there are no other plug-ins to reload.
void CBrowserServices::ReloadPlugins(NPBool) { Enter("reloadplugins"); }

void* CBrowserServices::GetJavaEnv() {
  // No Java: both Java entries answer null.
  Enter("getJavaEnv");
  return nullptr;
}

void* CBrowserServices::GetJavaPeer(NPP) {
  Enter("getJavaPeer");
  return nullptr;
}

NPError CBrowserServices::GetURLNotify(NPP pInstance, const char* pUrl, const char*, void*) {
  // notifyData is dropped, and no URL notification is sent from here.
  CBrowser* pBrowser = Enter("geturlnotify");
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  pBrowser->mLastUrl = pUrl != nullptr ? pUrl : "";
  return pUrl == nullptr ? NPERR_INVALID_URL : NPERR_GENERIC_ERROR;
}

NPError CBrowserServices::PostURLNotify(NPP pInstance, const char* pUrl, const char*, uint32_t,
                                        const char*, NPBool, void*) {
  CBrowser* pBrowser = Enter("posturlnotify");
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  pBrowser->mLastUrl = pUrl != nullptr ? pUrl : "";
  return pUrl == nullptr ? NPERR_INVALID_URL : NPERR_GENERIC_ERROR;
}

// Unlike most entries this one does not check the instance, so display and toolkit queries work
// with a null NPP.
NPError CBrowserServices::GetValue(NPP pInstance, NPNVariable eVariable, void* pValue) {
  CBrowser* pBrowser = Enter("getvalue");
  if (pBrowser == nullptr) return NPERR_GENERIC_ERROR;
  // A null out-pointer is reported as a bad parameter before the variable is looked at.
  if (pValue == nullptr) return NPERR_INVALID_PARAM;
  switch (eVariable) {
    case NPNVxDisplay: {
      // Hands out GDK's default display as an Xlib Display pointer; fails when GTK cannot be
      // brought up.
      if (!CBrowser::EnsureGtk()) return NPERR_GENERIC_ERROR;
      *static_cast<void**>(pValue) = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
      return NPERR_NO_ERROR;
    }
    case NPNVToolkit:
      *static_cast<NPNToolkitType*>(pValue) = static_cast<NPNToolkitType>(pBrowser->mToolkit);
      return NPERR_NO_ERROR;
    case NPNVSupportsXEmbedBool:
      /* One byte: a plug-in reading an int here reads garbage. */
      *static_cast<NPBool*>(pValue) = pBrowser->mbSupportsXEmbed ? 1 : 0;
      return NPERR_NO_ERROR;
    case NPNVnetscapeWindow: {
      CBrowser::SInstance* pRecord = pBrowser->FindInstance(pInstance);
      // Needs an instance with a window whose top-level XID is known; 0 means none yet, and the
      // call fails rather than answer 0.
      if (pRecord == nullptr || !pRecord->pWindow || pRecord->pWindow->ToplevelXid() == 0) {
        return NPERR_GENERIC_ERROR;
      }
      *static_cast<unsigned long*>(pValue) = pRecord->pWindow->ToplevelXid();
      return NPERR_NO_ERROR;
    }
    default:
      // Every other variable is reported as unsupported.
      return NPERR_GENERIC_ERROR;
  }
}

NPError CBrowserServices::SetValue(NPP pInstance, NPPVariable eVariable, void* pValue) {
  CBrowser* pBrowser = Enter("setvalue");
  // Unlike GetValue this needs a known instance; any variable number is then accepted.
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  // Each variable's last value is kept raw, keyed by its number; a repeated call overwrites it.
  pBrowser->mSetValues[static_cast<int>(eVariable)] = pValue;
  /* Booleans travel as the pointer value itself. */
  if (eVariable == NPPVpluginKeepLibraryInMemory) pBrowser->mbKeepInMemory = pValue != nullptr;
  return NPERR_NO_ERROR;
}

// Drawing requests are only counted; nothing is repainted.
void CBrowserServices::InvalidateRect(NPP, NPRect*) { Enter("invalidaterect"); }

void CBrowserServices::InvalidateRegion(NPP, NPRegion) { Enter("invalidateregion"); }

void CBrowserServices::ForceRedraw(NPP) { Enter("forceredraw"); }

NPObject* CBrowserServices::CreateObject(NPP pInstance, NPClass* pClass) {
  CBrowser* pBrowser = Enter("createobject");
  return pBrowser != nullptr ? pBrowser->CreateObject(pInstance, pClass) : nullptr;
}

NPObject* CBrowserServices::RetainObject(NPObject* pObject) {
  CBrowser* pBrowser = Enter("retainobject");
  // With no current browser the pointer comes back unchanged and no count moves.
  return pBrowser != nullptr ? pBrowser->Retain(pObject) : pObject;
}

void CBrowserServices::ReleaseObject(NPObject* pObject) {
  CBrowser* pBrowser = Enter("releaseobject");
  if (pBrowser != nullptr) pBrowser->Release(pObject);
}

bool CBrowserServices::Invoke(NPP, NPObject* pObject, NPIdentifier pName, const NPVariant* pArgs,
                              uint32_t nCount, NPVariant* pResult) {
  CBrowser* pBrowser = Enter("invoke");
  // The result is voided before the checks, so a false return still leaves a defined void variant.
  if (pResult != nullptr) VOID_TO_NPVARIANT(*pResult);
  if (pBrowser == nullptr || !pBrowser->CheckObject(pObject) ||
      pObject->_class->invoke == nullptr) {
    return false;
  }
  // Forwards the identifier the plug-in passed, unlike CBrowser::Invoke which interns a C string
  // first; the NPP argument is ignored.
  return pObject->_class->invoke(pObject, pName, pArgs, nCount, pResult);
}

bool CBrowserServices::InvokeDefault(NPP, NPObject* pObject, const NPVariant* pArgs,
                                     uint32_t nCount, NPVariant* pResult) {
  CBrowser* pBrowser = Enter("invokeDefault");
  if (pResult != nullptr) VOID_TO_NPVARIANT(*pResult);
  if (pBrowser == nullptr || !pBrowser->CheckObject(pObject) ||
      pObject->_class->invokeDefault == nullptr) {
    return false;
  }
  return pObject->_class->invokeDefault(pObject, pArgs, nCount, pResult);
}

bool CBrowserServices::Evaluate(NPP, NPObject*, NPString*, NPVariant* pResult) {
  Enter("evaluate");
  /* No script engine. */
  if (pResult != nullptr) VOID_TO_NPVARIANT(*pResult);
  // Whatever script is passed, the result stays void and false comes back.
  return false;
}

bool CBrowserServices::GetProperty(NPP, NPObject* pObject, NPIdentifier pName, NPVariant* pResult) {
  CBrowser* pBrowser = Enter("getproperty");
  // Property calls keep the same order: count, void the result, check the object and hook, then
  // forward the plug-in's identifier unchanged.
  if (pResult != nullptr) VOID_TO_NPVARIANT(*pResult);
  if (pBrowser == nullptr || !pBrowser->CheckObject(pObject) ||
      pObject->_class->getProperty == nullptr) {
    return false;
  }
  return pObject->_class->getProperty(pObject, pName, pResult);
}

bool CBrowserServices::SetProperty(NPP, NPObject* pObject, NPIdentifier pName,
                                   const NPVariant* pValue) {
  CBrowser* pBrowser = Enter("setproperty");
  if (pBrowser == nullptr || !pBrowser->CheckObject(pObject) ||
      pObject->_class->setProperty == nullptr) {
    return false;
  }
  // No result to void; the value goes through as the caller's pointer.
  return pObject->_class->setProperty(pObject, pName, pValue);
}

bool CBrowserServices::RemoveProperty(NPP, NPObject* pObject, NPIdentifier pName) {
  CBrowser* pBrowser = Enter("removeproperty");
  if (pBrowser == nullptr || !pBrowser->CheckObject(pObject) ||
      pObject->_class->removeProperty == nullptr) {
    return false;
  }
  return pObject->_class->removeProperty(pObject, pName);
}

bool CBrowserServices::HasProperty(NPP, NPObject* pObject, NPIdentifier pName) {
  CBrowser* pBrowser = Enter("hasproperty");
  if (pBrowser == nullptr || !pBrowser->CheckObject(pObject) ||
      pObject->_class->hasProperty == nullptr) {
    return false;
  }
  return pObject->_class->hasProperty(pObject, pName);
}

bool CBrowserServices::HasMethod(NPP, NPObject* pObject, NPIdentifier pName) {
  CBrowser* pBrowser = Enter("hasmethod");
  if (pBrowser == nullptr || !pBrowser->CheckObject(pObject) ||
      pObject->_class->hasMethod == nullptr) {
    return false;
  }
  return pObject->_class->hasMethod(pObject, pName);
}

void CBrowserServices::ReleaseVariantValue(NPVariant* pValue) {
  CBrowser* pBrowser = Enter("releasevariantvalue");
  if (pValue == nullptr) return;
  // With a current browser strings go back through Free and objects through Release; with none,
  // nothing is freed, and the variant is voided either way.
  if (pBrowser != nullptr) {
    if (pValue->type == NPVariantType_String) {
      pBrowser->Free(const_cast<NPUTF8*>(pValue->value.stringValue.UTF8Characters));
    } else if (pValue->type == NPVariantType_Object) {
      pBrowser->Release(pValue->value.objectValue);
    }
  }
  VOID_TO_NPVARIANT(*pValue);
}

void CBrowserServices::SetException(NPObject*, const NPUTF8* pMessage) {
  CBrowser* pBrowser = Enter("setexception");
  if (pBrowser == nullptr) return;
  // Exceptions are tallied and the last message kept; a null message stores an empty string.
  ++pBrowser->mExceptions;
  pBrowser->mLastException = pMessage != nullptr ? pMessage : "";
}

void CBrowserServices::PushPopupsEnabledState(NPP, NPBool) {
  CBrowser* pBrowser = Enter("pushpopupsenabledstate");
  // Only a depth is kept; the enabled flag passed in is not stored.
  if (pBrowser != nullptr) ++pBrowser->mPopupDepth;
}

void CBrowserServices::PopPopupsEnabledState(NPP) {
  CBrowser* pBrowser = Enter("poppopupsenabledstate");
  /* Goes negative on an unbalanced pop, for tests to see. */
  if (pBrowser != nullptr) --pBrowser->mPopupDepth;
}

bool CBrowserServices::Enumerate(NPP, NPObject* pObject, NPIdentifier** ppIds, uint32_t* pCount) {
  CBrowser* pBrowser = Enter("enumerate");
  // Without both out-pointers there is nowhere to write, so false comes back before anything is
  // touched.
  if (ppIds == nullptr || pCount == nullptr) return false;
  *ppIds = nullptr;
  *pCount = 0;
  // Outputs were reset to an empty list before this check, so every false return leaves ids null
  // and count zero.
  if (pBrowser == nullptr || !pBrowser->CheckObject(pObject)) return false;
  /* Classes older than the enumerate hook enumerate as empty. */
  if (!NP_CLASS_STRUCT_VERSION_HAS_ENUM(pObject->_class) || pObject->_class->enumerate == nullptr) {
    return true;
  }
  // Otherwise the class hook fills the list and decides the result.
  return pObject->_class->enumerate(pObject, ppIds, pCount);
}

void CBrowserServices::PluginThreadAsyncCall(NPP pInstance, void (*pFunc)(void*), void* pData) {
  CBrowser* pBrowser = Enter("pluginthreadasynccall");
  if (pBrowser == nullptr || pFunc == nullptr || !pBrowser->IsInstance(pInstance)) return;
  // Queued in mAsyncCalls with its instance and data; pFunc is not called here, and unknown
  // instances and null functions are dropped.
  pBrowser->mAsyncCalls.push_back({pInstance, pFunc, pData});
}

bool CBrowserServices::Construct(NPP, NPObject* pObject, const NPVariant* pArgs, uint32_t nCount,
                                 NPVariant* pResult) {
  CBrowser* pBrowser = Enter("construct");
  if (pResult != nullptr) VOID_TO_NPVARIANT(*pResult);
  // The hook is read only when the class struct version says it has one.
  if (pBrowser == nullptr || !pBrowser->CheckObject(pObject) ||
      !NP_CLASS_STRUCT_VERSION_HAS_CTOR(pObject->_class) || pObject->_class->construct == nullptr) {
    return false;
  }
  return pObject->_class->construct(pObject, pArgs, nCount, pResult);
}

NPError CBrowserServices::GetValueForURL(NPP pInstance, NPNURLVariable, const char* pUrl,
                                         char** ppValue, uint32_t* pLen) {
  CBrowser* pBrowser = Enter("getvalueforurl");
  // Out values are cleared first so they read null and 0 on every failure path.
  if (ppValue != nullptr) *ppValue = nullptr;
  if (pLen != nullptr) *pLen = 0;
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  pBrowser->mLastUrl = pUrl != nullptr ? pUrl : "";
  // No per-URL values exist; after noting the URL the request fails.
  return NPERR_GENERIC_ERROR;
}

NPError CBrowserServices::SetValueForURL(NPP pInstance, NPNURLVariable, const char* pUrl,
                                         const char*, uint32_t) {
  CBrowser* pBrowser = Enter("setvalueforurl");
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  pBrowser->mLastUrl = pUrl != nullptr ? pUrl : "";
  return NPERR_GENERIC_ERROR;
}

NPError CBrowserServices::GetAuthenticationInfo(NPP pInstance, const char*, const char*, int32_t,
                                                const char*, const char*, char** ppUser,
                                                uint32_t* pUserLen, char** ppPassword,
                                                uint32_t* pPasswordLen) {
  CBrowser* pBrowser = Enter("getauthenticationinfo");
  // No credentials are ever given: all four outputs are cleared before any check.
  if (ppUser != nullptr) *ppUser = nullptr;
  if (pUserLen != nullptr) *pUserLen = 0;
  if (ppPassword != nullptr) *ppPassword = nullptr;
  if (pPasswordLen != nullptr) *pPasswordLen = 0;
  if (pBrowser == nullptr || !pBrowser->IsInstance(pInstance)) return NPERR_INVALID_INSTANCE_ERROR;
  return NPERR_GENERIC_ERROR;
}
