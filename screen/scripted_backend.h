// A console backend for tests and benchmarks: key presses come from a script,
// delivered one press each time the editor blocks for input, and each screen
// the editor shows before blocking is kept for inspection.
//
// Owns: the script and the last screen shown. May touch: nothing outside
// memory; when the script has run out it ends the run with ConsoleClosed.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <vector>

#include "screen/text_console.h"

namespace fs2edit {

// Exit status runEditor returns when the script has no presses left.
inline constexpr int kScriptEndedStatus = 99;

class ScriptedBackend : public ConsoleBackend {
 public:
  // One press that produces `key`.
  ScriptedBackend& press(const KeyText& key);
  // Several presses, one key each.
  ScriptedBackend& type(std::initializer_list<KeyText> keys);
  // A press that produces no key (Shift alone).
  ScriptedBackend& pressNothing();
  // Several keys that all arrive during one wait, as when keys are typed ahead
  // while the editor is busy.
  ScriptedBackend& burst(std::initializer_list<KeyText> keys);

  void collectKeys(KeyQueue& keys) override;
  void waitKeystroke(const CellGrid& cells, KeyQueue& keys) override;
  // Nothing arrives outside a wait, so this is waitKeystroke.
  void waitUntilKeyWaiting(const CellGrid& cells, KeyQueue& keys) override { waitKeystroke(cells, keys); }
  void present(const CellGrid& cells) override;

  [[nodiscard]] std::size_t pressesLeft() const { return script_.size(); }
  [[nodiscard]] std::size_t waits() const { return waits_; }
  [[nodiscard]] const CellGrid& lastShown() const { return lastShown_; }

 private:
  std::deque<std::vector<KeyText>> script_;
  std::size_t waits_ = 0;
  CellGrid lastShown_{};
};

}  // namespace fs2edit
