/* The session language of keyward-host: splitting a command line into
 * words, typing a word as page script would, and the one-line answer form.
 * Pure functions, no X and no plug-in, so they are tested on their own. */
#ifndef KEYWARD_HOST_COMMAND_LINE_H
#define KEYWARD_HOST_COMMAND_LINE_H

#include <string>
#include <vector>

#include "npapi/npapi_abi.h"

/* One word of a command line. bQuoted: it was written "..." (so it is a
 * string whatever it holds). */
struct SWord {
  std::string strText;
  bool bQuoted;
};

/* Splits strLine at blanks; "..." keeps blanks and knows the escapes \" \\
 * \n \t \r \b \xNN. False with a reason for an unterminated quote or a bad
 * escape. */
bool SplitWords(const std::string& strLine, std::vector<SWord>* pWords, std::string* pError);

/* A value as page script writes it: true/false -> Bool, null -> Null,
 * an integer in int32 range -> Int32, any other finite number -> Double,
 * a quoted word or anything else -> String. Strings are browser
 * allocations: release with CBrowser::ReleaseVariant. */
NPVariant TypeValue(const SWord& word);

/* "string \"...\"", "int 7", "double 1.5", "bool true", "void", "null",
 * "object". String bytes " and \ are escaped with \, bytes below 0x20 and
 * 0x7F as \xNN; other bytes (UTF-8) are kept. */
std::string DescribeVariant(const NPVariant& value);

/* The quoted-string body of DescribeVariant, for reuse. */
std::string EscapeText(const std::string& strText);

/* Reverses EscapeText; false on a malformed escape. */
bool UnescapeText(const std::string& strText, std::string* pOut);

/* The answer line of a refused command: "error " and the reason. */
std::string ErrorLine(const std::string& strMessage);

/* A session word that must be a whole number >= 1. */
bool ParseIndex(const std::string& strText, size_t* pIndex);

#endif
