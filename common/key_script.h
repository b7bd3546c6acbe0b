/* The one check of an encode script's key material, shared by the build
 * step that compiles the script into the plug-in and by keyward-decrypt:
 * keys.key4 and keys.key6 must each hold the pieces _1, _2 and _3 as
 * exactly eight integers 0..255, and the script must define encode. A
 * piece holding a string, 4.7 or seven numbers would otherwise build, and
 * the plug-in would encrypt under bytes no server expects (and under
 * different bytes per flavour: Lua rounds 4.7 on i386, truncates on
 * x86_64). */
#ifndef KEYWARD_COMMON_KEY_SCRIPT_H
#define KEYWARD_COMMON_KEY_SCRIPT_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kKeyScriptBundleSize = 24;

/* Runs the script (Lua source or a chunk for this Lua; a file when
 * bFromFile, pData then being its path) with only the base, table, string
 * and math libraries, encode4 a stub that raises, and a bound on the
 * instructions; then checks it. On success "" and the two 3DES bundles
 * K1|K2|K3 (piece _3, _2, _1) in pKey4 and pKey6; otherwise the fault,
 * naming group and piece ("script: keys.key4.key4_2[3] is not an integer"),
 * and both bundles zeroed. */
std::string LoadKeyScript(const void* pData, size_t nLen, const std::string& strChunkName,
                          bool bFromFile, uint8_t* pKey4, uint8_t* pKey6);

#endif
