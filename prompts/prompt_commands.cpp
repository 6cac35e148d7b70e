// SPDX-License-Identifier: MIT
#include "prompts/prompt_commands.h"

#include "editor/questions.h"
#include "prompts/prompt_line.h"
#include "screen/screen_layout.h"

namespace fs2edit {

namespace {

// Runs two prompt-line commands on the editor's shared console and state. A new map resets the
// state and grid before redrawing, and leaves everything alone on No; renaming keeps the old name
// on a cancel but returns focus to the map either way.
constexpr Question kNewMapQuestion{33, "New Map? (Y/N)", 14};
constexpr Notice kDataCleared{33, "Data cleared. ", 13};

}  // namespace

void newMapCommand(Editor& editor) {
  TextConsole& console = editor.console;
  if (ask(console, kNewMapQuestion) == Answer::No) return;
  resetEditor(editor.state, editor.grid);
  editor.unchangedGrid = editor.grid;  // a cleared map has no changes to keep
  drawScreen(console, editor.state, editor.grid);
  showNotice(console, kDataCleared);
}

void enterNewName(Editor& editor) {
  TextConsole& console = editor.console;
  writePrompt(console, 21, 33, "Enter new name:");
  const NameEntry entry = readNameField(console, 36, 1);
  if (!entry.cancelled) editor.state.mapName = entry.name;
  // Fifteen blanks, one for each character of "Enter new name:".
  erasePrompt(console, 21, 33, 15);
  erasePrompt(console, 22, 36, kNameFieldErase);
  editor.state.activeField = ActiveField::Map;
}

}  // namespace fs2edit
