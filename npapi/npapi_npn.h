/* NPAPI browser services as the plug-in calls them (NPN_ names and
 * signatures as published). The plug-in defines them over its copy of the
 * browser's function table. */
#ifndef KEYWARD_NPAPI_NPAPI_NPN_H
#define KEYWARD_NPAPI_NPAPI_NPN_H

#include "npapi/npapi_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The definition writes through all four pointers, so none of them may be null. The browser
   numbers come from the copied table's version, and they are 0.0 before NP_Initialize. */
void NPN_Version(int* plugin_major, int* plugin_minor, int* netscape_major, int* netscape_minor);
/* In this library, every NPError call whose browser entry is null returns NPERR_GENERIC_ERROR
   instead of calling it. */
NPError NPN_GetURL(NPP instance, const char* url, const char* target);
NPError NPN_PostURL(NPP instance, const char* url, const char* target, uint32_t len,
                    const char* buf, NPBool file);
/* The stream calls return NPERR_INCOMPATIBLE_VERSION_ERROR when the browser's minor version is
   below NPVERS_HAS_STREAMOUTPUT. */
NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList);
NPError NPN_NewStream(NPP instance, NPMIMEType type, const char* target, NPStream** stream);
/* A refusal here is -1, not an NPError value. */
int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer);
NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
void NPN_Status(NPP instance, const char* message);
const char* NPN_UserAgent(NPP instance);
/* With no browser entry, the allocation call returns nullptr and the flush call returns 0. */
void* NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void* ptr);
uint32_t NPN_MemFlush(uint32_t size);
void NPN_ReloadPlugins(NPBool reloadPages);
/* The notify forms are refused below NPVERS_HAS_NOTIFICATION, before the entry is even checked. */
NPError NPN_GetURLNotify(NPP instance, const char* url, const char* target, void* notifyData);
NPError NPN_PostURLNotify(NPP instance, const char* url, const char* target, uint32_t len,
                          const char* buf, NPBool file, void* notifyData);
/* The type that value points to depends on the variable, and it is passed through to the browser
   unchanged. */
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value);
NPError NPN_SetValue(NPP instance, NPPVariable variable, void* value);
void NPN_InvalidateRect(NPP instance, NPRect* invalidRect);
void NPN_InvalidateRegion(NPP instance, NPRegion invalidRegion);
void NPN_ForceRedraw(NPP instance);
/* Identifier calls answer nullptr, false or 0 when the browser has no entry. */
NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name);
void NPN_GetStringIdentifiers(const NPUTF8** names, int32_t nameCount, NPIdentifier* identifiers);
NPIdentifier NPN_GetIntIdentifier(int32_t intid);
bool NPN_IdentifierIsString(NPIdentifier identifier);
NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier);
int32_t NPN_IntFromIdentifier(NPIdentifier identifier);
/* These three are also handed to the input control through gGateServices, so a null entry reaches
   it as a nullptr result or a call that does nothing. */
NPObject* NPN_CreateObject(NPP npp, NPClass* aClass);
NPObject* NPN_RetainObject(NPObject* npobj);
void NPN_ReleaseObject(NPObject* npobj);
bool NPN_Invoke(NPP npp, NPObject* npobj, NPIdentifier methodName, const NPVariant* args,
                uint32_t argCount, NPVariant* result);
bool NPN_InvokeDefault(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                       NPVariant* result);
bool NPN_Evaluate(NPP npp, NPObject* npobj, NPString* script, NPVariant* result);
bool NPN_GetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName, NPVariant* result);
bool NPN_SetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName, const NPVariant* value);
bool NPN_RemoveProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName);
bool NPN_HasProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName);
bool NPN_HasMethod(NPP npp, NPObject* npobj, NPIdentifier methodName);
/* Void calls simply return when the browser entry is missing. */
void NPN_ReleaseVariantValue(NPVariant* variant);
void NPN_SetException(NPObject* npobj, const NPUTF8* message);
/* NP_Initialize leaves the enumerate and construct entries zeroed, so in this library both of
   these return false. */
bool NPN_Enumerate(NPP npp, NPObject* npobj, NPIdentifier** identifier, uint32_t* count);
bool NPN_Construct(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                   NPVariant* result);

#ifdef __cplusplus
}
#endif

#endif
