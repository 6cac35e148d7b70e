// SPDX-License-Identifier: MIT
// The presses a console backend has read and not yet handed out, and the wait
// rule every backend follows. Platform-free: the terminal and the Windows
// console each hold their presses here.
//
// Owns: the bounded queue of held presses (keyless ones counted, not kept),
// the limit beyond which a backend leaves input where it is, and which held
// presses end a wait. May touch: nothing.
#pragma once

#include <cstddef>
#include <utility>

#include "screen/text_console.h"

namespace fs2edit {

// Which presses end a wait.
enum class WaitEnd {
  NextPress,     // only one that arrives during the wait
  WaitingPress,  // any not handed out yet, one that came before the wait too
};

class HeldPresses {
 public:
  // Presses read and not yet handled, the console's queue included, beyond
  // which a backend leaves its input where it is: the system holds the rest
  // of a paste of any size, and it is read as the queue empties.
  static constexpr std::size_t kLimit = 1024;

  // A press read; the empty text is a press without a key, counted but not kept.
  void hold(KeyText press) {
    ++count_;
    if (!press.empty()) keys_.push_back(std::move(press));
  }
  // Presses held, keyless ones included.
  [[nodiscard]] std::size_t count() const { return count_; }
  // How many more may be read with `queued` presses in the caller's queue.
  [[nodiscard]] std::size_t room(std::size_t queued) const {
    return count_ + queued < kLimit ? kLimit - count_ - queued : 0;
  }
  // Hands every held key to `keys`, oldest first.
  void deliverTo(KeyQueue& keys) {
    for (auto& key : keys_) keys.push_back(std::move(key));
    keys_.clear();
    count_ = 0;
  }

 private:
  KeyQueue keys_;
  std::size_t count_ = 0;
};

}  // namespace fs2edit
