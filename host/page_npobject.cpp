/* Box objects for page script. Natives throw only from thin outer
 * functions that own no C++ objects: Duktape's errors are longjmps. */
#include "host/page_npobject.h"

#include <climits>
#include <cmath>
#include <vector>

namespace {

// Key in Duktape's global stash under which PutBridgeNatives stores the bridge pointer; natives
// read it back through Bridge on each call.
const char kBridgeKey[] = "kwBridge";

SPageBridge* Bridge(duk_context* pCtx) {
  duk_push_global_stash(pCtx);
  duk_get_prop_string(pCtx, -1, kBridgeKey);
  SPageBridge* pBridge = static_cast<SPageBridge*>(duk_get_pointer(pCtx, -1));
  duk_pop_2(pCtx);
  return pBridge;
}

enum EOutcome { kDone, kError, kTypeError };

/* The box's object and the name; on failure a message is pushed. */
EOutcome Target(duk_context* pCtx, NPObject** ppObject, const char** ppName) {
  SPageBridge* pBridge = Bridge(pCtx);
  // Argument 0 is the box number. A missing or non-numeric one reads as 0 and, like anything
  // outside 1..1e6 (NaN included), yields no object, so the bridge's lookup only sees numbers in
  // range: 3 asks object(3).
  const duk_double_t dSlot = duk_get_number_default(pCtx, 0, 0);
  *ppName = duk_get_string(pCtx, 1);
  *ppObject = dSlot >= 1 && dSlot <= 1e6 ? pBridge->object(static_cast<size_t>(dSlot)) : nullptr;
  // A null name (argument 1 not a string) fails the same way, with a TypeError.
  if (*ppObject == nullptr || *ppName == nullptr) {
    duk_push_string(pCtx, "no such plug-in object");
    return kTypeError;
  }
  return kDone;
}

// Formats through "%s" so a % in a name or message is printed as is; the Duktape error calls do
// not return, and the return only gives the function its type.
duk_ret_t Throw(duk_context* pCtx, EOutcome eOutcome) {
  /* The message is on the stack; only plain C data lives here. */
  if (eOutcome == kTypeError) return duk_type_error(pCtx, "%s", duk_get_string(pCtx, -1));
  return duk_generic_error(pCtx, "%s", duk_get_string(pCtx, -1));
}

/* After a hook: the result pushed, or a message. */
EOutcome Answer(duk_context* pCtx, bool bOk, NPVariant* pResult, const char* pFailure,
                const char* pName) {
  EOutcome eOutcome = kDone;
  if (!bOk) {
    duk_push_sprintf(pCtx, pFailure, pName);
    eOutcome = kError;
  } else if (!PushVariant(pCtx, *pResult)) {
    duk_push_string(pCtx, "the plug-in returned an object; the page runner does not wrap those");
    eOutcome = kTypeError;
  }
  // The result is released on every path, after PushVariant has copied any string into the heap.
  CBrowser::ReleaseVariant(pResult);
  return eOutcome;
}

EOutcome DoHasProperty(duk_context* pCtx, CBrowser* pBrowser, NPObject* pObject,
                       const char* pName) {
  duk_push_boolean(pCtx, pBrowser->HasProperty(pObject, pName));
  return kDone;
}

EOutcome DoHasMethod(duk_context* pCtx, CBrowser* pBrowser, NPObject* pObject, const char* pName) {
  duk_push_boolean(pCtx, pBrowser->HasMethod(pObject, pName));
  return kDone;
}

EOutcome DoGet(duk_context* pCtx, CBrowser* pBrowser, NPObject* pObject, const char* pName) {
  NPVariant result = CBrowser::MakeVoid();
  const bool bOk = pBrowser->GetProperty(pObject, pName, &result);
  return Answer(pCtx, bOk, &result, "Error getting property '%s' on NPObject", pName);
}

EOutcome DoSet(duk_context* pCtx, CBrowser* pBrowser, NPObject* pObject, const char* pName) {
  NPVariant value = CBrowser::MakeVoid();
  // Argument 2 is the value; with fixed nargs of 3 a missing one arrives as undefined and is sent
  // as Void.
  if (!ScriptToVariant(pCtx, 2, &value)) {
    duk_push_sprintf(pCtx, "cannot hand an object to the plug-in (property '%s')", pName);
    return kTypeError;
  }
  const bool bOk = pBrowser->SetProperty(pObject, pName, value);
  // Released whether or not the hook succeeded, before any message is pushed.
  CBrowser::ReleaseVariant(&value);
  if (bOk) return kDone;
  duk_push_sprintf(pCtx, "Error setting property '%s' on NPObject", pName);
  return kError;
}

EOutcome DoInvoke(duk_context* pCtx, CBrowser* pBrowser, NPObject* pObject, const char* pName) {
  // Argument 2 is the argument array; anything else calls the method with no arguments.
  const duk_size_t nCount = duk_is_array(pCtx, 2) ? duk_get_length(pCtx, 2) : 0;
  std::vector<NPVariant> args;
  bool bConverted = true;
  // Stops at the first argument that cannot convert; the ones already converted are still released
  // below, and Invoke is not called.
  for (duk_size_t i = 0; i < nCount && bConverted; ++i) {
    duk_get_prop_index(pCtx, 2, static_cast<duk_uarridx_t>(i));
    NPVariant arg = CBrowser::MakeVoid();
    bConverted = ScriptToVariant(pCtx, -1, &arg);
    duk_pop(pCtx);
    if (bConverted) args.push_back(arg);
  }
  NPVariant result = CBrowser::MakeVoid();
  bool bOk = false;
  if (bConverted) {
    bOk =
        pBrowser->Invoke(pObject, pName, args.data(), static_cast<uint32_t>(args.size()), &result);
  }
  // Freed here on every path; the vector itself is gone once DoInvoke returns, before Native
  // throws.
  for (NPVariant& arg : args) CBrowser::ReleaseVariant(&arg);
  if (!bConverted) {
    duk_push_sprintf(pCtx, "cannot hand an object to the plug-in (method '%s')", pName);
    return kTypeError;
  }
  return Answer(pCtx, bOk, &result, "Error calling method '%s' on NPObject", pName);
}

typedef EOutcome (*DoFunc)(duk_context*, CBrowser*, NPObject*, const char*);

/* Natives take (box number, name, ...). The work is done (and its C++
 * objects gone) before anything is thrown. */
template <DoFunc Do, duk_ret_t nResults>
duk_ret_t Native(duk_context* pCtx) {
  NPObject* pObject = nullptr;
  const char* pName = nullptr;
  EOutcome eOutcome = Target(pCtx, &pObject, &pName);
  if (eOutcome == kDone) eOutcome = Do(pCtx, Bridge(pCtx)->pBrowser, pObject, pName);
  // nResults 1 returns the boolean or value Do pushed; npSet uses 0 and gives undefined.
  return eOutcome == kDone ? nResults : Throw(pCtx, eOutcome);
}

}  // namespace

