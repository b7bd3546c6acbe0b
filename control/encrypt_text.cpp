/* The road from the entry's text to the encrypted text page script gets. */
#include "common/endecrypt.h"
#include "common/log.h"
#include "common/secret.h"
#include "control/plugin.h"
#include "control/script_host.h"

std::string CPlugin::GetEncryptText() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  const char* pText = GetRawText();
  return EncryptWrap(pText != nullptr ? pText : "");
}

std::string CPlugin::EncryptWrap(const std::string& strText) {
  if (strText.empty()) {
    LOG(LOG_LEVEL_INFO, "Input nothing\n");
    return std::string();
  }
  if (!mSecurityMode) {
    LOG(LOG_LEVEL_WARNING, "Disable Encrypt\n");
    return strText;
  }
  if (!CheckSupportEncrypt(mCryptoMode)) {
    LOG(LOG_LEVEL_WARNING, "Don't support encrypt mode :%d\n", mCryptoMode);
    return std::string();
  }
  std::string strPlain = strText;
  CWipeOnExit wipePlain(strPlain);
  if (!GenerateStrWithTime(strText, strPlain)) {
    LOG(LOG_LEVEL_WARNING, "Skip Encrypt the input string\n");
    return std::string();
  }
  if (mpLua == nullptr) {
    LOG(LOG_LEVEL_ERROR, "LUA instance is NULL\n");
    return std::string();
  }
  std::string strResult;
  if (!CallEncode(mpLua, mCryptoMode, mTimeStamps, strPlain, strResult)) {
    LOG(LOG_LEVEL_ERROR, "Failed to encrypt\n");
    return std::string();
  }
  return strResult;
}

bool CPlugin::GenerateStrWithTime(const std::string& strText, std::string& strOut) {
  if (mCryptoMode != 6) return true;
  if (mTimeStamps.empty()) {
    LOG(LOG_LEVEL_ERROR, "TimeStamp encrypt disable, due to mTimeStamps is NULL\n");
    strOut.clear();
    return false;
  }
  strOut = mTimeStamps + "password" + strText;
  return true;
}
