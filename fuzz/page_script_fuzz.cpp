/* libFuzzer target: the page-script surface of a live instance. The real
 * plug-in library is loaded once through the browser stand-in; each input
 * makes one instance (usually with its window in the X server), runs up to
 * 64 page-script operations on its object through the class hooks, as a
 * browser does, and destroys it. Values cover every NPVariant type: void,
 * null, booleans with garbage in the unused bytes, integers, doubles (NaN,
 * the infinities, huge and tiny ones), strings with NUL bytes up to 5,000
 * bytes that are not NUL-terminated, and the object itself.
 *
 * Checked besides what the sanitizers see: TextData and ci1 decrypt with
 * the server-side reader to what was typed and set; no browser memory or
 * object reference is left behind or freed twice once the instance is gone. */
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "control/script_interface.h"
#include "fuzz/fuzz_input.h"
#include "server/reader.h"
#include "tests/support/plug_finder.h"

namespace {

const size_t kMaxOps = 64;
const size_t kMaxString = 5000;
const size_t kMaxArgs = 4;
const int kTruncateLogEvery = 500;

const char* const kNearNames[] = {"",         "textdata", "TEXTDATA", "TextData ", "Text",
                                  "toString", "valueOf",  "length",   "0"};

const double kDoubles[] = {std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           1e300,
                           -1e300,
                           -0.0,
                           0.0,
                           4.0,
                           6.0,
                           4.5,
                           5.0,
                           6.0000000001,
                           256.0,
                           257.0,
                           2147483647.0,
                           2147483648.0,
                           -2147483648.0,
                           -2147483649.0,
                           9.3e18};
const int32_t kInts[] = {0, 1, -1, 4, 5, 6, 7, 20, 255, 256, 257, INT32_MIN, INT32_MAX};
const size_t kStringLengths[] = {0, 1, 8, 1023, 1024, 1025, 2047, 2048, 2049, 4999, 5000};

template <typename T, size_t N>
const T& Pick(const T (&table)[N], uint8_t nByte) {
  return table[nByte % N];
}

struct SWorld {
  CBrowser* pBrowser = nullptr;
  const NPNetscapeFuncs* pFuncs = nullptr;
  keyward::CReaderKeys keys;
  std::string strLogPath;
  int nInputs = 0;
};

SWorld& World() {
  static SWorld* pWorld = new SWorld;
  return *pWorld;
}

/* Strings are the harness's own exact-size heap blocks with no terminator,
 * as browsers pass them: a read past UTF8Length is an ASan report. */
class CArgStrings {
 public:
  CArgStrings() = default;
  CArgStrings(const CArgStrings&) = delete;
  CArgStrings& operator=(const CArgStrings&) = delete;
  ~CArgStrings() {
    for (char* p : mBlocks) free(p);
  }
  NPVariant Make(const std::string& strBytes, bool bNullWhenEmpty) {
    NPVariant value;
    char* pChars = nullptr;
    if (!strBytes.empty() || !bNullWhenEmpty) {
      pChars = static_cast<char*>(malloc(strBytes.size()));
      if (!strBytes.empty()) memcpy(pChars, strBytes.data(), strBytes.size());
      mBlocks.push_back(pChars);
    }
    STRINGN_TO_NPVARIANT(pChars, static_cast<uint32_t>(strBytes.size()), value);
    return value;
  }

