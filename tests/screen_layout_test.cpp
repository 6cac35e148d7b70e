// SPDX-License-Identifier: MIT
#include "screen/screen_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "editor_fixture.h"

namespace fs2edit {
namespace {

using testing_support::EditorFixture;

// Checks the drawn screen cell by cell, character and both colours, against a model the tests
// build themselves. startUpScreen() gives the model of a fresh editor, a test puts its expected
// changes over it, and expectScreen() compares the result with the console. The later tests look
// at single places instead: tile glyphs, the current-tile line and the name field. They redraw
// over an earlier frame, because text left behind by a longer label is what they look for. The
// state is changed first and refreshScreen() called after, since a change alone draws nothing.
std::string glyph(int code) { return std::string(1, static_cast<char>(code)); }

// The expected screen, built from the layout's own texts and places.
class ExpectedScreen {
 public:
  // Every cell starts as a blank in 7 on 0, so anything drawn where the model puts nothing counts
  // as a difference.
  ExpectedScreen() { cells_.fill(Cell{' ', 7, 0}); }
  // A later put replaces an earlier one, so backgrounds go in before what lies on them. Text is
  // neither clipped nor wrapped here; callers keep it inside the row. The cast to an unsigned byte
  // keeps glyphs such as 176 right where char is signed.
  void put(int row, int column, const std::string& text, int foreground, int background = 0) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      cells_[cellIndex(row, column + static_cast<int>(i))] =
          Cell{static_cast<std::uint8_t>(text[i]), static_cast<std::uint8_t>(foreground),
               static_cast<std::uint8_t>(background)};
    }
  }
  [[nodiscard]] const Cell& at(int row, int column) const { return cells_[cellIndex(row, column)]; }

 private:
  CellGrid cells_{};
};

ExpectedScreen startUpScreen() {
  ExpectedScreen screen;
  // Full blocks in colour 7 look the same as blanks on background 7, so the title put over them in
  // 0 on 7 sits in one unbroken bar.
  screen.put(1, 1, std::string(80, static_cast<char>(pc::kFullBlock)), 7);
  screen.put(1, 29, "Fernshade 2 Map Editor", 0, 7);
  screen.put(2, 36, "By: Quil", 7);
  screen.put(3, 23, glyph(218) + std::string(32, static_cast<char>(196)) + glyph(191), 11);
  // Fifteen map rows of thirty cells lie at columns 25 to 54. The frame stands at 23 and 56, which
  // leaves columns 24 and 55 blank.
  for (int row = 4; row <= 18; ++row) {
    screen.put(row, 23, glyph(179), 11);
    screen.put(row, 25, std::string(30, static_cast<char>(176)), 7);
    screen.put(row, 56, glyph(179), 11);
  }
  screen.put(19, 23, glyph(192) + std::string(32, static_cast<char>(196)) + glyph(217), 11);
  // The cursor starts on map cell (1, 1). It has to be put after the field, because it replaces
  // one of its cells.
  screen.put(4, 25, glyph(pc::kFullBlock), 15);
  const char* help[] = {"Keys:",
                        "Switch Field....Tab",
                        "Adjust Tile.....+/-",
                        "Select/Place....Space",
                        "Pen On/Off......P",
                        "New Map.........N",
                        "Load Map........L",
                        "Save Map........S",
                        "Quit/Cancel.....Esc"};
  for (int i = 0; i < 9; ++i) screen.put(7 + i, 1, help[i], 7);
  screen.put(9, 58, "Current Field = Map", 7);
  screen.put(10, 58, "Pen Mode = Off", 7);
  screen.put(11, 58, "Map Name = noname", 7);
  screen.put(12, 58, "Current Tile:", 7);
  screen.put(13, 58, glyph(176) + " Nothing", 7);
  return screen;
}

