// SPDX-License-Identifier: MIT
// Grids shared by the map file tests.
#pragma once

#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"

namespace fs2edit::testing_support {

// A grid whose every cell holds `code`.
inline MapGrid filledGrid(TileCode code) {
  MapGrid grid;
  for (int row = 1; row <= kMapRows; ++row) {
    for (int column = 1; column <= kMapColumns; ++column) grid.set(column, row, code);
  }
  return grid;
}

// Every code at many places, with blanks at both ends of some rows.
inline MapGrid variedGrid() {
  MapGrid grid;
  for (int row = 1; row <= kMapRows; ++row) {
    for (int column = 1; column <= kMapColumns; ++column) {
      grid.set(column, row, static_cast<TileCode>((column * 7 + row * 3) % kTileCount));
    }
  }
  return grid;
}

}  // namespace fs2edit::testing_support
