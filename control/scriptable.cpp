/* Scriptable object classes and their class tables. */
#include "control/scriptable.h"

#include <new>

#include "common/boundary.h"
#include "common/log.h"
#include "control/browser_services.h"
#include "control/identifiers.h"
#include "control/plugin.h"

namespace {

ScriptablePluginObjectBase* Self(NPObject* npobj) {
  // This cast holds because both class tables allocate objects derived from
  // ScriptablePluginObjectBase.
  return static_cast<ScriptablePluginObjectBase*>(npobj);
}

/* A hook that hands back a value: when the operation raised, page script
 * gets false and a void result, never what the browser left there. */
template <typename F>
bool HookWithResult(const char* pFunc, NPVariant* result, F&& fnCall) {
  // bRaised starts true and is cleared only after fnCall returns. It is still true only when
  // fnCall threw and CallAtBoundary answered its false fallback.
  bool bRaised = true;
  const bool bAnswer = CallAtBoundary(pFunc, false, [&] {
    const bool bOk = fnCall();
    bRaised = false;
    return bOk;
  });
  // A null result is skipped, so a thrown operation with no result slot still answers false.
  if (bRaised && result != nullptr) VOID_TO_NPVARIANT(*result);
  return bAnswer;
}

/* Whether name is one of the table's names of that kind; the lines are
 * logged as the caller's (pFunc) own. */
bool HasName(const char* pFunc, NPIdentifier name, EScriptKind eKind) {
  // Scans the rows in table order and matches both the kind and the identifier, so a property name
  // asked for as a method answers false. The row's own check line is logged.
  for (size_t n = 0; n < kScriptNameCount; ++n) {
    if (kScriptNames[n].eKind == eKind && IsId(name, gScriptIds[n])) {
      LOG_AS(pFunc, LOG_LEVEL_DEBUG, "%s", kScriptNames[n].pCheckLine);
      return true;
    }
  }
  // Reached for a name of the wrong kind as well as for one that is not in the table.
  LOG_AS(pFunc, LOG_LEVEL_DEBUG, "Unknow type\n");
  return false;
}

}  // namespace

/* Class tables. */

NPClass gScriptableClass = {
    NP_CLASS_STRUCT_VERSION_CTOR,
    AllocateScriptablePluginObject,
    ScriptablePluginObjectBase::_Deallocate,
    ScriptablePluginObjectBase::_Invalidate,
    ScriptablePluginObjectBase::_HasMethod,
    ScriptablePluginObjectBase::_Invoke,
    ScriptablePluginObjectBase::_InvokeDefault,
    ScriptablePluginObjectBase::_HasProperty,
    ScriptablePluginObjectBase::_GetProperty,
    ScriptablePluginObjectBase::_SetProperty,
    ScriptablePluginObjectBase::_RemoveProperty,
    ScriptablePluginObjectBase::_Enumerate,
    ScriptablePluginObjectBase::_Construct,
};

// Uses the same trampolines as gScriptableClass and differs only in its allocator. Construct on
// one of these objects therefore makes another object of this class.
NPClass gConstructableClass = {
    NP_CLASS_STRUCT_VERSION_CTOR,
    AllocateConstructablePluginObject,
    ScriptablePluginObjectBase::_Deallocate,
    ScriptablePluginObjectBase::_Invalidate,
    ScriptablePluginObjectBase::_HasMethod,
    ScriptablePluginObjectBase::_Invoke,
    ScriptablePluginObjectBase::_InvokeDefault,
    ScriptablePluginObjectBase::_HasProperty,
    ScriptablePluginObjectBase::_GetProperty,
    ScriptablePluginObjectBase::_SetProperty,
    ScriptablePluginObjectBase::_RemoveProperty,
    ScriptablePluginObjectBase::_Enumerate,
    ScriptablePluginObjectBase::_Construct,
};

