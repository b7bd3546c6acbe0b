# cmake -DINPUT=<script> -DOUTPUT=<file.cpp> -P embed_script.cmake
# Turns the encode script (Lua source or precompiled chunk) into a byte array,
# so the installed reader needs no source tree.
file(READ "${INPUT}" kw_hex HEX)
string(LENGTH "${kw_hex}" kw_hex_len)
math(EXPR kw_size "${kw_hex_len} / 2")
# Lines of 16 bytes: break the hex text first (CMake regex has no {n}).
string(REPEAT "[0-9a-f]" 32 kw_line_pattern)
string(REGEX REPLACE "(${kw_line_pattern})" "\\1\n    " kw_hex "${kw_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," kw_bytes "${kw_hex}")
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT} by server/embed_script.cmake. Do not edit.
#include <cstddef>

namespace keyward {
extern const unsigned char kBuiltInScript[];
extern const size_t kBuiltInScriptSize;
// One spare zero byte keeps the array non-empty for an empty script.
const unsigned char kBuiltInScript[] = {
    ${kw_bytes}0x00};
const size_t kBuiltInScriptSize = ${kw_size};
}  // namespace keyward
")
