/* The scripting runtime of the stand-in: browser memory, identifiers,
 * objects and variants, plus the page-script helpers. */
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/browser_internal.h"

namespace {

struct SIdentifier {
  bool bString;
  std::string strName;
  int32_t nValue;
};

/* Identifiers live as long as the process, as in browsers: plug-ins cache
 * them across instances. Map nodes never move, so their address is the id. */
struct SIdentifierTable {
  // Keyed by text, so the same name always reaches the same node and therefore the same
  // identifier.
  std::map<std::string, SIdentifier> strings;
  std::map<int32_t, SIdentifier> ints;
  // Every node address handed out; Lookup checks a pointer here before casting it back.
  std::set<const void*> all;
};

SIdentifierTable& Identifiers() {
  static SIdentifierTable table;
  return table;
}

NPIdentifier InternString(const char* pName) {
  if (pName == nullptr) return nullptr;
  SIdentifierTable& table = Identifiers();
  // try_emplace builds a node only for a new name; a repeated name returns the existing node, and
  // the set ignores the second insert.
  auto result = table.strings.try_emplace(pName, SIdentifier{true, pName, 0});
  SIdentifier* pId = &result.first->second;
  table.all.insert(pId);
  return pId;
}

NPIdentifier InternInt(int32_t nValue) {
  SIdentifierTable& table = Identifiers();
  // GetIntIdentifier(7) twice gives one pointer, never equal to the string identifier for "7",
  // which lives in the other map.
  auto result = table.ints.try_emplace(nValue, SIdentifier{false, std::string(), nValue});
  SIdentifier* pId = &result.first->second;
  table.all.insert(pId);
  return pId;
}

const SIdentifier* Lookup(NPIdentifier pId) {
  // Pointers this table never issued, null included, map to nullptr, so callers treat them as
  // misses.
  return Identifiers().all.count(pId) != 0 ? static_cast<const SIdentifier*>(pId) : nullptr;
}

}  // namespace

/* --- Memory ------------------------------------------------------------ */

void* CBrowser::Allocate(uint32_t nSize, bool bMayFail) {
  // Only bMayFail requests can be refused: mbFailAll refuses each one, while mFailNext counts
  // down, so mFailNext 2 fails the next two calls and later ones succeed; each refusal adds to
  // mFailedAllocs.
  if (bMayFail && (mbFailAll || mFailNext > 0)) {
    if (mFailNext > 0) --mFailNext;
    ++mFailedAllocs;
    return nullptr;
  }
  /* A distinct block even for size 0, so each one can be freed. */
  void* pBlock = std::malloc(nSize != 0 ? nSize : 1);
  // The requested size is recorded, not the 1 byte used for zero, so a zero-size block adds
  // nothing to LiveAllocatedBytes.
  if (pBlock != nullptr) mAllocations[pBlock] = nSize;
  return pBlock;
}

void CBrowser::Free(void* pBlock) {
  if (pBlock == nullptr) return;
  auto it = mAllocations.find(pBlock);
  // A pointer not recorded, freed twice or never allocated here, is counted in mBadFrees and not
  // passed to free.
  if (it == mAllocations.end()) {
    ++mBadFrees;
    return;
  }
  mAllocations.erase(it);
  std::free(pBlock);
}

size_t CBrowser::LiveAllocatedBytes() const {
  size_t nTotal = 0;
  // Sums recorded sizes of blocks still out: Allocate(10) then Allocate(0) gives 10, and 0 again
  // once both are freed.
  for (const auto& entry : mAllocations) nTotal += entry.second;
  return nTotal;
}

bool CBrowser::IsLiveAllocation(const void* pBlock) const {
  return mAllocations.count(const_cast<void*>(pBlock)) != 0;
}

/* --- Identifiers ------------------------------------------------------- */

NPIdentifier CBrowserServices::GetStringIdentifier(const NPUTF8* pName) {
  // Enter counts the call and returns the current browser, possibly null; identifiers work either
  // way.
  Enter("getstringidentifier");
  return InternString(pName);
}

