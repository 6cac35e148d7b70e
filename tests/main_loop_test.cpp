// SPDX-License-Identifier: MIT
#include "editor/main_loop.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "editor_fixture.h"

namespace fs2edit {
namespace {

using namespace testing_support;

// The cursor, focus, pen and tile that a key press starts from or should leave behind. The table
// below fills it by position and lets the rest default, so {5, 5} is the cell at column 5, row 5,
// with the map in focus, the pen off and no tile chosen, and {} is the same at (1, 1).
struct Situation {
  int x = 1;
  int y = 1;
  ActiveField field = ActiveField::Map;
  int pen = 0;
  TileCode tile = tile::Nothing;
};

struct KeyCase {
  const char* label;
  KeyText key;
  Situation before;
  Situation after;
  // Whether the key must draw at all, not whether it changes the state: plusAtTop expects a redraw
  // with equal situations before and after.
  bool redrawn;
  // The tile in the cell where the cursor ends up. Left at its default, it demands that the key
  // placed nothing there, as in plusWithPenOn, where stepping the tile must not paint.
  TileCode cellUnderCursorAfter = tile::Nothing;
};

// The cursor stays within columns 1 to 30 and rows 1 to 15. A diagonal key blocked in one
// direction moves in neither: Home at {1, 5} stays there instead of sliding up to {1, 4}.
const KeyCase kKeyCases[] = {
    {"upMoves", kUp, {5, 5}, {5, 4}, true},
    {"upAtTopRow", kUp, {5, 1}, {5, 1}, false},
    {"homeMovesUpLeft", kHome, {5, 5}, {4, 4}, true},
    {"homeAtLeftEdge", kHome, {1, 5}, {1, 5}, false},
    {"homeAtTopRow", kHome, {5, 1}, {5, 1}, false},
    {"pgUpMovesUpRight", kPgUp, {5, 5}, {6, 4}, true},
    {"pgUpAtRightEdge", kPgUp, {30, 5}, {30, 5}, false},
    {"pgUpAtTopRow", kPgUp, {5, 1}, {5, 1}, false},
    {"leftMoves", kLeft, {5, 5}, {4, 5}, true},
    {"leftAtLeftEdge", kLeft, {1, 15}, {1, 15}, false},
    {"rightMoves", kRight, {5, 5}, {6, 5}, true},
    {"rightAtRightEdge", kRight, {30, 5}, {30, 5}, false},
    {"downMoves", kDown, {5, 5}, {5, 6}, true},
    {"downAtBottomRow", kDown, {1, 15}, {1, 15}, false},
    {"endMovesDownLeft", kEnd, {5, 5}, {4, 6}, true},
    {"endAtBottomLeft", kEnd, {1, 15}, {1, 15}, false},
    {"pgDnMovesDownRight", kPgDn, {5, 5}, {6, 6}, true},
    {"pgDnAtRightEdge", kPgDn, {30, 5}, {30, 5}, false},
    {"pgDnAtBottomRow", kPgDn, {5, 15}, {5, 15}, false},
    {"moveWithNameFocus", kRight, {5, 5, ActiveField::Name}, {5, 5, ActiveField::Name}, false},
    {"altF1ActsAsUp", kAltF1, {5, 5}, {5, 4}, true},
    {"altF10ActsAsPgDn", extendedKey(scan::kAltF1 + 9), {5, 5}, {6, 6}, true},
    {"penPaintsOnMove",
     kDown,
     {5, 5, ActiveField::Map, 1, tile::Tree},
     {5, 6, ActiveField::Map, 1, tile::Tree},
     true,
     tile::Tree},
    {"spacePlaces",
     " ",
     {3, 3, ActiveField::Map, 0, tile::Bush},
     {3, 3, ActiveField::Map, 0, tile::Bush},
     true,
     tile::Bush},
    {"spacePlacesWithPenOn",
     " ",
     {3, 3, ActiveField::Map, 1, tile::Gold},
     {3, 3, ActiveField::Map, 1, tile::Gold},
     true,
     tile::Gold},
    {"tabToName", kTab, {}, {1, 1, ActiveField::Name}, true},
    {"tabToMap", kTab, {1, 1, ActiveField::Name}, {}, true},
    {"plusSteps", "+", {}, {1, 1, ActiveField::Map, 0, tile::StartLocation}, true},
    {"plusAtTop",
     "+",
     {1, 1, ActiveField::Map, 0, tile::Troll},
     {1, 1, ActiveField::Map, 0, tile::Troll},
     true},
    {"plusWithPenOn",
     "+",
     {1, 1, ActiveField::Map, 1, tile::Wall2},
     {1, 1, ActiveField::Map, 1, tile::Wall2},
     true},
    {"minusSteps",
     "-",
     {1, 1, ActiveField::Map, 0, tile::Key},
     {1, 1, ActiveField::Map, 0, tile::Magic},
     true},
    {"minusAtBottom", "-", {}, {}, true},
    {"penOnPlacesAtOnce",
     "P",
     {2, 2, ActiveField::Map, 0, tile::Ruins},
     {2, 2, ActiveField::Map, 1, tile::Ruins},
     true,
     tile::Ruins},
    {"lowerCasePen",
     "p",
     {2, 2, ActiveField::Map, 0, tile::Ruins},
     {2, 2, ActiveField::Map, 1, tile::Ruins},
     true,
     tile::Ruins},
    {"penOffPlacesNothing",
     "P",
     {2, 2, ActiveField::Map, 1, tile::Ruins},
     {2, 2, ActiveField::Map, 0, tile::Ruins},
     true},
    {"penOnInNameField",
     "P",
     {2, 2, ActiveField::Name, 0, tile::Ruins},
     {2, 2, ActiveField::Name, 1, tile::Ruins},
     true},
    {"ordinaryLetter", "x", {4, 4}, {4, 4}, false},
    {"functionKey", kF1, {4, 4}, {4, 4}, false},
    {"enter", kEnter, {4, 4}, {4, 4}, false},
    {"ctrlC", "\x03", {4, 4}, {4, 4}, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase;
// a failing case is then printed by its label.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

// The fixture brings the running editor and WithParamInterface adds only the parameter.
// TestWithParam would bring in a second testing::Test base.
class KeyTable : public EditorFixture, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTable, KeyActsAsTheTableSays) {
  const KeyCase& c = GetParam();
  startUp();
  EditorState& state = editor.state;
  state.cursorX = static_cast<std::int16_t>(c.before.x);
  state.cursorY = static_cast<std::int16_t>(c.before.y);
  state.activeField = c.before.field;
  state.penOn = static_cast<std::int16_t>(c.before.pen);
  state.currentTile = c.before.tile;
  // Counted after start-up and just before the key, so that only drawing caused by the key makes
  // the numbers differ.
  const auto drawsBefore = console.drawOperations();

  // Letters are put in upper case before the call, so lowerCasePen reaches handleKey as "P". The
  // tests below that call handleKey directly pass upper-case letters themselves.
  handleKey(editor, upperCase(c.key));

  EXPECT_EQ(state.cursorX, c.after.x);
  EXPECT_EQ(state.cursorY, c.after.y);
  EXPECT_EQ(state.activeField, c.after.field);
  EXPECT_EQ(state.penOn, c.after.pen);
  EXPECT_EQ(state.currentTile, c.after.tile);
  EXPECT_EQ(editor.grid.at(state.cursorX, state.cursorY), c.cellUnderCursorAfter);
  EXPECT_EQ(console.drawOperations() != drawsBefore, c.redrawn);
  if (c.redrawn) {
    // Map cell (x, y) is on screen at row y + 3, column x + 24: after upMoves the cursor is at (5,
    // 4), so the block must be at row 7, column 29. Rows with the name in focus check it too.
    EXPECT_EQ(console.cell(state.cursorY + 3, state.cursorX + 24), (Cell{pc::kFullBlock, 15, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& param) {
                           // The label becomes part of the test's name, so labels must be unique
                           // and hold only letters, digits or underscores.
                           return std::string(param.param.label);
                         });

class MainLoopTest : public EditorFixture {};

// P places the first orc at (1, 1) and the next seven moves paint columns 2 to 8. The other five
// moves still carry the cursor on, to column 1 + 12 = 13, but paint nothing.
TEST_F(MainLoopTest, PenPaintsOrcsUntilEightStand) {
  startUp();
  editor.state.currentTile = tile::Orc;
  handleKey(editor, "P");
  for (int i = 0; i < 12; ++i) handleKey(editor, kRight);
  int orcs = 0;
  for (TileCode code : editor.grid.cells()) orcs += code == tile::Orc ? 1 : 0;
  EXPECT_EQ(orcs, 8);
  EXPECT_EQ(editor.grid.at(8, 1), tile::Orc);
  EXPECT_EQ(editor.grid.at(9, 1), tile::Nothing);
  EXPECT_EQ(editor.state.cursorX, 13);
}

TEST_F(MainLoopTest, PenWithAStartLocationOnTheMapOnlyMoves) {
  startUp();
  // Set straight in the grid, far from the cursor, so the one start location a map may have is
  // taken before the pen goes on.
  editor.grid.set(20, 10, tile::StartLocation);
  editor.state.currentTile = tile::StartLocation;
  handleKey(editor, "P");
  handleKey(editor, kDown);
  EXPECT_EQ(editor.grid.at(1, 1), tile::Nothing);
  EXPECT_EQ(editor.grid.at(1, 2), tile::Nothing);
  EXPECT_EQ(editor.state.cursorY, 2);
}

// Neither P with the name in focus nor the Tab back to the map may paint (1, 1). The first move
// then paints the cell it arrives at, (2, 1).
TEST_F(MainLoopTest, PenTurnedOnInTheNameFieldWaitsForTheFirstMove) {
  startUp();
  editor.state.currentTile = tile::Tree;
  handleKey(editor, kTab);
  handleKey(editor, "P");
  handleKey(editor, kTab);
  EXPECT_EQ(editor.grid.at(1, 1), tile::Nothing);
  handleKey(editor, kRight);
  EXPECT_EQ(editor.grid.at(2, 1), tile::Tree);
}

TEST_F(MainLoopTest, EscapeAndYesClearsTheScreenAndEndsWithStatusZero) {
  backend.type({kRight, kEscape, "y"});
  // Status 0 tells a real exit from a script that ran out, which gives kScriptEndedStatus.
  EXPECT_EQ(runUntilScriptEnds(), 0);
  EXPECT_EQ(backend.pressesLeft(), 0u);
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(console.cell(row, column), (Cell{' ', 7, 0})) << row << "," << column;
    }
  }
  // The cleared cells must also have reached the backend before the loop returned, not just the
  // console's own copy.
  EXPECT_EQ(backend.lastShown(), console.cells());
}

TEST_F(MainLoopTest, AnIdleEditorSleepsInOneWaitPerPress) {
  backend.pressNothing().pressNothing();
  EXPECT_EQ(runUntilScriptEnds(), kScriptEndedStatus);
  // Two waits take the two empty presses; the third is the one in which the script ends.
  EXPECT_EQ(backend.waits(), 3u);  // no polling between presses
  EXPECT_EQ(editor.state.cursorX, 1);
  EXPECT_EQ(editor.state.quitRequested, 0);
}

// The loop redraws after L whatever Load did, and never after S or N.
TEST_F(MainLoopTest, RedrawFollowsLoadButNotSaveOrNewMap) {
  startUp();
  // Stands in the cell of map position (1, 1), where a redraw would put the cursor's block over
  // it.
  const Cell marker{'Z', 3, 0};
  const auto markCursorCell = [&] {
    console.moveCursor(4, 25);
    console.setColours(3, 0);
    console.writeText("Z");
    // Puts the colours back, so that what the key writes next does not come out in the marker's.
    console.setColours(7, 0);
  };
  struct Case {
    const char* key;
    bool redrawn;
  };
  for (const Case c : {Case{"S", false}, Case{"N", false}, Case{"L", true}}) {
    SCOPED_TRACE(c.key);
    markCursorCell();
    // Queued before the key, because the question is asked and answered inside the one handleKey
    // call.
    backend.press("n");
    handleKey(editor, c.key);
    EXPECT_EQ(console.cell(4, 25) == marker, !c.redrawn);
    // With or without a redraw, this stretch of row 21 must be blank again once the key is
    // handled.
    EXPECT_EQ(text(21, 30, 20), spaces(20));
  }
}

// Keys that arrive together are drawn once, before the next wait: the screen
// then shown must be exactly the one shown when the same keys come one per
// wait and the screen is drawn after each of them, also where the last key
// opens a question or the name field, which draw over the screen of the keys
// before them.
TEST_F(MainLoopTest, KeysArrivingTogetherShowTheScreenOfKeysOneByOne) {
  // Members are built in this order and destroyed in reverse. The console needs the backend, the
  // files need the directory's path and the editor needs both, so the order must not change.
  struct Run {
    TemporaryDirectory temporary;
    ScriptedBackend backend;
    TextConsole console{backend};
    MapFiles files{temporary.path()};
    Editor editor{console, files};
  };
  const auto compare = [](const char* label, std::initializer_list<KeyText> keys) {
    SCOPED_TRACE(label);
    Run oneByOne;
    oneByOne.backend.type(keys);
    EXPECT_EQ(runEditor(oneByOne.editor), kScriptEndedStatus);
    Run together;
    together.backend.burst(keys);
    EXPECT_EQ(runEditor(together.editor), kScriptEndedStatus);
    EXPECT_EQ(together.backend.waits(), 2u);  // the first screen, then the one after the keys
    // A run without keys, to prove that the keys changed the screen; otherwise two screens that
    // ignored them would compare equal.
    Run untouched;
    EXPECT_EQ(runEditor(untouched.editor), kScriptEndedStatus);
    ASSERT_NE(oneByOne.backend.lastShown(), untouched.backend.lastShown());
    for (std::size_t index = 0; index < together.backend.lastShown().size(); ++index) {
      // Compared cell by cell so that a failure names the place: index kScreenColumns is row 2,
      // column 1.
      ASSERT_EQ(together.backend.lastShown()[index], oneByOne.backend.lastShown()[index])
          << "row " << index / kScreenColumns + 1 << " column " << index % kScreenColumns + 1;
    }
  };
  compare("moves, tile steps and Tab", {kRight, kDown, kDown, "+", "+", kPgDn, kTab, "-", kTab, kLeft});
  // The pen goes on at (1, 1), passes (2, 1) and (3, 1) to (3, 2) and goes off there. End then
  // leads to (2, 3), where Space places the tile chosen by the last plus.
  compare("the pen and Space", {"+", "+", "p", kRight, kRight, kDown, "p", kEnd, "+", " "});
  // In this and the next three lists the script runs out while the question is still open, so the
  // last screen shown is the one with the question on it.
  compare("then Save's question", {"+", kRight, "s"});
  compare("then Load's question", {kPgDn, "-", "+", "l"});
  compare("then New map's question", {"+", "+", "p", kDown, "n"});
  compare("then the exit question", {kDown, "+", "+", kEscape});
  compare("then the name field", {"+", kTab, " "});
}

}  // namespace
}  // namespace fs2edit
