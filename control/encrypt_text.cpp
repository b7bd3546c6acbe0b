/* The road from the entry's text to the encrypted text page script gets.
 * Every copy of the typed text made here is wiped before its storage goes
 * back to the heap, on every way out. */
#include "common/endecrypt.h"
#include "common/log.h"
#include "common/secret.h"
#include "common/secret_lua.h"
#include "common/wire_format.h"
#include "control/plugin.h"
#include "control/script_host.h"

std::string CPlugin::GetEncryptText() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  const char* pText = GetRawText();
  std::string strText = pText != nullptr ? pText : "";
  CWipeOnExit wipeText(strText);
  return EncryptWrap(strText);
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
  if (mCryptoMode == 6 && !mStampGuard.Admit(mTimeStamps)) return std::string();
  if (mpLua == nullptr) {
    LOG(LOG_LEVEL_ERROR, "LUA instance is NULL\n");
    return std::string();
  }
  std::string strResult;
  const bool bEncrypted = CallEncode(mpLua, mCryptoMode, mTimeStamps, strPlain, strResult);
  /* The script's copies of the plain text are garbage now: free them (the
   * state's allocator wipes) instead of leaving them to a later step. */
  CollectLuaGarbage(mpLua);
  if (!bEncrypted) {
    LOG(LOG_LEVEL_ERROR, "Failed to encrypt\n");
    return std::string();
  }
  return strResult;
}

bool CPlugin::GenerateStrWithTime(const std::string& strText, std::string& strOut) {
  if (mCryptoMode != 6) return true;
  /* strOut holds a copy of the text: wipe it before its storage is dropped
   * or handed back to the heap. */
  WipeString(strOut);
  if (mTimeStamps.empty()) {
    LOG(LOG_LEVEL_ERROR, "TimeStamp encrypt disable, due to mTimeStamps is NULL\n");
    return false;
  }
  const size_t nLen = mTimeStamps.size() + sizeof(keyward::kSeparator) - 1 + strText.size();
  /* One block for the whole text: the appends never move it. Should this
   * move the old block, that block is wiped and empty already. */
  strOut.reserve(nLen);
  strOut.append(mTimeStamps).append(keyward::kSeparator).append(strText);
  return true;
}
