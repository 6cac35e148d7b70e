// SPDX-License-Identifier: MIT
#include "editor/placement.h"

#include <gtest/gtest.h>

#include <string>

namespace fs2edit {
namespace {

// Checks what canPlaceTile answers for a state's current tile and a grid. For each row of a case
// table, fill lays a number of equal tiles on a fresh grid, line by line from column 1 of row 1,
// and the parameterised test compares the answer. A separate test puts the tile under the cursor.
void fill(MapGrid& grid, TileCode code, int count) {
  for (int i = 0; i < count; ++i) grid.set(i % kMapColumns + 1, i / kMapColumns + 1, code);
}

struct PlacementCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* label;
  TileCode current;
  TileCode onMap;
  // At most the number of cells in the grid, since fill does not bound the row it computes.
  int countOnMap;
  int expected;
};

class CanPlaceTile : public testing::TestWithParam<PlacementCase> {};

TEST_P(CanPlaceTile, CountsTheWholeGridAgainstTheLimit) {
  const PlacementCase& c = GetParam();
  EditorState state;
  state.currentTile = c.current;
  MapGrid grid;
  fill(grid, c.onMap, c.countOnMap);
  EXPECT_EQ(canPlaceTile(state, grid), c.expected);
}

// Seven orcs give 1 and eight give 0; ten still give 0, which a test for exactly eight would miss.
// The troll beside eight orcs shows that codes are counted separately.
INSTANTIATE_TEST_SUITE_P(
    Limits, CanPlaceTile,
    testing::Values(PlacementCase{"startOnEmptyMap", tile::StartLocation, tile::Nothing, 0, 1},
                    PlacementCase{"secondStart", tile::StartLocation, tile::StartLocation, 1, 0},
                    PlacementCase{"secondExitDoor", tile::ExitDoor, tile::ExitDoor, 1, 0},
                    PlacementCase{"secondWinningItem", tile::WinningItem, tile::WinningItem, 1, 0},
                    PlacementCase{"eighthOrc", tile::Orc, tile::Orc, 7, 1},
                    PlacementCase{"ninthOrc", tile::Orc, tile::Orc, 8, 0},
                    PlacementCase{"tenOrcsLoaded", tile::Orc, tile::Orc, 10, 0},
                    PlacementCase{"trollBesideEightOrcs", tile::Troll, tile::Orc, 8, 1},
                    PlacementCase{"ninthTroll", tile::Troll, tile::Troll, 8, 0},
                    PlacementCase{"nothingOnFullGrid", tile::Nothing, tile::Nothing, 450, 1},
                    PlacementCase{"treeOnFullGrid", tile::Tree, tile::Tree, 450, 1},
                    PlacementCase{"goldOnFullGrid", tile::Gold, tile::Gold, 450, 1}),
    [](const testing::TestParamInfo<PlacementCase>& param) { return std::string(param.param.label); });

TEST(CanPlaceTileAnywhere, ALimitedTileUnderTheCursorCountsToo) {
  EditorState state;
  state.currentTile = tile::StartLocation;
  state.cursorX = 5;
  state.cursorY = 5;
  MapGrid grid;
  grid.set(5, 5, tile::StartLocation);
  EXPECT_EQ(canPlaceTile(state, grid), 0);
  grid.set(5, 5, tile::Tree);  // writing over it frees the start location again
  EXPECT_EQ(canPlaceTile(state, grid), 1);
}

}  // namespace
}  // namespace fs2edit
