# SPDX-License-Identifier: MIT
# What the POSIX rooms (screen/posix/, mapfile/posix/, app/posix/,
# app/tools/posix/) may use beyond POSIX.1-2008, found by compiling against the system's own headers. Each
# feature is one definition FS2EDIT_HAVE_<NAME>, 1 or 0, on the interface target
# fs2edit_posix_features, and each has a portable fallback in the code:
#
#   PIPE2            pipe2(), else pipe() and fcntl()
#   TIMER_CREATE     the process's own timers, else a timer thread of the
#                    guard's, whose signal, SIGALRM, is then the guard's
#   PROC_FILES       Linux's /proc (the terminal opened again through
#                    /proc/self/fd, a process's parent in /proc/PID/stat),
#                    else ttyname() and sysctl() or nothing
#   KINFO_KI_PPID    sysctl(KERN_PROC_PID) with kinfo_proc.ki_ppid (FreeBSD)
#   KINFO_KP_EPROC   sysctl(KERN_PROC_PID) with kinfo_proc.kp_eproc.e_ppid
#                    (macOS, NetBSD)
#   SIGPOLL SIGPWR SIGSTKFLT   Linux's own ending signals, else not handled
#   SIGEMT           a crash signal of macOS and the BSDs
#   REALTIME_SIGNALS SIGRTMIN to SIGRTMAX (none on macOS)
#   SEEK_DATA        lseek() to the next data of a sparse file, which the map
#                    tools (app/posix/) pass its holes over with, else they
#                    read the holes' NUL bytes
#
# and what the map files (mapfile/posix/) may use:
#
#   XATTR            Linux's flistxattr(), fgetxattr(), fsetxattr() and
#                    fremovexattr(), else a replaced map carries no extended
#                    attributes (macOS has calls of the same names with other
#                    arguments)
#   STAT_TIMESPEC    struct stat's times as st_mtimespec and st_ctimespec
#                    (macOS), else POSIX.1-2008's st_mtim and st_ctim
#   SIGTIMEDWAIT     sigtimedwait(), else sigpending() and sigwait()
#   O_PATH           Linux's O_PATH for a directory opened only to be
#                    searched, which needs no read permission; else O_SEARCH
#                    (O_SEARCH, POSIX.1-2008's, which macOS 13 and the BSDs
#                    have), else O_RDONLY, which needs read permission too
#   RENAMEAT2        Linux's renameat2() with RENAME_NOREPLACE, a rename that
#                    replaces nothing, where a file system has no hard links;
#                    else RENAMEATX_NP, macOS's renameatx_np() with
#                    RENAME_EXCL; else a kept version or an emergency copy
#                    cannot be named on such a file system
#
# FS2EDIT_PORTABLE_FALLBACKS takes every fallback, so that they are built and
# tested on Linux too (the portable preset).
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)
include(CheckStructHasMember)

add_library(fs2edit_posix_features INTERFACE)

function(fs2edit_posix_feature name found)
  if(found AND NOT FS2EDIT_PORTABLE_FALLBACKS)
    set(value 1)
  else()
    set(value 0)
  endif()
  target_compile_definitions(fs2edit_posix_features INTERFACE FS2EDIT_HAVE_${name}=${value})
endfunction()

check_cxx_symbol_exists(pipe2 "fcntl.h;unistd.h" FS2EDIT_CHECK_PIPE2)
check_cxx_symbol_exists(timer_create "signal.h;time.h" FS2EDIT_CHECK_TIMER_CREATE)
check_struct_has_member("struct kinfo_proc" ki_ppid "sys/types.h;sys/sysctl.h;sys/user.h"
                        FS2EDIT_CHECK_KINFO_KI_PPID LANGUAGE CXX)
check_struct_has_member("struct kinfo_proc" kp_eproc.e_ppid "sys/types.h;sys/sysctl.h"
                        FS2EDIT_CHECK_KINFO_KP_EPROC LANGUAGE CXX)
