/* CPlugin's page-script interface: the dispatch over the rows of
 * script_interface.h and the handler of each row. */
#include <cmath>
#include <cstring>

#include "common/endecrypt.h"
#include "common/log.h"
#include "common/machine_id.h"
#include "control/browser_services.h"
#include "control/identifiers.h"
#include "control/plugin.h"
#include "control/scriptable.h"
#include "control/version.h"

namespace {

// Longest cm5pk string, in UTF-8 bytes, that SetTimeKeyValue accepts; a longer write is logged and
// refused, and the stored key stays as it was.
const size_t kMaxTimeKey = 2048;
// MaxLength accepts only values from 6 to 256, both ends included. Anything outside that range is
// logged and the old length stays.
const int32_t kMinMaxLength = 6;
const int32_t kMaxMaxLength = 256;

/* Numbers and booleans as page script writes them: Int32, Bool through
 * its own one-byte member, or a Double that is integral and in range. */
bool VariantToInt32(const NPVariant* pValue, int32_t* pOut) {
  // Strings, null, void and objects all fall to the default and answer false, so every setter that
  // uses this treats them as a refused type.
  switch (pValue->type) {
    case NPVariantType_Int32:
      *pOut = NPVARIANT_TO_INT32(*pValue);
      return true;
    case NPVariantType_Bool:
      *pOut = NPVARIANT_TO_BOOLEAN(*pValue) ? 1 : 0;
      return true;
    case NPVariantType_Double: {
      const double dValue = NPVARIANT_TO_DOUBLE(*pValue);
      // Worked cases: 7.0 gives 7, 7.5 fails the floor test, and -2147483649.0 fails the range
      // test. INT32_MIN and INT32_MAX are exact in a double, so both bounds themselves pass.
      if (!std::isfinite(dValue) || dValue != std::floor(dValue) || dValue < INT32_MIN ||
          dValue > INT32_MAX) {
        return false;
      }
      *pOut = static_cast<int32_t>(dValue);
      return true;
    }
    default:
      return false;
  }
}

/* A browser-owned copy of strText, cut at its first NUL. */
bool SetStringResult(const std::string& strText, NPVariant* pResult) {
  const size_t nLen = strText.size();
  // The buffer comes from the browser's allocator, so the browser can release it together with the
  // variant. On failure the function returns false and pResult keeps whatever it held.
  char* pBuf = static_cast<char*>(BrowserMemAlloc(static_cast<uint32_t>(nLen + 1)));
  if (pBuf == nullptr) return false;
  // Zeroing all nLen + 1 bytes puts the terminator in place. strlen below then stops at the first
  // NUL inside the text, so "ab\0cd" is returned with length 2.
  memset(pBuf, 0, nLen + 1);
  strText.copy(pBuf, nLen);
  STRINGN_TO_NPVARIANT(pBuf, static_cast<uint32_t>(strlen(pBuf)), *pResult);
  return true;
}

}  // namespace

NPObject* CPlugin::GetScriptableObject() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // The object is created only once per instance; every later call reuses it.
  if (mpScriptableObject != nullptr) {
    LOG(LOG_LEVEL_INFO, "mpScriptableObject is already exist\n");
  } else {
    mpScriptableObject = BrowserCreateObject(mInstance, &gScriptableClass);
  }
  if (mpScriptableObject == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to get mpScriptableObject\n");
    return nullptr;
  }
  // Each successful call adds one to mScriptableRefs and one retain, so every caller gets a
  // reference of its own. A failed creation above counts and retains nothing.
  ++mScriptableRefs;
  BrowserRetainObject(mpScriptableObject);
  return mpScriptableObject;
}

/* The handlers' lines carry the name of the operation page script called,
 * as they did when they were its branches. */
#define LOG_GET(nLevel, ...) LOG_AS("GetProperty", nLevel, __VA_ARGS__)
#define LOG_SET(nLevel, ...) LOG_AS("SetProperty", nLevel, __VA_ARGS__)
#define LOG_INVOKE(nLevel, ...) LOG_AS("Invoke", nLevel, __VA_ARGS__)

// One row per interface name. Property rows fill pGet and pSet, method rows fill only pInvoke, and
// the unused columns stay null. HandlerFor relies on those nulls to skip rows of the other kind.
struct CPlugin::SScriptHandlers {
  bool (CPlugin::*pGet)(NPVariant* pResult);
  bool (CPlugin::*pSet)(const NPVariant* pValue);
  bool (CPlugin::*pInvoke)(const NPVariant* pArgs, uint32_t nArgCount, NPVariant* pResult);
};

