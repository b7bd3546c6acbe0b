# KEYWARD_SANITIZE: the x86_64 flavour under AddressSanitizer and
# UndefinedBehaviorSanitizer, built by clang 14 (configure with
# -DCMAKE_TOOLCHAIN_FILE=cmake/asan.cmake). Every object also carries
# libFuzzer's coverage hooks, so the fuzz targets of fuzz/ share this tree
# instead of costing CI a third full build.
include_guard(GLOBAL)

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KEYWARD_SANITIZE needs clang (cmake/asan.cmake sets clang-14)")
endif()
if(NOT KW_BITS EQUAL 64)
  message(FATAL_ERROR "KEYWARD_SANITIZE builds the x86_64 flavour only")
endif()

# The plug-in is linked with -z defs, so the ASan runtime must be a shared
# library that the .so can name; the browser stand-in and the plug-in it
# dlopens then share one runtime.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                OUTPUT_VARIABLE kw_asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${kw_asan_rt}")
  message(FATAL_ERROR "no shared ASan runtime (${kw_asan_rt}): install libclang-rt-14-dev")
endif()
get_filename_component(kw_asan_rt_dir "${kw_asan_rt}" DIRECTORY)
# libFuzzer goes in as a plain archive: -fsanitize=fuzzer would put libstdc++
# ahead of the shared ASan runtime, which ASan refuses at start.
set(KW_FUZZER_LIB "${kw_asan_rt_dir}/libclang_rt.fuzzer-x86_64.a")

set(kw_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
# _FORTIFY_SOURCE's checked copies (__memcpy_chk) bypass ASan's interceptors
# and would hide overreads from it.
add_compile_options(${kw_sanitizers} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer
                    -U_FORTIFY_SOURCE)
add_link_options(${kw_sanitizers} -shared-libasan "LINKER:-rpath,${kw_asan_rt_dir}")
