/* The five exported entry points. The browser calls the guarded forms at
 * the end of this file; the bodies carry the same names, so their log
 * lines name the export. */
#include <cstddef>
#include <cstring>

#include "common/boundary.h"
#include "common/log.h"
#include "control/version.h"
#include "plugin/npn_gate.h"
#include "plugin/npp_gate.h"

namespace {

// The GetValue answer hands out a pointer to this array itself. It has static storage, so the
// pointer stays valid for as long as the library is loaded.
const char kPluginName[] = "Keyward";
const char kPluginDescription[] = "Keyward (https://keyward.invalid/ security control)";

/* The copy reads the browser's table through setexception. */
const size_t kBrowserTableNeeded =
    offsetof(NPNetscapeFuncs, setexception) + sizeof(NPN_SetExceptionProcPtr);

/* Logging off again; the file keeps what was written. */
void DropLog() {
  // Setting gpLog back to null is what lets the exported NP_Initialize tell whether a logger
  // existed before it. It also makes a second call delete nullptr, which does nothing.
  delete gpLog;
  gpLog = nullptr;
}

}  // namespace

namespace entry {

// The browser sees the same text that NPP_GetMIMEDescription returns.
const char* NP_GetMIMEDescription() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return NPP_GetMIMEDescription();
}

const char* NP_GetPluginVersion() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return KEYWARD_VERSION_TEXT;
}

// future is passed to NPP_GetValue as the instance handle. That function refuses a null handle
// with NPERR_INVALID_INSTANCE_ERROR, or one that has no CPlugin with NPERR_GENERIC_ERROR.
NPError NP_GetValue(void* future, NPPVariable aVariable, void* aValue) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  switch (aVariable) {
    // The name and description are answered here without any instance, which is needed before one
    // exists.
    case NPPVpluginNameString:
      *static_cast<const char**>(aValue) = kPluginName;
      LOG(LOG_LEVEL_DEBUG, "Get plugin name:%s\n", kPluginName);
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(aValue) = kPluginDescription;
      LOG(LOG_LEVEL_DEBUG, "Get plugin description\n");
      return NPERR_NO_ERROR;
    default:
      LOG(LOG_LEVEL_DEBUG, "Unknown type\n");
      return NPP_GetValue(static_cast<NPP>(future), aVariable, aValue);
  }
}

