// SPDX-License-Identifier: MIT
// The scripted backend: presses handed out only inside waits, one per wait;
// see scripted_backend.h.
#include "screen/scripted_backend.h"

namespace fs2edit {

ScriptedBackend& ScriptedBackend::press(const KeyText& key) {
  script_.push_back({{key}, std::nullopt});
  return *this;
}

ScriptedBackend& ScriptedBackend::type(std::initializer_list<KeyText> keys) {
  for (const auto& key : keys) press(key);
  return *this;
}

ScriptedBackend& ScriptedBackend::pressNothing() {
  script_.emplace_back();
  return *this;
}

ScriptedBackend& ScriptedBackend::burst(std::initializer_list<KeyText> keys) {
  script_.push_back({keys, std::nullopt});
  return *this;
}

ScriptedBackend& ScriptedBackend::endFromOutside(int status) {
  script_.push_back({{}, status});
  return *this;
}

void ScriptedBackend::endAtCheck(std::size_t count, int status) {
  endAtCheck_ = checks_ + count;
  endAtCheckStatus_ = status;
}

void ScriptedBackend::throwIfEnding() {
  ++checks_;
  if (endAtCheck_ && checks_ == *endAtCheck_) {
    throw ConsoleClosed(endAtCheckStatus_);
  }
}

void ScriptedBackend::collectKeys(KeyQueue& /*keys*/) {
  // Nothing arrives while the editor is busy: presses land only in waits.
}

void ScriptedBackend::waitKeystroke(const CellGrid& cells, KeyQueue& keys) {
  lastShown_ = cells;
  ++waits_;
  if (script_.empty()) throw ConsoleClosed(kScriptEndedStatus, false);
  Step step = std::move(script_.front());
  script_.pop_front();
  if (step.endStatus) throw ConsoleClosed(*step.endStatus);
  for (auto& key : step.keys) keys.push_back(std::move(key));
}

void ScriptedBackend::present(const CellGrid& cells) { lastShown_ = cells; }

}  // namespace fs2edit
