/* Scriptable objects: the NPClass tables hold static trampolines that
 * forward to the virtual operations of the object they are called on. */
#ifndef KEYWARD_CONTROL_SCRIPTABLE_H
#define KEYWARD_CONTROL_SCRIPTABLE_H

#include "npapi/npapi_abi.h"

class CPlugin;

/* Deriving from NPObject lets a pointer to this object be handed to the browser as an NPObject
   pointer. The static functions below take that pointer back. */
class ScriptablePluginObjectBase : public NPObject {
 public:
  /* The handle is kept as given. Detach is the only shown code that changes it afterwards. */
  explicit ScriptablePluginObjectBase(NPP npp) : mNpp(npp) {}
  /* The destructor is virtual, so deleting through a base pointer also runs the derived class's
     destructor. */
  virtual ~ScriptablePluginObjectBase() = default;
  /* Copies are refused because the browser refers to each object by its address. */
  ScriptablePluginObjectBase(const ScriptablePluginObjectBase&) = delete;
  ScriptablePluginObjectBase& operator=(const ScriptablePluginObjectBase&) = delete;

  /* The browser is done with the instance: forget it. */
  virtual void Invalidate();
  /* Every virtual operation can be overridden one by one. ScriptablePluginObject and
     ConstructablePluginObject each replace only some of them. */
  virtual bool HasMethod(NPIdentifier name);
  virtual bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                      NPVariant* result);
  virtual bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result);
  virtual bool HasProperty(NPIdentifier name);
  virtual bool GetProperty(NPIdentifier name, NPVariant* result);
  virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
  virtual bool RemoveProperty(NPIdentifier name);
  virtual bool Enumerate(NPIdentifier** identifiers, uint32_t* count);
  virtual bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result);

  /* Called by the CPlugin destructor; afterwards calls answer false. */
  void Detach() { mNpp = nullptr; }

  /* These statics have the function-pointer signatures of the NPClass slots, so they can be stored
     in gScriptableClass and gConstructableClass. */
  static void _Deallocate(NPObject* npobj);
  static void _Invalidate(NPObject* npobj);
  static bool _HasMethod(NPObject* npobj, NPIdentifier name);
  static bool _Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                      NPVariant* result);
  static bool _InvokeDefault(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                             NPVariant* result);
  static bool _HasProperty(NPObject* npobj, NPIdentifier name);
  static bool _GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result);
  static bool _SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value);
  static bool _RemoveProperty(NPObject* npobj, NPIdentifier name);
  static bool _Enumerate(NPObject* npobj, NPIdentifier** identifiers, uint32_t* count);
  static bool _Construct(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                         NPVariant* result);

 protected:
  /* The instance's CPlugin, or null once the instance is gone. */
  CPlugin* Plugin();

  /* This is null after Detach, which is how Plugin can tell that the instance is gone. */
  NPP mNpp;
};

/* Method, property and default-call handling are overridden here. Invalidate, RemoveProperty,
   Enumerate and Construct stay with the base. */
class ScriptablePluginObject : public ScriptablePluginObjectBase {
 public:
  explicit ScriptablePluginObject(NPP npp) : ScriptablePluginObjectBase(npp) {}
  bool HasMethod(NPIdentifier name) override;
  bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
              NPVariant* result) override;
  bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result) override;
  bool HasProperty(NPIdentifier name) override;
  bool GetProperty(NPIdentifier name, NPVariant* result) override;
  bool SetProperty(NPIdentifier name, const NPVariant* value) override;
};

/* Only Construct is overridden. Every other operation is the base's. */
class ConstructablePluginObject : public ScriptablePluginObjectBase {
 public:
  explicit ConstructablePluginObject(NPP npp) : ScriptablePluginObjectBase(npp) {}
  bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result) override;
};

/* Both allocators take the NPP and NPClass pair that an NPClass allocate slot receives. */
NPObject* AllocateScriptablePluginObject(NPP npp, NPClass* aClass);
NPObject* AllocateConstructablePluginObject(NPP npp, NPClass* aClass);

/* These tables are defined elsewhere. Each pairs one allocator with the static functions above. */
extern NPClass gScriptableClass;
extern NPClass gConstructableClass;

#endif
