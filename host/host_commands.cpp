/* The session's commands: one row each (shape, which instance it
 * addresses, what runs it), and the line dispatcher that reads the table. */
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/host_session.h"

// Each row gives the command word, the minimum and maximum count of words after it, the usage
// text, how the target instance is found, and the handler. kOptionalIndex rows read an instance
// number from their first argument. For call, the maximum of 64 is the method name plus 63
// arguments.
const CHostSession::SCommand CHostSession::kCommands[] = {
    {"set", 2, 2, "set NAME VALUE", EAddress::kCurrent, &CHostSession::RunSet},
    {"get", 1, 1, "get NAME", EAddress::kCurrent, &CHostSession::RunGet},
    {"call", 1, 64, "call NAME [ARGS...]", EAddress::kCurrent, &CHostSession::RunCall},
    {"type", 1, 1, "type TEXT", EAddress::kCurrent, &CHostSession::RunType},
    {"focus", 0, 1, "focus [N]", EAddress::kOptionalIndex, &CHostSession::RunFocus},
    {"instance", 1, 1, "instance N", EAddress::kNone, &CHostSession::RunInstance},
    {"screenshot", 1, 1, "screenshot FILE", EAddress::kCurrent, &CHostSession::RunScreenshot},
    {"destroy", 0, 1, "destroy [N]", EAddress::kOptionalIndex, &CHostSession::RunDestroy},
    {"reflow", 0, 1, "reflow [N]", EAddress::kOptionalIndex, &CHostSession::RunReflow},
    {"keep", 0, 0, "keep", EAddress::kCurrent, &CHostSession::RunKeep},
    {"pump", 0, 1, "pump [MS]", EAddress::kNone, &CHostSession::RunPump},
    {"quit", 0, 0, "quit", EAddress::kNone, &CHostSession::RunQuit},
};

// Splits the line, skips blank and comment lines (answering ""), finds the row, checks the
// argument count, resolves the instance and calls the handler through a member pointer.
std::string CHostSession::Execute(const std::string& strLine, bool* pQuit) {
  std::vector<SWord> words;
  std::string strError;
  if (!SplitWords(strLine, &words, &strError)) return ErrorLine(strError);
  // strText[0] exists here, because only quoted words can be empty and those are tested first. A
  // quoted "#x" is a command word, not a comment.
  if (words.empty() || (!words[0].bQuoted && words[0].strText[0] == '#')) return std::string();
  std::vector<std::string> texts;
  texts.reserve(words.size());
  for (const SWord& word : words) texts.push_back(word.strText);
  const std::string& strCommand = texts[0];
  const size_t nArgs = words.size() - 1;

  const SCommand* pShape = nullptr;
  for (const SCommand& shape : kCommands) {
    // A quoted command word never matches, so "set" in quotes is an unknown command.
    if (strCommand == shape.pName && !words[0].bQuoted) pShape = &shape;
  }
  if (pShape == nullptr) return ErrorLine("unknown command: " + EscapeText(strCommand));
  // Example: get with no name gives nArgs 0 < nMin 1, so the usage text is returned.
  if (nArgs < pShape->nMin)
    return ErrorLine("missing argument; usage: " + std::string(pShape->pUsage));
  if (nArgs > pShape->nMax) {
    return ErrorLine("too many arguments (quote text with blanks); usage: " +
                     std::string(pShape->pUsage));
  }

  // Rows other than kOptionalIndex run against mCurrent; handlers that need a live instance check
  // LiveInstance themselves.
  size_t nIndex = mCurrent;
  if (pShape->eAddress == EAddress::kOptionalIndex && !PickInstance(texts, 1, &nIndex, &strError)) {
    return ErrorLine(strError);
  }
  // Both words and texts are passed, because TypeValue needs to know whether each word was quoted.
  const SCall call = {words, texts, nIndex, pQuit};
  return (this->*pShape->pRun)(call);
}

std::string CHostSession::RunQuit(const SCall& call) {
  *call.pQuit = true;
  return "ok";
}

