/* keyward-vectors: writes the published test vectors (vectors/keyward-vectors.txt)
 * from the real plug-in library. The browser stand-in loads it, gives one
 * instance a 200x30 window, and for each case puts the text into the
 * plug-in's own GtkEntry, sets CryptoMode (and cm5ts for mode 6) and reads
 * TextData through the class hook, as page script does. Needs an X display.
 *
 *   keyward-vectors [-o FILE] [PLUGIN]
 *
 * PLUGIN defaults to the library built in the same tree; without -o the
 * file goes to standard output. Exit status: 0 written, 1 failure, 2 usage. */
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "server/reader.h"
#include "tests/support/plug_finder.h"

namespace {

const char kUsage[] = "usage: keyward-vectors [-o FILE] [PLUGIN]\n";
/* The most characters the box takes; every case must fit unchanged. */
const int kMaxLength = 256;

struct SCase {
  int nMode;
  std::string strTimeStamp;  // cm5ts; empty for mode 4
  std::string strText;       // UTF-8
};

std::string HexOf(const std::string& strBytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string strHex;
  strHex.reserve(strBytes.size() * 2);
  for (unsigned char c : strBytes) {
    strHex.push_back(kDigits[c >> 4]);
    strHex.push_back(kDigits[c & 0x0F]);
  }
  return strHex;
}

std::string Repeat(const std::string& strPart, size_t nCount) {
  std::string strOut;
  for (size_t i = 0; i < nCount; ++i) strOut += strPart;
  return strOut;
}

/* Every text in mode 4 and in mode 6 with the usual time stamp, then a few
 * more time stamps. Lengths 7/8/9 sit on the 8-byte block edge. */
std::vector<SCase> BuildCases() {
  std::string strAscii256;
  for (int i = 0; i < 256; ++i) strAscii256.push_back(static_cast<char>(0x20 + i % 95));
  const std::vector<std::string> vecTexts = {
      "a",
      "abcdefg",
      "abcdefgh",
      "abcdefghi",
      "Correct horse batter",
      strAscii256,
      "p\xC3\xA4ssw\xC3\xB6rd",                            // pässwörd
      "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",  // пароль
      "\xE5\xAF\x86\xE7\xA0\x81"
      "123",                                                           // 密码123
      "\xF0\x9F\x94\x91key\xF0\x9F\x98\x80",                           // key and emoji
      Repeat("\xE5\xAF\x86\xE7\xA0\x81\xF0\x9F\x94\x91\xC3\xA9", 64),  // 256 characters, 768 bytes
      " my pass\\word  x ",
      "mypassword1",
  };
  const std::string strStamp = "1765500000";
  std::vector<SCase> vecCases;
  for (const std::string& strText : vecTexts) {
    vecCases.push_back({4, "", strText});
    vecCases.push_back({6, strStamp, strText});
  }
  vecCases.push_back({6, "1765500000123", "Correct horse batter"});
  vecCases.push_back({6, "7", "a"});
  /* The longest time stamp the plug-in keeps. */
  vecCases.push_back({6, Repeat("1765500000", 6) + "1234", "p\xC3\xA4ssw\xC3\xB6rd"});
  return vecCases;
}

/* One live instance of the plug-in in its own browser window. */
class CVectorMaker {
 public:
  CVectorMaker() = default;
  ~CVectorMaker() {
    if (mpObject != nullptr) mBrowser.ReleaseObject(mpObject);
    mBrowser.Unload();
  }
  CVectorMaker(const CVectorMaker&) = delete;
  CVectorMaker& operator=(const CVectorMaker&) = delete;

  bool Open(const std::string& strPlugin, std::string* pError) {
    if (!CBrowser::EnsureGtk()) return Fail("no X display (set DISPLAY)", pError);
    if (!mBrowser.Load(strPlugin, pError)) return false;
    if (mBrowser.Initialize() != NPERR_NO_ERROR) return Fail("NP_Initialize failed", pError);
    mpNpp = mBrowser.NewInstance();
    if (mpNpp == nullptr) return Fail("no instance", pError);
    if (!mBrowser.AttachWindow(mpNpp, 200, 30)) return Fail("setwindow failed", pError);
    CBrowser::PumpEvents(30);
    mpObject = mBrowser.GetScriptableObject(mpNpp);
    if (mpObject == nullptr) return Fail("no scriptable object", pError);
    return SetProperty("MaxLength", CBrowser::MakeInt32(kMaxLength), pError);
  }

  bool Make(const SCase& c, std::string* pTextData, std::string* pError) {
    CBrowser::PumpEvents(5);
    const SPlugView view = FindPlug(mBrowser.GetSocketXid(mpNpp));
    if (view.pEntry == nullptr) return Fail("the plug-in's box was not found", pError);
    /* Typed afresh: the box answers one mode-6 time stamp per typed text. */
    gtk_entry_set_text(GTK_ENTRY(view.pEntry), "");
    gtk_entry_set_text(GTK_ENTRY(view.pEntry), c.strText.c_str());
    /* The box cuts at MaxLength characters; a cut text would be a wrong vector. */
    if (c.strText != gtk_entry_get_text(GTK_ENTRY(view.pEntry))) {
      return Fail("the box did not keep the whole text " + HexOf(c.strText), pError);
    }
    if (!SetProperty("CryptoMode", CBrowser::MakeInt32(c.nMode), pError)) return false;
    if (c.nMode == 6 && !SetProperty("cm5ts", CBrowser::MakeString(c.strTimeStamp), pError)) {
      return false;
    }
    NPVariant result = CBrowser::MakeVoid();
    const bool bOk = mBrowser.GetProperty(mpObject, "TextData", &result);
    const bool bString = bOk && result.type == NPVariantType_String;
    if (bString) {
      pTextData->assign(result.value.stringValue.UTF8Characters,
                        result.value.stringValue.UTF8Length);
    }
    CBrowser::ReleaseVariant(&result);
    if (!bString) return Fail("TextData is not a string", pError);
    if (pTextData->empty()) return Fail("empty TextData for " + HexOf(c.strText), pError);
    return true;
  }

