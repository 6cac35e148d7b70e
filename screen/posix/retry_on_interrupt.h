// SPDX-License-Identifier: MIT
// A system call made again when a signal interrupts it (EINTR): the one form
// of that loop for every POSIX room (the terminal and its guard here, the map
// files' operations in mapfile/posix/, the tools' streams in
// app/tools/posix/), which include it from here, the lowest POSIX room they
// share, beside descriptor.h.
//
// Owns: that rule alone. May touch: nothing but errno, which it reads.
// Async-signal-safe: it calls only what it is given. A wait that must see
// the signal (to act on it before it sleeps again) does not use it: it goes
// round its own loop instead, and says so where it is written.
#pragma once

#include <cerrno>

namespace fs2edit {

// Calls `call` (a system call's wrapper, which returns -1 with errno set when
// it fails) until it returns anything but -1 with errno EINTR, and returns
// what it returned last, with errno as that call left it.
template <typename Call>
auto retryOnInterrupt(const Call& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace fs2edit
