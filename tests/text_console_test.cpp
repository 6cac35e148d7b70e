// SPDX-License-Identifier: MIT
#include "screen/text_console.h"

#include <gtest/gtest.h>

#include "screen/pc_keys.h"
#include "screen/scripted_backend.h"

namespace fs2edit {
namespace {

// Drives a text console through writes, cursor moves and key waits, then checks the cells, the
// cursor and the keys that result. Rows and columns count from 1, up to 25 and 80. Keys come from
// a scripted backend: a test queues presses, a wait on the console takes them in, and pollKey
// hands them out oldest first. The backend counts its waits, which shows whether a console call
// really waited or was answered from the keys already there.
class TextConsoleTest : public testing::Test {
 protected:
  // Declared before the console, which is constructed from it: members are built in this order and
  // destroyed in reverse.
  ScriptedBackend backend;
  TextConsole console{backend};
};

TEST_F(TextConsoleTest, StartsGreyOnBlankBlack) {
  EXPECT_EQ(console.cell(1, 1), (Cell{' ', 7, 0}));
  EXPECT_EQ(console.cell(25, 80), (Cell{' ', 7, 0}));
  EXPECT_EQ(console.foreground(), 7);
  EXPECT_EQ(console.background(), 0);
}

TEST_F(TextConsoleTest, WritesInTheCurrentColoursAndKeepsTheBackgroundOnForegroundChange) {
  console.setColours(0, 7);
  console.moveCursor(3, 10);
  console.writeText("ab");
  // One argument changes the foreground alone, so "c" is 14 on the 7 set as background above.
  console.setColours(14);
  console.writeText("c");
  EXPECT_EQ(console.cell(3, 10), (Cell{'a', 0, 7}));
  EXPECT_EQ(console.cell(3, 11), (Cell{'b', 0, 7}));
  EXPECT_EQ(console.cell(3, 12), (Cell{'c', 14, 7}));
  EXPECT_EQ(console.row(), 3);
  EXPECT_EQ(console.column(), 13);
}

TEST_F(TextConsoleTest, ControlCodesAreStoredAsCharacters) {
  console.moveCursor(5, 5);
  // Carriage return and line feed take a cell each like the rest, so five characters move the
  // column from 5 to 10.
  console.writeText(std::string{'\x01', '\x08', '\x1b', '\x0d', '\x0a'});
  EXPECT_EQ(console.textAt(5, 5, 5), (std::string{'\x01', '\x08', '\x1b', '\x0d', '\x0a'}));
  EXPECT_EQ(console.column(), 10);
}

TEST_F(TextConsoleTest, WriteLineGoesToTheStartOfTheNextRow) {
  console.moveCursor(4, 30);
  console.writeLine("xy");
  EXPECT_EQ(console.row(), 5);
  EXPECT_EQ(console.column(), 1);
}

TEST_F(TextConsoleTest, FillingColumn80ScrollsNothingAndTheNextWriteWraps) {
  console.moveCursor(1, 79);
  // "b" lands in column 80 and the wrap is held back until more text comes: only "c" goes to row
  // 2.
  console.writeText("ab");
  EXPECT_EQ(console.textAt(1, 79, 2), "ab");
  EXPECT_EQ(console.cell(2, 1).character, ' ');
  console.writeText("c");
  EXPECT_EQ(console.cell(2, 1).character, 'c');

  console.moveCursor(3, 80);
  console.writeText("d");
  console.moveCursor(4, 1);  // a move after filling column 80 cancels the wrap
  // With the wrap from row 3 still pending, "e" would land on row 5 instead.
  console.writeText("e");
  EXPECT_EQ(console.cell(4, 1).character, 'e');
  EXPECT_EQ(console.cell(5, 1).character, ' ');
}

TEST_F(TextConsoleTest, ALongTextContinuesOnTheNextRow) {
  console.moveCursor(7, 78);
  console.writeText("12345");
  EXPECT_EQ(console.textAt(7, 78, 3), "123");
  EXPECT_EQ(console.textAt(8, 1, 2), "45");
}

TEST_F(TextConsoleTest, ALineEndOnRow24ScrollsRows1To24) {
  console.moveCursor(1, 1);
  console.writeText("top");
  console.moveCursor(2, 1);
  console.writeText("second");
  console.moveCursor(25, 1);
  console.writeText("bottom");
  console.moveCursor(24, 1);
  // Rows 2 to 24 move up by one: "top" is lost, "last" ends on row 23, and the cursor stays on the
  // blank row 24. Row 25 is outside the scrolled area.
  console.writeLine("last");
  EXPECT_EQ(console.textAt(1, 1, 6), "second");
  EXPECT_EQ(console.textAt(23, 1, 4), "last");
  EXPECT_EQ(console.textAt(24, 1, 4), "    ");
  EXPECT_EQ(console.textAt(25, 1, 6), "bottom");
  EXPECT_EQ(console.row(), 24);
}

TEST_F(TextConsoleTest, ClearScreenBlanksRows1To24InTheCurrentColours) {
  console.moveCursor(25, 1);
  console.writeText("kept");
  console.moveCursor(10, 10);
  console.writeText("gone");
  console.setColours(14, 1);
  console.clearScreen();
  EXPECT_EQ(console.cell(10, 10), (Cell{' ', 14, 1}));
  EXPECT_EQ(console.cell(24, 80), (Cell{' ', 14, 1}));
  EXPECT_EQ(console.textAt(25, 1, 4), "kept");
  EXPECT_EQ(console.row(), 1);
  EXPECT_EQ(console.column(), 1);
}

TEST(KeyTextCase, ConvertsLettersOnlyAndTheScanCodeToo) {
  EXPECT_EQ(upperCase("aZ9+y"), "AZ9+Y");
  EXPECT_EQ(lowerCase("AbC"), "abc");
  // The scan code is converted like a letter: 104 is 'h', which becomes 'H', 72, the code of Up.
  EXPECT_EQ(upperCase(extendedKey(scan::kAltF1)), extendedKey(scan::kUp));  // Alt+F1 reads as Up
  EXPECT_EQ(upperCase(std::string(1, static_cast<char>(0xE1))), std::string(1, static_cast<char>(0xE1)));
  EXPECT_EQ(upperCase(""), "");
}

TEST(Spaces, MakesBlanks) {
  EXPECT_EQ(spaces(3), "   ");
  EXPECT_EQ(spaces(0), "");
}

TEST_F(TextConsoleTest, PollKeyNeverWaitsAndTakesTheOldestKey) {
  // A burst arrives in one wait, so a single wait below makes both keys available.
  backend.burst({"a", "b"});
  EXPECT_EQ(console.pollKey(), "");
  EXPECT_EQ(backend.waits(), 0u);
  console.waitUntilKeyWaiting();
  EXPECT_EQ(console.pollKey(), "a");
  EXPECT_EQ(console.pollKey(), "b");
  EXPECT_EQ(console.pollKey(), "");
}

TEST_F(TextConsoleTest, WaitKeystrokeWaitsForANewPressEvenWithAKeyWaiting) {
  backend.press("a").press("b");
  console.waitUntilKeyWaiting();  // "a" is now waiting
  console.waitKeystroke();
  // The count of 2 proves that the waiting "a" did not satisfy waitKeystroke, which went on to
  // take "b".
  EXPECT_EQ(backend.waits(), 2u);
  EXPECT_EQ(console.pollKey(), "a");
  EXPECT_EQ(console.pollKey(), "b");
}

TEST_F(TextConsoleTest, WaitUntilKeyWaitingReturnsAtOnceWhenAKeyIsWaitingAndSkipsEmptyPresses) {
  backend.pressNothing().press("x");
  console.waitUntilKeyWaiting();
  // The empty press ends the first backend wait without a key, so the console waits again. The
  // next call finds "x" and adds no wait.
  EXPECT_EQ(backend.waits(), 2u);
  console.waitUntilKeyWaiting();
  EXPECT_EQ(backend.waits(), 2u);
  EXPECT_EQ(console.pollKey(), "x");
}

TEST_F(TextConsoleTest, TheScreenIsShownBeforeEveryWait) {
  backend.press("k");
  console.moveCursor(2, 2);
  console.writeText("hi");
  console.waitKeystroke();
  EXPECT_EQ(backend.lastShown()[cellIndex(2, 2)].character, 'h');
  // The only scripted press is used up, so another wait throws instead of hanging the test.
  EXPECT_THROW(console.waitKeystroke(), ConsoleClosed);
}

}  // namespace
}  // namespace fs2edit