std::string CHostSession::RunPump(const SCall& call) {
  // Defaults to 100 ms; ParseIndex refuses 0 and any value above 999999.
  size_t nMs = 100;
  if (call.texts.size() == 2 && !ParseIndex(call.texts[1], &nMs)) {
    return ErrorLine("MS must be a number >= 1");
  }
  CBrowser::PumpEvents(static_cast<int>(nMs));
  Settle();
  return "ok";
}

std::string CHostSession::RunInstance(const SCall& call) {
  std::string strError;
  size_t nIndex = 0;
  // Any number from 1 to the slot count is accepted, including a destroyed instance.
  if (!PickInstance(call.texts, 1, &nIndex, &strError)) return ErrorLine(strError);
  mCurrent = nIndex;
  return "ok";
}

std::string CHostSession::RunGet(const SCall& call) {
  return Get(call.nIndex, call.texts[1], nullptr);
}

std::string CHostSession::RunSet(const SCall& call) {
  // The value is released after Set, because TypeValue strings are browser allocations.
  NPVariant value = TypeValue(call.words[2]);
  std::string strAnswer = Set(call.nIndex, call.texts[1], value);
  CBrowser::ReleaseVariant(&value);
  return strAnswer;
}

std::string CHostSession::RunCall(const SCall& call) {
  std::vector<NPVariant> args;
  // Arguments start at word 2, since word 1 is the method name: call f 1 "x" passes Int32 1 and
  // String "x".
  for (size_t i = 2; i < call.words.size(); ++i) args.push_back(TypeValue(call.words[i]));
  NPVariant result = CBrowser::MakeVoid();
  const bool bOk = mBrowser.Invoke(mSlots[call.nIndex - 1].pObject, call.texts[1].c_str(),
                                   args.data(), static_cast<uint32_t>(args.size()), &result);
  std::string strAnswer = bOk ? "ok " + DescribeVariant(result) : "false";
  CBrowser::ReleaseVariant(&result);
  // Each argument is released after the invoke, whether or not it succeeded.
  for (NPVariant& arg : args) CBrowser::ReleaseVariant(&arg);
  return strAnswer;
}

std::string CHostSession::RunType(const SCall& call) { return Type(call.nIndex, call.texts[1]); }

std::string CHostSession::RunFocus(const SCall& call) {
  std::string strError;
  return Focus(call.nIndex, &strError) ? "ok" : ErrorLine(strError);
}

std::string CHostSession::RunScreenshot(const SCall& call) {
  return Screenshot(call.nIndex, call.texts[1]);
}

std::string CHostSession::RunKeep(const SCall& call) {
  SSlot& slot = mSlots[call.nIndex - 1];
  // The extra reference is counted in nKeeps so that Close can release each one before the library
  // is unloaded.
  mBrowser.RetainObject(slot.pObject);
  ++slot.nKeeps;
  return "ok";
}

std::string CHostSession::RunDestroy(const SCall& call) {
  std::string strError;
  if (!LiveInstance(call.nIndex, &strError)) return ErrorLine(strError);
  SSlot& slot = mSlots[call.nIndex - 1];
  const NPError nErr = mBrowser.DestroyInstance(slot.pInstance);
  // The slot is marked destroyed even when NPP_Destroy answers an error, so later focus, type and
  // screenshot commands refuse it. pObject stays, so get and set still reach the object.
  slot.bDestroyed = true;
  slot.pInstance = nullptr;
  Settle();
  return nErr == NPERR_NO_ERROR ? "ok" : ErrorLine("NPP_Destroy answered " + std::to_string(nErr));
}

std::string CHostSession::RunReflow(const SCall& call) {
  std::string strError;
  // LiveInstance runs first, because Reflow reads the window record of the slot's instance. Settle
  // then lets the plug-in handle the new window.
  if (!LiveInstance(call.nIndex, &strError) || !Reflow(call.nIndex, &strError)) {
    return ErrorLine(strError);
  }
  Settle();
  return "ok";
}
