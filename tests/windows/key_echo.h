// SPDX-License-Identifier: MIT
// What the console check program shows, apart from the console it runs on:
// the editor's first screen for a fresh map (drawScreen), then for every key
// its text in hex on row 23 and the number of keys so far on row 24. The eight
// movement keys move the editor's cursor block as the editor does, so that
// the frames of a move can be seen. The program under wine runs it on the
// Windows console; the end-to-end check runs it in memory for the screen
// that wine must show.
#pragma once

#include "editor/editor_state.h"
#include "editor/map_grid.h"
#include "screen/text_console.h"

namespace fs2edit {

class KeyEcho {
 public:
  // Draws the first screen.
  explicit KeyEcho(TextConsole& console);

  // Shows `key` (already taken from the console); false after Escape or q,
  // which also clear the screen as the editor does on its way out.
  bool handle(const KeyText& key);

 private:
  TextConsole& console_;
  EditorState state_;
  MapGrid grid_;
  int count_ = 0;
};

}  // namespace fs2edit
