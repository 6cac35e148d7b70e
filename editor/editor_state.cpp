// SPDX-License-Identifier: MIT
#include "editor/editor_state.h"

namespace fs2edit {

// The quit flag is left to runLoop, which zeroes it after this call.
void resetEditor(EditorState& state, MapGrid& grid) {
  state.activeField = ActiveField::Map;
  state.penOn = 0;
  state.cursorX = 1;
  state.cursorY = 1;
  state.mapName = kUnnamedMap;
  // Cells count from 1, so both loops include their upper limit.
  for (int row = 1; row <= kMapRows; ++row) {
    for (int column = 1; column <= kMapColumns; ++column) grid.set(column, row, tile::Nothing);
  }
}

}  // namespace fs2edit
