// SPDX-License-Identifier: MIT
// A file descriptor, owned (closed when it goes out of scope or is replaced)
// or borrowed from an owner that outlives it: the one holder of a descriptor
// for every POSIX room (the terminal guard and job control here, the map
// files' operations in mapfile/posix/, which include it from here).
//
// Owns: one descriptor, or none when it is borrowed. May touch: close(), in
// reset(), close() and the destructor, and only for a descriptor it owns.
// get() and valid() only read the number, a lock-free atomic, so a signal
// handler may call them, also while the run replaces it; reset() forgets the
// number before it closes it, so a handler that runs meanwhile never sees a
// closed one.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace fs2edit {

class Descriptor {
 public:
  Descriptor() = default;
  // Owns `descriptor` (-1: none).
  explicit Descriptor(int descriptor) : descriptor_(descriptor), owned_(true) {}
  // Holds `descriptor` without owning it: it is never closed from here.
  static Descriptor borrowed(int descriptor) {
    Descriptor held(descriptor);
    held.owned_ = false;
    return held;
  }
  Descriptor(Descriptor&& other) noexcept : owned_(other.owned_) { descriptor_ = other.release(); }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      const bool owned = other.owned_;
      reset(other.release());
      owned_ = owned;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  [[nodiscard]] int get() const { return descriptor_.load(); }
  [[nodiscard]] bool valid() const { return descriptor_.load() >= 0; }

  // Closes the descriptor held, if owned, and owns `descriptor` instead. A
  // failure of that close is not told: the owner gave the descriptor up, and
  // close() is the form for one whose failure matters.
  void reset(int descriptor = -1) {
    const int former = descriptor_.exchange(descriptor);
    const bool owned = std::exchange(owned_, true);
    if (owned && former >= 0) (void)::close(former);
  }
  // Gives the descriptor up without closing it; the caller now owns it.
  int release() {
    owned_ = true;
    return descriptor_.exchange(-1);
  }
  // Closes an owned descriptor now: 0, or the errno value of a close that
  // failed (a deferred write's failure may show only there). A borrowed one is
  // only forgotten.
  [[nodiscard]] int close() {
    const int former = descriptor_.exchange(-1);
    const bool owned = std::exchange(owned_, true);
    if (!owned || former < 0 || ::close(former) == 0) return 0;
    return errno;
  }

 private:
  static_assert(std::atomic<int>::is_always_lock_free, "signal handlers read the descriptor");
  std::atomic<int> descriptor_{-1};
  bool owned_ = true;
};

}  // namespace fs2edit
