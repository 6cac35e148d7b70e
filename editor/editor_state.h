// SPDX-License-Identifier: MIT
// The editor's one state record: the focus, the current tile, the pen, the
// cursor and the map's name; and the start of a fresh map.
#pragma once

#include <cstdint>
#include <string>

#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"

namespace fs2edit {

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

// Starts a fresh, empty map named "noname"; keeps currentTile and quitRequested.
void resetEditor(EditorState& state, MapGrid& grid);

}  // namespace fs2edit
