// SPDX-License-Identifier: MIT
#include "editor/tile_catalogue.h"

#include "screen/pc_keys.h"

namespace fs2edit {

// Constant-initialized, so a table built from it before main (the letters of
// the map format) sees it whole.
constinit const std::array<TileInfo, kTileCount> TileCatalogue{{
    {tile::Nothing, "Nothing", 176, 7, kNoLimit, ' '},
    {tile::StartLocation, "StartLocation", 2, 14, 1, '*'},
    {tile::Tree, "Tree", 6, 2, kNoLimit, 'T'},
    {tile::Bush, "Bush", 15, 10, kNoLimit, 'B'},
    {tile::Wall, "Wall", pc::kFullBlock, 7, kNoLimit, 'W'},
    {tile::Wall2, "Wall2", 8, 7, kNoLimit, 'V'},
    {tile::Ruins, "Ruins", 178, 7, kNoLimit, 'R'},
    {tile::KeyDoor, "KeyDoor", 205, 7, kNoLimit, 'D'},
    {tile::ExitDoor, "ExitDoor", 124, 14, 1, 'Y'},
    {tile::Arrows, "Arrows", 27, 15, kNoLimit, 'A'},
    {tile::Magic, "Magic", 33, 12, kNoLimit, 'M'},
    {tile::Key, "Key", 126, 14, kNoLimit, 'K'},
    {tile::Jewel, "Jewel", 4, 14, kNoLimit, 'J'},
    {tile::Gold, "Gold", 36, 14, kNoLimit, '$'},
    {tile::WinningItem, "WinningItem", 38, 1, 1, 'I'},
    {tile::Trap, "Trap", 246, 4, kNoLimit, 'F'},
    {tile::Orc, "Orc", 234, 4, 8, 'P'},
    {tile::Troll, "Troll", 1, 4, 8, 'C'},
}};

const TileInfo& tileInfo(TileCode code) { return TileCatalogue[static_cast<std::size_t>(code)]; }

}  // namespace fs2edit