check_cxx_symbol_exists(KERN_PROC_PID "sys/types.h;sys/sysctl.h" FS2EDIT_CHECK_KERN_PROC_PID)
foreach(signal SIGPOLL SIGPWR SIGSTKFLT SIGEMT)
  check_cxx_symbol_exists(${signal} "signal.h" FS2EDIT_CHECK_${signal})
endforeach()
check_cxx_symbol_exists(SEEK_DATA "unistd.h" FS2EDIT_CHECK_SEEK_DATA)
check_cxx_source_compiles("#include <signal.h>
int main() { return SIGRTMAX - SIGRTMIN; }" FS2EDIT_CHECK_REALTIME_SIGNALS)

check_cxx_source_compiles("#include <sys/types.h>
#include <sys/xattr.h>
int main() {
  char value[1];
  return static_cast<int>(flistxattr(0, value, 1) + fgetxattr(0, \"user.x\", value, 1) +
                          fsetxattr(0, \"user.x\", value, 1, XATTR_CREATE) + fremovexattr(0, \"user.x\"));
}" FS2EDIT_CHECK_XATTR)
check_struct_has_member("struct stat" st_ctimespec "sys/stat.h" FS2EDIT_CHECK_STAT_TIMESPEC LANGUAGE CXX)
check_cxx_symbol_exists(sigtimedwait "signal.h" FS2EDIT_CHECK_SIGTIMEDWAIT)
check_cxx_symbol_exists(O_PATH "fcntl.h" FS2EDIT_CHECK_O_PATH)
check_cxx_symbol_exists(O_SEARCH "fcntl.h" FS2EDIT_CHECK_O_SEARCH)
check_cxx_source_compiles("#include <fcntl.h>
#include <stdio.h>
int main() { return renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_NOREPLACE); }" FS2EDIT_CHECK_RENAMEAT2)
check_cxx_source_compiles("#include <fcntl.h>
#include <stdio.h>
int main() { return renameatx_np(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_EXCL); }" FS2EDIT_CHECK_RENAMEATX_NP)

fs2edit_posix_feature(XATTR "${FS2EDIT_CHECK_XATTR}")
fs2edit_posix_feature(STAT_TIMESPEC "${FS2EDIT_CHECK_STAT_TIMESPEC}")
fs2edit_posix_feature(SIGTIMEDWAIT "${FS2EDIT_CHECK_SIGTIMEDWAIT}")
foreach(feature O_PATH O_SEARCH RENAMEAT2 RENAMEATX_NP)
  fs2edit_posix_feature(${feature} "${FS2EDIT_CHECK_${feature}}")
endforeach()
fs2edit_posix_feature(PIPE2 "${FS2EDIT_CHECK_PIPE2}")
fs2edit_posix_feature(TIMER_CREATE "${FS2EDIT_CHECK_TIMER_CREATE}")
fs2edit_posix_feature(SEEK_DATA "${FS2EDIT_CHECK_SEEK_DATA}")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  fs2edit_posix_feature(PROC_FILES ON)
else()
  fs2edit_posix_feature(PROC_FILES OFF)
endif()
if(FS2EDIT_CHECK_KERN_PROC_PID AND FS2EDIT_CHECK_KINFO_KI_PPID)
  fs2edit_posix_feature(KINFO_KI_PPID ON)
else()
  fs2edit_posix_feature(KINFO_KI_PPID OFF)
endif()
if(FS2EDIT_CHECK_KERN_PROC_PID AND FS2EDIT_CHECK_KINFO_KP_EPROC)
  fs2edit_posix_feature(KINFO_KP_EPROC ON)
else()
  fs2edit_posix_feature(KINFO_KP_EPROC OFF)
endif()
foreach(signal SIGPOLL SIGPWR SIGSTKFLT SIGEMT REALTIME_SIGNALS)
  fs2edit_posix_feature(${signal} "${FS2EDIT_CHECK_${signal}}")
endforeach()
