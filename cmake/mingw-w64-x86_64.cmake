# SPDX-License-Identifier: MIT
# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads
# variant, g++-mingw-w64-x86-64-posix, for std::thread and friends). Programs
# built for Windows run here under wine, which ctest uses to run the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FS2EDIT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FS2EDIT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FS2EDIT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FS2EDIT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FS2EDIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FS2EDIT_WINE wine)
if(FS2EDIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FS2EDIT_WINE})
endif()
