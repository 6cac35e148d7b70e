// SPDX-License-Identifier: MIT
// FS2EDIT_TEST_UNDER_ASAN is 1 in a build with AddressSanitizer (GCC says so
// with __SANITIZE_ADDRESS__, clang through __has_feature): such a build
// reserves terabytes of address space and doubles the memory a run holds, so
// the tests that bound either skip there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define FS2EDIT_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FS2EDIT_TEST_UNDER_ASAN 1
#endif
#endif
