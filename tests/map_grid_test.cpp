// SPDX-License-Identifier: MIT
#include "editor/map_grid.h"

#include <gtest/gtest.h>

namespace fs2edit {
namespace {

TEST(MapGrid, CellsLieRowByRowColumnFastest) {
  // With 30 columns to a row, a cell's index is (row - 1) * 30 + column - 1: (30, 15) gives 420 +
  // 29.
  EXPECT_EQ(MapGrid::index(1, 1), 0u);
  EXPECT_EQ(MapGrid::index(1, 2), 30u);
  EXPECT_EQ(MapGrid::index(30, 15), 449u);
  MapGrid grid;
  grid.set(1, 2, tile::Tree);
  EXPECT_EQ(grid.cells()[30], tile::Tree);
  EXPECT_EQ(grid.at(2, 1), tile::Nothing);
}

}  // namespace
}  // namespace fs2edit