NPError NP_Initialize(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs) {
  // The logger starts before the checks so each refusal can be logged. If the start is refused,
  // the export wrapper drops the logger again.
  InitLog();
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (bFuncs == nullptr) {
    LOG(LOG_LEVEL_ERROR, "pFuncs is NULL\n");
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  if (pFuncs == nullptr) {
    LOG(LOG_LEVEL_ERROR, "pluginFuncs is NULL\n");
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  // The table must reach through setexception: 160 + 4 = 164 bytes on i386, and 320 + 8 = 328 on
  // x86_64. Every entry copied below lies inside that range.
  if (bFuncs->size < kBrowserTableNeeded) {
    LOG(LOG_LEVEL_ERROR, "Browser table too small:%u, need:%u\n",
        static_cast<unsigned>(bFuncs->size), static_cast<unsigned>(kBrowserTableNeeded));
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  // The high byte is the major version. For example, 0x011B gives major 1, and the low byte 0x1B
  // is the minor that npn_gate checks per call.
  const unsigned nBrowserMajor = bFuncs->version >> 8;
  LOG(LOG_LEVEL_DEBUG, "Running version:%u, Build version:%u\n", nBrowserMajor,
      static_cast<unsigned>(NP_VERSION_MAJOR));
  if (nBrowserMajor != NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;

  // Zeroing first leaves every entry that is not copied null, including enumerate and construct,
  // so KW_FORWARD refuses them.
  memset(&gBrowserFuncs, 0, sizeof(gBrowserFuncs));
  gBrowserFuncs.size = bFuncs->size;
  gBrowserFuncs.version = bFuncs->version;
  gBrowserFuncs.geturl = bFuncs->geturl;
  gBrowserFuncs.posturl = bFuncs->posturl;
  gBrowserFuncs.requestread = bFuncs->requestread;
  gBrowserFuncs.newstream = bFuncs->newstream;
  gBrowserFuncs.write = bFuncs->write;
  gBrowserFuncs.destroystream = bFuncs->destroystream;
  gBrowserFuncs.status = bFuncs->status;
  gBrowserFuncs.uagent = bFuncs->uagent;
  gBrowserFuncs.memalloc = bFuncs->memalloc;
  gBrowserFuncs.memfree = bFuncs->memfree;
  gBrowserFuncs.memflush = bFuncs->memflush;
  gBrowserFuncs.reloadplugins = bFuncs->reloadplugins;
  gBrowserFuncs.getJavaEnv = nullptr;
  gBrowserFuncs.getJavaPeer = nullptr;
  gBrowserFuncs.geturlnotify = bFuncs->geturlnotify;
  gBrowserFuncs.posturlnotify = bFuncs->posturlnotify;
  gBrowserFuncs.getvalue = bFuncs->getvalue;
  gBrowserFuncs.setvalue = bFuncs->setvalue;
  gBrowserFuncs.invalidaterect = bFuncs->invalidaterect;
  gBrowserFuncs.invalidateregion = bFuncs->invalidateregion;
  gBrowserFuncs.forceredraw = bFuncs->forceredraw;
  gBrowserFuncs.getstringidentifier = bFuncs->getstringidentifier;
  gBrowserFuncs.getstringidentifiers = bFuncs->getstringidentifiers;
  gBrowserFuncs.getintidentifier = bFuncs->getintidentifier;
  gBrowserFuncs.identifierisstring = bFuncs->identifierisstring;
  gBrowserFuncs.utf8fromidentifier = bFuncs->utf8fromidentifier;
  gBrowserFuncs.intfromidentifier = bFuncs->intfromidentifier;
  gBrowserFuncs.createobject = bFuncs->createobject;
  gBrowserFuncs.retainobject = bFuncs->retainobject;
  gBrowserFuncs.releaseobject = bFuncs->releaseobject;
  gBrowserFuncs.invoke = bFuncs->invoke;
  gBrowserFuncs.invokeDefault = bFuncs->invokeDefault;
  gBrowserFuncs.evaluate = bFuncs->evaluate;
  gBrowserFuncs.getproperty = bFuncs->getproperty;
  gBrowserFuncs.setproperty = bFuncs->setproperty;
  gBrowserFuncs.removeproperty = bFuncs->removeproperty;
  gBrowserFuncs.hasproperty = bFuncs->hasproperty;
  gBrowserFuncs.hasmethod = bFuncs->hasmethod;
  gBrowserFuncs.releasevariantvalue = bFuncs->releasevariantvalue;
  gBrowserFuncs.setexception = bFuncs->setexception;
  // The services are registered only after the table is filled, because gGateServices forwards
  // through gBrowserFuncs.
  SetBrowserServices(gGateServices);

  // The size announced ends at setvalue, which is 60 or 120 bytes as checked in abi_check.cpp.
  // Entries after it are not offered to the browser.
  pFuncs->size =
      static_cast<uint16_t>(offsetof(NPPluginFuncs, setvalue) + sizeof(NPP_SetValueProcPtr));
  pFuncs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  pFuncs->newp = NPP_New;
  pFuncs->destroy = NPP_Destroy;
  pFuncs->setwindow = NPP_SetWindow;
  pFuncs->newstream = NPP_NewStream;
  pFuncs->destroystream = NPP_DestroyStream;
  pFuncs->asfile = NPP_StreamAsFile;
  pFuncs->writeready = NPP_WriteReady;
  pFuncs->write = NPP_Write;
  pFuncs->print = NPP_Print;
  // No event handler is offered.
  pFuncs->event = nullptr;
  pFuncs->urlnotify = NPP_URLNotify;
  pFuncs->javaClass = nullptr;
  pFuncs->getvalue = NPP_GetValue;

  // NPP_Initialize's result is not checked.
  NPP_Initialize();
  return NPERR_NO_ERROR;
}

NPError NP_Shutdown() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  DropLog();
  return NPERR_NO_ERROR;
}

}  // namespace entry

// Each export passes CallAtBoundary a name for its log lines, a fallback result and a lambda
// calling the body of the same name.
const char* NP_GetMIMEDescription(void) {
  return CallAtBoundary("NP_GetMIMEDescription", static_cast<const char*>(nullptr),
                        [] { return entry::NP_GetMIMEDescription(); });
}

const char* NP_GetPluginVersion(void) {
  return CallAtBoundary("NP_GetPluginVersion", static_cast<const char*>(nullptr),
                        [] { return entry::NP_GetPluginVersion(); });
}

NPError NP_GetValue(void* future, NPPVariable aVariable, void* aValue) {
  return CallAtBoundary("NP_GetValue", static_cast<NPError>(NPERR_GENERIC_ERROR),
                        [&] { return entry::NP_GetValue(future, aVariable, aValue); });
}

/* A browser never calls NP_Shutdown after a refused start and may unload
 * the library at once: a refused start gives back the logger it made.
 * One that an earlier start made stays, as that start still holds. */
NPError NP_Initialize(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs) {
  // This is read before the call, because entry::NP_Initialize creates the logger through InitLog.
  const bool bHadLog = gpLog != nullptr;
  const NPError nResult = CallAtBoundary("NP_Initialize", static_cast<NPError>(NPERR_GENERIC_ERROR),
                                         [&] { return entry::NP_Initialize(bFuncs, pFuncs); });
  // Only a refused start that made the logger itself drops it.
  if (nResult != NPERR_NO_ERROR && !bHadLog) DropLog();
  return nResult;
}

NPError NP_Shutdown(void) {
  return CallAtBoundary("NP_Shutdown", static_cast<NPError>(NPERR_GENERIC_ERROR),
                        [] { return entry::NP_Shutdown(); });
}