void CBrowserServices::GetStringIdentifiers(const NPUTF8** ppNames, int32_t nCount,
                                            NPIdentifier* pIdentifiers) {
  Enter("getstringidentifiers");
  // Each of nCount names is interned in order; a null name yields a null entry.
  if (ppNames == nullptr || pIdentifiers == nullptr) return;
  for (int32_t i = 0; i < nCount; ++i) pIdentifiers[i] = InternString(ppNames[i]);
}

NPIdentifier CBrowserServices::GetIntIdentifier(int32_t nId) {
  Enter("getintidentifier");
  return InternInt(nId);
}

bool CBrowserServices::IdentifierIsString(NPIdentifier pId) {
  Enter("identifierisstring");
  const SIdentifier* pEntry = Lookup(pId);
  return pEntry != nullptr && pEntry->bString;
}

NPUTF8* CBrowserServices::UTF8FromIdentifier(NPIdentifier pId) {
  CBrowser* pBrowser = Enter("utf8fromidentifier");
  const SIdentifier* pEntry = Lookup(pId);
  // Needs a current browser and a string identifier; the copy is fresh browser memory that
  // injected failures can refuse.
  if (pBrowser == nullptr || pEntry == nullptr || !pEntry->bString) return nullptr;
  // Size includes the terminator: "abc" takes 4 bytes.
  uint32_t nSize = static_cast<uint32_t>(pEntry->strName.size() + 1);
  NPUTF8* pCopy = static_cast<NPUTF8*>(pBrowser->Allocate(nSize, true));
  if (pCopy != nullptr) std::memcpy(pCopy, pEntry->strName.c_str(), nSize);
  return pCopy;
}

int32_t CBrowserServices::IntFromIdentifier(NPIdentifier pId) {
  Enter("intfromidentifier");
  const SIdentifier* pEntry = Lookup(pId);
  // INT32_MIN stands for string or unknown identifiers; an int identifier made from INT32_MIN also
  // returns it.
  return pEntry != nullptr && !pEntry->bString ? pEntry->nValue : INT32_MIN;
}

/* --- Objects ----------------------------------------------------------- */

NPObject* CBrowser::CreateObject(NPP pInstance, NPClass* pClass) {
  if (mbFailCreate || pInstance == nullptr || pClass == nullptr) return nullptr;
  // A class allocate hook may build a larger object; without one a bare NPObject is malloc'd,
  // matching the free in Release.
  NPObject* pObject = pClass->allocate != nullptr
                          ? pClass->allocate(pInstance, pClass)
                          : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (pObject == nullptr) return nullptr;
  // Set even after a custom allocate, so each new object starts with one reference, held by the
  // caller.
  pObject->_class = pClass;
  pObject->referenceCount = 1;
  // Registered under its instance for DropInstanceObjects; erasing from mInvalidated clears any
  // mark left by an earlier object at this address.
  mObjects[pObject] = SObject{pInstance, false};
  mInvalidated.erase(pObject);
  return pObject;
}

bool CBrowser::CheckObject(NPObject* pObject) {
  if (pObject == nullptr) return false;
  // Unknown pointers are counted in mBadObjectUses and never dereferenced.
  if (mObjects.count(pObject) == 0) {
    ++mBadObjectUses;
    return false;
  }
  return pObject->_class != nullptr;
}

NPObject* CBrowser::Retain(NPObject* pObject) {
  if (pObject == nullptr) return nullptr;
  if (mObjects.count(pObject) == 0) {
    ++mBadObjectUses;
    return pObject;
  }
  ++pObject->referenceCount;
  return pObject;
}

void CBrowser::Release(NPObject* pObject) {
  if (pObject == nullptr) return;
  // A count already at zero is counted as misuse rather than decremented.
  if (mObjects.count(pObject) == 0 || pObject->referenceCount == 0) {
    ++mBadObjectUses;
    return;
  }
  // Count 2 drops to 1 and returns; count 1 drops to 0 and the object is destroyed below.
  if (--pObject->referenceCount > 0) return;
  /* Out of the registry first: deallocate may release other objects. */
  mObjects.erase(pObject);
  if (pObject->_class->deallocate != nullptr) {
    pObject->_class->deallocate(pObject);
  } else {
    std::free(pObject);
  }
}