 private:
  static bool Fail(const std::string& strWhy, std::string* pError) {
    *pError = strWhy;
    return false;
  }

  bool SetProperty(const char* pName, NPVariant value, std::string* pError) {
    const bool bOk = mBrowser.SetProperty(mpObject, pName, value);
    CBrowser::ReleaseVariant(&value);
    return bOk ? true : Fail(std::string("cannot set ") + pName, pError);
  }

  CBrowser mBrowser;
  NPP mpNpp = nullptr;
  NPObject* mpObject = nullptr;
};

std::string Header(const keyward::CReaderKeys& keys) {
  const std::string strKey4(reinterpret_cast<const char*>(keys.GetBundle(4)),
                            keyward::kKeyBundleSize);
  const std::string strKey6(reinterpret_cast<const char*>(keys.GetBundle(6)),
                            keyward::kKeyBundleSize);
  std::ostringstream out;
  out << "# Keyward test vectors: encrypted text made by the plug-in itself.\n"
         "# Made by keyward-vectors (tools/make_vectors.cpp): the real plug-in library in\n"
         "# the test browser, one box; per line the text was put into the box, CryptoMode\n"
         "# (and cm5ts) set, and TextData read the way page script reads it.\n"
         "#\n"
         "# One vector per line, 4 fields separated by one TAB, no spaces:\n"
         "#   1. mode: 4 or 6\n"
         "#   2. time stamp (cm5ts) as hex of its bytes; '-' in mode 4 (none)\n"
         "#   3. typed text as hex of its UTF-8 bytes\n"
         "#   4. TextData exactly as the plug-in returned it (prefix + hex body)\n"
         "# Hex is upper case, two digits per byte. Lines starting with '#' are comments.\n"
         "#\n"
         "# Reading TextData: strip the prefix, hex-decode, 3DES-EDE with three keys, ECB,\n"
         "# no IV, no padding scheme; then drop the 0..7 trailing zero bytes. Mode 4 gives\n"
         "# the text; mode 6 gives <time stamp>password<text>: split at the FIRST\n"
         "# \"password\". Details: server/README.md.\n"
         "#\n"
         "# Keys: the DEVELOPMENT keys of lua/encode (published, they protect nothing),\n"
         "# K1|K2|K3 as 48 hex digits, e.g. for openssl enc -d -des-ede3 -nopad -K <key>:\n"
      << "# KEY4=" << HexOf(strKey4) << "\n"
      << "# KEY6=" << HexOf(strKey6) << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string strOutput;
  std::string strPlugin = KW_DEFAULT_PLUGIN;
  bool bPluginGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string strArg = argv[i];
    if (strArg == "-o" && i + 1 < argc) {
      strOutput = argv[++i];
    } else if (!strArg.empty() && strArg[0] != '-' && !bPluginGiven) {
      strPlugin = strArg;
      bPluginGiven = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  /* The plug-in logs to standard output by default, which may be our file. */
  setenv("KEYWARD_COL_LEVEL", "0", 1);

  /* The header names the keys of the script the plug-in was built with. */
  keyward::CReaderKeys keys;
  const std::string strKeyError = keys.LoadBuiltIn();
  if (!strKeyError.empty()) {
    std::cerr << "keyward-vectors: " << strKeyError << "\n";
    return 1;
  }

  std::string strBody;
  {
    CVectorMaker maker;
    std::string strError;
    if (!maker.Open(strPlugin, &strError)) {
      std::cerr << "keyward-vectors: " << strError << "\n";
      return 1;
    }
    for (const SCase& c : BuildCases()) {
      std::string strTextData;
      if (!maker.Make(c, &strTextData, &strError)) {
        std::cerr << "keyward-vectors: mode " << c.nMode << ": " << strError << "\n";
        return 1;
      }
      strBody += std::to_string(c.nMode) + "\t" +
                 (c.nMode == 6 ? HexOf(c.strTimeStamp) : std::string("-")) + "\t" +
                 HexOf(c.strText) + "\t" + strTextData + "\n";
    }
  }

  const std::string strFile = Header(keys) + strBody;
  if (strOutput.empty()) {
    std::cout << strFile << std::flush;
    return std::cout ? 0 : 1;
  }
  std::ofstream file(strOutput, std::ios::binary | std::ios::trunc);
  file << strFile;
  file.close();
  if (!file) {
    std::cerr << "keyward-vectors: cannot write " << strOutput << "\n";
    return 1;
  }
  return 0;
}
