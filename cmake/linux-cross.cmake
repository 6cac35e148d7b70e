# SPDX-License-Identifier: MIT
# Cross-compiling for Linux on another processor with Debian's cross compiler:
# FS2EDIT_CROSS_PROCESSOR is aarch64 (64-bit ARM, little-endian like x86-64)
# or s390x (IBM Z: 64-bit, big-endian), with g++-PROCESSOR-linux-gnu. The
# programs are linked statically (the presets set -static), so that
# qemu-PROCESSOR of qemu-user runs them here without a C library for that
# processor; ctest and the end-to-end tests run them through it.
if(NOT FS2EDIT_CROSS_PROCESSOR MATCHES "^(aarch64|s390x)$")
  message(FATAL_ERROR "FS2EDIT_CROSS_PROCESSOR is aarch64 or s390x, not '${FS2EDIT_CROSS_PROCESSOR}'")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FS2EDIT_CROSS_PROCESSOR)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${FS2EDIT_CROSS_PROCESSOR})

set(FS2EDIT_CROSS_PREFIX ${FS2EDIT_CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${FS2EDIT_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${FS2EDIT_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${FS2EDIT_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FS2EDIT_QEMU qemu-${FS2EDIT_CROSS_PROCESSOR})
if(FS2EDIT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FS2EDIT_QEMU})
endif()
