// SPDX-License-Identifier: MIT
// The frame renderer: colour tables and palettes, and frames checked against the screen model.
#include "screen/vt/frame_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "screen/pc_keys.h"
#include "screen_model.h"

namespace fs2edit {
namespace {

struct RendererCase {
  const char* name;
  Palette palette;
  int rows;
  int columns;
  Glyphs glyphs = Glyphs::Utf8;
  FrameRenderer::Erase erase = FrameRenderer::Erase::InBackground;
  ScreenModel::SgrFault fault = ScreenModel::SgrFault::None;
};

void PrintTo(const RendererCase& c, std::ostream* out) {
  *out << c.name << " (" << c.columns << "x" << c.rows << (c.glyphs == Glyphs::Ascii ? ", ASCII" : "") << ")";
}

class FrameRendererModelTest : public testing::TestWithParam<RendererCase> {};

// Random edits, small and large, with repaints in between: after every frame
// the terminal shows exactly the cells, in the palette's colours.
TEST_P(FrameRendererModelTest, FramesKeepTheTerminalShowingTheCells) {
  const RendererCase& c = GetParam();
  std::mt19937 random(12345);
  const auto pick = [&random](int from, int to) {
    return std::uniform_int_distribution<int>(from, to)(random);
  };
  const auto randomCell = [&]() {
    // Few colours and characters, so that runs of equal cells occur too.
    return Cell{static_cast<std::uint8_t>(pick(0, 3) == 0   ? pick(0, 255)
                                          : pick(0, 1) == 0 ? ' '
                                                            : 176),
                static_cast<std::uint8_t>(pick(0, 2) == 0 ? pick(0, 15) : 7),
                static_cast<std::uint8_t>(pick(0, 4) == 0 ? pick(0, 7) : 0)};
  };
  CellGrid cells;
  for (auto& cell : cells) cell = randomCell();
  FrameRenderer renderer(c.palette, c.glyphs, c.erase);
  renderer.setTerminalSize(c.rows, c.columns);
  ScreenModel model(c.rows, c.columns, c.fault);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      const int edits = pick(0, 9) == 0 ? 400 : pick(1, 6);
      for (int i = 0; i < edits; ++i)
        cells[cellIndex(pick(1, kScreenRows), pick(1, kScreenColumns))] = randomCell();
      if (pick(0, 30) == 0) renderer.invalidate();
    }
    const std::string frame = renderer.frame(cells);
    if (c.glyphs == Glyphs::Ascii) {
      const auto highByte =
          std::find_if(frame.begin(), frame.end(), [](char byte) { return (byte & 0x80) != 0; });
      ASSERT_EQ(highByte, frame.end()) << "a byte outside ASCII";
    }
    ASSERT_NO_FATAL_FAILURE(model.apply(frame));
    EXPECT_FALSE(model.synchronized());
    if (!frame.empty()) {
      EXPECT_EQ(model.cursorRow(), 1);
      EXPECT_EQ(model.cursorColumn(), 1) << "a frame leaves the cursor at the top left";
    }
    expectShows(model, cells, c.palette, c.rows, c.columns, c.glyphs);
    if (testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, FrameRendererModelTest,
    testing::Values(RendererCase{"Indexed80x25", Palette::Indexed, 25, 80},
                    RendererCase{"Indexed80x25Painted", Palette::Indexed, 25, 80, Glyphs::Utf8,
                                 FrameRenderer::Erase::Painted},
                    RendererCase{"Indexed256Painted100x30", Palette::Indexed256, 30, 100, Glyphs::Utf8,
                                 FrameRenderer::Erase::Painted},
                    RendererCase{"Indexed256At80x25", Palette::Indexed256, 25, 80},
                    RendererCase{"TrueColour80x25", Palette::TrueColour, 25, 80},
                    // mlterm's misreading, which a whole frame's clear must not meet.
                    RendererCase{"TrueColourMlterm100x30", Palette::TrueColour, 30, 100, Glyphs::Utf8,
                                 FrameRenderer::Erase::InBackground,
                                 ScreenModel::SgrFault::DropsBackgroundAfterResetAndRgbForeground},
                    RendererCase{"Indexed256AsciiAt80x25", Palette::Indexed256, 25, 80, Glyphs::Ascii},
                    RendererCase{"LinuxAscii100x30", Palette::LinuxConsole, 30, 100, Glyphs::Ascii},
                    RendererCase{"Linux80x25", Palette::LinuxConsole, 25, 80},
                    RendererCase{"Indexed80x24", Palette::Indexed, 24, 80},
                    RendererCase{"Linux132x43", Palette::LinuxConsole, 43, 132}),
    [](const testing::TestParamInfo<RendererCase>& param) { return param.param.name; });

class FrameRendererTest : public testing::Test {
 protected:
  void SetUp() override {
    renderer.setTerminalSize(25, 80);
    first = renderer.frame(cells);
  }
  Cell& at(int row, int column) { return cells[cellIndex(row, column)]; }

