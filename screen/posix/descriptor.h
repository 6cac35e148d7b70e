// SPDX-License-Identifier: MIT
// A file descriptor that is closed when it goes out of scope or is replaced.
//
// Owns: one descriptor. May touch: close(), in reset() and the destructor.
// get() and valid() only read the number, so a signal handler may call them
// while nothing replaces it; reset() forgets the number before it closes it,
// so a handler that runs meanwhile never sees a closed one.
#pragma once

#include <unistd.h>

#include <utility>

namespace fs2edit {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  [[nodiscard]] int get() const { return descriptor_; }
  [[nodiscard]] bool valid() const { return descriptor_ >= 0; }

  // Closes the descriptor held, if any, and holds `descriptor` instead.
  void reset(int descriptor = -1) {
    const int former = std::exchange(descriptor_, descriptor);
    if (former >= 0) ::close(former);
  }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_ = -1;
};

}  // namespace fs2edit
