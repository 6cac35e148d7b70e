// SPDX-License-Identifier: MIT
// The Windows console's frames: which cells of the console's screen buffer a
// new cell grid changes, as the one rectangle of console cells (UTF-16
// character and attribute, as a CHAR_INFO holds them) to write with
// WriteConsoleOutputW, and where the too-small notice goes.
//
// Owns: the colour attributes of the PC colours, the glyphs as UTF-16, its
// belief of what the console shows, and the rectangle of each frame. Pure:
// no Windows header, no I/O, so it is built and tested on every platform;
// the console backend writes what it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen/text_console.h"

namespace fs2edit {

// One cell as the console holds it.
struct ConsoleCell {
  char16_t character = u' ';
  std::uint16_t attributes = 0;
  friend bool operator==(const ConsoleCell&, const ConsoleCell&) = default;
};

// The console's attribute bits of a cell. The PC's colour numbers are those
// bits as they stand (blue 1, green 2, red 4, bright 8), the foreground in
// bits 0 to 3 and the background in bits 4 to 6.
std::uint16_t consoleAttributes(const Cell& cell);

// The cell's code page 437 picture and its attributes.
ConsoleCell consoleCell(const Cell& cell);

// A rectangle of console cells, row-major; positions from 0, as the console
// counts them.
struct ConsoleRegion {
  int top = 0;
  int left = 0;
  int rows = 0;
  int columns = 0;
  std::vector<ConsoleCell> cells;
};

// The too-small notice, one entry a line (tooSmallLines): its text, cut to
// the window's width, and where its first character goes (from 0), centred
// as the terminal shows it.
struct ConsoleNotice {
  int row = 0;
  int column = 0;
  std::u16string text;
};
std::vector<ConsoleNotice> tooSmallNotice(int rows, int columns);

class ConsoleFrame {
 public:
  // The window's size, rows first; the next frame is drawn whole. Only the
  // part of the 80x25 screen inside the window is drawn.
  void setSize(int rows, int columns);
  // Forgets what the console shows, so the next frame is drawn whole.
  void invalidate() { valid_ = false; }

  // The one rectangle that brings the console up to `cells`: the whole
  // screen after setSize or invalidate, else the smallest rectangle that
  // holds every cell that differs from the last frame; nullopt when nothing
  // changed.
  std::optional<ConsoleRegion> frame(const CellGrid& cells);

 private:
  [[nodiscard]] ConsoleRegion region(const CellGrid& cells, int top, int left, int bottom, int right) const;

  int rows_ = kScreenRows;
  int columns_ = kScreenColumns;
  bool valid_ = false;
  CellGrid shown_{};
};

}  // namespace fs2edit
