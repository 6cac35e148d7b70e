// SPDX-License-Identifier: MIT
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
#include <optional>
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
  // The wait that reaches this point of the script ends the run as a signal
  // or a lost terminal would: ConsoleClosed with `status`, from outside.
  ScriptedBackend& endFromOutside(int status);
  // The `count`-th call of throwIfEnding from now on ends the run that way.
  void endAtCheck(std::size_t count, int status);

  void collectKeys(KeyQueue& keys) override;
  void waitKeystroke(const CellGrid& cells, KeyQueue& keys) override;
  // Nothing arrives outside a wait, so this is waitKeystroke.
  void waitUntilKeyWaiting(const CellGrid& cells, KeyQueue& keys) override { waitKeystroke(cells, keys); }
  void present(const CellGrid& cells) override;
  void throwIfEnding() override;

  [[nodiscard]] std::size_t pressesLeft() const { return script_.size(); }
  [[nodiscard]] std::size_t endingChecks() const { return checks_; }
  [[nodiscard]] std::size_t waits() const { return waits_; }
  [[nodiscard]] const CellGrid& lastShown() const { return lastShown_; }

 private:
  struct Step {
    std::vector<KeyText> keys;
    std::optional<int> endStatus;  // ends the run here instead
  };
  std::deque<Step> script_;
  std::size_t waits_ = 0;
  std::size_t checks_ = 0;
  std::optional<std::size_t> endAtCheck_;
  int endAtCheckStatus_ = 0;
  CellGrid lastShown_{};
};

}  // namespace fs2edit