NPObject* AllocateScriptablePluginObject(NPP npp, NPClass*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // nothrow new turns a failed allocation into null. CallAtBoundary turns anything the constructor
  // throws into the same null.
  return CallAtBoundary(
      "AllocateScriptablePluginObject", static_cast<NPObject*>(nullptr),
      [&]() -> NPObject* { return new (std::nothrow) ScriptablePluginObject(npp); });
}

NPObject* AllocateConstructablePluginObject(NPP npp, NPClass*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return CallAtBoundary(
      "AllocateConstructablePluginObject", static_cast<NPObject*>(nullptr),
      [&]() -> NPObject* { return new (std::nothrow) ConstructablePluginObject(npp); });
}

/* Trampolines. */

void ScriptablePluginObjectBase::_Deallocate(NPObject* npobj) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Deletes through the base pointer and ignores a null object.
  CallAtBoundary("_Deallocate", [&] {
    if (npobj != nullptr) delete Self(npobj);
  });
}

void ScriptablePluginObjectBase::_Invalidate(NPObject* npobj) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Invalidate clears mNpp, so every later Plugin() call answers null and the forwarding methods
  // answer false.
  CallAtBoundary("_Invalidate", [&] { Self(npobj)->Invalidate(); });
}

bool ScriptablePluginObjectBase::_HasMethod(NPObject* npobj, NPIdentifier name) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Anything HasMethod throws is logged at the boundary and answers false.
  return CallAtBoundary("_HasMethod", false, [&] { return Self(npobj)->HasMethod(name); });
}

bool ScriptablePluginObjectBase::_Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                         uint32_t argCount, NPVariant* result) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Goes through HookWithResult, so page script never sees a half-written result after a throw.
  return HookWithResult("_Invoke", result,
                        [&] { return Self(npobj)->Invoke(name, args, argCount, result); });
}

bool ScriptablePluginObjectBase::_InvokeDefault(NPObject* npobj, const NPVariant* args,
                                                uint32_t argCount, NPVariant* result) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // The same clearing on a throw covers the default call.
  return HookWithResult("_InvokeDefault", result,
                        [&] { return Self(npobj)->InvokeDefault(args, argCount, result); });
}

bool ScriptablePluginObjectBase::_HasProperty(NPObject* npobj, NPIdentifier name) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Like _HasMethod, a throw answers false.
  return CallAtBoundary("_HasProperty", false, [&] { return Self(npobj)->HasProperty(name); });
}

bool ScriptablePluginObjectBase::_GetProperty(NPObject* npobj, NPIdentifier name,
                                              NPVariant* result) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // HookWithResult voids the result if GetProperty throws partway.
  return HookWithResult("_GetProperty", result,
                        [&] { return Self(npobj)->GetProperty(name, result); });
}

bool ScriptablePluginObjectBase::_SetProperty(NPObject* npobj, NPIdentifier name,
                                              const NPVariant* value) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Setting has no result slot to clear, so the plain boundary call is enough.
  return CallAtBoundary("_SetProperty", false,
                        [&] { return Self(npobj)->SetProperty(name, value); });
}

bool ScriptablePluginObjectBase::_RemoveProperty(NPObject* npobj, NPIdentifier name) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // No subclass shown overrides RemoveProperty, so this answers false.
  return CallAtBoundary("_RemoveProperty", false,
                        [&] { return Self(npobj)->RemoveProperty(name); });
}

bool ScriptablePluginObjectBase::_Enumerate(NPObject* npobj, NPIdentifier** identifiers,
                                            uint32_t* count) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // No subclass shown overrides Enumerate, so this answers false.
  return CallAtBoundary("_Enumerate", false,
                        [&] { return Self(npobj)->Enumerate(identifiers, count); });
}

bool ScriptablePluginObjectBase::_Construct(NPObject* npobj, const NPVariant* args,
                                            uint32_t argCount, NPVariant* result) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Construct can write an object into the result, so a throw has the result voided here.
  return HookWithResult("_Construct", result,
                        [&] { return Self(npobj)->Construct(args, argCount, result); });
}

