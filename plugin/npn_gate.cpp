/* NPN_ wrappers: log, gate stream and notification calls on the browser's
 * minor version, forward to the browser's table. */
#include "plugin/npn_gate.h"

#include "common/log.h"

// As a global, the table starts zeroed. Before NP_Initialize every entry is null and the version
// is 0, so every forward is refused and every version gate fails.
NPNetscapeFuncs gBrowserFuncs;

// Aggregate initialization fills SBrowserServices by position, so this order must match its
// members.
const SBrowserServices gGateServices = {NPN_GetStringIdentifier, NPN_CreateObject, NPN_RetainObject,
                                        NPN_ReleaseObject,       NPN_MemAlloc,     NPN_MemFree};

namespace {

// This is the low byte of the browser's version; for example, 0x011B gives 27.
int BrowserMinor() { return gBrowserFuncs.version & 0xFF; }

}  // namespace

/* A browser that leaves an entry empty (or a call before NP_Initialize)
 * gets a refusal instead of a jump through a null pointer. */
#define KW_FORWARD(entry, refusal, ...)                  \
  LOG(LOG_LEVEL_TRACE, "Enter\n");                       \
  if (gBrowserFuncs.entry == nullptr) {                  \
    LOG(LOG_LEVEL_ERROR, "Browser has no " #entry "\n"); \
    return refusal;                                      \
  }                                                      \
  return gBrowserFuncs.entry(__VA_ARGS__)

#define KW_NOTHING

// This call reads only the stored version and never calls through the table.
void NPN_Version(int* plugin_major, int* plugin_minor, int* netscape_major, int* netscape_minor) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  *plugin_major = NP_VERSION_MAJOR;
  *plugin_minor = NP_VERSION_MINOR;
  *netscape_major = gBrowserFuncs.version >> 8;
  *netscape_minor = gBrowserFuncs.version & 0xFF;
  LOG(LOG_LEVEL_DEBUG, "np_ver:%d.%d, netscape_ver:%d.%d\n", *plugin_major, *plugin_minor,
      *netscape_major, *netscape_minor);
}

NPError NPN_GetURL(NPP instance, const char* url, const char* target) {
  KW_FORWARD(geturl, NPERR_GENERIC_ERROR, instance, url, target);
}

NPError NPN_PostURL(NPP instance, const char* url, const char* target, uint32_t len,
                    const char* buf, NPBool file) {
  KW_FORWARD(posturl, NPERR_GENERIC_ERROR, instance, url, target, len, buf, file);
}

NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList) {
  KW_FORWARD(requestread, NPERR_GENERIC_ERROR, stream, rangeList);
}

NPError NPN_NewStream(NPP instance, NPMIMEType type, const char* target, NPStream** stream) {
  // The version gate comes before KW_FORWARD. A browser below the stream-output minor is refused
  // even when its newstream entry is filled.
  if (BrowserMinor() < NPVERS_HAS_STREAMOUTPUT) {
    LOG(LOG_LEVEL_TRACE, "Enter\n");
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  KW_FORWARD(newstream, NPERR_GENERIC_ERROR, instance, type, target, stream);
}

int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer) {
  if (BrowserMinor() < NPVERS_HAS_STREAMOUTPUT) {
    LOG(LOG_LEVEL_TRACE, "Enter\n");
    // Write refuses with -1 rather than an NPError.
    return -1;
  }
  KW_FORWARD(write, -1, instance, stream, len, buffer);
}

NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  if (BrowserMinor() < NPVERS_HAS_STREAMOUTPUT) {
    LOG(LOG_LEVEL_TRACE, "Enter\n");
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  KW_FORWARD(destroystream, NPERR_GENERIC_ERROR, instance, stream, reason);
}

void NPN_Status(NPP instance, const char* message) {
  // KW_NOTHING leaves the refusal empty, so the macro's return statement is valid in a void
  // function.
  KW_FORWARD(status, KW_NOTHING, instance, message);
}

// With no uagent entry, the caller gets nullptr and must handle the missing string.
const char* NPN_UserAgent(NPP instance) { KW_FORWARD(uagent, nullptr, instance); }

// A null result cannot be told apart from a failed browser allocation.
void* NPN_MemAlloc(uint32_t size) { KW_FORWARD(memalloc, nullptr, size); }

void NPN_MemFree(void* ptr) { KW_FORWARD(memfree, KW_NOTHING, ptr); }

// A refusal reports 0 bytes freed.
uint32_t NPN_MemFlush(uint32_t size) { KW_FORWARD(memflush, 0, size); }

void NPN_ReloadPlugins(NPBool reloadPages) { KW_FORWARD(reloadplugins, KW_NOTHING, reloadPages); }

// This is written out in full rather than with KW_FORWARD so that the minor version can be logged
// on both paths.
NPError NPN_GetURLNotify(NPP instance, const char* url, const char* target, void* notifyData) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  const int nMinor = BrowserMinor();
  // A minor version exactly equal to NPVERS_HAS_NOTIFICATION passes this test.
  if (nMinor < NPVERS_HAS_NOTIFICATION) {
    LOG(LOG_LEVEL_DEBUG, "navMinorVers:%d  <= NPVERS_HAS_NOTIFICATION\n", nMinor);
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  LOG(LOG_LEVEL_DEBUG, "navMinorVers:%d > NPVERS_HAS_NOTIFICATION\n", nMinor);
  if (gBrowserFuncs.geturlnotify == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Browser has no geturlnotify\n");
    return NPERR_GENERIC_ERROR;
  }
  return gBrowserFuncs.geturlnotify(instance, url, target, notifyData);
}

