#include "editor/map_grid.h"

#include <gtest/gtest.h>

namespace fs2edit {
namespace {

void fill(MapGrid& grid, TileCode code, int count) {
  for (int i = 0; i < count; ++i) grid.set(i % kMapColumns + 1, i / kMapColumns + 1, code);
}

TEST(MapGrid, CellsLieRowByRowColumnFastest) {
  EXPECT_EQ(MapGrid::index(1, 1), 0u);
  EXPECT_EQ(MapGrid::index(1, 2), 30u);
  EXPECT_EQ(MapGrid::index(30, 15), 449u);
  MapGrid grid;
  grid.set(1, 2, Tree);
  EXPECT_EQ(grid.cells()[30], Tree);
  EXPECT_EQ(grid.at(2, 1), Nothing);
}

TEST(TileCatalogue, RowsAreInCodeOrderWithDistinctLetters) {
  for (int code = 0; code < kTileCount; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(TileCatalogue[static_cast<std::size_t>(code)].code, code);
    for (int other = code + 1; other < kTileCount; ++other) {
      EXPECT_NE(TileCatalogue[static_cast<std::size_t>(code)].fileLetter,
                TileCatalogue[static_cast<std::size_t>(other)].fileLetter);
    }
  }
  EXPECT_EQ(tileInfo(Wall2).glyph, 8);
  EXPECT_EQ(tileInfo(Arrows).glyph, 27);
  EXPECT_EQ(tileInfo(WinningItem).colour, 1);
  EXPECT_EQ(tileInfo(Troll).glyph, 1);
}

TEST(ResetEditor, StartsAnEmptyUnnamedMapAndKeepsTheCurrentTile) {
  EditorState state;
  state.activeField = ActiveField::Name;
  state.currentTile = Arrows;
  state.penOn = 1;
  state.cursorX = 12;
  state.cursorY = 9;
  state.mapName = "cave";
  state.quitRequested = 0;
  MapGrid grid;
  fill(grid, Orc, 450);

  resetEditor(state, grid);

  EXPECT_EQ(state.activeField, ActiveField::Map);
  EXPECT_EQ(state.currentTile, Arrows);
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

INSTANTIATE_TEST_SUITE_P(Limits, CanPlaceTile,
                         testing::Values(PlacementCase{"startOnEmptyMap", StartLocation, Nothing, 0, 1},
                                         PlacementCase{"secondStart", StartLocation, StartLocation, 1, 0},
                                         PlacementCase{"secondExitDoor", ExitDoor, ExitDoor, 1, 0},
                                         PlacementCase{"secondWinningItem", WinningItem, WinningItem, 1, 0},
                                         PlacementCase{"eighthOrc", Orc, Orc, 7, 1},
                                         PlacementCase{"ninthOrc", Orc, Orc, 8, 0},
                                         PlacementCase{"tenOrcsLoaded", Orc, Orc, 10, 0},
                                         PlacementCase{"trollBesideEightOrcs", Troll, Orc, 8, 1},
                                         PlacementCase{"ninthTroll", Troll, Troll, 8, 0},
                                         PlacementCase{"nothingOnFullGrid", Nothing, Nothing, 450, 1},
                                         PlacementCase{"treeOnFullGrid", Tree, Tree, 450, 1},
                                         PlacementCase{"goldOnFullGrid", Gold, Gold, 450, 1}),
                         [](const testing::TestParamInfo<PlacementCase>& param) {
                           return std::string(param.param.label);
                         });

TEST(CanPlaceTileAnywhere, ALimitedTileUnderTheCursorCountsToo) {
  EditorState state;
  state.currentTile = StartLocation;
  state.cursorX = 5;
  state.cursorY = 5;
  MapGrid grid;
  grid.set(5, 5, StartLocation);
  EXPECT_EQ(canPlaceTile(state, grid), 0);
  grid.set(5, 5, Tree);  // writing over it frees the start location again
  EXPECT_EQ(canPlaceTile(state, grid), 1);
}

}  // namespace
}  // namespace fs2edit