/* Base: nothing is supported. */

void ScriptablePluginObjectBase::Invalidate() { mNpp = nullptr; }

// Each base default answers false, meaning the operation is not supported; subclasses override
// only what they serve.
bool ScriptablePluginObjectBase::HasMethod(NPIdentifier) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return false;
}

bool ScriptablePluginObjectBase::Invoke(NPIdentifier, const NPVariant*, uint32_t, NPVariant*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return false;
}

bool ScriptablePluginObjectBase::InvokeDefault(const NPVariant*, uint32_t, NPVariant*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return false;
}

bool ScriptablePluginObjectBase::HasProperty(NPIdentifier) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return false;
}

bool ScriptablePluginObjectBase::GetProperty(NPIdentifier, NPVariant*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return false;
}

bool ScriptablePluginObjectBase::SetProperty(NPIdentifier, const NPVariant*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return false;
}

bool ScriptablePluginObjectBase::RemoveProperty(NPIdentifier) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return false;
}

bool ScriptablePluginObjectBase::Enumerate(NPIdentifier**, uint32_t*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return false;
}

bool ScriptablePluginObjectBase::Construct(const NPVariant*, uint32_t, NPVariant*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return false;
}

// Answers null once Invalidate has run. It reads the instance's CPlugin from pdata.
CPlugin* ScriptablePluginObjectBase::Plugin() {
  return mNpp != nullptr ? static_cast<CPlugin*>(mNpp->pdata) : nullptr;
}

/* The instance's object. */

bool ScriptablePluginObject::HasMethod(NPIdentifier name) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // __func__ makes the logged lines carry the name HasMethod.
  return HasName(__func__, name, EScriptKind::kMethod);
}

bool ScriptablePluginObject::HasProperty(NPIdentifier name) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Same scan as HasMethod, for the property rows.
  return HasName(__func__, name, EScriptKind::kProperty);
}

bool ScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                    NPVariant* result) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // After invalidation there is no instance to forward to, so the call answers false.
  CPlugin* pPlugin = Plugin();
  if (pPlugin == nullptr) {
    LOG(LOG_LEVEL_ERROR, "CPlugin is NULL\n");
    return false;
  }
  return pPlugin->Invoke(name, args, argCount, result);
}

/* Answers true, so the result must hold a value: browsers need not clear
 * it before the call. */
bool ScriptablePluginObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant* result) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (result != nullptr) VOID_TO_NPVARIANT(*result);
  return true;
}

bool ScriptablePluginObject::GetProperty(NPIdentifier name, NPVariant* result) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // The result is cleared before the instance check, so the invalidated case also leaves a void
  // value.
  VOID_TO_NPVARIANT(*result);
  CPlugin* pPlugin = Plugin();
  if (pPlugin == nullptr) {
    LOG(LOG_LEVEL_ERROR, "CPlugin is NULL\n");
    return false;
  }
  return pPlugin->GetProperty(name, result);
}

bool ScriptablePluginObject::SetProperty(NPIdentifier name, const NPVariant* value) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Unlike GetProperty, there is no result to clear; a missing instance simply answers false.
  CPlugin* pPlugin = Plugin();
  if (pPlugin == nullptr) {
    LOG(LOG_LEVEL_ERROR, "CPlugin is NULL\n");
    return false;
  }
  return pPlugin->SetProperty(name, value);
}

bool ConstructablePluginObject::Construct(const NPVariant*, uint32_t, NPVariant* result) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // An invalidated object no longer has an instance to create into.
  if (mNpp == nullptr) return false;
  NPObject* pObject = BrowserCreateObject(mNpp, &gConstructableClass);
  if (pObject == nullptr) return false;
  // The new object is handed to page script through the result.
  OBJECT_TO_NPVARIANT(pObject, *result);
  return true;
}
