// SPDX-License-Identifier: MIT
// Console frames as rectangles of changed cells; the contract is in
// console_frame.h.
#include "screen/windows/console_frame.h"

#include <algorithm>

#include "screen/console_size.h"
#include "screen/cp437.h"

namespace fs2edit {

// Turns a cell grid into the block of console cells that has to be rewritten. frame() compares the
// new grid with shown_, its copy of the previous one, and region() converts the bounding rectangle
// through consoleCell. setSize and invalidate clear valid_, which makes the next frame whole.
// tooSmallNotice works apart from that state.
std::uint16_t consoleAttributes(const Cell& cell) {
  // The masks keep the fields from overlapping: foreground 14 on background 1 gives 0x1E, while
  // background 9 is reduced to 1.
  return static_cast<std::uint16_t>((cell.foreground & 15) | ((cell.background & 7) << 4));
}

ConsoleCell consoleCell(const Cell& cell) {
  // Every picture of code page 437 lies in the Basic Multilingual Plane: one UTF-16 unit.
  return {static_cast<char16_t>(cp437ToUnicode(cell.character)), consoleAttributes(cell)};
}

std::vector<ConsoleNotice> tooSmallNotice(int rows, int columns) {
  std::vector<ConsoleNotice> notice;
  if (rows <= 0 || columns <= 0) return notice;
  const std::vector<std::string> lines = tooSmallLines(rows, columns);
  const int count = std::min(static_cast<int>(lines.size()), rows);
  for (int i = 0; i < count; ++i) {
    std::string text = lines[static_cast<std::size_t>(i)];
    if (text.size() > static_cast<std::size_t>(columns)) text.resize(static_cast<std::size_t>(columns));
    ConsoleNotice line;
    // Since count never exceeds rows, this cannot go negative; 2 lines in 9 rows start at row 3,
    // the odd row staying below.
    line.row = (rows - count) / 2 + i;
    line.column = (columns - static_cast<int>(text.size())) / 2;
    line.text.assign(text.begin(), text.end());  // the notice is ASCII
    notice.push_back(std::move(line));
  }
  return notice;
}

void ConsoleFrame::setSize(int rows, int columns) {
  rows_ = std::clamp(rows, 0, kScreenRows);
  columns_ = std::clamp(columns, 0, kScreenColumns);
  invalidate();
}

ConsoleRegion ConsoleFrame::region(const CellGrid& cells, int top, int left, int bottom, int right) const {
  ConsoleRegion out{top, left, bottom - top + 1, right - left + 1, {}};
  out.cells.reserve(static_cast<std::size_t>(out.rows * out.columns));
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      out.cells.push_back(consoleCell(cells[cellIndex(row + 1, column + 1)]));
    }
  }
  return out;
}

std::optional<ConsoleRegion> ConsoleFrame::frame(const CellGrid& cells) {
  // Returning before valid_ is set keeps the whole redraw pending until the window has a size.
  if (rows_ == 0 || columns_ == 0) return std::nullopt;
  if (!valid_) {
    valid_ = true;
    shown_ = cells;
    return region(cells, 0, 0, rows_ - 1, columns_ - 1);
  }
  int top = rows_;
  int bottom = -1;
  int left = columns_;
  int right = -1;
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < columns_; ++column) {
      const std::size_t at = cellIndex(row + 1, column + 1);
      if (cells[at] == shown_[at]) continue;
      top = std::min(top, row);
      // Rows ascend, so the latest is the largest; columns restart on each row and need min and
      // max. Changes at (2,10) and (5,3) give 4 rows by 8 columns from (2,3).
      bottom = row;
      left = std::min(left, column);
      right = std::max(right, column);
    }
  }
  shown_ = cells;
  if (bottom < 0) return std::nullopt;
  return region(cells, top, left, bottom, right);
}

}  // namespace fs2edit
