// SPDX-License-Identifier: MIT
// The prompt line (rows 21 and 22): writing and erasing its texts, the notices
// that wait for a key, and the name field. The questions and the commands that
// run on the prompt line build on it.
#pragma once

#include <string>
#include <string_view>

#include "editor/map_name.h"
#include "screen/text_console.h"

namespace fs2edit {

// Reads one key, waiting while none is there; the key is discarded.
void waitForAnyKey(TextConsole& console);

// Writes `text` at (row, column) in the current colours, as every text of the
// prompt line is written.
void writePrompt(TextConsole& console, int row, int column, std::string_view text);
// Erases a prompt-line text: `width` blanks written the same way.
void erasePrompt(TextConsole& console, int row, int column, int width);

// A notice on row 21 from `column`, with "(Press Any Key)" under it from
// column 33 of row 22.
struct Notice {
  int column;
  std::string_view text;
  int eraseWidth;  // the blanks that erase the text
  // "(Press Any Key)" and the blanks written after it; the line is erased
  // with 15 blanks whatever its width.
  int pressAnyKeyWidth = 15;
};

// Shows the notice, waits for one key, then erases the notice and the line
// under it.
void showNotice(TextConsole& console, const Notice& notice);

struct NameEntry {
  bool cancelled = false;
  std::string name;  // 0 to kMaxNameLength letters and digits, as typed; unused after a cancel
};

// The blanks that erase the name field once it is done: as many as the
// longest name and the block after it, and one more.
inline constexpr int kNameFieldErase = kMaxNameLength + 2;

// Runs the name field on row 22 from `firstColumn` until Enter (with at least
// `minimumLength` characters) or Escape.
NameEntry readNameField(TextConsole& console, int firstColumn, int minimumLength);

}  // namespace fs2edit
