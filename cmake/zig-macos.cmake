# SPDX-License-Identifier: MIT
# Cross-compiling for macOS with zig's C and C++ compilers (zig cc, zig c++:
# clang with libc++ and the C library headers of macOS 11 to 13, no SDK),
# which compile and link a Mach-O program on Linux; nothing here can run it.
# The processor is FS2EDIT_MACOS_ARCH, aarch64 (the default) or x86_64; zig is
# FS2EDIT_ZIG, else the environment's FS2EDIT_ZIG, else the zig on the PATH.
# scripts/macos fetches zig and builds both (presets macos-arm64 and
# macos-x86_64). Only the program is built: there is no GoogleTest for macOS.
set(CMAKE_SYSTEM_NAME Darwin)

if(NOT FS2EDIT_MACOS_ARCH)
  set(FS2EDIT_MACOS_ARCH aarch64)
endif()
if(FS2EDIT_MACOS_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
elseif(FS2EDIT_MACOS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
else()
  message(FATAL_ERROR "FS2EDIT_MACOS_ARCH is aarch64 or x86_64, not ${FS2EDIT_MACOS_ARCH}")
endif()

if(NOT FS2EDIT_ZIG AND DEFINED ENV{FS2EDIT_ZIG})
  set(FS2EDIT_ZIG "$ENV{FS2EDIT_ZIG}")
endif()
if(NOT FS2EDIT_ZIG)
  find_program(FS2EDIT_ZIG zig)
endif()
if(NOT FS2EDIT_ZIG)
  message(FATAL_ERROR "no zig: give its path as FS2EDIT_ZIG (scripts/macos fetches one)")
endif()
# The checks of the configure step are built by the same compilers.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FS2EDIT_ZIG FS2EDIT_MACOS_ARCH)

set(CMAKE_C_COMPILER "${FS2EDIT_ZIG}" cc -target ${FS2EDIT_MACOS_ARCH}-macos)
set(CMAKE_CXX_COMPILER "${FS2EDIT_ZIG}" c++ -target ${FS2EDIT_MACOS_ARCH}-macos)
# zig's own archiver: zig's linker refuses the archives of the build machine's
# GNU ar (error: InvalidCharacter).
foreach(language C CXX)
  set(CMAKE_${language}_ARCHIVE_CREATE "\"${FS2EDIT_ZIG}\" ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${language}_ARCHIVE_APPEND "\"${FS2EDIT_ZIG}\" ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${language}_ARCHIVE_FINISH "\"${FS2EDIT_ZIG}\" ranlib <TARGET>")
endforeach()
# CMake learns a compiler's pointer size from a probe that it links with -v,
# which zig's linker refuses; both processors are 64-bit.
set(CMAKE_SIZEOF_VOID_P 8)

# Nothing of the build machine's is looked for.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
