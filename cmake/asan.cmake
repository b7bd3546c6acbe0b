# Toolchain of the sanitizer flavour (build/asan): clang 14 from Debian for
# the x86_64 product, with KEYWARD_SANITIZE on (see cmake/Sanitize.cmake).
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(KEYWARD_SANITIZE ON CACHE BOOL "ASan + UBSan build with the fuzz targets" FORCE)
