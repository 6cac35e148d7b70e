// SPDX-License-Identifier: MIT
// Windows console frames: the PC colours as console attributes, the glyphs as
// UTF-16, the one rectangle of each frame, checked against a model of the
// console's screen buffer, and the place of the too-small notice.
#include "screen/windows/console_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "screen/pc_keys.h"

namespace fs2edit {
namespace {

// The console's attribute bits (wincon.h).
constexpr std::uint16_t kForegroundBlue = 0x01;
constexpr std::uint16_t kForegroundGreen = 0x02;
constexpr std::uint16_t kForegroundRed = 0x04;
constexpr std::uint16_t kForegroundIntensity = 0x08;
// Each background bit is the matching foreground bit shifted left by four, so an attribute is the
// foreground number plus sixteen times the background: 14 on 4 is 0x4E.
constexpr std::uint16_t kBackgroundBlue = 0x10;
constexpr std::uint16_t kBackgroundGreen = 0x20;
constexpr std::uint16_t kBackgroundRed = 0x40;

// Colours are narrowed to one byte, so values must stay within 0 to 255. Leaving out the
// background means 0, black.
Cell cellOf(std::uint8_t character, int foreground, int background = 0) {
  return {character, static_cast<std::uint8_t>(foreground), static_cast<std::uint8_t>(background)};
}

// The expected side is spelled out from the named bits, so the table does not lean on any shift
// formula. Green on brown, 2 on 6, must come out as 0x02 | 0x40 | 0x20 = 0x62.
TEST(ConsoleAttributesTest, PcColoursAreTheConsolesBits) {
  struct Case {
    int foreground;
    int background;
    std::uint16_t attributes;
  };
  const Case cases[] = {
      {7, 0, kForegroundRed | kForegroundGreen | kForegroundBlue},         // grey on black
      {0, 7, kBackgroundRed | kBackgroundGreen | kBackgroundBlue},         // the title's letters
      {11, 0, kForegroundIntensity | kForegroundGreen | kForegroundBlue},  // light cyan box
      {6, 0, kForegroundRed | kForegroundGreen},                           // brown
      {12, 0, kForegroundIntensity | kForegroundRed},                      // light red
      {15, 1, kForegroundIntensity | kForegroundRed | kForegroundGreen | kForegroundBlue | kBackgroundBlue},
      {14, 4, kForegroundIntensity | kForegroundRed | kForegroundGreen | kBackgroundRed},
      {2, 6, kForegroundGreen | kBackgroundRed | kBackgroundGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.foreground) + " on " + std::to_string(c.background));
    EXPECT_EQ(consoleAttributes(cellOf('x', c.foreground, c.background)), c.attributes);
  }
}

// Codes 1 and 27 must become the pictures the PC shows for them, a face and a left arrow, and not
// Unicode control characters. Code 0 has no picture and becomes a space. The last line has black
// on grey, so the 7 lands in the high four bits: 0x70.
TEST(ConsoleAttributesTest, CellsCarryTheCodePagePictures) {
  EXPECT_EQ(consoleCell(cellOf(pc::kFullBlock, 15)), (ConsoleCell{u'\u2588', 0x0F}));
  EXPECT_EQ(consoleCell(cellOf(1, 14)), (ConsoleCell{u'\u263A', 0x0E}));
  EXPECT_EQ(consoleCell(cellOf(27, 6)), (ConsoleCell{u'\u2190', 0x06}));
  EXPECT_EQ(consoleCell(cellOf(176, 7)), (ConsoleCell{u'\u2591', 0x07}));
  EXPECT_EQ(consoleCell(cellOf(0, 7)), (ConsoleCell{u' ', 0x07}));
  EXPECT_EQ(consoleCell(cellOf('A', 0, 7)), (ConsoleCell{u'A', 0x70}));
}

// What the console's screen buffer holds after the regions it was sent.
class ConsoleModel {
 public:
  ConsoleModel(int rows, int columns)
      : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns), unwritten()) {}

  // Backgrounds in these tests stay at 7 or below, which keeps real attributes at 0x7F or less. A
  // cell still holding 0xFF therefore never matches a grid, and shows() reports any place that no
  // region has reached.
  static ConsoleCell unwritten() { return {u'?', 0xFF}; }

  // Copies a region into the buffer, or fails before writing anything, so a rejected region leaves
  // the model as it was. Positions here count from 0, and a region may touch the last row and
  // column but not pass them.
  testing::AssertionResult apply(const ConsoleRegion& region) {
    if (region.rows <= 0 || region.columns <= 0 || region.top < 0 || region.left < 0 ||
        region.top + region.rows > rows_ || region.left + region.columns > columns_) {
      return testing::AssertionFailure() << "region " << region.rows << "x" << region.columns << " at "
                                         << region.top << "," << region.left << " is outside the window";
    }
    // Both sides are known to be positive by now, so their product converts to an unsigned size
    // without wrapping round.
    if (region.cells.size() != static_cast<std::size_t>(region.rows * region.columns)) {
      return testing::AssertionFailure() << "region holds " << region.cells.size() << " cells";
    }
    for (int row = 0; row < region.rows; ++row) {
      for (int column = 0; column < region.columns; ++column) {
        // Region cells are stored row by row at the region's own width, not the screen's. In a
        // region of 1x2 at 3,24, the cell at index 1 lands on row 3, column 25.
        at(region.top + row, region.left + column) =
            region.cells[static_cast<std::size_t>(row * region.columns + column)];
      }
    }
    return testing::AssertionSuccess();
  }

  // Converts the grid with the same consoleCell() that has its own tests above, so a failure here
  // points to cells that were sent wrongly or not at all. It stops at the first difference.
  testing::AssertionResult shows(const CellGrid& grid) const {
    for (int row = 0; row < rows_; ++row) {
      for (int column = 0; column < columns_; ++column) {
        // cellIndex() counts rows and columns from 1, the model from 0, hence the two additions.
        const ConsoleCell expected = consoleCell(grid[cellIndex(row + 1, column + 1)]);
        const ConsoleCell actual = cells_[static_cast<std::size_t>(row * columns_ + column)];
        if (!(actual == expected)) {
          return testing::AssertionFailure()
                 << "cell " << row << "," << column << " holds U+" << std::hex
                 << static_cast<unsigned>(actual.character) << " attributes " << actual.attributes
                 << ", not U+" << static_cast<unsigned>(expected.character) << " attributes "
                 << expected.attributes;
        }
      }
    }
    return testing::AssertionSuccess();
  }

 private:
  // Does no range check of its own; apply() has to check the region before it writes through this.
  ConsoleCell& at(int row, int column) { return cells_[static_cast<std::size_t>(row * columns_ + column)]; }

  int rows_;
  int columns_;
  std::vector<ConsoleCell> cells_;
};

