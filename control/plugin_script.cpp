/* CPlugin's page-script interface: properties and methods by identifier. */
#include <cmath>
#include <cstring>

#include "common/endecrypt.h"
#include "common/log.h"
#include "common/machine_id.h"
#include "control/identifiers.h"
#include "control/plugin.h"
#include "control/scriptable.h"
#include "control/version.h"
#include "npapi/npapi_npn.h"

namespace {

const size_t kMaxTimeKey = 2048;
const int32_t kMinMaxLength = 6;
const int32_t kMaxMaxLength = 256;

/* Numbers and booleans as page script writes them: Int32, Bool through
 * its own one-byte member, or a Double that is integral and in range. */
bool VariantToInt32(const NPVariant* pValue, int32_t* pOut) {
  switch (pValue->type) {
    case NPVariantType_Int32:
      *pOut = NPVARIANT_TO_INT32(*pValue);
      return true;
    case NPVariantType_Bool:
      *pOut = NPVARIANT_TO_BOOLEAN(*pValue) ? 1 : 0;
      return true;
    case NPVariantType_Double: {
      const double dValue = NPVARIANT_TO_DOUBLE(*pValue);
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
  char* pBuf = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(nLen + 1)));
  if (pBuf == nullptr) return false;
  memset(pBuf, 0, nLen + 1);
  strText.copy(pBuf, nLen);
  STRINGN_TO_NPVARIANT(pBuf, static_cast<uint32_t>(strlen(pBuf)), *pResult);
  return true;
}

}  // namespace

NPObject* CPlugin::GetScriptableObject() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (mpScriptableObject != nullptr) {
    LOG(LOG_LEVEL_INFO, "mpScriptableObject is already exist\n");
  } else {
    mpScriptableObject = NPN_CreateObject(mInstance, &gScriptableClass);
  }
  if (mpScriptableObject == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to get mpScriptableObject\n");
    return nullptr;
  }
  ++mScriptableRefs;
  NPN_RetainObject(mpScriptableObject);
  return mpScriptableObject;
}

bool CPlugin::Invoke(NPIdentifier name, const NPVariant*, uint32_t, NPVariant* pResult) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  VOID_TO_NPVARIANT(*pResult);
  if (IsId(name, gCi1Id)) {
    LOG(LOG_LEVEL_DEBUG, "Call ci1\n");
    return SetStringResult(XOR(getRealMac()), pResult);
  }
  if (IsId(name, gCi2Id)) {
    LOG(LOG_LEVEL_DEBUG, "Call ci2\n");
    return true;
  }
  if (IsId(name, gCi3Id)) {
    LOG(LOG_LEVEL_DEBUG, "Call ci3\n");
    return true;
  }
  if (IsId(name, gEchoTestId)) {
    LOG(LOG_LEVEL_DEBUG, "Call EchoTest\n");
    INT32_TO_NPVARIANT(1, *pResult);
    return true;
  }
  if (IsId(name, gKeywardVersionId)) {
    LOG(LOG_LEVEL_DEBUG, "Call Keyward Version\n");
    return SetStringResult(KEYWARD_VERSION_TEXT, pResult);
  }
  return false;
}

bool CPlugin::GetProperty(NPIdentifier name, NPVariant* pResult) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (IsId(name, gPasswordModeId)) {
    LOG(LOG_LEVEL_DEBUG, "Get Password Mode\n");
    BOOLEAN_TO_NPVARIANT(mPasswordMode, *pResult);
    return true;
  }
  if (IsId(name, gSecurityModeId)) {
    LOG(LOG_LEVEL_DEBUG, "Get Security Mode\n");
    BOOLEAN_TO_NPVARIANT(mSecurityMode, *pResult);
    return true;
  }
  if (IsId(name, gCryptoModeId)) {
    LOG(LOG_LEVEL_DEBUG, "Get Crypt Mode\n");
    INT32_TO_NPVARIANT(mCryptoMode, *pResult);
    return true;
  }
  if (IsId(name, gMaxLengthId)) {
    LOG(LOG_LEVEL_DEBUG, "Get Max Length\n");
    INT32_TO_NPVARIANT(mMaxLength, *pResult);
    return true;
  }
  if (IsId(name, gCm5tsId)) {
    LOG(LOG_LEVEL_WARNING, "Get cm5ts\n");
    VOID_TO_NPVARIANT(*pResult);
    return true;
  }
  if (IsId(name, gCm5pkId)) {
    LOG(LOG_LEVEL_WARNING, "Get cm5pk\n");
    VOID_TO_NPVARIANT(*pResult);
    return true;
  }
  if (IsId(name, gTextDataId)) {
    LOG(LOG_LEVEL_DEBUG, "Get Text Data\n");
    return SetStringResult(GetEncryptText(), pResult);
  }
  if (IsId(name, gUsePId)) {
    LOG(LOG_LEVEL_DEBUG, "Get UseP\n");
    BOOLEAN_TO_NPVARIANT(mUseP, *pResult);
    return true;
  }
  LOG(LOG_LEVEL_DEBUG, "Get unknow type\n");
  VOID_TO_NPVARIANT(*pResult);
  return false;
}

