/* Real key presses through XTest: each character becomes the key events a
 * keyboard would send, with Shift where the keymap needs it. A character
 * the keymap lacks is put on a spare keycode for the time of its press and
 * the keycode is given back afterwards. */
#ifndef KEYWARD_HOST_KEY_TYPER_H
#define KEYWARD_HOST_KEY_TYPER_H

#include <X11/Xlib.h>

#include <functional>
#include <string>

class CKeyTyper {
 public:
  /* fnSettle runs between key events so the receiver sees each one with
   * the keymap that was in force when it was sent. */
  CKeyTyper(Display* pDisplay, std::function<void()> fnSettle);
  ~CKeyTyper();
  CKeyTyper(const CKeyTyper&) = delete;
  CKeyTyper& operator=(const CKeyTyper&) = delete;

  /* False with a reason when the server has no XTest. */
  bool Check(std::string* pError);
  /* Types UTF-8 text; \n is Return, \t Tab, \b BackSpace. False with a
   * reason on malformed UTF-8 or when a key cannot be made. */
  bool Type(const std::string& strText, std::string* pError);
  /* One key press and release of an X keysym (XK_End, ...). */
  bool PressKey(unsigned long nKeysym, std::string* pError);

 private:
  bool TypeKeysym(unsigned long nKeysym, std::string* pError);
  bool PressWithShift(unsigned char nKeycode, bool bShift);
  unsigned char FindSpareKeycode();
  void RestoreSpare();

  Display* mpDisplay;
  std::function<void()> mfnSettle;
  unsigned char mSpareKeycode = 0;
  bool mbSpareInUse = false;
};

/* Code points of UTF-8 text; false on a malformed sequence. */
bool DecodeUtf8(const std::string& strText, std::u32string* pOut);

#endif
