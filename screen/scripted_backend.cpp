// The scripted backend: presses handed out only inside waits, one per wait;
// see scripted_backend.h.
#include "screen/scripted_backend.h"

namespace fs2edit {

ScriptedBackend& ScriptedBackend::press(const KeyText& key) {
  script_.push_back({key});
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
  script_.emplace_back(keys);
  return *this;
}

void ScriptedBackend::collectKeys(KeyQueue& /*keys*/) {
  // Nothing arrives while the editor is busy: presses land only in waits.
}

void ScriptedBackend::waitKeystroke(const CellGrid& cells, KeyQueue& keys) {
  lastShown_ = cells;
  ++waits_;
  if (script_.empty()) throw ConsoleClosed(kScriptEndedStatus);
  for (auto& key : script_.front()) keys.push_back(std::move(key));
  script_.pop_front();
}

void ScriptedBackend::present(const CellGrid& cells) { lastShown_ = cells; }

}  // namespace fs2edit