bool ScriptToVariant(duk_context* pCtx, duk_idx_t nIndex, NPVariant* pValue) {
  switch (duk_get_type(pCtx, nIndex)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
      *pValue = CBrowser::MakeVoid();
      return true;
    case DUK_TYPE_NULL:
      *pValue = CBrowser::MakeNull();
      return true;
    case DUK_TYPE_BOOLEAN:
      *pValue = CBrowser::MakeBool(duk_get_boolean(pCtx, nIndex) != 0);
      return true;
    case DUK_TYPE_NUMBER: {
      const double dValue = duk_get_number(pCtx, nIndex);
      // Worked cases: 3 becomes Int32 3, while 3.5, -0, 2147483648 and NaN become Double.
      const bool bInt = std::isfinite(dValue) && std::trunc(dValue) == dValue &&
                        dValue >= INT32_MIN && dValue <= INT32_MAX &&
                        !(dValue == 0 && std::signbit(dValue));
      *pValue =
          bInt ? CBrowser::MakeInt32(static_cast<int32_t>(dValue)) : CBrowser::MakeDouble(dValue);
      return true;
    }
    case DUK_TYPE_STRING: {
      duk_size_t nLen = 0;
      // Copied with its byte length into the std::string handed to MakeString.
      const char* pText = duk_get_lstring(pCtx, nIndex, &nLen);
      *pValue = CBrowser::MakeString(std::string(pText, nLen));
      return true;
    }
    // Objects (functions included), buffers, pointers and lightfuncs are refused; callers turn
    // false into a TypeError.
    default:
      return false;
  }
}

bool PushVariant(duk_context* pCtx, const NPVariant& value) {
  switch (value.type) {
    case NPVariantType_Void:
      duk_push_undefined(pCtx);
      return true;
    case NPVariantType_Null:
      duk_push_null(pCtx);
      return true;
    case NPVariantType_Bool:
      duk_push_boolean(pCtx, value.value.boolValue);
      return true;
    case NPVariantType_Int32:
      duk_push_int(pCtx, value.value.intValue);
      return true;
    case NPVariantType_Double:
      duk_push_number(pCtx, value.value.doubleValue);
      return true;
    case NPVariantType_String:
      duk_push_lstring(pCtx, value.value.stringValue.UTF8Characters,
                       value.value.stringValue.UTF8Length);
      return true;
    // Objects and any other variant type push nothing, which Answer reports as a TypeError.
    default:
      return false;
  }
}

void PutBridgeNatives(duk_context* pCtx, SPageBridge* pBridge) {
  duk_push_global_stash(pCtx);
  duk_push_pointer(pCtx, pBridge);
  duk_put_prop_string(pCtx, -2, kBridgeKey);
  duk_pop(pCtx);
  // Each native's nargs fixes its stack to that many arguments, padding missing ones with
  // undefined, so indexes 1 and 2 can be read without checks.
  static const duk_function_list_entry kNatives[] = {{"npHasProperty", Native<DoHasProperty, 1>, 2},
                                                     {"npHasMethod", Native<DoHasMethod, 1>, 2},
                                                     {"npGet", Native<DoGet, 1>, 2},
                                                     {"npSet", Native<DoSet, 0>, 3},
                                                     {"npInvoke", Native<DoInvoke, 1>, 3},
                                                     {nullptr, nullptr, 0}};
  // Registered on the object the caller left on top, which the stash push and pop above leave in
  // place.
  duk_put_function_list(pCtx, -1, kNatives);
}
