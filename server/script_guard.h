/* Loading the key script inside keyward-decrypt: whatever the script runs
 * (its chunk, __gc metamethods at lua_close, long calls into C such as a
 * backtracking string.find) is bounded by one wall-clock limit, and
 * anything it writes to standard output goes to standard error instead,
 * where it cannot pass for an answer. */
#ifndef KEYWARD_SERVER_SCRIPT_GUARD_H
#define KEYWARD_SERVER_SCRIPT_GUARD_H

#include <string>

#include "server/reader.h"

namespace keyward {

constexpr unsigned kDefaultScriptSeconds = 5;

/* Loads strScript (or the built-in script when bBuiltIn); "" on success,
 * else the fault. Past nSeconds the process ends with exit status 2 and
 * "<pProgram>: script: script runs too long" on standard error. */
std::string LoadKeysGuarded(CReaderKeys* pKeys, bool bBuiltIn, const std::string& strScript,
                            unsigned nSeconds, const char* pProgram);

}  // namespace keyward

#endif  // KEYWARD_SERVER_SCRIPT_GUARD_H