// Compares rows 1 to 24. The int{} conversions make the message show numbers; a byte would be
// printed as a character.
void expectScreen(const TextConsole& console, const ExpectedScreen& expected) {
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& want = expected.at(row, column);
      const Cell& got = console.cell(row, column);
      if (want != got) {
        ADD_FAILURE() << "row " << row << " column " << column << ": want char " << int{want.character}
                      << " fg " << int{want.foreground} << " bg " << int{want.background} << ", got char "
                      << int{got.character} << " fg " << int{got.foreground} << " bg " << int{got.background};
        // One difference is enough: a shifted line would otherwise report every cell after it.
        return;
      }
    }
  }
}

class ScreenLayoutTest : public EditorFixture {};

TEST_F(ScreenLayoutTest, StartUpScreenCellByCell) {
  startUp();
  expectScreen(console, startUpScreen());
  // The drawing colours must be back at 7 on 0 as well, or the next text written would take the
  // last colour used.
  EXPECT_EQ(console.foreground(), 7);
  EXPECT_EQ(console.background(), 0);
}

TEST_F(ScreenLayoutTest, NameFocusGreysTheBoxAndLightsTheNameLine) {
  startUp();
  editor.state.activeField = ActiveField::Name;
  editor.state.penOn = 1;
  refreshScreen(console, editor.state, editor.grid);

  ExpectedScreen expected = startUpScreen();
  expected.put(3, 23, glyph(218) + std::string(32, static_cast<char>(196)) + glyph(191), 7);
  // Just the frame turns grey. The map cells and the cursor block inside keep their colours,
  // because the model still holds them from the start-up screen.
  for (int row = 4; row <= 18; ++row) {
    expected.put(row, 23, glyph(179), 7);
    expected.put(row, 56, glyph(179), 7);
  }
  expected.put(19, 23, glyph(192) + std::string(32, static_cast<char>(196)) + glyph(217), 7);
  expected.put(9, 58, "Current Field = Name", 7);
  // The blank after "On" covers the last letter of "Off" from the frame before.
  expected.put(10, 58, "Pen Mode = On ", 7);
  // The two blanks that fill the field to 19 cells are lit too, and the comparison sees their
  // colour.
  expected.put(11, 58, "Map Name = noname  ", 11);
  expectScreen(console, expected);
}

TEST_F(ScreenLayoutTest, TilesShowTheirGlyphsAndTheCursorBlockHidesOne) {
  startUp();
  editor.grid.set(1, 1, tile::Tree);
  editor.grid.set(2, 1, tile::Wall2);
  editor.grid.set(3, 1, tile::Arrows);
  // The last map cell, drawn at row 18, column 54. The cursor is put on the same cell, so the
  // block must hide the item.
  editor.grid.set(30, 15, tile::WinningItem);
  editor.state.cursorX = 30;
  editor.state.cursorY = 15;
  refreshScreen(console, editor.state, editor.grid);
  EXPECT_EQ(console.cell(4, 25), (Cell{6, 2, 0}));
  EXPECT_EQ(console.cell(4, 26), (Cell{8, 7, 0}));
  EXPECT_EQ(console.cell(4, 27), (Cell{27, 15, 0}));
  EXPECT_EQ(console.cell(18, 54), (Cell{pc::kFullBlock, 15, 0}));
  // The blank and the frame to the right must be untouched by a block at the edge of the map.
  EXPECT_EQ(console.cell(18, 55), (Cell{' ', 7, 0}));
  EXPECT_EQ(console.cell(18, 56), (Cell{179, 11, 0}));

  editor.state.cursorX = 1;
  refreshScreen(console, editor.state, editor.grid);
  // With the cursor gone to column 1 of the same row, the item's own glyph and colour must come
  // back.
  EXPECT_EQ(console.cell(18, 54), (Cell{38, 1, 0}));
}

struct TileText {
  TileCode code;
  const char* label;  // what follows the glyph
  int glyphColour;
};