// The table is built from the same KEYWARD_SCRIPT_INTERFACE list as kScriptNames, in the same
// order. Row n here therefore matches kScriptNames[n] and gScriptIds[n].
#define KW_PROPERTY_HANDLERS(pName, pCheckLine, Getter, Setter) \
  {&CPlugin::Getter, &CPlugin::Setter, nullptr},
#define KW_METHOD_HANDLERS(pName, pCheckLine, Invoker) {nullptr, nullptr, &CPlugin::Invoker},
const CPlugin::SScriptHandlers CPlugin::kScriptHandlers[kScriptNameCount] = {
    KEYWARD_SCRIPT_INTERFACE(KW_PROPERTY_HANDLERS, KW_METHOD_HANDLERS)};
#undef KW_PROPERTY_HANDLERS
#undef KW_METHOD_HANDLERS

namespace {

/* The handler in pColumn of the first row named name that has one. */
template <typename TRow, typename THandler>
THandler HandlerFor(const TRow* pRows, THandler TRow::*pColumn, NPIdentifier name) {
  // Rows are scanned in order and the null column is tested first. A property name never yields an
  // invoker, and if a name appears twice the first row that has a handler wins.
  for (size_t n = 0; n < kScriptNameCount; ++n) {
    if (pRows[n].*pColumn != nullptr && IsId(name, gScriptIds[n])) return pRows[n].*pColumn;
  }
  return nullptr;
}

}  // namespace

bool CPlugin::Invoke(NPIdentifier name, const NPVariant* pArgs, uint32_t nArgCount,
                     NPVariant* pResult) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // The result is cleared before dispatch. An unknown name, or a handler that writes nothing (ci2,
  // ci3), leaves a void result rather than whatever the browser passed in.
  VOID_TO_NPVARIANT(*pResult);
  const auto pInvoke = HandlerFor(kScriptHandlers, &SScriptHandlers::pInvoke, name);
  if (pInvoke == nullptr) return false;
  return (this->*pInvoke)(pArgs, nArgCount, pResult);
}

// Arguments are ignored. The answer is the string XOR builds from getRealMac(), and it is false
// only when the browser cannot allocate the copy.
bool CPlugin::InvokeCi1(const NPVariant*, uint32_t, NPVariant* pResult) {
  LOG_INVOKE(LOG_LEVEL_DEBUG, "Call ci1\n");
  return SetStringResult(XOR(getRealMac()), pResult);
}

// Succeeds without writing, so page script gets the void that Invoke set.
bool CPlugin::InvokeCi2(const NPVariant*, uint32_t, NPVariant*) {
  LOG_INVOKE(LOG_LEVEL_DEBUG, "Call ci2\n");
  return true;
}

bool CPlugin::InvokeCi3(const NPVariant*, uint32_t, NPVariant*) {
  LOG_INVOKE(LOG_LEVEL_DEBUG, "Call ci3\n");
  return true;
}

// Answers the integer 1 whatever arguments are passed.
bool CPlugin::InvokeEchoTest(const NPVariant*, uint32_t, NPVariant* pResult) {
  LOG_INVOKE(LOG_LEVEL_DEBUG, "Call EchoTest\n");
  INT32_TO_NPVARIANT(1, *pResult);
  return true;
}

bool CPlugin::InvokeKeywardVersion(const NPVariant*, uint32_t, NPVariant* pResult) {
  LOG_INVOKE(LOG_LEVEL_DEBUG, "Call Keyward Version\n");
  return SetStringResult(KEYWARD_VERSION_TEXT, pResult);
}

bool CPlugin::GetProperty(NPIdentifier name, NPVariant* pResult) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Unlike Invoke, the result is cleared only on a miss; each getter writes its own value.
  const auto pGet = HandlerFor(kScriptHandlers, &SScriptHandlers::pGet, name);
  if (pGet != nullptr) return (this->*pGet)(pResult);
  LOG(LOG_LEVEL_DEBUG, "Get unknow type\n");
  VOID_TO_NPVARIANT(*pResult);
  return false;
}

bool CPlugin::GetPasswordModeValue(NPVariant* pResult) {
  LOG_GET(LOG_LEVEL_DEBUG, "Get Password Mode\n");
  BOOLEAN_TO_NPVARIANT(mPasswordMode, *pResult);
  return true;
}

