/* XTest typing. */
#include "host/key_typer.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <utility>

CKeyTyper::CKeyTyper(Display* pDisplay, std::function<void()> fnSettle)
    : mpDisplay(pDisplay), mfnSettle(std::move(fnSettle)) {}

CKeyTyper::~CKeyTyper() { RestoreSpare(); }

bool CKeyTyper::Check(std::string* pError) {
  int nEvent = 0, nError = 0, nMajor = 0, nMinor = 0;
  if (mpDisplay == nullptr || !XTestQueryExtension(mpDisplay, &nEvent, &nError, &nMajor, &nMinor)) {
    *pError = "the X server has no XTest extension";
    return false;
  }
  return true;
}

bool DecodeUtf8(const std::string& strText, std::u32string* pOut) {
  pOut->clear();
  size_t nPos = 0;
  while (nPos < strText.size()) {
    const unsigned char nLead = static_cast<unsigned char>(strText[nPos]);
    size_t nExtra = 0;
    char32_t nCode = 0;
    if (nLead < 0x80) {
      nCode = nLead;
    } else if ((nLead & 0xE0) == 0xC0) {
      nExtra = 1;
      nCode = nLead & 0x1F;
    } else if ((nLead & 0xF0) == 0xE0) {
      nExtra = 2;
      nCode = nLead & 0x0F;
    } else if ((nLead & 0xF8) == 0xF0) {
      nExtra = 3;
      nCode = nLead & 0x07;
    } else {
      return false;
    }
    if (nPos + nExtra >= strText.size() && nExtra > 0) return false;
    for (size_t i = 1; i <= nExtra; ++i) {
      const unsigned char nNext = static_cast<unsigned char>(strText[nPos + i]);
      if ((nNext & 0xC0) != 0x80) return false;
      nCode = (nCode << 6) | (nNext & 0x3F);
    }
    /* Overlong forms and surrogates are not text. */
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (nCode < kMin[nExtra] || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) {
      return false;
    }
    pOut->push_back(nCode);
    nPos += nExtra + 1;
  }
  return true;
}

bool CKeyTyper::Type(const std::string& strText, std::string* pError) {
  std::u32string codes;
  if (!DecodeUtf8(strText, &codes)) {
    *pError = "text is not valid UTF-8";
    return false;
  }
  for (const char32_t nCode : codes) {
    unsigned long nKeysym = 0;
    if (nCode == '\n' || nCode == '\r') {
      nKeysym = XK_Return;
    } else if (nCode == '\t') {
      nKeysym = XK_Tab;
    } else if (nCode == '\b') {
      nKeysym = XK_BackSpace;
    } else if ((nCode >= 0x20 && nCode <= 0x7E) || (nCode >= 0xA0 && nCode <= 0xFF)) {
      nKeysym = nCode;  // Latin-1 keysyms equal their code points
    } else if (nCode >= 0x100) {
      nKeysym = 0x01000000UL | nCode;  // the Unicode keysym range
    } else {
      *pError = "no key for control character";
      return false;
    }
    if (!TypeKeysym(nKeysym, pError)) return false;
  }
  RestoreSpare();
  return true;
}

bool CKeyTyper::PressKey(unsigned long nKeysym, std::string* pError) {
  const bool bOk = TypeKeysym(nKeysym, pError);
  RestoreSpare();
  return bOk;
}

bool CKeyTyper::TypeKeysym(unsigned long nKeysym, std::string* pError) {
  unsigned char nKeycode = XKeysymToKeycode(mpDisplay, nKeysym);
  if (nKeycode != 0 && (!mbSpareInUse || nKeycode != mSpareKeycode)) {
    /* Level 0 plain, level 1 with Shift; other levels go to the spare key. */
    if (XkbKeycodeToKeysym(mpDisplay, nKeycode, 0, 0) == nKeysym) {
      return PressWithShift(nKeycode, false);
    }
    if (XkbKeycodeToKeysym(mpDisplay, nKeycode, 0, 1) == nKeysym) {
      return PressWithShift(nKeycode, true);
    }
  }
  if (mSpareKeycode == 0) mSpareKeycode = FindSpareKeycode();
  if (mSpareKeycode == 0) {
    *pError = "no spare keycode for a character the keymap lacks";
    return false;
  }
  KeySym syms[2] = {static_cast<KeySym>(nKeysym), static_cast<KeySym>(nKeysym)};
  XChangeKeyboardMapping(mpDisplay, mSpareKeycode, 2, syms, 1);
  XSync(mpDisplay, False);
  mbSpareInUse = true;
  /* Toolkits pick the new keymap up from the mapping notification. */
  if (mfnSettle) mfnSettle();
  return PressWithShift(mSpareKeycode, false);
}

bool CKeyTyper::PressWithShift(unsigned char nKeycode, bool bShift) {
  const unsigned char nShift = XKeysymToKeycode(mpDisplay, XK_Shift_L);
  if (bShift && nShift == 0) return false;
  if (bShift) XTestFakeKeyEvent(mpDisplay, nShift, True, CurrentTime);
  XTestFakeKeyEvent(mpDisplay, nKeycode, True, CurrentTime);
  XTestFakeKeyEvent(mpDisplay, nKeycode, False, CurrentTime);
  if (bShift) XTestFakeKeyEvent(mpDisplay, nShift, False, CurrentTime);
  XSync(mpDisplay, False);
  if (mfnSettle) mfnSettle();
  return true;
}

unsigned char CKeyTyper::FindSpareKeycode() {
  int nMin = 0, nMax = 0;
  XDisplayKeycodes(mpDisplay, &nMin, &nMax);
  int nPerCode = 0;
  KeySym* pSyms =
      XGetKeyboardMapping(mpDisplay, static_cast<KeyCode>(nMin), nMax - nMin + 1, &nPerCode);
  if (pSyms == nullptr) return 0;
  unsigned char nFound = 0;
  /* From the top: low keycodes are the ones real keyboards use. */
  for (int nCode = nMax; nCode >= nMin && nFound == 0; --nCode) {
    bool bEmpty = true;
    for (int i = 0; i < nPerCode; ++i) {
      if (pSyms[(nCode - nMin) * nPerCode + i] != NoSymbol) bEmpty = false;
    }
    if (bEmpty) nFound = static_cast<unsigned char>(nCode);
  }
  XFree(pSyms);
  return nFound;
}

void CKeyTyper::RestoreSpare() {
  if (!mbSpareInUse) return;
  KeySym syms[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(mpDisplay, mSpareKeycode, 2, syms, 1);
  XSync(mpDisplay, False);
  mbSpareInUse = false;
  if (mfnSettle) mfnSettle();
}
