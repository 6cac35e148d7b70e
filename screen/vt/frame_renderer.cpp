// SPDX-License-Identifier: MIT
// The frame renderer: the cheapest cursor moves, and frames as differences;
// the contract is in frame_renderer.h.
#include "screen/vt/frame_renderer.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "screen/cp437.h"
#include "screen/vt/vt_sequences.h"

namespace fs2edit {

namespace {

constexpr std::string_view kCsi = vt::kCsi;
constexpr std::string_view kSynchronizedStart = vt::kSynchronizedStart;
constexpr std::string_view kSynchronizedEnd = vt::kSynchronizedEnd;
constexpr std::string_view kHideCursor = vt::kCursorHide;

void appendNumber(std::string& out, int number) { out += std::to_string(number); }

std::string cursorPosition(int row, int column) {
  std::string out(kCsi);
  if (row != 1 || column != 1) appendNumber(out, row);
  if (column != 1) {
    out += ';';
    appendNumber(out, column);
  }
  out += 'H';
  return out;
}

// ESC [ n <final>, with n left out when it is 1.
std::string relativeMove(int count, char final) {
  std::string out(kCsi);
  if (count != 1) appendNumber(out, count);
  out += final;
  return out;
}

std::string absoluteMove(int position, char final) {
  std::string out(kCsi);
  appendNumber(out, position);
  out += final;
  return out;
}

const std::string& shorter(const std::string& a, const std::string& b) { return b.size() < a.size() ? b : a; }

}  // namespace

void FrameRenderer::setTerminalSize(int rows, int columns) {
  rows_ = std::max(rows, 0);
  columns_ = std::max(columns, 0);
  if (rows_ > 0) parkRow_ = std::min(parkRow_, rows_);
  invalidate();
}

void FrameRenderer::setParkRow(int row) { parkRow_ = std::clamp(row, 1, std::max(rows_, 1)); }

int FrameRenderer::drawnRows() const { return std::min(rows_, kScreenRows); }
int FrameRenderer::drawnColumns() const { return std::min(columns_, kScreenColumns); }

std::string FrameRenderer::frame(const CellGrid& cells) {
  std::string out;
  const bool cleared = !valid_ && erase_ == Erase::InBackground;
  const bool whole = !valid_ && !cleared;
  if (!valid_) {
    cursorRow_.reset();
    cursorColumn_.reset();
    colours_.reset();
  }
  hideCursorIfAsked(out);
  if (cleared) clearToBlack(out);
  for (int row = 1; row <= drawnRows(); ++row) {
    for (int column = 1; column <= drawnColumns(); ++column) {
      const Cell& cell = cells[cellIndex(row, column)];
      Cell& shown = shown_[cellIndex(row, column)];
      if (cleared && cell.character == ' ' && (cell.background & 7) == 0) {
        shown = cell;  // a blank on black looks the same in any foreground
      } else if (whole || cleared || cell != shown) {
        put(out, row, column, cell);
      }
    }
  }
  if (whole) paintOutside(out);
  valid_ = true;
  if (!out.empty()) moveHome(out);
  if (out.size() > kSynchronizedAbove) {
    out.insert(0, kSynchronizedStart);
    out += kSynchronizedEnd;
  }
  return out;
}

std::string FrameRenderer::tooSmallNotice() {
  std::string out;
  hideCursorIfAsked(out);
  out += vt::kAttributesReset;
  out += vt::kEraseScreen;
  if (rows_ > 0 && columns_ > 0) {
    std::vector<std::string> lines = tooSmallLines(rows_, columns_);
    const int count = std::min(static_cast<int>(lines.size()), rows_);
    const int firstRow = (rows_ - count) / 2 + 1;
    for (int i = 0; i < count; ++i) {
      std::string& line = lines[static_cast<std::size_t>(i)];
      // Narrower than any form: what fits, from the left.
      if (line.size() > static_cast<std::size_t>(columns_)) line.resize(static_cast<std::size_t>(columns_));
      const int column = (columns_ - static_cast<int>(line.size())) / 2 + 1;
      out += cursorPosition(firstRow + i, column);
      out += line;
    }
    out += cursorPosition(parkRow_, 1);
  }
  invalidate();
  return out;
}

FrameRenderer::SgrColours FrameRenderer::coloursOf(const Cell& cell) {
  return {cell.foreground & 15, cell.background & 7};
}

void FrameRenderer::put(std::string& out, int row, int column, const Cell& cell) {
  moveTo(out, row, column, shown_);
  selectColours(out, coloursOf(cell));
  appendGlyph(out, cell.character);
  shown_[cellIndex(row, column)] = cell;
  // Autowrap is off, so writing in the last column leaves the cursor on the
  // row, but terminals differ in where on it.
  cursorRow_ = row;
  if (column < columns_) {
    cursorColumn_ = column + 1;
  } else {
    cursorColumn_.reset();
  }
}

void FrameRenderer::appendGlyph(std::string& out, std::uint8_t code) const {
  if (glyphs_ == Glyphs::Ascii) {
    out += cp437ToAscii(code);
  } else {
    out += cp437ToUtf8(code);
  }
}

void FrameRenderer::moveTo(std::string& out, int row, int column, const CellGrid& cells) {
  if (cursorRow_ == row && cursorColumn_ == column) return;
  std::string best = cursorPosition(row, column);
  if (cursorRow_) {
    std::string vertical;
    if (*cursorRow_ != row) {
      vertical = shorter(relativeMove(std::abs(row - *cursorRow_), row < *cursorRow_ ? 'A' : 'B'),
                         absoluteMove(row, 'd'));
    }
    std::string horizontal = absoluteMove(column, 'G');
    if (cursorColumn_) {
      if (*cursorColumn_ == column) {
        horizontal.clear();
      } else {
        horizontal = shorter(
            horizontal, relativeMove(std::abs(column - *cursorColumn_), column < *cursorColumn_ ? 'D' : 'C'));
      }
      // On the same row, writing the unchanged cells between may be cheaper
      // than any move, when they are in the colours already set.
      if (*cursorRow_ == row && *cursorColumn_ < column && colours_) {
        std::string gap;
        bool sameColours = true;
        // Stops as soon as the gap is no cheaper than the move.
        for (int between = *cursorColumn_; between < column && sameColours && gap.size() < horizontal.size();
             ++between) {
          const Cell& cell = cells[cellIndex(row, between)];
          sameColours = coloursOf(cell) == *colours_;
          appendGlyph(gap, cell.character);
        }
        if (sameColours && gap.size() < horizontal.size()) horizontal = gap;
      }
    }
    best = shorter(best, vertical + horizontal);
  }
  out += best;
  cursorRow_ = row;
  cursorColumn_ = column;
}

void FrameRenderer::selectColours(std::string& out, SgrColours colours) {
  if (colours_ == colours) return;
  std::string parameters;
  const auto add = [&parameters](const std::string& part) {
    if (!parameters.empty()) parameters += ';';
    parameters += part;
  };
  if (!colours_) add("0");
  if (!colours_ || colours_->foreground != colours.foreground) {
    if (palette_ == Palette::LinuxConsole && colours_) {
      // Only the parts that change: the brightness (bold) and the colour.
      const bool bright = colours.foreground >= 8;
      if (bright != (colours_->foreground >= 8)) add(bright ? "1" : "22");
      if ((colours.foreground & 7) != (colours_->foreground & 7))
        add(std::to_string(30 + ansiColour(colours.foreground & 7)));
    } else {
      add(foregroundParameters(palette_, colours.foreground));
    }
  }
  if (!colours_ || colours_->background != colours.background) {
    add(backgroundParameters(palette_, colours.background));
  }
  out += kCsi;
  out += parameters;
  out += 'm';
  colours_ = colours;
}

// The whole terminal blank in grey on black, the cursor at the top left: what
// a whole frame then draws over. Beyond 80x25 nothing more is needed. The
// reset goes in a sequence of its own, then the colours: mlterm 3.9 drops a
// 24-bit background that follows a reset and a 24-bit foreground in one SGR,
// and would erase in its theme's white.
void FrameRenderer::clearToBlack(std::string& out) {
  out += cursorPosition(1, 1);
  cursorRow_ = 1;
  cursorColumn_ = 1;
  out += vt::kAttributesReset;
  out += kCsi;
  out += foregroundParameters(palette_, 7);
  out += ';';
  out += backgroundParameters(palette_, 0);
  out += 'm';
  colours_ = SgrColours{7, 0};
  out += vt::kEraseScreen;
  shown_.fill(Cell{' ', 7, 0});
}

void FrameRenderer::hideCursorIfAsked(std::string& out) {
  if (hideCursor_) out += kHideCursor;
  hideCursor_ = false;
}

void FrameRenderer::moveHome(std::string& out) {
  if (cursorRow_ == parkRow_ && cursorColumn_ == 1) return;
  out += cursorPosition(parkRow_, 1);
  cursorRow_ = parkRow_;
  cursorColumn_ = 1;
}

void FrameRenderer::paintOutside(std::string& out) {
  const SgrColours greyOnBlack{7, 0};
  const auto blanks = [&](int row, int fromColumn) {
    if (fromColumn > columns_) return;
    moveTo(out, row, fromColumn, shown_);
    selectColours(out, greyOnBlack);
    out.append(static_cast<std::size_t>(columns_ - fromColumn + 1), ' ');
    cursorColumn_.reset();
  };
  for (int row = 1; row <= drawnRows(); ++row) blanks(row, kScreenColumns + 1);
  for (int row = drawnRows() + 1; row <= rows_; ++row) blanks(row, 1);
}

}  // namespace fs2edit
