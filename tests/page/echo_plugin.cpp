/* A plug-in for the page runner's tests, loaded with --plugin: it offers
 * the Keyward MIME type, hands every embed attribute (argn/argv of NPP_New)
 * back to page script as a string property, and describes each value that
 * reaches its class hooks in the property "last". Method give(KIND) returns
 * a value of that kind; "fail" answers false to everything. */
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "npapi/npapi_abi.h"

// Exported entry points get C linkage and default visibility so that the browser can look them up
// by their unmangled names.
#define KW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// This is the browser's function table from NP_Initialize. Every hook calls through it, so it must
// be set before any instance is created.
NPNetscapeFuncs* gpBrowser = nullptr;

// Per-instance state hangs off NPP pdata. It holds the embed attributes in source order, the
// single scriptable object that GetValue creates on first request, and a description of the latest
// call or set, which starts as "nothing".
struct SInstance {
  std::vector<std::pair<std::string, std::string>> attrs;
  NPObject* pObject = nullptr;
  std::string strLast = "nothing";
};

// The header comes first so that the NPObject pointer the browser passes back can be cast to
// SEchoObject. Invalidate clears pInstance.
struct SEchoObject {
  NPObject header;
  NPP pInstance;
};

/* Null once the browser invalidated the object (its instance is gone). */
SInstance* Data(NPObject* pObject) {
  NPP pInstance = reinterpret_cast<SEchoObject*>(pObject)->pInstance;
  return pInstance != nullptr ? static_cast<SInstance*>(pInstance->pdata) : nullptr;
}

// utf8fromidentifier returns browser memory, which is copied and then freed with memfree. A null
// result gives an empty name, which matches no method or property.
std::string Name(NPIdentifier pId) {
  NPUTF8* pName = gpBrowser->utf8fromidentifier(pId);
  std::string strName = pName != nullptr ? pName : "";
  if (pName != nullptr) gpBrowser->memfree(pName);
  return strName;
}

// A Double prints with %.17g so the exact value shows: 2.5 gives "Double 2.5" and 0.1 gives
// "Double 0.10000000000000001". Object and any unknown type both read "Object".
std::string Describe(const NPVariant& value) {
  char szNumber[64];
  switch (value.type) {
    case NPVariantType_Void:
      return "Void";
    case NPVariantType_Null:
      return "Null";
    case NPVariantType_Bool:
      return value.value.boolValue ? "Bool true" : "Bool false";
    case NPVariantType_Int32:
      return "Int32 " + std::to_string(value.value.intValue);
    case NPVariantType_Double:
      std::snprintf(szNumber, sizeof(szNumber), "Double %.17g", value.value.doubleValue);
      return szNumber;
    case NPVariantType_String:
      return "String " + std::string(value.value.stringValue.UTF8Characters,
                                     value.value.stringValue.UTF8Length);
    default:
      return "Object";
  }
}

// The copy includes the terminating NUL and lives in memalloc memory, so the browser can free the
// string variant. UTF8Length leaves the NUL out. On allocation failure the result is not touched.
bool ReturnString(const std::string& strText, NPVariant* pResult) {
  char* pCopy = static_cast<char*>(gpBrowser->memalloc(static_cast<uint32_t>(strText.size() + 1)));
  if (pCopy == nullptr) return false;
  std::memcpy(pCopy, strText.c_str(), strText.size() + 1);
  pResult->type = NPVariantType_String;
  pResult->value.stringValue.UTF8Characters = pCopy;
  pResult->value.stringValue.UTF8Length = static_cast<uint32_t>(strText.size());
  return true;
}

// The search is linear and the first attribute with that name wins. The pointer refers into attrs
// and is valid only while the instance lives.
const std::string* Attribute(SInstance* pData, const std::string& strName) {
  for (const auto& attr : pData->attrs) {
    if (attr.first == strName) return &attr.second;
  }
  return nullptr;
}

// The browser receives the header of a new SEchoObject, which is why Deallocate and Data can cast
// back to it.
NPObject* Allocate(NPP pInstance, NPClass*) {
  SEchoObject* pObject = new SEchoObject();
  pObject->pInstance = pInstance;
  return &pObject->header;
}
void Deallocate(NPObject* pObject) { delete reinterpret_cast<SEchoObject*>(pObject); }
// Invalidate only drops the link to the instance. The memory stays until Deallocate, and from then
// on every hook that uses Data fails.
void Invalidate(NPObject* pObject) { reinterpret_cast<SEchoObject*>(pObject)->pInstance = nullptr; }

bool HasMethod(NPObject*, NPIdentifier pName) {
  const std::string strName = Name(pName);
  // "fail" is reported as a method, but Invoke fails for it because only echo and give succeed.
  return strName == "echo" || strName == "give" || strName == "fail";
}

bool Invoke(NPObject* pObject, NPIdentifier pName, const NPVariant* pArgs, uint32_t nCount,
            NPVariant* pResult) {
  const std::string strName = Name(pName);
  if (Data(pObject) == nullptr) return false;
  std::string strArgs;
  for (uint32_t i = 0; i < nCount; ++i) strArgs += (i > 0 ? ", " : "") + Describe(pArgs[i]);
  // The call is recorded before dispatch, so even failing calls are described in "last". For
  // example, give("int") records "give(String int)".
  Data(pObject)->strLast = strName + "(" + strArgs + ")";
  pResult->type = NPVariantType_Void;
  if (strName == "echo") {
    pResult->type = NPVariantType_Int32;
    // echo answers with its argument count, so echo(1, "x") gives Int32 2.
    pResult->value.intValue = static_cast<int32_t>(nCount);
    return true;
  }
  // give needs exactly one string argument. Anything else, including a call to fail, returns false
  // with the result left Void.
  if (strName != "give" || nCount != 1 || pArgs[0].type != NPVariantType_String) return false;
  const std::string strKind(pArgs[0].value.stringValue.UTF8Characters,
                            pArgs[0].value.stringValue.UTF8Length);
  if (strKind == "int") {
    pResult->type = NPVariantType_Int32;
    pResult->value.intValue = 7;
  } else if (strKind == "double") {
    pResult->type = NPVariantType_Double;
    pResult->value.doubleValue = 2.5;
  } else if (strKind == "bool") {
    pResult->type = NPVariantType_Bool;
    pResult->value.boolValue = true;
  } else if (strKind == "null") {
    pResult->type = NPVariantType_Null;
  } else if (strKind == "string") {
    return ReturnString("text", pResult);
  } else if (strKind != "void") {
    return false;
  }
  return true;
}

