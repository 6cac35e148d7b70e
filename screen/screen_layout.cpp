// SPDX-License-Identifier: MIT
// The fixed screen: its colours, texts and positions as constants and tables,
// and the drawing of each part; the contract is in screen_layout.h.
#include "screen/screen_layout.h"

#include <array>
#include <string>

#include "editor/map_name.h"
#include "editor/tile_catalogue.h"
#include "screen/pc_keys.h"

namespace fs2edit {

namespace {

constexpr int kGrey = 7;
constexpr int kBlack = 0;
constexpr int kLightCyan = 11;
constexpr int kWhite = 15;

constexpr int kHorizontal = 196;

std::string character(int code) { return std::string(1, static_cast<char>(code)); }

// The top or bottom side: a corner, 32 single characters of the line, a corner.
void drawBoxSide(TextConsole& console, int row, int leftCorner, int rightCorner) {
  console.moveCursor(row, 23);
  console.writeText(character(leftCorner));
  for (int column = 24; column <= 55; ++column) console.writeText(character(kHorizontal));
  console.writeLine(character(rightCorner));
}

void drawBox(TextConsole& console) {
  drawBoxSide(console, 3, 218, 191);
  for (int row = 4; row <= 18; ++row) {
    console.moveCursor(row, 23);
    console.writeLine(character(179));
    console.moveCursor(row, 56);
    console.writeLine(character(179));
  }
  drawBoxSide(console, 19, 192, 217);
}

// How the current tile reads on row 13: a first piece and, for most codes, a
// grey second piece. Codes whose first piece carries the label are grey tiles.
struct TileLabel {
  const char* first;   // follows the glyph in the first piece
  bool firstIsGrey;    // the first piece is drawn grey rather than in the tile's colour
  const char* second;  // nullptr when the first piece holds the whole label
};

constexpr std::array<TileLabel, kTileCount> kTileLabels{{
    {" Nothing        ", true, nullptr},
    {"", false, " Start Location   "},
    {" ", false, "Tree (Unpassable)"},
    {" ", false, "Bush (Passable)  "},
    {" Wall (Unpassable) ", true, nullptr},
    {" Wall2 (Unpassable)", true, nullptr},
    {" Ruins (Unpassable)", true, nullptr},
    {" Door (Needs Key)  ", true, nullptr},
    {"", false, " Door (Exit Level) "},
    {"", false, " Arrows (3)        "},
    {"", false, " Magic (2) "},
    {"", false, " Key      "},
    {"", false, " Jewel"},
    {"", false, " Gold             "},
    {"", false, " Item (Wins Level)"},
    {"", false, " Trap             "},
    {"", false, " Orc (Random)       "},
    {"", false, " Troll (Targeting)  "},
}};

// The widest current-tile text; shorter ones are followed by blanks up to it,
// so no part of an earlier text (such as the start-up "Nothing") stays visible.
constexpr int kCurrentTileWidth = 21;

void drawCurrentTile(TextConsole& console, TileCode code) {
  const TileInfo& info = tileInfo(code);
  const TileLabel& label = kTileLabels[static_cast<std::size_t>(code)];
  const std::string first = character(info.glyph) + label.first;
  const std::string second = label.second == nullptr ? std::string() : std::string(label.second);
  const std::string padding = spaces(kCurrentTileWidth - static_cast<int>(first.size() + second.size()));
  console.setColours(label.firstIsGrey ? kGrey : info.colour);
  if (label.second == nullptr) {
    console.writeLine(first + padding);
    return;
  }
  console.writeText(first);
  console.setColours(kGrey);
  console.writeLine(second + padding);
}

}  // namespace

void drawFrame(TextConsole& console, const EditorState& state) {
  console.clearScreen();
  console.moveCursor(1, 1);
  for (int column = 1; column <= kScreenColumns; ++column) console.writeText(character(pc::kFullBlock));
  console.setColours(kBlack, kGrey);
  console.moveCursor(1, 29);
  console.writeLine("Fernshade 2 Map Editor");
  console.setColours(kGrey, kBlack);
  console.moveCursor(2, 36);
  console.writeLine("By: Quil");
  console.setColours(kGrey, kBlack);
  drawBox(console);

  console.setColours(kGrey);
  static constexpr std::array<const char*, 9> kKeyHelp{
      "Keys:",
      "Switch Field....Tab",
      "Adjust Tile.....+/-",
      "Select/Place....Space",
      "Pen On/Off......P",
      "New Map.........N",
      "Load Map........L",
      "Save Map........S",
      "Quit/Cancel.....Esc",
  };
  for (std::size_t i = 0; i < kKeyHelp.size(); ++i) {
    console.moveCursor(7 + static_cast<int>(i), 1);
    console.writeLine(kKeyHelp[i]);
  }

  console.setColours(kGrey);
  console.moveCursor(9, 58);
  console.writeLine("Current Field = Map");
  console.moveCursor(10, 58);
  console.writeLine("Pen Mode = Off");
  console.moveCursor(11, 58);
  console.writeLine("Map Name = " + state.mapName);
  console.moveCursor(12, 58);
  console.writeLine("Current Tile:");
  // The current tile at start-up, Nothing: its glyph and its label.
  console.moveCursor(13, 58);
  console.setColours(kGrey);
  console.writeText(character(tileInfo(tile::Nothing).glyph) + " ");
  console.setColours(kGrey);
  console.writeLine(std::string(kTileLabels[static_cast<std::size_t>(tile::Nothing)].first).substr(1));
}

void drawMapView(TextConsole& console, const MapGrid& grid) {
  for (int y = 1; y <= kMapRows; ++y) {
    console.moveCursor(y + 3, 25);
    for (int x = 1; x <= kMapColumns; ++x) {
      const TileInfo& info = tileInfo(grid.at(x, y));
      console.setColours(info.colour);
      console.writeText(character(info.glyph));
    }
  }
}

void refreshScreen(TextConsole& console, const EditorState& state, const MapGrid& grid) {
  const bool mapFocused = state.activeField == ActiveField::Map;
  drawMapView(console, grid);
  console.setColours(mapFocused ? kLightCyan : kGrey, kBlack);
  drawBox(console);

  console.moveCursor(state.cursorY + 3, state.cursorX + 24);
  console.setColours(kWhite);
  console.writeLine(character(pc::kFullBlock));

  console.setColours(kGrey);
  console.moveCursor(9, 74);
  console.writeLine(mapFocused ? "Map  " : "Name ");
  console.moveCursor(10, 69);
  console.writeLine(state.penOn == 1 ? "On " : "Off");

  console.setColours(mapFocused ? kGrey : kLightCyan);
  console.moveCursor(11, 58);
  console.writeLine("Map Name = " + state.mapName +
                    spaces(kMaxNameLength - static_cast<int>(state.mapName.size())));

  console.moveCursor(13, 58);
  console.setColours(kGrey);
  drawCurrentTile(console, state.currentTile);
}

void drawScreen(TextConsole& console, const EditorState& state, const MapGrid& grid) {
  drawFrame(console, state);
  drawMapView(console, grid);
  refreshScreen(console, state, grid);
}

}  // namespace fs2edit
