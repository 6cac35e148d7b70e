# SPDX-License-Identifier: MIT
# Cross-compiling for Linux on IBM Z (s390x: 64-bit, big-endian) with Debian's
# cross compiler (g++-s390x-linux-gnu). The programs are linked statically (the
# presets set -static), so that qemu-s390x of qemu-user runs them here
# without a C library for that processor; ctest and the end-to-end tests run
# them through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(FS2EDIT_CROSS_PREFIX s390x-linux-gnu)
set(CMAKE_C_COMPILER ${FS2EDIT_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${FS2EDIT_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${FS2EDIT_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FS2EDIT_QEMU qemu-s390x)
if(FS2EDIT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FS2EDIT_QEMU})
endif()
