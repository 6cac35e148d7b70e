// SPDX-License-Identifier: MIT
#include "prompts/prompt_commands.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "editor_fixture.h"

namespace fs2edit {
namespace {

using namespace testing_support;

// Runs the new-map command and the rename entry on scripted keys, then checks the editor state,
// the grid and the screen. The keys are queued before the call, because the command does not
// return until it has read its answer; a script that runs dry ends the wait with ConsoleClosed.
// Most tests call startUp() first and change the state afterwards, so what they changed is not on
// the screen until something redraws it. The last test goes through the editor's own loop instead.
class PromptCommandsTest : public EditorFixture {
 protected:
  // Columns 30 to 49 take in the notice at columns 33 to 47 and a few cells on either side.
  void expectPromptRowsBlank() {
    EXPECT_EQ(text(21, 30, 20), spaces(20));
    EXPECT_EQ(text(22, 30, 20), spaces(20));
  }
};

TEST_F(PromptCommandsTest, NewMapAnsweredNoOnlyErasesTheQuestion) {
  startUp();
  editor.grid.set(3, 3, tile::Tree);
  editor.state.mapName = "keep";
  // Taken after the tree and the name are set but before either is drawn, so the comparison also
  // fails if answering No redraws the map.
  const CellGrid before = console.cells();
  // The "x" is no answer and has to be passed over; the "n" is what ends the question.
  backend.type({"x", "n"});
  newMapCommand(editor);
  EXPECT_EQ(console.cells(), before);
  EXPECT_EQ(editor.grid.at(3, 3), tile::Tree);
  EXPECT_EQ(editor.state.mapName, "keep");
}

TEST_F(PromptCommandsTest, NewMapAnsweredYesStartsAFreshMapAndKeepsTheTile) {
  startUp();
  editor.grid.set(3, 3, tile::Tree);
  editor.state.mapName = "keep";
  // From here each value is moved off its fresh-map setting, so that a reset shows. The tile is
  // the one choice that must survive.
  editor.state.penOn = 1;
  editor.state.activeField = ActiveField::Name;
  editor.state.cursorX = 9;
  editor.state.cursorY = 7;
  editor.state.currentTile = tile::Jewel;
  backend.type({"y", "N"});

  newMapCommand(editor);

  EXPECT_EQ(editor.state.penOn, 0);
  EXPECT_EQ(editor.state.activeField, ActiveField::Map);
  EXPECT_EQ(editor.state.cursorX, 1);
  EXPECT_EQ(editor.state.cursorY, 1);
  EXPECT_EQ(editor.state.mapName, "noname");
  EXPECT_EQ(editor.state.currentTile, tile::Jewel);
  EXPECT_EQ(editor.grid, MapGrid{});
  EXPECT_EQ(text(11, 58, 19), "Map Name = noname  ");
  // Map cell (x, y) is drawn at row 3 + y, column 24 + x, so this is the cursor block at (1, 1),
  // no longer at (9, 7).
  EXPECT_EQ(console.cell(4, 25), (Cell{pc::kFullBlock, 15, 0}));
  expectPromptRowsBlank();
  EXPECT_EQ(backend.pressesLeft(), 0u);  // the N dismissed the notice and started nothing
}

TEST_F(PromptCommandsTest, AKeyTypedDuringTheRedrawDismissesTheNoticeAtOnce) {
  startUp();
  // Both keys arrive in a single wait. The count of one below shows that the notice took the "q"
  // from the queue without waiting again.
  backend.burst({"y", "q"});
  newMapCommand(editor);
  EXPECT_EQ(backend.waits(), 1u);
  EXPECT_EQ(console.pollKey(), "");
  expectPromptRowsBlank();
}

TEST_F(PromptCommandsTest, NoticeTextsStandWhereTheyBelongWhileWaiting) {
  startUp();
  backend.press("y");
  // The last screen shown before the script ran out is the notice's.
  EXPECT_THROW(newMapCommand(editor), ConsoleClosed);
  EXPECT_EQ(text(21, 33, 14), "Data cleared. ");
  EXPECT_EQ(text(22, 33, 15), "(Press Any Key)");
  EXPECT_EQ(console.cell(21, 33).foreground, 7);
  EXPECT_EQ(console.cell(21, 33).background, 0);
}

struct NameCase {
  const char* label;
  std::vector<KeyText> keys;  // ends the entry, or runs out of script
  bool renamed;
  const char* nameAfter;
};

// In backspaceAfterDiscard the "i" is dropped at the limit of eight, the backspace then removes
// the "h", and the right arrow does nothing, which leaves "abcdefg". In enterOnEmptyIgnored it is
// the Escape that ends the entry.
const NameCase kNameCases[] = {
    {"typedCaseKept", {"C", "a", "v", "e", "2", kEnter}, true, "Cave2"},
    {"ninthCharacterDiscarded", {"a", "b", "c", "d", "e", "f", "g", "h", "i", kEnter}, true, "abcdefgh"},
    {"backspaceAfterDiscard",
     {"a", "b", "c", "d", "e", "f", "g", "h", "i", kBackspace, kRight, kEnter},
     true,
     "abcdefg"},
    {"backspaceOnEmpty", {kBackspace, "z", kEnter}, true, "z"},
    {"enterOnEmptyIgnored", {kEnter, kEscape}, false, "old"},
    {"escapeCancels", {"n", "e", "w", kEscape}, false, "old"},
    {"invalidKeysIgnored",
     {" ", "-", "_", ".", std::string(1, static_cast<char>(0x82)), kTab, kUp, kF1, "Q", kEnter},
     true,
     "Q"},
    {"commandLettersAreLetters", {"N", "L", "S", "P", kEnter}, true, "NLSP"},
    {"nonameAccepted", {"n", "o", "n", "a", "m", "e", kEnter}, true, "noname"},
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class NameEntryTable : public EditorFixture, public testing::WithParamInterface<NameCase> {};

TEST_P(NameEntryTable, LeavesTheNameAndAClearPromptLine) {
  const NameCase& c = GetParam();
  startUp();
  editor.state.mapName = "old";
  // The focus has to return to the map in every case, a cancelled entry included.
  editor.state.activeField = ActiveField::Name;
  editor.grid.set(2, 2, tile::Gold);
  for (const KeyText& key : c.keys) backend.press(key);

  enterNewName(editor);

  EXPECT_EQ(editor.state.mapName, c.nameAfter);
  EXPECT_EQ(editor.state.activeField, ActiveField::Map);
  EXPECT_EQ(editor.grid.at(2, 2), tile::Gold);
  // A leftover key would mean the entry ended too early, for instance on the Enter at an empty
  // field.
  EXPECT_EQ(backend.pressesLeft(), 0u);
  EXPECT_EQ(text(21, 30, 20), spaces(20));
  EXPECT_EQ(text(22, 30, 20), spaces(20));
}

INSTANTIATE_TEST_SUITE_P(Keys, NameEntryTable, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& param) {
                           // GoogleTest takes letters, digits and underscores in these names, so
                           // the labels hold no blanks.
                           return std::string(param.param.label);
                         });

TEST_F(PromptCommandsTest, RenameIsReachedWithSpaceInTheNameFieldThroughTheLoop) {
  backend.type({kTab, " ", "m", "1", kEnter});
  runUntilScriptEnds();
  EXPECT_EQ(editor.state.mapName, "m1");
  EXPECT_EQ(editor.state.activeField, ActiveField::Map);
  EXPECT_EQ(text(11, 58, 19), "Map Name = m1      ");
  // Colour 11 on the corner of the box shows that the map has the focus again.
  EXPECT_EQ(console.cell(3, 23).foreground, 11);
}

}  // namespace
}  // namespace fs2edit