// Invalidates every object the instance owns, calling each invalidate hook, then frees them
// regardless of count only when mbForceDeallocate is set.
void CBrowser::DropInstanceObjects(uintptr_t nInstance) {
  std::vector<NPObject*> owned;
  for (auto& entry : mObjects) {
    // Collected first because the hooks below can erase entries from mObjects.
    if (reinterpret_cast<uintptr_t>(entry.second.pOwner) == nInstance) owned.push_back(entry.first);
  }
  /* All invalidated before any is freed, since objects may point at each
   * other. The hooks may release objects, so check each one again. */
  for (NPObject* pObject : owned) {
    auto it = mObjects.find(pObject);
    if (it == mObjects.end() || it->second.bInvalidated) continue;
    it->second.bInvalidated = true;
    // With the owner cleared, a later drop for the same instance value no longer collects these
    // objects.
    it->second.pOwner = nullptr;
    mInvalidated.insert(pObject);
    if (pObject->_class->invalidate != nullptr) pObject->_class->invalidate(pObject);
  }
  // Otherwise invalidated objects stay registered until their last Release.
  if (!mbForceDeallocate) return;
  for (NPObject* pObject : owned) {
    // Zero means a hook or an earlier deallocate already removed it, so it is not freed twice.
    if (mObjects.erase(pObject) == 0) continue;
    if (pObject->_class->deallocate != nullptr) {
      pObject->_class->deallocate(pObject);
    } else {
      std::free(pObject);
    }
  }
}

bool CBrowser::IsLiveObject(const NPObject* pObject) const {
  return mObjects.count(const_cast<NPObject*>(pObject)) != 0;
}

bool CBrowser::WasInvalidated(const NPObject* pObject) const {
  // Still true after the object is freed; only a new CreateObject at that address clears it.
  return mInvalidated.count(pObject) != 0;
}

NPObject* CBrowser::RetainObject(NPObject* pObject) { return Retain(pObject); }

void CBrowser::ReleaseObject(NPObject* pObject) { Release(pObject); }

/* --- Page script ------------------------------------------------------- */

bool CBrowser::GetProperty(NPObject* pObject, const char* pName, NPVariant* pResult) {
  // Voided before any check, so a false return still leaves a defined void result.
  if (pResult != nullptr) VOID_TO_NPVARIANT(*pResult);
  if (!CheckObject(pObject) || pObject->_class->getProperty == nullptr) return false;
  // The C-string name is interned here into the same identifier a plug-in gets from
  // GetStringIdentifier.
  return pObject->_class->getProperty(pObject, InternString(pName), pResult);
}

bool CBrowser::SetProperty(NPObject* pObject, const char* pName, const NPVariant& value) {
  if (!CheckObject(pObject) || pObject->_class->setProperty == nullptr) return false;
  return pObject->_class->setProperty(pObject, InternString(pName), &value);
}

bool CBrowser::RemoveProperty(NPObject* pObject, const char* pName) {
  if (!CheckObject(pObject) || pObject->_class->removeProperty == nullptr) return false;
  return pObject->_class->removeProperty(pObject, InternString(pName));
}

bool CBrowser::Invoke(NPObject* pObject, const char* pName, const NPVariant* pArgs, uint32_t nCount,
                      NPVariant* pResult) {
  if (pResult != nullptr) VOID_TO_NPVARIANT(*pResult);
  if (!CheckObject(pObject) || pObject->_class->invoke == nullptr) return false;
  return pObject->_class->invoke(pObject, InternString(pName), pArgs, nCount, pResult);
}

bool CBrowser::InvokeDefault(NPObject* pObject, const NPVariant* pArgs, uint32_t nCount,
                             NPVariant* pResult) {
  if (pResult != nullptr) VOID_TO_NPVARIANT(*pResult);
  if (!CheckObject(pObject) || pObject->_class->invokeDefault == nullptr) return false;
  return pObject->_class->invokeDefault(pObject, pArgs, nCount, pResult);
}

bool CBrowser::HasMethod(NPObject* pObject, const char* pName) {
  if (!CheckObject(pObject) || pObject->_class->hasMethod == nullptr) return false;
  return pObject->_class->hasMethod(pObject, InternString(pName));
}

bool CBrowser::HasProperty(NPObject* pObject, const char* pName) {
  if (!CheckObject(pObject) || pObject->_class->hasProperty == nullptr) return false;
  return pObject->_class->hasProperty(pObject, InternString(pName));
}