NPError NPN_PostURLNotify(NPP instance, const char* url, const char* target, uint32_t len,
                          const char* buf, NPBool file, void* notifyData) {
  // Same gate as GetURLNotify, but without the version logging.
  if (BrowserMinor() < NPVERS_HAS_NOTIFICATION) {
    LOG(LOG_LEVEL_TRACE, "Enter\n");
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  KW_FORWARD(posturlnotify, NPERR_GENERIC_ERROR, instance, url, target, len, buf, file, notifyData);
}

// The value pointer is not checked here; the browser decides what to write through it.
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value) {
  KW_FORWARD(getvalue, NPERR_GENERIC_ERROR, instance, variable, value);
}

NPError NPN_SetValue(NPP instance, NPPVariable variable, void* value) {
  KW_FORWARD(setvalue, NPERR_GENERIC_ERROR, instance, variable, value);
}

void NPN_InvalidateRect(NPP instance, NPRect* invalidRect) {
  KW_FORWARD(invalidaterect, KW_NOTHING, instance, invalidRect);
}

void NPN_InvalidateRegion(NPP instance, NPRegion invalidRegion) {
  KW_FORWARD(invalidateregion, KW_NOTHING, instance, invalidRegion);
}

void NPN_ForceRedraw(NPP instance) { KW_FORWARD(forceredraw, KW_NOTHING, instance); }

// A refusal gives a null identifier, which callers such as the input control receive through
// gGateServices.
NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
  KW_FORWARD(getstringidentifier, nullptr, name);
}

void NPN_GetStringIdentifiers(const NPUTF8** names, int32_t nameCount, NPIdentifier* identifiers) {
  KW_FORWARD(getstringidentifiers, KW_NOTHING, names, nameCount, identifiers);
}

NPIdentifier NPN_GetIntIdentifier(int32_t intid) { KW_FORWARD(getintidentifier, nullptr, intid); }

bool NPN_IdentifierIsString(NPIdentifier identifier) {
  KW_FORWARD(identifierisstring, false, identifier);
}

NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier) {
  KW_FORWARD(utf8fromidentifier, nullptr, identifier);
}

int32_t NPN_IntFromIdentifier(NPIdentifier identifier) {
  // A refusal reads as identifier 0, which a real integer identifier can also be.
  KW_FORWARD(intfromidentifier, 0, identifier);
}

NPObject* NPN_CreateObject(NPP npp, NPClass* aClass) {
  KW_FORWARD(createobject, nullptr, npp, aClass);
}

// A refusal returns nullptr, not the object passed in, and takes no reference.
NPObject* NPN_RetainObject(NPObject* npobj) { KW_FORWARD(retainobject, nullptr, npobj); }

// When refused, the reference is not dropped.
void NPN_ReleaseObject(NPObject* npobj) { KW_FORWARD(releaseobject, KW_NOTHING, npobj); }

bool NPN_Invoke(NPP npp, NPObject* npobj, NPIdentifier methodName, const NPVariant* args,
                uint32_t argCount, NPVariant* result) {
  // The bool calls all refuse with false, the same answer the browser gives for a failed script
  // call.
  KW_FORWARD(invoke, false, npp, npobj, methodName, args, argCount, result);
}

bool NPN_InvokeDefault(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                       NPVariant* result) {
  KW_FORWARD(invokeDefault, false, npp, npobj, args, argCount, result);
}

bool NPN_Evaluate(NPP npp, NPObject* npobj, NPString* script, NPVariant* result) {
  KW_FORWARD(evaluate, false, npp, npobj, script, result);
}

bool NPN_GetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName, NPVariant* result) {
  KW_FORWARD(getproperty, false, npp, npobj, propertyName, result);
}

bool NPN_SetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName, const NPVariant* value) {
  KW_FORWARD(setproperty, false, npp, npobj, propertyName, value);
}

bool NPN_RemoveProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName) {
  KW_FORWARD(removeproperty, false, npp, npobj, propertyName);
}

bool NPN_HasProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName) {
  KW_FORWARD(hasproperty, false, npp, npobj, propertyName);
}

bool NPN_HasMethod(NPP npp, NPObject* npobj, NPIdentifier methodName) {
  KW_FORWARD(hasmethod, false, npp, npobj, methodName);
}

void NPN_ReleaseVariantValue(NPVariant* variant) {
  KW_FORWARD(releasevariantvalue, KW_NOTHING, variant);
}

void NPN_SetException(NPObject* npobj, const NPUTF8* message) {
  KW_FORWARD(setexception, KW_NOTHING, npobj, message);
}

/* NP_Initialize never copies these two entries, so both refuse. */
bool NPN_Enumerate(NPP npp, NPObject* npobj, NPIdentifier** identifier, uint32_t* count) {
  // The enumerate entry is null after NP_Initialize's memset, so this takes the refusal path.
  KW_FORWARD(enumerate, false, npp, npobj, identifier, count);
}

bool NPN_Construct(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                   NPVariant* result) {
  // Likewise, construct stays null and this returns false.
  KW_FORWARD(construct, false, npp, npobj, args, argCount, result);
}
