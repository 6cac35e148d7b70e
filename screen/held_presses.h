// SPDX-License-Identifier: MIT
// The presses a console backend has read and not yet handed out, and the wait
// rule every backend follows. Platform-free: the terminal and the Windows
// console each hold their presses here.
//
// Owns: the bounded queue of held presses (keyless ones counted, not kept),
// the bounds, in presses and in bytes, beyond which a backend leaves input
// where it is, and which held presses end a wait. May touch: nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "screen/text_console.h"

namespace fs2edit {

// Which presses end a wait.
enum class WaitEnd {
  NextPress,     // only one that arrives during the wait
  WaitingPress,  // any not handed out yet, one that came before the wait too
};

// A backend reads its input in this many rounds at most at one look, so that
// a flood of input cannot keep the editor from drawing.
inline constexpr int kInputRounds = 16;

// What a backend holds of presses still to come: the bytes of a key
// sequence begun and not yet finished, and how many presses they may still
// give.
struct UnfinishedInput {
  std::size_t presses = 0;
  std::size_t bytes = 0;
};

class HeldPresses {
 public:
  // Presses read and not yet handled, the console's queue and an unfinished
  // sequence included, beyond which a backend leaves its input where it is:
  // the system holds the rest of a paste of any size, and it is read as the
  // queue empties.
  static constexpr std::size_t kLimit = 1024;
  // The same in bytes: each press costs its KeyText, and a text too long for
  // the string's own room costs its text as well; an unfinished sequence
  // costs its bytes. With the short texts of the PC keys kLimit binds first.
  static constexpr std::size_t kByteLimit = 64 * 1024;
  // The least a press costs, which is what the room in bytes is counted in.
  static constexpr std::size_t kPressBytes = sizeof(KeyText);

  // The bytes `press` costs while it is held.
  static std::size_t costOf(const KeyText& press) {
    static const std::size_t shortRoom = KeyText().capacity();
    return kPressBytes + (press.capacity() > shortRoom ? press.capacity() + 1 : 0);
  }

  // A press read; the empty text is a press without a key, counted but not kept.
  void hold(KeyText press) {
    ++count_;
    if (press.empty()) return;
    bytes_ += costOf(press);
    keys_.push_back(std::move(press));
  }
  // Presses held, keyless ones included.
  [[nodiscard]] std::size_t count() const { return count_; }
  // The bytes they cost.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  // How many more presses may be made with `queued` presses in the caller's
  // queue and `unfinished` input in the backend: 0 once either bound is
  // reached. A press's text is not known before it is made, so the room
  // counts each at the least a press costs; one of a longer text, once held,
  // leaves that much less.
  [[nodiscard]] std::size_t room(std::size_t queued, UnfinishedInput unfinished = {}) const {
    const std::size_t presses = count_ + queued + unfinished.presses;
    const std::size_t bytes = bytes_ + (queued + unfinished.presses) * kPressBytes + unfinished.bytes;
    if (presses >= kLimit || bytes >= kByteLimit) return 0;
    return std::min(kLimit - presses, (kByteLimit - bytes) / kPressBytes);
  }
  // The wait rule, the same for every backend. As a wait of `end` begins:
  // how many of the presses held then do not end it (each of them for a
  // NextPress wait, none for a WaitingPress one).
  [[nodiscard]] std::size_t notEndingWait(WaitEnd end) const {
    return end == WaitEnd::WaitingPress ? 0 : count_;
  }
  // Whether the presses held now end a wait that began with `notEnding` of
  // them: a press beyond those, while the console shows the screen
  // (`screenShown`; no key is handed out behind the too-small notice).
  [[nodiscard]] bool endWait(std::size_t notEnding, bool screenShown) const {
    return screenShown && count_ > notEnding;
  }
  // Hands every held key to `keys`, oldest first.
  void deliverTo(KeyQueue& keys) {
    for (auto& key : keys_) keys.push_back(std::move(key));
    keys_.clear();
    count_ = 0;
    bytes_ = 0;
  }

 private:
  KeyQueue keys_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace fs2edit
