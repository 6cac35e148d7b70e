/*
 * Holds the tile table and the rules that work on the map through it. The table is indexed by tile
 * code, so tileInfo is a plain lookup; canPlaceTile takes the current tile's limit from there and
 * counts that tile in the grid. resetEditor empties the grid, so every limited kind has its full
 * allowance again.
 */
#include "editor/map_grid.h"

namespace fs2edit {

// Row order must follow the tile codes: Orc has code 16 and sits at index 16.
const std::array<TileInfo, kTileCount> TileCatalogue{{
    {Nothing, "Nothing", 176, 7, kNoLimit, ' '},
    {StartLocation, "StartLocation", 2, 14, 1, '*'},
    {Tree, "Tree", 6, 2, kNoLimit, 'T'},
    {Bush, "Bush", 15, 10, kNoLimit, 'B'},
    {Wall, "Wall", 219, 7, kNoLimit, 'W'},
    {Wall2, "Wall2", 8, 7, kNoLimit, 'V'},
    {Ruins, "Ruins", 178, 7, kNoLimit, 'R'},
    {KeyDoor, "KeyDoor", 205, 7, kNoLimit, 'D'},
    {ExitDoor, "ExitDoor", 124, 14, 1, 'Y'},
    {Arrows, "Arrows", 27, 15, kNoLimit, 'A'},
    {Magic, "Magic", 33, 12, kNoLimit, 'M'},
    {Key, "Key", 126, 14, kNoLimit, 'K'},
    {Jewel, "Jewel", 4, 14, kNoLimit, 'J'},
    {Gold, "Gold", 36, 14, kNoLimit, '$'},
    {WinningItem, "WinningItem", 38, 1, 1, 'I'},
    {Trap, "Trap", 246, 4, kNoLimit, 'F'},
    {Orc, "Orc", 234, 4, 8, 'P'},
    {Troll, "Troll", 1, 4, 8, 'C'},
}};

const TileInfo& tileInfo(TileCode code) { return TileCatalogue[static_cast<std::size_t>(code)]; }

void resetEditor(EditorState& state, MapGrid& grid) {
  state.activeField = ActiveField::Map;
  state.penOn = 0;
  state.cursorX = 1;
  state.cursorY = 1;
  state.mapName = kUnnamedMap;
  for (int row = 1; row <= kMapRows; ++row) {
    for (int column = 1; column <= kMapColumns; ++column) grid.set(column, row, Nothing);
  }
}

int canPlaceTile(const EditorState& state, const MapGrid& grid) {
  const int limit = tileInfo(state.currentTile).placementLimit;
  if (limit == kNoLimit) return 1;
  int count = 0;
  for (int row = 1; row <= kMapRows; ++row) {
    for (int column = 1; column <= kMapColumns; ++column) {
      if (grid.at(column, row) == state.currentTile) ++count;
    }
  }
  // With 7 orcs on the map this gives 1, with 8 it gives 0.
  return count < limit ? 1 : 0;
}

}  // namespace fs2edit