// The rows must stay in the order of the tile codes, because the downward pass and the Jewel test
// use the code as the index. The blanks at the ends differ in number, and expectCurrentTile()
// evens them out.
const TileText kTileTexts[] = {
    {tile::Nothing, " Nothing        ", 7},
    {tile::StartLocation, " Start Location   ", 14},
    {tile::Tree, " Tree (Unpassable)", 2},
    {tile::Bush, " Bush (Passable)  ", 10},
    {tile::Wall, " Wall (Unpassable) ", 7},
    {tile::Wall2, " Wall2 (Unpassable)", 7},
    {tile::Ruins, " Ruins (Unpassable)", 7},
    {tile::KeyDoor, " Door (Needs Key)  ", 7},
    {tile::ExitDoor, " Door (Exit Level) ", 14},
    {tile::Arrows, " Arrows (3)        ", 15},
    {tile::Magic, " Magic (2) ", 12},
    {tile::Key, " Key      ", 14},
    {tile::Jewel, " Jewel", 14},
    {tile::Gold, " Gold             ", 14},
    {tile::WinningItem, " Item (Wins Level)", 1},
    {tile::Trap, " Trap             ", 4},
    {tile::Orc, " Orc (Random)       ", 4},
    {tile::Troll, " Troll (Targeting)  ", 4},
};

// Checks the glyph at column 58 and the twenty cells after it, so leftovers of a longer label are
// caught as well as a wrong text.
void expectCurrentTile(const TextConsole& console, const TileText& tile) {
  SCOPED_TRACE(tileInfo(tile.code).identifier);
  EXPECT_EQ(console.cell(13, 58),
            (Cell{tileInfo(tile.code).glyph, static_cast<std::uint8_t>(tile.glyphColour), 0}));
  const std::string label = tile.label;
  // A label may be at most 20 characters, since the unsigned subtraction would wrap beyond that. "
  // Jewel" has 6 and gets 14 blanks; the Orc and Troll labels are already full.
  const std::string padded = label + std::string(20 - label.size(), ' ');
  EXPECT_EQ(console.textAt(13, 59, 20), padded);
  // Tree and Bush join their blank to the glyph, in the tile's colour.
  const int blankColour = tile.code == tile::Tree || tile.code == tile::Bush ? tile.glyphColour : 7;
  EXPECT_EQ(console.cell(13, 59).foreground, blankColour);
  for (int column = 60; column <= 78; ++column) EXPECT_EQ(console.cell(13, column).foreground, 7) << column;
}

TEST_F(ScreenLayoutTest, CurrentTileTextsStepUpAndDownWithoutTraces) {
  startUp();
  for (const TileText& tile : kTileTexts) {
    editor.state.currentTile = tile.code;
    refreshScreen(console, editor.state, editor.grid);
    expectCurrentTile(console, tile);
  }
  // Going back down puts each label after its other neighbour: " Jewel" now follows the longer
  // Gold text, where on the way up it followed Key.
  for (int code = kTileCount - 1; code >= 0; --code) {
    editor.state.currentTile = static_cast<TileCode>(code);
    refreshScreen(console, editor.state, editor.grid);
    expectCurrentTile(console, kTileTexts[code]);
  }
}

TEST_F(ScreenLayoutTest, AFreshFrameUnderTheJewelLeavesNoPartOfTheStartUpText) {
  // Set before the first frame is drawn. The start-up text " Nothing" is two characters longer
  // than " Jewel", so a missed erase would leave "ng" at columns 65 and 66.
  editor.state.currentTile = tile::Jewel;
  startUp();
  expectCurrentTile(console, kTileTexts[tile::Jewel]);
}

TEST_F(ScreenLayoutTest, TheNameFieldIsAlwaysNineteenCells) {
  startUp();
  editor.state.mapName = "ABCDEFGH";
  refreshScreen(console, editor.state, editor.grid);
  // Eleven characters of caption and eight of name fill all 19 cells; the twentieth cell read here
  // lies outside the field and stays blank.
  EXPECT_EQ(text(11, 58, 20), "Map Name = ABCDEFGH ");
  editor.state.mapName = std::string("x");  // not the literal: g++ 12 warns falsely (-Wrestrict) there
  refreshScreen(console, editor.state, editor.grid);
  // The shorter name has to blank the seven letters left from "ABCDEFGH".
  EXPECT_EQ(text(11, 58, 20), "Map Name = x        ");
}

}  // namespace
}  // namespace fs2edit
