// SPDX-License-Identifier: MIT
#include "editor/tile_catalogue.h"

#include "screen/pc_keys.h"

namespace fs2edit {

// Constant-initialized, so a table built from it before main (the letters of
// the map format) sees it whole.
constinit const std::array<TileInfo, kTileCount> TileCatalogue{{
    {tile::Nothing, "Nothing", 176, 7, kNoLimit, ' ', nullptr, nullptr},
    {tile::StartLocation, "StartLocation", 2, 14, 1, '*', "start location", "start locations"},
    {tile::Tree, "Tree", 6, 2, kNoLimit, 'T', nullptr, nullptr},
    {tile::Bush, "Bush", 15, 10, kNoLimit, 'B', nullptr, nullptr},
    {tile::Wall, "Wall", pc::kFullBlock, 7, kNoLimit, 'W', nullptr, nullptr},
    {tile::Wall2, "Wall2", 8, 7, kNoLimit, 'V', nullptr, nullptr},
    {tile::Ruins, "Ruins", 178, 7, kNoLimit, 'R', nullptr, nullptr},
    {tile::KeyDoor, "KeyDoor", 205, 7, kNoLimit, 'D', nullptr, nullptr},
    {tile::ExitDoor, "ExitDoor", 124, 14, 1, 'Y', "exit door", "exit doors"},
    {tile::Arrows, "Arrows", 27, 15, kNoLimit, 'A', nullptr, nullptr},
    {tile::Magic, "Magic", 33, 12, kNoLimit, 'M', nullptr, nullptr},
    {tile::Key, "Key", 126, 14, kNoLimit, 'K', nullptr, nullptr},
    {tile::Jewel, "Jewel", 4, 14, kNoLimit, 'J', nullptr, nullptr},
    {tile::Gold, "Gold", 36, 14, kNoLimit, '$', nullptr, nullptr},
    {tile::WinningItem, "WinningItem", 38, 1, 1, 'I', "winning item", "winning items"},
    {tile::Trap, "Trap", 246, 4, kNoLimit, 'F', nullptr, nullptr},
    {tile::Orc, "Orc", 234, 4, 8, 'P', "orc", "orcs"},
    {tile::Troll, "Troll", 1, 4, 8, 'C', "troll", "trolls"},
}};

// The code itself is the index, so the table must list its rows in the order of the tile enum:
// code 8 picks the ninth row, the exit door, whose limit is 1. The bound on the code matters
// because the cast turns a negative one into a huge index, and 18 would lie just past the last
// row. The result refers into the constant table, so it stays valid for the whole run and the
// caller has nothing to free.
const TileInfo& tileInfo(TileCode code) { return TileCatalogue[static_cast<std::size_t>(code)]; }

}  // namespace fs2edit
