// SPDX-License-Identifier: MIT
// The constant catalogue of the 18 tile kinds: each one's glyph, colour,
// placement limit (and the name it is counted by) and letter in a map file.
#pragma once

#include <array>
#include <cstdint>

namespace fs2edit {

using TileCode = std::int16_t;

// The tile kinds by name, in a namespace of their own so that names such as
// Key, Wall and Nothing mean a tile only where they are written tile::Key.
namespace tile {
enum Tile : TileCode {
  Nothing = 0,
  StartLocation,
  Tree,
  Bush,
  Wall,
  Wall2,
  Ruins,
  KeyDoor,
  ExitDoor,
  Arrows,
  Magic,
  Key,
  Jewel,
  Gold,
  WinningItem,
  Trap,
  Orc,
  Troll,
};
}  // namespace tile

inline constexpr int kTileCount = 18;
inline constexpr int kNoLimit = -1;

struct TileInfo {
  TileCode code;
  const char* identifier;
  std::uint8_t glyph;   // code page 437 character
  std::uint8_t colour;  // 0 to 15
  int placementLimit;   // kNoLimit, or how many one map may hold
  char fileLetter;      // the tile's byte in a map file
  // A kind with a placement limit: its name as --help and --check count it
  // ("exit door", "exit doors"); nullptr for the others.
  const char* countedName;
  const char* countedPlural;
};

extern const std::array<TileInfo, kTileCount> TileCatalogue;

// The catalogue row of `code`, which must be 0 to 17.
const TileInfo& tileInfo(TileCode code);

}  // namespace fs2edit
