// SPDX-License-Identifier: MIT
// Helpers shared by the files of the pty harness (pty_session.cpp, pty_launch.cpp,
// pty_waits.cpp); the tests use pty_session.h.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fs2edit::e2e {

inline std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Async-signal-safe, so that a forked child may use it too.
inline bool writeAll(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace fs2edit::e2e
