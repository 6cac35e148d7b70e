// SPDX-License-Identifier: MIT
// The placement rule: how many tiles of a limited kind one map may hold.
#pragma once

#include "editor/editor_state.h"
#include "editor/map_grid.h"

namespace fs2edit {

// 1 when a tile of kind currentTile may be added to the grid, else 0. Counts
// afresh over the whole grid on every call.
int canPlaceTile(const EditorState& state, const MapGrid& grid);

}  // namespace fs2edit
