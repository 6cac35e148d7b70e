// The prompt line (rows 21 and 22): notices, the name field, New map and renaming.
#pragma once

#include <string>
#include <string_view>

#include "editor/editor.h"

namespace fs2edit {

// Reads one key, waiting while none is there; the key is discarded.
void waitForAnyKey(TextConsole& console);

// Writes `text` at (row, column) in the current colours, as every text of the
// prompt line is written.
void writePrompt(TextConsole& console, int row, int column, std::string_view text);
// Erases a prompt-line text: `width` blanks written the same way.
void erasePrompt(TextConsole& console, int row, int column, int width);

// Writes `notice` on row 21 from `column` and "(Press Any Key)" under it, waits
// for one key, then erases the notice with `eraseWidth` blanks and the line
// under it with 15.
void showNotice(TextConsole& console, int column, std::string_view notice, int eraseWidth);

// Key N: asks "New Map? (Y/N)" and on Y starts a fresh map and rebuilds the screen.
void newMapCommand(Editor& editor);

struct NameEntry {
  bool cancelled = false;
  std::string name;  // 0 to 8 letters and digits, as typed; unused after a cancel
};

// Runs the name field on row 22 from `firstColumn` until Enter (with at least
// `minimumLength` characters) or Escape.
NameEntry readNameField(TextConsole& console, int firstColumn, int minimumLength);

// Space in the Name field: "Enter new name:", the field, then focus back on Map.
void enterNewName(Editor& editor);

}  // namespace fs2edit
