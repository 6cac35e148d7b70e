// SPDX-License-Identifier: MIT
// Turns the console's cell grid into the bytes that bring a terminal's screen
// up to date: the code page 437 pictures in UTF-8 or as ASCII stand-ins,
// explicit colours for every cell it writes (a whole frame clears to black
// first), and only the cells that changed since the last frame.
//
// Owns: the choice of glyph bytes, cursor movement, and its belief of what
// the terminal shows; the colours come from palette.h. May touch: nothing; it
// is pure, it returns bytes and the terminal backend sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console_size.h"  // tooSmallLines
#include "screen/cp437.h"         // Glyphs
#include "screen/palette.h"
#include "screen/text_console.h"

namespace fs2edit {

class FrameRenderer {
 public:
  // Frames larger than this are wrapped in synchronized output (ESC [?2026h
  // ... ESC [?2026l). A smaller frame goes out in one write that reaches the
  // terminal whole anyway, and the 16 bytes of the wrapper would be a large
  // share of a cursor move's cost.
  static constexpr std::size_t kSynchronizedAbove = 128;

  // How a whole frame begins. Where the terminal erases in the background
  // colour set (almost every one does: xterm and its kin, VTE, konsole, the
  // Linux console, tmux), a whole frame clears the screen to black and then
  // writes only the cells that are not blanks on black, which is most of the
  // screen. GNU screen erases in the terminal's own background colour
  // instead (its default "defbce off"), so there every cell is painted.
  enum class Erase { InBackground, Painted };

  explicit FrameRenderer(Palette palette, Glyphs glyphs = Glyphs::Utf8, Erase erase = Erase::InBackground)
      : palette_(palette), glyphs_(glyphs), erase_(erase) {}

  // The terminal's size, rows first. The next frame is drawn whole. Rows past
  // 25 and columns past 80 are painted black; rows past the terminal's end
  // are left out.
  void setTerminalSize(int rows, int columns);

  // Forgets what the terminal shows, so the next frame is drawn whole.
  void invalidate() { valid_ = false; }

  // The next frame or notice begins by hiding the cursor again: a terminal
  // may show its own after a resize (Eterm draws it at the top left) or while
  // the editor was stopped.
  void hideCursorAgain() { hideCursor_ = true; }

  // The bytes that make the terminal show `cells`: everything after
  // setTerminalSize or invalidate, else only the cells that differ from the
  // last frame. Empty when nothing changed and the cursor need not be hidden
  // again (hideCursorAgain). A frame leaves the (hidden) cursor parked in the
  // first column of the park row (setParkRow).
  std::string frame(const CellGrid& cells);

  // Bytes that clear the terminal and show tooSmallLines centred, leaving the
  // cursor parked; the next frame is drawn whole.
  std::string tooSmallNotice();

  // The row the shell's cursor was on as the run began (1 until told). xterm
  // and st, made smaller than the row of the alternate screen's cursor, push
  // the shell's screen up by the rows between (into their scrollback) and cut
  // off for good the rows below the new last one: parked on the shell's row,
  // the cursor keeps the shell's last lines and its prompt. After a terminal
  // has shrunk to fewer rows the shell's row is its last (setTerminalSize).
  void setParkRow(int row);

 private:
  // The colours an SGR sequence sets: a PC foreground (0-15) and background (0-7).
  struct SgrColours {
    int foreground;
    int background;
    friend bool operator==(const SgrColours&, const SgrColours&) = default;
  };
  // The colours `cell` is drawn in.
  static SgrColours coloursOf(const Cell& cell);

  void moveTo(std::string& out, int row, int column, const CellGrid& cells);
  void selectColours(std::string& out, SgrColours colours);
  void put(std::string& out, int row, int column, const Cell& cell);
  void appendGlyph(std::string& out, std::uint8_t code) const;
  void paintOutside(std::string& out);
  void moveHome(std::string& out);
  void clearToBlack(std::string& out);
  void hideCursorIfAsked(std::string& out);
  [[nodiscard]] int drawnRows() const;
  [[nodiscard]] int drawnColumns() const;

  Palette palette_;
  Glyphs glyphs_;
  Erase erase_;
  int rows_ = kScreenRows;
  int columns_ = kScreenColumns;
  bool valid_ = false;
  int parkRow_ = 1;
  bool hideCursor_ = false;
  CellGrid shown_{};
  // Where the terminal's cursor is and which colours are set, when known.
  std::optional<int> cursorRow_;
  std::optional<int> cursorColumn_;
  std::optional<SgrColours> colours_;
};

}  // namespace fs2edit