CellGrid blankGrid() {
  CellGrid grid;
  grid.fill(cellOf(' ', 7));
  return grid;
}

// The two marked cells are the first and last of the screen, so a rectangle one row or column
// short would lose one of them. No setSize() call comes first: a new frame already covers the full
// screen.
TEST(ConsoleFrameTest, FirstFrameIsWholeAndAnUnchangedOneIsNothing) {
  ConsoleFrame frame;
  CellGrid grid = blankGrid();
  grid[cellIndex(1, 1)] = cellOf(pc::kFullBlock, 7);
  grid[cellIndex(25, 80)] = cellOf('Z', 14, 1);
  const auto whole = frame.frame(grid);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->top, 0);
  EXPECT_EQ(whole->left, 0);
  EXPECT_EQ(whole->rows, kScreenRows);
  EXPECT_EQ(whole->columns, kScreenColumns);
  ConsoleModel model(kScreenRows, kScreenColumns);
  ASSERT_TRUE(model.apply(*whole));
  EXPECT_TRUE(model.shows(grid));
  // frame() remembers what it returned and treats it as sent, so asking again with the same grid
  // yields no region.
  EXPECT_FALSE(frame.frame(grid));
}

TEST(ConsoleFrameTest, ChangedCellsGoOutAsTheirBoundingRectangle) {
  ConsoleFrame frame;
  CellGrid grid = blankGrid();
  // Uses up the first, whole frame, so that the calls below return differences only.
  ASSERT_TRUE(frame.frame(grid));

  // A cursor move on the map: the cell left behind and the block, side by side.
  grid[cellIndex(4, 25)] = cellOf(176, 7);
  grid[cellIndex(4, 26)] = cellOf(pc::kFullBlock, 15);
  auto region = frame.frame(grid);
  ASSERT_TRUE(region);
  // Row 4, column 25 counted from 1 becomes 3,24 counted from 0.
  EXPECT_EQ(region->top, 3);
  EXPECT_EQ(region->left, 24);
  EXPECT_EQ(region->rows, 1);
  EXPECT_EQ(region->columns, 2);
  EXPECT_EQ(region->cells, (std::vector<ConsoleCell>{{u'\u2591', 0x07}, {u'\u2588', 0x0F}}));
  EXPECT_FALSE(frame.frame(grid)) << "what was sent is what the console shows";

  // Two far corners: one rectangle, the unchanged cells between them included.
  grid[cellIndex(2, 5)] = cellOf('a', 10);
  grid[cellIndex(20, 70)] = cellOf('b', 12);
  region = frame.frame(grid);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->top, 1);
  EXPECT_EQ(region->left, 4);
  // Rows 2 to 20 make 19 and columns 5 to 70 make 66. The changed cells sit at opposite corners,
  // so they must be the first and last cells of the region.
  EXPECT_EQ(region->rows, 19);
  EXPECT_EQ(region->columns, 66);
  EXPECT_EQ(region->cells.front(), (ConsoleCell{u'a', 0x0A}));
  EXPECT_EQ(region->cells.back(), (ConsoleCell{u'b', 0x0C}));

  // The grid has not changed since the last call, so the full screen that follows can come only
  // from invalidate() dropping the record of what was sent.
  frame.invalidate();
  region = frame.frame(grid);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->rows * region->columns, kScreenRows * kScreenColumns);
}