 private:
  std::vector<char*> mBlocks;
};

std::string StringBytes(CFuzzInput& in) {
  const uint8_t nHow = in.Byte();
  if (nHow % 4 != 0) return in.String(kMaxString);
  /* The edges of the setters' limits, filled from the input or with digits. */
  const size_t nLen = Pick(kStringLengths, in.Byte());
  std::string strOut = in.Bytes(nLen);
  while (strOut.size() < nLen) strOut.push_back(static_cast<char>('0' + strOut.size() % 10));
  return strOut;
}

NPVariant MakeValue(CFuzzInput& in, CArgStrings& strings, NPObject* pSelf) {
  NPVariant value;
  /* Unused bytes of the value hold garbage, as a browser may leave them. */
  const uint64_t nGarbage = in.U64();
  memset(&value, 0, sizeof(value));
  memcpy(&value.value, &nGarbage, sizeof(nGarbage));
  switch (in.Byte() % 10) {
    case 0:
      value.type = NPVariantType_Void;
      break;
    case 1:
      value.type = NPVariantType_Null;
      break;
    case 2:
      value.type = NPVariantType_Bool;
      value.value.boolValue = (in.Byte() & 1) != 0;
      break;
    case 3:
      INT32_TO_NPVARIANT(Pick(kInts, in.Byte()), value);
      break;
    case 4:
      INT32_TO_NPVARIANT(static_cast<int32_t>(in.U32()), value);
      break;
    case 5:
      DOUBLE_TO_NPVARIANT(Pick(kDoubles, in.Byte()), value);
      break;
    case 6:
      DOUBLE_TO_NPVARIANT(in.RawDouble(), value);
      break;
    case 7:
    case 8: {
      const bool bNull = in.Byte() & 1;
      value = strings.Make(StringBytes(in), bNull);
      break;
    }
    default:
      OBJECT_TO_NPVARIANT(pSelf, value);
      break;
  }
  return value;
}

NPIdentifier MakeId(CFuzzInput& in, int* pKnown) {
  const NPNetscapeFuncs* pFuncs = World().pFuncs;
  /* The interface's names, then a near name, an integer, any string. */
  const size_t nHow = in.Byte() % (kScriptNameCount + 3);
  *pKnown = -1;
  if (nHow < kScriptNameCount) {
    *pKnown = static_cast<int>(nHow);
    return pFuncs->getstringidentifier(kScriptNames[nHow].pName);
  }
  if (nHow == kScriptNameCount) return pFuncs->getstringidentifier(Pick(kNearNames, in.Byte()));
  if (nHow == kScriptNameCount + 1) return pFuncs->getintidentifier(static_cast<int32_t>(in.U32()));
  const std::string strName = in.String(24);
  return pFuncs->getstringidentifier(strName.c_str());
}

bool IsKnown(int nKnown, const char* pName) {
  return nKnown >= 0 && strcmp(kScriptNames[nKnown].pName, pName) == 0;
}

std::string StringOf(const NPVariant& value) {
  return std::string(value.value.stringValue.UTF8Characters, value.value.stringValue.UTF8Length);
}

/* What the page set and typed, for the decryption checks; the stamp a
 * text was first read under in mode 6, and the user's edits since. */
struct SModel {
  std::string strTimeStamp;
  GtkWidget* pEntry = nullptr;
  uint64_t nEdits = 0;
  bool bBound = false;
  uint64_t nBoundEdits = 0;
  std::string strBound;
};

void NoteWrite(SModel& model, int nKnown, const NPVariant& value) {
  if (!IsKnown(nKnown, "cm5ts") || value.type != NPVariantType_String) return;
  const std::string strValue = StringOf(value);
  /* Refused unless 1 to 64 ASCII digits: the old value stays. */
  if (strValue.empty() || strValue.size() > 64 ||
      strValue.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  model.strTimeStamp = strValue;
}

std::string Typed(const SModel& model) {
  return model.pEntry != nullptr ? gtk_entry_get_text(GTK_ENTRY(model.pEntry)) : std::string();
}

/* Whether a read in nMode of the current text gets an answer; a mode-6 read
 * binds its stamp to the text as the box does, whether or not the answer
 * then reaches page script. */
bool NoteRead(SModel& model, int32_t nMode) {
  if (Typed(model).empty()) return false;
  if (nMode == 4) return true;
  if (model.strTimeStamp.empty()) return false;
  if (!model.bBound || model.nBoundEdits != model.nEdits) {
    model.bBound = true;
    model.nBoundEdits = model.nEdits;
    model.strBound = model.strTimeStamp;
    return true;
  }
  return model.strBound == model.strTimeStamp;
}

int32_t CryptoMode(NPObject* pObject) {
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  const NPIdentifier id = World().pFuncs->getstringidentifier("CryptoMode");
  FUZZ_CHECK(pObject->_class->getProperty(pObject, id, &result), "CryptoMode reads");
  FUZZ_CHECK(result.type == NPVariantType_Int32, "CryptoMode is an integer");
  return result.value.intValue;
}

void CheckTextData(SModel& model, int32_t nMode, const std::string& strResult) {
  const std::string strTyped = Typed(model);
  const bool bExpectText = NoteRead(model, nMode);
  FUZZ_CHECK(strResult.empty() != bExpectText, "TextData is empty exactly when nothing to send");
  if (strResult.empty()) return;
  const keyward::CReadResult read = keyward::ReadEncrypted(World().keys, strResult);
  if (nMode == 4) {
    FUZZ_CHECK(read.mbOk && read.mKind == keyward::EReadKind::kMode4, "mode 4 TextData reads");
    FUZZ_CHECK(read.mText == strTyped, "mode 4 TextData is the typed text");
    return;
  }
  if (!read.mbOk) {
    /* The reader wants UTF-8; page script may set any bytes as time stamp. */
    FUZZ_CHECK(read.mError == "decrypted text is not valid UTF-8" &&
                   !g_utf8_validate(model.strTimeStamp.data(),
                                    static_cast<gssize>(model.strTimeStamp.size()), nullptr),
               "mode 6 TextData reads");
    return;
  }
  FUZZ_CHECK(read.mKind == keyward::EReadKind::kMode6, "mode 6 prefix");
  FUZZ_CHECK(
      read.mTimeStamp + "password" + read.mText == model.strTimeStamp + "password" + strTyped,
      "mode 6 TextData is time stamp, \"password\", typed text");
}

void CheckResult(NPObject* pObject, SModel& model, int nKnown, bool bGet, const NPVariant& result) {
  if (bGet && IsKnown(nKnown, "TextData")) {
    FUZZ_CHECK(result.type == NPVariantType_String, "TextData is a string");
    CheckTextData(model, CryptoMode(pObject), StringOf(result));
  }
  if (!bGet && IsKnown(nKnown, "ci1")) {
    FUZZ_CHECK(result.type == NPVariantType_String, "ci1 gives a string");
    const keyward::CReadResult read = keyward::ReadEncrypted(World().keys, StringOf(result));
    FUZZ_CHECK(read.mbOk && read.mKind == keyward::EReadKind::kMachineId, "ci1 reads back");
  }
  if (!bGet && IsKnown(nKnown, "keywardVersion")) {
    FUZZ_CHECK(result.type == NPVariantType_String && StringOf(result) == "1.0.3.20", "version");
  }
}

/* Typed text as the entry gets it from the keyboard: valid UTF-8. */
void TypeText(CFuzzInput& in, SModel& model) {
  if (model.pEntry == nullptr) return;
  const std::string strBytes = in.String(300);
  gchar* pValid = g_utf8_make_valid(strBytes.data(), static_cast<gssize>(strBytes.size()));
  const std::string strBefore = Typed(model);
  gtk_entry_set_text(GTK_ENTRY(model.pEntry), pValid);
  if (Typed(model) != strBefore) ++model.nEdits;
  g_free(pValid);
}

void RunOp(CFuzzInput& in, NPObject* pObject, NPP pNpp, SModel& model, CArgStrings& strings) {
  CBrowser& browser = *World().pBrowser;
  NPClass* pClass = pObject->_class;
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  int nKnown = -1;
  switch (in.Byte() % 12) {
    case 0:
    case 1: {
      const NPIdentifier id = MakeId(in, &nKnown);
      if (pClass->getProperty(pObject, id, &result)) {
        CheckResult(pObject, model, nKnown, true, result);
        CBrowser::ReleaseVariant(&result);
      } else if (IsKnown(nKnown, "TextData")) {
        NoteRead(model, CryptoMode(pObject));
      }
      break;
    }
    case 2:
    case 3: {
      const NPIdentifier id = MakeId(in, &nKnown);
      const NPVariant value = MakeValue(in, strings, pObject);
      if (pClass->setProperty(pObject, id, &value)) NoteWrite(model, nKnown, value);
      break;
    }
    case 4:
    case 5: {
      const NPIdentifier id = MakeId(in, &nKnown);
      std::vector<NPVariant> args(in.Byte() % (kMaxArgs + 1));
      for (NPVariant& arg : args) arg = MakeValue(in, strings, pObject);
      if (pClass->invoke(pObject, id, args.data(), static_cast<uint32_t>(args.size()), &result)) {
        CheckResult(pObject, model, nKnown, false, result);
        CBrowser::ReleaseVariant(&result);
      }
      break;
    }
    case 6: {
      std::vector<NPVariant> args(in.Byte() % (kMaxArgs + 1));
      for (NPVariant& arg : args) arg = MakeValue(in, strings, pObject);
      if (pClass->invokeDefault(pObject, args.data(), static_cast<uint32_t>(args.size()),
                                &result)) {
        CBrowser::ReleaseVariant(&result);
      }
      break;
    }
    case 7: {
      const NPIdentifier id = MakeId(in, &nKnown);
      pClass->hasMethod(pObject, id);
      pClass->hasProperty(pObject, id);
      pClass->removeProperty(pObject, id);
      break;
    }
    case 8: {
      NPIdentifier* pIds = nullptr;
      uint32_t nCount = 0;
      if (pClass->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM && pClass->enumerate != nullptr &&
          pClass->enumerate(pObject, &pIds, &nCount)) {
        World().pFuncs->memfree(pIds);
      }
      if (pClass->structVersion >= NP_CLASS_STRUCT_VERSION_CTOR && pClass->construct != nullptr) {
        NPVariant arg = MakeValue(in, strings, pObject);
        if (pClass->construct(pObject, &arg, 1, &result)) CBrowser::ReleaseVariant(&result);
      }
      break;
    }
    case 9:
      TypeText(in, model);
      break;
    case 10: {
      /* Another reference handed out by NPP_GetValue, given back at once. */
      NPObject* pAgain = browser.GetScriptableObject(pNpp);
      FUZZ_CHECK(pAgain == pObject, "one scriptable object per instance");
      browser.ReleaseObject(pAgain);
      break;
    }
    default:
      /* The browser's memory runs out for the next few requests. */
      browser.FailNextAllocations(in.Byte() % 3);
      CBrowser::PumpEvents(0);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SWorld& world = World();
  /* The plug-in's log stays after the run (kept short), for a crash's
   * story; fuzz.sh puts it beside the target's own log. */
  const char* pLog = getenv("KW_FUZZ_PLUGIN_LOG");
  world.strLogPath = pLog != nullptr && pLog[0] != '\0'
                         ? pLog
                         : "/tmp/kwfuzz-page." + std::to_string(getuid()) + ".log";
  const int nFd = open(world.strLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(nFd >= 0, "a log file for the plug-in");
  close(nFd);
  /* Every level to the file, so the log lines format fuzzed values too. */
  setenv("KEYWARD_LOG_FILE", world.strLogPath.c_str(), 1);
  setenv("KEYWARD_LOG_LEVEL", "5", 1);
  setenv("KEYWARD_COL_LEVEL", "0", 1);
  if (!CBrowser::EnsureGtk()) {
    fprintf(stderr, "page_script_fuzz: needs an X display (DISPLAY); ./run fuzz starts one\n");
    exit(2);
  }
  world.pBrowser = new CBrowser;
  /* Objects must go with the references the plug-in and page hold, not
   * because the stand-in frees what is left of a destroyed instance. */
  world.pBrowser->SetForceDeallocateOnDestroy(false);
  std::string strError;
  FUZZ_CHECK(world.pBrowser->Load(KW_PLUGIN_PATH, &strError), strError.c_str());
  FUZZ_CHECK(world.pBrowser->Initialize() == NPERR_NO_ERROR, "NP_Initialize");
  world.pFuncs = world.pBrowser->Funcs();
  FUZZ_CHECK(world.keys.LoadBuiltIn().empty(), "reader keys");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  SWorld& world = World();
  CBrowser& browser = *world.pBrowser;
  if (++world.nInputs % kTruncateLogEvery == 0) truncate(world.strLogPath.c_str(), 0);
  CFuzzInput in(pData, nSize);

  CBrowser::Attributes attrs;
  for (int i = in.Byte() % 4; i > 0; --i) {
    std::string strName = in.String(16);
    std::string strValue = in.String(64);
    attrs.emplace_back(strName.c_str(), strValue.c_str());
  }
  const size_t nBaseAllocations = browser.LiveAllocations();
  const size_t nBaseObjects = browser.LiveObjects();
  NPP pNpp = browser.NewInstance("application/keyward", attrs);
  if (pNpp == nullptr) return 0;

  SModel model;
  if (in.Byte() % 8 != 0 && browser.AttachWindow(pNpp, 200, 30)) {
    model.pEntry = FindPlug(browser.GetSocketXid(pNpp)).pEntry;
    FUZZ_CHECK(model.pEntry != nullptr, "the instance shows its entry");
  }
  NPObject* pObject = browser.GetScriptableObject(pNpp);
  if (pObject != nullptr) {
    CArgStrings strings;
    for (size_t nOp = 0; nOp < kMaxOps && !in.Empty(); ++nOp) {
      RunOp(in, pObject, pNpp, model, strings);
    }
    browser.FailNextAllocations(0);
    browser.ReleaseObject(pObject);
  }
  browser.FailNextAllocations(0);
  FUZZ_CHECK(browser.DestroyInstance(pNpp) == NPERR_NO_ERROR, "NPP_Destroy");
  CBrowser::PumpEvents(0);

  FUZZ_CHECK(browser.BadFrees() == 0, "no memfree of a block the browser did not lend");
  FUZZ_CHECK(browser.BadObjectUses() == 0, "no use of an object that is gone");
  FUZZ_CHECK(browser.LiveAllocations() == nBaseAllocations, "browser memory given back");
  FUZZ_CHECK(browser.LiveObjects() == nBaseObjects, "no object outlives its instance");
  return 0;
}
