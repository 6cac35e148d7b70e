// SPDX-License-Identifier: MIT
#include "editor/placement.h"

namespace fs2edit {

int canPlaceTile(const EditorState& state, const MapGrid& grid) {
  const int limit = tileInfo(state.currentTile).placementLimit;
  if (limit == kNoLimit) return 1;
  int count = 0;
  for (int row = 1; row <= kMapRows; ++row) {
    for (int column = 1; column <= kMapColumns; ++column) {
      if (grid.at(column, row) == state.currentTile) ++count;
    }
  }
  // The cell under the cursor counts too: with the one exit door already there, placing it again
  // on that same cell gives 0.
  return count < limit ? 1 : 0;
}

}  // namespace fs2edit