bool CPlugin::GetSecurityModeValue(NPVariant* pResult) {
  LOG_GET(LOG_LEVEL_DEBUG, "Get Security Mode\n");
  BOOLEAN_TO_NPVARIANT(mSecurityMode, *pResult);
  return true;
}

bool CPlugin::GetCryptoModeValue(NPVariant* pResult) {
  LOG_GET(LOG_LEVEL_DEBUG, "Get Crypt Mode\n");
  INT32_TO_NPVARIANT(mCryptoMode, *pResult);
  return true;
}

bool CPlugin::GetMaxLengthValue(NPVariant* pResult) {
  LOG_GET(LOG_LEVEL_DEBUG, "Get Max Length\n");
  INT32_TO_NPVARIANT(mMaxLength, *pResult);
  return true;
}

// cm5ts cannot be read back: the getter answers true with a void value and logs a warning.
bool CPlugin::GetTimeStampsValue(NPVariant* pResult) {
  LOG_GET(LOG_LEVEL_WARNING, "Get cm5ts\n");
  VOID_TO_NPVARIANT(*pResult);
  return true;
}

// Like cm5ts, cm5pk cannot be read back: true with a void value.
bool CPlugin::GetTimeKeyValue(NPVariant* pResult) {
  LOG_GET(LOG_LEVEL_WARNING, "Get cm5pk\n");
  VOID_TO_NPVARIANT(*pResult);
  return true;
}

bool CPlugin::GetTextDataValue(NPVariant* pResult) {
  LOG_GET(LOG_LEVEL_DEBUG, "Get Text Data\n");
  // Returns the text from GetEncryptText, cut at its first NUL. It fails only when the browser
  // cannot allocate the copy.
  return SetStringResult(GetEncryptText(), pResult);
}

bool CPlugin::GetUsePValue(NPVariant* pResult) {
  LOG_GET(LOG_LEVEL_DEBUG, "Get UseP\n");
  BOOLEAN_TO_NPVARIANT(mUseP, *pResult);
  return true;
}

bool CPlugin::SetProperty(NPIdentifier name, const NPVariant* pValue) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  /* A MaxLength cut is the page's edit, not the user's. */
  const CStampGuard::CPageScope pageScope(mStampGuard);
  // Only an unknown name answers false. The setters below answer true even when they refuse a
  // value.
  const auto pSet = HandlerFor(kScriptHandlers, &SScriptHandlers::pSet, name);
  if (pSet == nullptr) return false;
  return (this->*pSet)(pValue);
}

bool CPlugin::SetPasswordModeValue(const NPVariant* pValue) {
  int32_t nValue = 0;
  LOG_SET(LOG_LEVEL_DEBUG, "Set Password Mode\n");
  if (!VariantToInt32(pValue, &nValue)) {
    LOG_SET(LOG_LEVEL_WARNING, "Invalid PasswordMode type:%d\n", static_cast<int>(pValue->type));
    return true;
  }
  // Any nonzero number turns the mode on. true, 2 and -1.0 give true; false and 0.0 give false. A
  // refused type keeps the old mode.
  mPasswordMode = nValue != 0;
  LOG_SET(LOG_LEVEL_DEBUG,
          mPasswordMode ? "Set Password Mode as true\n" : "Set Password Mode as false\n");
  // Before initialization the value is only stored here and nothing is applied.
  if (mInitialized) ApplyPasswordMode();
  return true;
}

// SecurityMode cannot be set from page script: the value is ignored and the write still answers
// true.
bool CPlugin::SetSecurityModeValue(const NPVariant*) {
  LOG_SET(LOG_LEVEL_WARNING, "Set Security Mode\n");
  return true;
}

bool CPlugin::SetCryptoModeValue(const NPVariant* pValue) {
  int32_t nValue = 0;
  LOG_SET(LOG_LEVEL_DEBUG, "Set Crypt Mode\n");
  if (!VariantToInt32(pValue, &nValue)) {
    LOG_SET(LOG_LEVEL_WARNING, "Invalid CryptoMode type:%d\n", static_cast<int>(pValue->type));
  } else if (CheckSupportEncrypt(nValue)) {
    LOG_SET(LOG_LEVEL_DEBUG, "Set Encrypt Mode as %d\n", nValue);
    mCryptoMode = nValue;
  } else {
    LOG_SET(LOG_LEVEL_WARNING, "Invalid Encrypt Mode:%d\n", nValue);
  }
  return true;
}

