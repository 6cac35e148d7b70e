// SPDX-License-Identifier: MIT
#include "prompts/prompt_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "editor_fixture.h"

namespace fs2edit {
namespace {

using namespace testing_support;

// Tests the two pieces prompts are made of: a notice that stands until a key is pressed, and the
// field a name is typed into. For notices, shown() gives the rows as they stood during the wait
// and text() gives them as they are now, so one call is checked both before and after its erase.
// The field tests often let the script run out on purpose: ConsoleClosed then leaves the
// half-typed field on the screen to be read.
class PromptLineTest : public EditorFixture {};

struct NoticeCase {
  const char* label;
  Notice notice;
  const char* rowsShown[2];  // rows 21 and 22 from column 30, over markers, while the notice waits
  const char* rowsAfter[2];  // the same cells once a key has dismissed it
};

// The number after the text is how many cells are erased, whatever the length of the text. "Save
// failed." covers columns 35 to 46; erasing 10 clears 35 to 44 and leaves "d.". In the last case
// the 16 widens the line below by one blank, so it also overwrites the marker at column 48.
const NoticeCase kNoticeCases[] = {
    {"eraseAsWideAsTheText",
     {35, "Save failed.", 12},
     {"ZZZZZSave failed.ZZZ", "ZZZ(Press Any Key)ZZ"},
     {"ZZZZZ            ZZZ", "ZZZ               ZZ"}},
    {"eraseNarrowerThanTheText",
     {35, "Save failed.", 10},
     {"ZZZZZSave failed.ZZZ", "ZZZ(Press Any Key)ZZ"},
     {"ZZZZZ          d.ZZZ", "ZZZ               ZZ"}},
    {"eraseLeavesTheTrailingBlanks",
     {35, "Map saved.  ", 10},
     {"ZZZZZMap saved.  ZZZ", "ZZZ(Press Any Key)ZZ"},
     {"ZZZZZ            ZZZ", "ZZZ               ZZ"}},
    {"lineUnderWithATrailingBlank",
     {33, "Map not found. ", 14, 16},
     {"ZZZMap not found. ZZ", "ZZZ(Press Any Key) Z"},
     {"ZZZ               ZZ", "ZZZ                Z"}},
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.label; }

class NoticeTable : public PromptLineTest, public testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeTable, StandsUntilAKeyThenErasesItsOwnCells) {
  const NoticeCase& c = GetParam();
  startUp();
  // With markers on both rows, a cell written or erased outside the notice shows up as a missing
  // Z.
  mark(21, 30, std::string(20, 'Z'));
  mark(22, 30, std::string(20, 'Z'));
  backend.type({"q", "x"});

  showNotice(console, c.notice);

  EXPECT_EQ(shown(21, 30, 20), c.rowsShown[0]);
  EXPECT_EQ(shown(22, 30, 20), c.rowsShown[1]);
  EXPECT_EQ(text(21, 30, 20), c.rowsAfter[0]);
  EXPECT_EQ(text(22, 30, 20), c.rowsAfter[1]);
  EXPECT_EQ(backend.pressesLeft(), 1U);  // one key dismissed it
  EXPECT_EQ(console.pollKey(), "");      // and was read
}

INSTANTIATE_TEST_SUITE_P(Notices, NoticeTable, testing::ValuesIn(kNoticeCases),
                         [](const testing::TestParamInfo<NoticeCase>& param) {
                           return std::string(param.param.label);
                         });

TEST_F(PromptLineTest, TheFieldEchoesCharactersAndMovesItsBlock) {
  startUp();
  backend.type({"C", "a", "v", "e", "2"});
  EXPECT_THROW(readNameField(console, 36, 1), ConsoleClosed);
  // The five letters fill columns 36 to 40 and the block stands in the next free cell, 41.
  EXPECT_EQ(text(22, 36, 6), "Cave2" + kBlock);
  EXPECT_EQ(console.cell(22, 41), (Cell{pc::kFullBlock, 7, 0}));
}

TEST_F(PromptLineTest, TheFieldHoldsEightCharactersAndBackspaceMovesTheBlockBack) {
  startUp();
  backend.type({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
  EXPECT_THROW(readNameField(console, 34, 0), ConsoleClosed);
  // The "9" is dropped: the text ends at column 41, the block waits at 42 and column 43 stays
  // blank.
  EXPECT_EQ(text(22, 34, 10), "12345678" + kBlock + " ");

  backend.type({"a", "b", kBackspace});
  EXPECT_THROW(readNameField(console, 34, 0), ConsoleClosed);
  // After "ab" the block was at column 36. The backspace moves it to 35, over the "b", and must
  // blank the cell it left.
  EXPECT_EQ(text(22, 34, 3), "a" + kBlock + " ");
}

TEST_F(PromptLineTest, LoadingAcceptsAnEmptyName) {
  startUp();
  backend.press(kEnter);
  const NameEntry entry = readNameField(console, 34, 0);
  // An empty name can be a real answer, so the flag is what tells it from a cancelled entry.
  EXPECT_FALSE(entry.cancelled);
  EXPECT_EQ(entry.name, "");
  EXPECT_EQ(console.cell(22, 34).character, pc::kFullBlock);
}

TEST_F(PromptLineTest, KeysTypedAheadAreTakenOnePressLateOldestFirst) {
  startUp();
  // "a" and "b" arrive in one wait; each pass waits for a further press
  // before it reads, so the Enter typed last is read only after one more press.
  backend.burst({"a", "b"}).press(kEnter).pressNothing();
  const NameEntry entry = readNameField(console, 36, 1);
  EXPECT_EQ(entry.name, "ab");
  // The burst, the Enter and the empty press are one wait each, and they release "a", "b" and the
  // Enter in that order.
  EXPECT_EQ(backend.waits(), 3u);
}

}  // namespace
}  // namespace fs2edit