  CellGrid cells = blankGrid();
  FrameRenderer renderer{Palette::Indexed};
  std::string first;
};

// A whole frame clears the screen to grey on black and then writes only what is not a blank on
// black: a blank screen is the clear alone, and each other cell is written once.
TEST_F(FrameRendererTest, FirstFrameClearsToBlackAndWritesOnlyTheCellsThatShow) {
  EXPECT_EQ(first, "\x1b[H\x1b[0m\x1b[37;40m\x1b[2J");
  EXPECT_EQ(renderer.frame(cells), "") << "nothing changed, nothing sent";

  CellGrid title = blankGrid();
  for (int column = 1; column <= kScreenColumns; ++column) title[cellIndex(1, column)] = Cell{'=', 0, 7};
  title[cellIndex(2, 5)] = Cell{' ', 15, 0};  // a blank in another foreground looks the same
  title[cellIndex(3, 5)] = Cell{' ', 7, 1};   // but one on another background does not
  renderer.invalidate();
  const std::string frame = renderer.frame(title);
  EXPECT_EQ(frame, "\x1b[H\x1b[0m\x1b[37;40m\x1b[2J\x1b[30;47m" + std::string(80, '=') +
                       "\x1b[3;5H\x1b[37;44m \x1b[H");
}

// A terminal may show its cursor again after a resize or a stop: asked to, the next frame or notice
// hides it first, and only that one.
TEST_F(FrameRendererTest, HidesTheCursorAgainOnceWhenAsked) {
  ScreenModel model(25, 80);
  model.apply(first);
  EXPECT_TRUE(model.cursorVisible()) << "the terminal's modes hide it, not every frame";
  renderer.hideCursorAgain();
  const std::string unchanged = renderer.frame(cells);
  ASSERT_NO_FATAL_FAILURE(model.apply(unchanged));
  EXPECT_FALSE(model.cursorVisible()) << "also when no cell changed";
  renderer.hideCursorAgain();
  renderer.setTerminalSize(25, 80);
  const std::string resized = renderer.frame(cells);
  EXPECT_EQ(resized.rfind("\x1b[?25l", 0), 0u) << "before anything is drawn";
  at(2, 2) = Cell{'x', 15, 0};
  EXPECT_EQ(renderer.frame(cells).find("\x1b[?25l"), std::string::npos) << "once";
  renderer.hideCursorAgain();
  EXPECT_EQ(renderer.tooSmallNotice().rfind("\x1b[?25l", 0), 0u);
}

// GNU screen erases in the terminal's own background: there a whole frame paints every cell.
TEST(FrameRendererPaintedTest, WholeFrameWithoutEraseInBackgroundPaintsEveryCell) {
  FrameRenderer renderer(Palette::Indexed, Glyphs::Utf8, FrameRenderer::Erase::Painted);
  renderer.setTerminalSize(25, 80);
  const std::string first = renderer.frame(blankGrid());
  EXPECT_EQ(first.rfind("\x1b[?2026h\x1b[H\x1b[0;37;40m", 0), 0u);
  EXPECT_EQ(first.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(first.substr(first.size() - 8), "\x1b[?2026l");
  std::size_t moves = 0;
  for (int row = 2; row <= kScreenRows; ++row) moves += ("\x1b[" + std::to_string(row) + "H").size();
  EXPECT_EQ(first.size(), 8 + 3 + 10 + std::size_t{kScreenRows * kScreenColumns} + moves + 3 + 8)
      << "every cell once, a move to the start of each row after the first, and back to the top left";
}

// Every frame starts from the top left, where the last one left the cursor.
TEST_F(FrameRendererTest, SmallChangesCostOnlyTheirCells) {
  at(4, 25) = Cell{pc::kFullBlock, 15, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[4;25H\x1b[97m\xe2\x96\x88\x1b[H");
  // The block moves one column right: colours only where they change.
  at(4, 25) = Cell{176, 7, 0};
  at(4, 26) = Cell{pc::kFullBlock, 15, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[4;25H\x1b[37m\xe2\x96\x91\x1b[97m\xe2\x96\x88\x1b[H");
  // One row down: relative moves between the cells, shorter than a full position.
  at(4, 26) = Cell{176, 7, 0};
  at(5, 26) = Cell{pc::kFullBlock, 15, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[4;26H\x1b[37m\xe2\x96\x91\x1b[B\x1b[D\x1b[97m\xe2\x96\x88\x1b[H");
  // A gap of one unchanged cell in the current colours is cheaper to write again than to skip.
  at(7, 10) = Cell{'a', 15, 0};
  at(7, 12) = Cell{'b', 15, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[7;10Ha\x1b[Cb\x1b[H");
  at(8, 10) = Cell{'a', 7, 0};
  at(8, 12) = Cell{'b', 7, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[8;10H\x1b[37ma b\x1b[H");
  // A background change sets the background alone.
  at(8, 13) = Cell{'c', 7, 4};
  EXPECT_EQ(renderer.frame(cells), "\x1b[8;13H\x1b[41mc\x1b[H");
  // A change in the top left cell needs no move back.
  at(1, 1) = Cell{'d', 7, 4};
  EXPECT_EQ(renderer.frame(cells), "d\x1b[H");
}

// Writing column 80 of a terminal 80 columns wide leaves the cursor where the terminal puts it, on
// column 80 or past it: the next move must not count from column 81. Each change after the first
// frame ends at column 80 and goes on to a cell that only a move from the right place reaches.
TEST(FrameRendererLastColumnTest, CellsAfterAChangeInTheLastColumnLandWhereTheyBelong) {
  struct Change {
    int row;
    int column;
  };
  const struct {
    const char* label;
    std::vector<Change> changes;
  } cases[] = {
      {"the next row, one column left", {{5, 80}, {6, 79}}},
      {"the next row, the last column", {{5, 80}, {6, 80}}},
      {"two rows down, near the right", {{5, 80}, {7, 77}}},
      {"the next row, the first column", {{5, 80}, {6, 1}}},
      {"the same row, from the left", {{5, 78}, {5, 80}, {6, 78}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FrameRenderer renderer(Palette::Indexed);
    renderer.setTerminalSize(kScreenRows, kScreenColumns);
    ScreenModel model(kScreenRows, kScreenColumns);
    CellGrid cells = blankGrid();
    ASSERT_NO_FATAL_FAILURE(model.apply(renderer.frame(cells)));
    for (const Change& change : c.changes) cells[cellIndex(change.row, change.column)] = Cell{'x', 15, 1};
    ASSERT_NO_FATAL_FAILURE(model.apply(renderer.frame(cells)));
    expectShows(model, cells, Palette::Indexed, kScreenRows, kScreenColumns, Glyphs::Utf8);
  }
}

TEST_F(FrameRendererTest, RepaintAfterInvalidateOrResize) {
  for (int column = 1; column <= kScreenColumns; ++column) at(25, column) = Cell{'x', 7, 0};
  renderer.invalidate();
  const std::string whole = renderer.frame(cells);
  EXPECT_NE(whole.find("\x1b[25H"), std::string::npos);
  renderer.invalidate();
  EXPECT_EQ(renderer.frame(cells), whole) << "the same frame again";
  renderer.setTerminalSize(24, 80);
  const std::string shorter = renderer.frame(cells);
  EXPECT_EQ(shorter.find("\x1b[25H"), std::string::npos) << "row 25 is drawn only when it exists";
  EXPECT_EQ(shorter.rfind("\x1b[H\x1b[0m\x1b[37;40m\x1b[2J", 0), 0u) << "cleared first";
}

// The rows of `model` that hold text, each with its blanks at both ends cut off.
std::vector<std::string> textRows(const ScreenModel& model, int rows, int columns) {
  std::vector<std::string> shown;
  for (int row = 1; row <= rows; ++row) {
    std::string line;
    for (int column = 1; column <= columns; ++column) {
      const char32_t character = model.at(row, column).character;
      line += character == 0 ? ' ' : static_cast<char>(character);
    }
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos)
      shown.push_back(line.substr(first, line.find_last_not_of(' ') - first + 1));
  }
  return shown;
}

TEST_F(FrameRendererTest, TooSmallNoticeIsCentredAndForcesARepaint) {
  renderer.setTerminalSize(20, 70);
  ScreenModel model(20, 70);
  ASSERT_NO_FATAL_FAILURE(model.apply(renderer.tooSmallNotice()));
  const std::string text = "FS2Edit needs 80x24, this terminal is 70x20";
  EXPECT_EQ(tooSmallText(20, 70), text);
  const int column = (70 - static_cast<int>(text.size())) / 2 + 1;
  std::string shown;
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    shown += static_cast<char>(model.at(10, column + i).character);
  }
  EXPECT_EQ(shown, text);
  EXPECT_EQ(model.at(10, column - 1).character, U' ');
  EXPECT_EQ(model.cursorRow(), 1);
  EXPECT_EQ(model.cursorColumn(), 1);
  renderer.setTerminalSize(25, 80);
  (void)renderer.tooSmallNotice();
  EXPECT_EQ(renderer.frame(cells), first);
}

// The hidden cursor is parked on the shell's row at the end of every frame and of the notice. A
// terminal made lower than that row has pushed the shell's screen up, which leaves the shell's
// row its last: the cursor stays there when the terminal grows again.
TEST(FrameRendererParkTest, FramesAndTheNoticeParkTheCursorOnTheShellsRow) {
  FrameRenderer renderer(Palette::Indexed);
  renderer.setTerminalSize(25, 80);
  renderer.setParkRow(21);
  CellGrid cells = blankGrid();
  cells[cellIndex(1, 1)] = Cell{'x', 7, 0};
  const std::string first = renderer.frame(cells);
  ScreenModel model(25, 80);
  ASSERT_NO_FATAL_FAILURE(model.apply(first));
  EXPECT_EQ(model.cursorRow(), 21);
  EXPECT_EQ(model.cursorColumn(), 1);
  cells[cellIndex(5, 5)] = Cell{'y', 7, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[5;5Hy\x1b[21H");

  renderer.setTerminalSize(15, 60);
  EXPECT_TRUE(renderer.tooSmallNotice().ends_with("\x1b[15H")) << "the shell's row is now the last";
  renderer.setTerminalSize(25, 80);
  EXPECT_TRUE(renderer.frame(cells).ends_with("\x1b[15H"));
}

// However narrow or low the terminal, the notice shows both sizes whole and
// writes nothing past the right edge (the model fails on that).
TEST(TooSmallNoticeTest, FitsNarrowTerminals) {
  const struct {
    int rows;
    int columns;
    std::vector<std::string> lines;
  } cases[] = {
      {12, 43, {"FS2Edit needs 80x24, this terminal is 43x12"}},
      {12, 39, {"FS2Edit needs 80x24,", "this terminal is 39x12"}},
      {5, 30, {"FS2Edit needs 80x24,", "this terminal is 30x5"}},
      {100, 21, {"Needs 80x24,", "this one is 21x100"}},
      {23, 20, {"Needs 80x24,", "this one is 20x23"}},
      {2, 30, {"FS2Edit needs 80x24,", "this terminal is 30x2"}},
      {2, 20, {"Needs 80x24,", "this one is 20x2"}},
      {1, 30, {"Needs 80x24, is 30x1"}},
      {1, 79, {"FS2Edit needs 80x24, this terminal is 79x1"}},
      {1, 20, {"Needs 80x24, is 20x1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    FrameRenderer renderer(Palette::Indexed);
    renderer.setTerminalSize(c.rows, c.columns);
    ScreenModel model(c.rows, c.columns);
    ASSERT_NO_FATAL_FAILURE(model.apply(renderer.tooSmallNotice()));
    EXPECT_EQ(textRows(model, c.rows, c.columns), c.lines);
  }
}

}  // namespace
}  // namespace fs2edit
