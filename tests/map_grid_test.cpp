// SPDX-License-Identifier: MIT
#include "editor/map_grid.h"

#include <gtest/gtest.h>

namespace fs2edit {
namespace {

// Checks the tile grid, the tile catalogue, the editor reset and the placement limits, all on
// in-memory state with no file read. The grid tests fix the cell order and the catalogue's row
// order. The reset and limit tests first crowd a grid with one tile through a shared helper, then
// call the editor function on it. Placement is judged from the state's current tile and the count
// of that tile in the grid.
void fill(MapGrid& grid, TileCode code, int count) {
  // Cells fill row by row from (1, 1): i = 30 gives column 1, row 2. The count must stay within 0
  // to 450, since 450 would already be row 16.
  for (int i = 0; i < count; ++i) grid.set(i % kMapColumns + 1, i / kMapColumns + 1, code);
}

TEST(MapGrid, CellsLieRowByRowColumnFastest) {
  EXPECT_EQ(MapGrid::index(1, 1), 0u);
  EXPECT_EQ(MapGrid::index(1, 2), 30u);
  EXPECT_EQ(MapGrid::index(30, 15), 449u);
  MapGrid grid;
  grid.set(1, 2, tile::Tree);
  EXPECT_EQ(grid.cells()[30], tile::Tree);
  // The mirrored cell stays empty, so swapped column and row arguments would show up here.
  EXPECT_EQ(grid.at(2, 1), tile::Nothing);
}

TEST(TileCatalogue, RowsAreInCodeOrderWithDistinctLetters) {
  for (int code = 0; code < kTileCount; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(TileCatalogue[static_cast<std::size_t>(code)].code, code);
    // Starting at code + 1 compares each pair once and never a row with itself.
    for (int other = code + 1; other < kTileCount; ++other) {
      EXPECT_NE(TileCatalogue[static_cast<std::size_t>(code)].fileLetter,
                TileCatalogue[static_cast<std::size_t>(other)].fileLetter);
    }
  }
  EXPECT_EQ(tileInfo(tile::Wall2).glyph, 8);
  EXPECT_EQ(tileInfo(tile::Arrows).glyph, 27);
  EXPECT_EQ(tileInfo(tile::WinningItem).colour, 1);
  EXPECT_EQ(tileInfo(tile::Troll).glyph, 1);
}

TEST(ResetEditor, StartsAnEmptyUnnamedMapAndKeepsTheCurrentTile) {
  EditorState state;
  state.activeField = ActiveField::Name;
  state.currentTile = tile::Arrows;
  state.penOn = 1;
  state.cursorX = 12;
  state.cursorY = 9;
  state.mapName = "cave";
  state.quitRequested = 0;
  MapGrid grid;
  // 450 is 30 columns by 15 rows, so a single cell left uncleared breaks the grid comparison
  // below.
  fill(grid, tile::Orc, 450);

  resetEditor(state, grid);

  EXPECT_EQ(state.activeField, ActiveField::Map);
  EXPECT_EQ(state.currentTile, tile::Arrows);
  EXPECT_EQ(state.penOn, 0);
  EXPECT_EQ(state.cursorX, 1);
  EXPECT_EQ(state.cursorY, 1);
  EXPECT_EQ(state.mapName, "noname");
  EXPECT_EQ(grid, MapGrid{});
}

struct PlacementCase {
  const char* label;
  TileCode current;
  TileCode onMap;
  // With 0 the grid stays as constructed and onMap has no effect.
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

// Seven orcs leave room for an eighth, while 8 and also 10 refuse another, so a count already past
// the limit must not pass. Eight orcs don't block a troll because each tile is counted apart.
// Unlimited tiles are accepted even with all 450 cells taken.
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
  // Placing here would leave the count at 1, yet the answer is 0: the cell under the cursor is not
  // exempt from the count.
  EXPECT_EQ(canPlaceTile(state, grid), 0);
  grid.set(5, 5, tile::Tree);  // writing over it frees the start location again
  EXPECT_EQ(canPlaceTile(state, grid), 1);
}

}  // namespace
}  // namespace fs2edit