bool CPlugin::SetMaxLengthValue(const NPVariant* pValue) {
  int32_t nValue = 0;
  LOG_SET(LOG_LEVEL_DEBUG, "Set Max Length\n");
  if (!VariantToInt32(pValue, &nValue)) {
    LOG_SET(LOG_LEVEL_WARNING, "Invalid MaxLength type:%d\n", static_cast<int>(pValue->type));
  } else if (nValue >= kMinMaxLength && nValue <= kMaxMaxLength) {
    LOG_SET(LOG_LEVEL_DEBUG, "Set MaxLength as %d\n", nValue);
    mMaxLength = nValue;
    if (mInitialized) ApplyMaxLength();
  } else {
    LOG_SET(LOG_LEVEL_WARNING, "Invalid MaxLength as %d\n", nValue);
  }
  return true;
}

bool CPlugin::SetTimeStampsValue(const NPVariant* pValue) {
  LOG_SET(LOG_LEVEL_DEBUG, "Set cm5ts \n");
  // Only strings within kMaxStamp get the IsTimeStamp check. Longer strings and non-strings go on
  // to SetStringSetting, which refuses them on length or type.
  if (pValue->type == NPVariantType_String) {
    const NPString& str = NPVARIANT_TO_STRING(*pValue);
    if (str.UTF8Length <= CStampGuard::kMaxStamp &&
        !CStampGuard::IsTimeStamp(str.UTF8Characters, str.UTF8Length)) {
      LOG_SET(LOG_LEVEL_WARNING, "The input cm5ts is not a time stamp\n");
      return true;
    }
  }
  return SetStringSetting(pValue, CStampGuard::kMaxStamp, "cm5ts", "No memory for timeStamp\n",
                          mTimeStamps);
}

bool CPlugin::SetTimeKeyValue(const NPVariant* pValue) {
  LOG_SET(LOG_LEVEL_DEBUG, "Set cm5pk \n");
  // Any string up to kMaxTimeKey bytes is stored as is; no check is made on its content.
  return SetStringSetting(pValue, kMaxTimeKey, "cm5pk", "No memory for timeKey\n", mTimeKey);
}

// TextData cannot be set from page script: the write is ignored and answers true.
bool CPlugin::SetTextDataValue(const NPVariant*) {
  LOG_SET(LOG_LEVEL_WARNING, "Set TextData \n");
  return true;
}

// UseP cannot be set from page script: the write is ignored and answers true.
bool CPlugin::SetUsePValue(const NPVariant*) {
  LOG_SET(LOG_LEVEL_WARNING, "Set UseP \n");
  return true;
}

/* Refusals keep the old value and still answer true; only a browser that
 * cannot lend a copy buffer makes the write fail. The copy ends at the
 * first NUL. Lines are logged as SetProperty's own. */
bool CPlugin::SetStringSetting(const NPVariant* pValue, size_t nMax, const char* pName,
                               const char* pNoMemory, std::string& strTarget) {
  if (pValue->type != NPVariantType_String) {
    LOG_AS("SetProperty", LOG_LEVEL_WARNING, "The input %s is not a string:%d\n", pName,
           static_cast<int>(pValue->type));
    return true;
  }
  const NPString& str = NPVARIANT_TO_STRING(*pValue);
  const size_t nLen = str.UTF8Length;
  // With nMax 2048, a 2048-byte string is accepted and a 2049-byte one is refused.
  if (nLen > nMax) {
    LOG_AS("SetProperty", LOG_LEVEL_WARNING, "The input %s is too long for us\n", pName);
    return true;
  }
  /* Room first: once the browser has lent its buffer nothing may raise,
   * or the buffer would never go back. */
  std::string strValue;
  strValue.reserve(nLen);
  char* pBuf = static_cast<char*>(BrowserMemAlloc(static_cast<uint32_t>(nLen + 1)));
  if (pBuf == nullptr) {
    LOG_AS("SetProperty", LOG_LEVEL_ERROR, "%s", pNoMemory);
    return false;
  }
  memset(pBuf, 0, nLen + 1);
  // A null character pointer with a nonzero length leaves the zeroed buffer as it is, so the
  // setting becomes the empty string.
  if (nLen > 0 && str.UTF8Characters != nullptr) memcpy(pBuf, str.UTF8Characters, nLen);
  // assign stops at the first NUL, and the space reserved above already holds up to nLen
  // characters.
  strValue.assign(pBuf);
  BrowserMemFree(pBuf);
  // The target is replaced only after every step has succeeded. Its old contents leave with
  // strValue when the function returns.
  strTarget.swap(strValue);
  return true;
}