bool CPlugin::SetProperty(NPIdentifier name, const NPVariant* pValue) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  /* A MaxLength cut is the page's edit, not the user's. */
  const CStampGuard::CPageScope pageScope(mStampGuard);
  int32_t nValue = 0;
  if (IsId(name, gPasswordModeId)) {
    LOG(LOG_LEVEL_DEBUG, "Set Password Mode\n");
    if (!VariantToInt32(pValue, &nValue)) {
      LOG(LOG_LEVEL_WARNING, "Invalid PasswordMode type:%d\n", static_cast<int>(pValue->type));
      return true;
    }
    mPasswordMode = nValue != 0;
    LOG(LOG_LEVEL_DEBUG,
        mPasswordMode ? "Set Password Mode as true\n" : "Set Password Mode as false\n");
    if (mInitialized) ApplyPasswordMode();
    return true;
  }
  if (IsId(name, gSecurityModeId)) {
    LOG(LOG_LEVEL_WARNING, "Set Security Mode\n");
    return true;
  }
  if (IsId(name, gCryptoModeId)) {
    LOG(LOG_LEVEL_DEBUG, "Set Crypt Mode\n");
    if (!VariantToInt32(pValue, &nValue)) {
      LOG(LOG_LEVEL_WARNING, "Invalid CryptoMode type:%d\n", static_cast<int>(pValue->type));
    } else if (CheckSupportEncrypt(nValue)) {
      LOG(LOG_LEVEL_DEBUG, "Set Encrypt Mode as %d\n", nValue);
      mCryptoMode = nValue;
    } else {
      LOG(LOG_LEVEL_WARNING, "Invalid Encrypt Mode:%d\n", nValue);
    }
    return true;
  }
  if (IsId(name, gMaxLengthId)) {
    LOG(LOG_LEVEL_DEBUG, "Set Max Length\n");
    if (!VariantToInt32(pValue, &nValue)) {
      LOG(LOG_LEVEL_WARNING, "Invalid MaxLength type:%d\n", static_cast<int>(pValue->type));
    } else if (nValue >= kMinMaxLength && nValue <= kMaxMaxLength) {
      LOG(LOG_LEVEL_DEBUG, "Set MaxLength as %d\n", nValue);
      mMaxLength = nValue;
      if (mInitialized) ApplyMaxLength();
    } else {
      LOG(LOG_LEVEL_WARNING, "Invalid MaxLength as %d\n", nValue);
    }
    return true;
  }
  if (IsId(name, gCm5tsId)) {
    LOG(LOG_LEVEL_DEBUG, "Set cm5ts \n");
    if (pValue->type == NPVariantType_String) {
      const NPString& str = NPVARIANT_TO_STRING(*pValue);
      if (str.UTF8Length <= CStampGuard::kMaxStamp &&
          !CStampGuard::IsTimeStamp(str.UTF8Characters, str.UTF8Length)) {
        LOG(LOG_LEVEL_WARNING, "The input cm5ts is not a time stamp\n");
        return true;
      }
    }
    return SetStringSetting(pValue, CStampGuard::kMaxStamp, "cm5ts", "No memory for timeStamp\n",
                            mTimeStamps);
  }
  if (IsId(name, gCm5pkId)) {
    LOG(LOG_LEVEL_DEBUG, "Set cm5pk \n");
    return SetStringSetting(pValue, kMaxTimeKey, "cm5pk", "No memory for timeKey\n", mTimeKey);
  }
  if (IsId(name, gTextDataId)) {
    LOG(LOG_LEVEL_WARNING, "Set TextData \n");
    return true;
  }
  if (IsId(name, gUsePId)) {
    LOG(LOG_LEVEL_WARNING, "Set UseP \n");
    return true;
  }
  return false;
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
  if (nLen > nMax) {
    LOG_AS("SetProperty", LOG_LEVEL_WARNING, "The input %s is too long for us\n", pName);
    return true;
  }
  /* Room first: once the browser has lent its buffer nothing may raise,
   * or the buffer would never go back. */
  std::string strValue;
  strValue.reserve(nLen);
  char* pBuf = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(nLen + 1)));
  if (pBuf == nullptr) {
    LOG_AS("SetProperty", LOG_LEVEL_ERROR, "%s", pNoMemory);
    return false;
  }
  memset(pBuf, 0, nLen + 1);
  if (nLen > 0 && str.UTF8Characters != nullptr) memcpy(pBuf, str.UTF8Characters, nLen);
  strValue.assign(pBuf);
  NPN_MemFree(pBuf);
  strTarget.swap(strValue);
  return true;
}