/* --- Variants ---------------------------------------------------------- */

NPVariant CBrowser::MakeString(const std::string& strText) {
  NPVariant value = NPVariant();
  CBrowser* pBrowser = Current();
  uint32_t nLen = static_cast<uint32_t>(strText.size());
  // With a current browser the text is tracked and exempt from injected failure, and
  // ReleaseVariant gives it back through Free; with none, plain malloc pairs with free there.
  char* pChars = static_cast<char*>(pBrowser != nullptr ? pBrowser->Allocate(nLen + 1, false)
                                                        : std::malloc(nLen + 1));
  // A failed allocation yields a void variant, not an empty string.
  if (pChars == nullptr) {
    VOID_TO_NPVARIANT(value);
    return value;
  }
  std::memcpy(pChars, strText.data(), nLen);
  // Terminated for C readers though the variant carries the length: "hi" gives a 3-byte block with
  // UTF8Length 2.
  pChars[nLen] = '\0';
  STRINGN_TO_NPVARIANT(pChars, nLen, value);
  return value;
}

NPVariant CBrowser::MakeInt32(int32_t nValue) {
  NPVariant value = NPVariant();
  INT32_TO_NPVARIANT(nValue, value);
  return value;
}

NPVariant CBrowser::MakeBool(bool bValue) {
  NPVariant value = NPVariant();
  BOOLEAN_TO_NPVARIANT(bValue, value);
  return value;
}

NPVariant CBrowser::MakeDouble(double dValue) {
  NPVariant value = NPVariant();
  DOUBLE_TO_NPVARIANT(dValue, value);
  return value;
}

NPVariant CBrowser::MakeVoid() {
  NPVariant value = NPVariant();
  VOID_TO_NPVARIANT(value);
  return value;
}

NPVariant CBrowser::MakeNull() {
  NPVariant value = NPVariant();
  NULL_TO_NPVARIANT(value);
  return value;
}

std::string CBrowser::VariantToString(const NPVariant& value) {
  switch (value.type) {
    case NPVariantType_Void:
      return "undefined";
    case NPVariantType_Null:
      return "null";
    case NPVariantType_Bool:
      return value.value.boolValue ? "true" : "false";
    case NPVariantType_Int32:
      return std::to_string(value.value.intValue);
    case NPVariantType_Double: {
      double dValue = value.value.doubleValue;
      // Spelled as script prints them; to_chars would write nan and inf.
      if (std::isnan(dValue)) return "NaN";
      if (std::isinf(dValue)) return dValue > 0 ? "Infinity" : "-Infinity";
      char buffer[64];
      // Shortest text that reads back to the same double: 0.5 gives "0.5", 1e21 gives "1e+21".
      auto result = std::to_chars(buffer, buffer + sizeof(buffer), dValue);
      return std::string(buffer, result.ptr);
    }
    case NPVariantType_String: {
      const NPString& text = value.value.stringValue;
      // UTF8Length bytes are copied, so no terminator is needed, and a null pointer gives an empty
      // string.
      return text.UTF8Characters != nullptr ? std::string(text.UTF8Characters, text.UTF8Length)
                                            : std::string();
    }
    case NPVariantType_Object:
      return "[object NPObject]";
  }
  return "[bad variant type " + std::to_string(static_cast<int>(value.type)) + "]";
}

void CBrowser::ReleaseVariant(NPVariant* pValue) {
  if (pValue == nullptr) return;
  // Mirrors MakeString: characters go back through Free with a current browser, else to free;
  // objects are released only with a browser current.
  CBrowser* pBrowser = Current();
  if (pValue->type == NPVariantType_String) {
    void* pChars = const_cast<NPUTF8*>(pValue->value.stringValue.UTF8Characters);
    if (pBrowser != nullptr) {
      pBrowser->Free(pChars);
    } else {
      std::free(pChars);
    }
  } else if (pValue->type == NPVariantType_Object && pBrowser != nullptr) {
    pBrowser->Release(pValue->value.objectValue);
  }
  // Left void, so releasing the same variant again frees nothing.
  VOID_TO_NPVARIANT(*pValue);
}