bool InvokeDefault(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

// "last", "value" and "fail" are always claimed. Attributes count only while the instance lives.
// GetProperty still fails for "value" and "fail" unless an attribute has that name.
bool HasProperty(NPObject* pObject, NPIdentifier pName) {
  const std::string strName = Name(pName);
  return strName == "last" || strName == "value" || strName == "fail" ||
         (Data(pObject) != nullptr && Attribute(Data(pObject), strName) != nullptr);
}

bool GetProperty(NPObject* pObject, NPIdentifier pName, NPVariant* pResult) {
  const std::string strName = Name(pName);
  SInstance* pData = Data(pObject);
  pResult->type = NPVariantType_Void;
  if (pData == nullptr) return false;
  if (strName == "last") return ReturnString(pData->strLast, pResult);
  const std::string* pValue = Attribute(pData, strName);
  return pValue != nullptr && ReturnString(*pValue, pResult);
}

bool SetProperty(NPObject* pObject, NPIdentifier pName, const NPVariant* pValue) {
  const std::string strName = Name(pName);
  if (Data(pObject) == nullptr) return false;
  // Every set is recorded, for example "x=Int32 3", but the value is not stored, so an attribute
  // reads back unchanged. Only the name "fail" is refused.
  Data(pObject)->strLast = strName + "=" + Describe(*pValue);
  return strName != "fail";
}

// Refuse fills the removeProperty slot, so no property can be deleted.
bool Refuse(NPObject*, NPIdentifier) { return false; }

// The hooks fill the NPClass slots in order, and the two trailing hooks are left null.
NPClass gEchoClass = {NP_CLASS_STRUCT_VERSION,
                      Allocate,
                      Deallocate,
                      Invalidate,
                      HasMethod,
                      Invoke,
                      InvokeDefault,
                      HasProperty,
                      GetProperty,
                      SetProperty,
                      Refuse,
                      nullptr,
                      nullptr};

// Every attribute name and value is copied into the instance, and a null value becomes "". Names
// keep their case and duplicates are kept.
NPError New(NPMIMEType, NPP pInstance, uint16_t, int16_t nArgc, char* ppArgn[], char* ppArgv[],
            NPSavedData*) {
  SInstance* pData = new SInstance();
  for (int16_t i = 0; i < nArgc; ++i) {
    pData->attrs.emplace_back(ppArgn[i], ppArgv[i] != nullptr ? ppArgv[i] : "");
  }
  pInstance->pdata = pData;
  return NPERR_NO_ERROR;
}

NPError Destroy(NPP pInstance, NPSavedData**) {
  SInstance* pData = static_cast<SInstance*>(pInstance->pdata);
  // This releases the reference that createobject gave GetValue. References handed out by GetValue
  // belong to their callers.
  if (pData != nullptr && pData->pObject != nullptr) gpBrowser->releaseobject(pData->pObject);
  delete pData;
  pInstance->pdata = nullptr;
  return NPERR_NO_ERROR;
}

NPError SetWindow(NPP, NPWindow*) { return NPERR_NO_ERROR; }

// The plug-in asks for XEmbed. Each request for the scriptable object returns the same object,
// retained once per request because the caller owns the reference it receives.
NPError GetValue(NPP pInstance, NPPVariable eVariable, void* pValue) {
  if (eVariable == NPPVpluginNeedsXEmbed) {
    *static_cast<NPBool*>(pValue) = 1;
    return NPERR_NO_ERROR;
  }
  if (eVariable != NPPVpluginScriptableNPObject) return NPERR_GENERIC_ERROR;
  SInstance* pData = static_cast<SInstance*>(pInstance->pdata);
  if (pData->pObject == nullptr) pData->pObject = gpBrowser->createobject(pInstance, &gEchoClass);
  if (pData->pObject == nullptr) return NPERR_OUT_OF_MEMORY_ERROR;
  *static_cast<NPObject**>(pValue) = gpBrowser->retainobject(pData->pObject);
  return NPERR_NO_ERROR;
}

}  // namespace

// The description follows the type:extensions:description form, with the extension list left
// empty.
KW_EXPORT const char* NP_GetMIMEDescription() { return "application/keyward::Keyward echo"; }
KW_EXPORT const char* NP_GetPluginVersion() { return "0"; }
KW_EXPORT NPError NP_GetValue(void*, NPPVariable, void*) { return NPERR_GENERIC_ERROR; }
// Only four instance callbacks are filled in, and every other pFuncs entry stays as the browser
// passed it.
KW_EXPORT NPError NP_Initialize(NPNetscapeFuncs* pBrowser, NPPluginFuncs* pFuncs) {
  gpBrowser = pBrowser;
  pFuncs->newp = New;
  pFuncs->destroy = Destroy;
  pFuncs->setwindow = SetWindow;
  pFuncs->getvalue = GetValue;
  return NPERR_NO_ERROR;
}
KW_EXPORT NPError NP_Shutdown() { return NPERR_NO_ERROR; }
