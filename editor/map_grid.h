// SPDX-License-Identifier: MIT
// The data the whole editor works on: the editor state, the map grid and the
// constant catalogue of tile kinds with their placement limits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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
inline constexpr int kMapColumns = 30;
inline constexpr int kMapRows = 15;
inline constexpr int kNoLimit = -1;

enum class ActiveField : std::int16_t { Map = 1, Name = 2 };

inline constexpr const char* kUnnamedMap = "noname";

struct EditorState {
  ActiveField activeField = ActiveField::Map;
  TileCode currentTile = tile::Nothing;
  std::int16_t penOn = 0;
  std::int16_t cursorX = 1;
  std::int16_t cursorY = 1;
  std::string mapName;  // at most 8 letters and digits, or "noname"
  std::int16_t quitRequested = 0;
};

// 30 columns by 15 rows, addressed (column, row) from 1, stored row by row.
class MapGrid {
 public:
  [[nodiscard]] TileCode at(int column, int row) const { return cells_[index(column, row)]; }
  void set(int column, int row, TileCode code) { cells_[index(column, row)] = code; }
  static constexpr std::size_t index(int column, int row) {
    return static_cast<std::size_t>((row - 1) * kMapColumns + (column - 1));
  }
  [[nodiscard]] const std::array<TileCode, kMapColumns * kMapRows>& cells() const { return cells_; }
  friend bool operator==(const MapGrid&, const MapGrid&) = default;

 private:
  std::array<TileCode, kMapColumns * kMapRows> cells_{};
};

struct TileInfo {
  TileCode code;
  const char* identifier;
  std::uint8_t glyph;   // code page 437 character
  std::uint8_t colour;  // 0 to 15
  int placementLimit;   // kNoLimit, or how many one map may hold
  char fileLetter;      // the tile's byte in a map file
};

extern const std::array<TileInfo, kTileCount> TileCatalogue;

// The catalogue row of `code`, which must be 0 to 17.
const TileInfo& tileInfo(TileCode code);

// Starts a fresh, empty map named "noname"; keeps currentTile and quitRequested.
void resetEditor(EditorState& state, MapGrid& grid);

// 1 when a tile of kind currentTile may be added to the grid, else 0. Counts
// afresh over the whole grid on every call.
int canPlaceTile(const EditorState& state, const MapGrid& grid);

}  // namespace fs2edit