TEST(ConsoleFrameTest, OnlyThePartInsideTheWindowIsDrawn) {
  ConsoleFrame frame;
  frame.setSize(24, 80);
  CellGrid grid = blankGrid();
  grid[cellIndex(25, 1)] = cellOf('x', 7);
  auto region = frame.frame(grid);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->rows, 24);
  EXPECT_EQ(region->columns, 80);
  grid[cellIndex(25, 2)] = cellOf('y', 7);
  EXPECT_FALSE(frame.frame(grid)) << "row 25 lies outside a window of 24 rows";

  // A change of size brings a whole frame again, which now takes in row 25. The region stops at
  // the editor's own screen, although the window is larger.
  frame.setSize(50, 132);
  region = frame.frame(grid);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->rows, kScreenRows);
  EXPECT_EQ(region->columns, kScreenColumns);

  // An empty window has no part to draw, so no region comes back, not even one of zero size.
  frame.setSize(0, 0);
  EXPECT_FALSE(frame.frame(grid));
}

// Any run of frames, replayed on a model of the console, leaves it showing
// the last grid, cell for cell.
TEST(ConsoleFrameTest, FramesReplayedOnTheConsoleShowEveryGrid) {
  // The fixed seed gives the same draws on every run, so a failing step can be reached again.
  std::mt19937 random(20);
  ConsoleFrame frame;
  ConsoleModel model(kScreenRows, kScreenColumns);
  CellGrid grid = blankGrid();
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int changes = static_cast<int>(random() % 6);
    for (int i = 0; i < changes; ++i) {
      const auto at = static_cast<std::size_t>(random() % grid.size());
      grid[at] = cellOf(static_cast<std::uint8_t>(random() % 256), static_cast<int>(random() % 16),
                        static_cast<int>(random() % 8));
    }
    // Hits steps 0, 97, 194 and 291, mixing whole frames in among the partial ones.
    if (step % 97 == 0) frame.invalidate();
    if (const auto region = frame.frame(grid)) {
      ASSERT_TRUE(model.apply(*region));
    }
    // Checked even when frame() returned nothing, since the model must then already show the grid.
    // Stopping at the first mismatch keeps later steps from burying it.
    ASSERT_TRUE(model.shows(grid));
  }
}

// The arguments are rows, then columns, while the text gives columns first. One line of 43
// characters in 20 rows goes on row (20 - 1) / 2 = 9, and the odd space left over falls to the
// right: 27 / 2 = 13.
TEST(ConsoleNoticeTest, CentredAsTheTerminalShowsIt) {
  const std::vector<ConsoleNotice> notice = tooSmallNotice(20, 70);
  ASSERT_EQ(notice.size(), 1U);
  EXPECT_EQ(notice[0].text, u"FS2Edit needs 80x24, this terminal is 70x20");
  EXPECT_EQ(notice[0].row, 9);
  EXPECT_EQ(notice[0].column, (70 - 43) / 2);

  // Narrower than the one line: two, each whole and centred.
  const std::vector<ConsoleNotice> narrow = tooSmallNotice(5, 30);
  ASSERT_EQ(narrow.size(), 2U);
  EXPECT_EQ(narrow[0].text, u"FS2Edit needs 80x24,");
  EXPECT_EQ(narrow[1].text, u"this terminal is 30x5");
  // Two lines in 5 rows start at (5 - 2) / 2 = 1. Each is centred by its own length: 20 characters
  // in 30 columns start at 5, 21 characters at 4.
  EXPECT_EQ(narrow[0].row, 1);
  EXPECT_EQ(narrow[1].row, 2);
  EXPECT_EQ(narrow[0].column, 5);
  EXPECT_EQ(narrow[1].column, 4);

  // Two rows are enough for the two lines, on the first row and the last.
  const std::vector<ConsoleNotice> low = tooSmallNotice(2, 30);
  ASSERT_EQ(low.size(), 2U);
  EXPECT_EQ(low[0].text, u"FS2Edit needs 80x24,");
  EXPECT_EQ(low[1].text, u"this terminal is 30x2");
  EXPECT_EQ(low[0].row, 0);
  EXPECT_EQ(low[1].row, 1);
}

}  // namespace
}  // namespace fs2edit
