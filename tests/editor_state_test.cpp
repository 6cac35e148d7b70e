// SPDX-License-Identifier: MIT
#include "editor/editor_state.h"

#include <gtest/gtest.h>

namespace fs2edit {
namespace {

// Fills a grid row by row from column 1, row 1, then checks that a reset empties it and restores
// the altered editor state, except the current tile.
void fill(MapGrid& grid, TileCode code, int count) {
  for (int i = 0; i < count; ++i) grid.set(i % kMapColumns + 1, i / kMapColumns + 1, code);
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
  fill(grid, tile::Orc, 450);

  resetEditor(state, grid);

  EXPECT_EQ(state.activeField, ActiveField::Map);
  EXPECT_EQ(state.currentTile, tile::Arrows);
  EXPECT_EQ(state.penOn, 0);
  EXPECT_EQ(state.cursorX, 1);
  EXPECT_EQ(state.cursorY, 1);
  EXPECT_EQ(state.mapName, "noname");
  // Comparing with a freshly built grid covers the cells fill wrote and those it left alone.
  EXPECT_EQ(grid, MapGrid{});
}

}  // namespace
}  // namespace fs2edit
