// SPDX-License-Identifier: MIT
// The text console: an 80x25 screen of code page 437 cells in 16 colours, and
// the keyboard. The editor draws into the cell buffer and reads keys from the
// key buffer; a ConsoleBackend decides where keys come from and where the
// cells go (the terminal on POSIX systems, the Windows console, or a script
// in the tests).
//
// Owns: the cell buffer, the writing position and colours, the key buffer, the
// two waits (waitKeystroke: the next press; waitUntilKeyWaiting: until a key
// is waiting) and the ConsoleBackend interface they go through.
// May touch: nothing outside memory; all input and output is the backend's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <string_view>

#include "screen/pc_keys.h"  // KeyText

namespace fs2edit {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t foreground = 7;  // 0 to 15
  std::uint8_t background = 0;  // 0 to 7
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Row-major, row 1 column 1 first.
using CellGrid = std::array<Cell, static_cast<std::size_t>(kScreenRows* kScreenColumns)>;

inline constexpr std::size_t cellIndex(int row, int column) {
  return static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1));
}

using KeyQueue = std::deque<KeyText>;

// Raised from a backend when the editor can go on no longer: the terminal
// went away, a signal asked it to end, or a test script ran out. It unwinds
// to runEditor, which returns `exitStatus`; the status says why.
// `fromOutside` tells an end the user did not choose (a signal, the terminal
// lost), after which the map on the screen is kept in an emergency copy if it
// has changes.
class ConsoleClosed : public std::exception {
 public:
  explicit ConsoleClosed(int status, bool endedFromOutside = true)
      : exitStatus(status), fromOutside(endedFromOutside) {}
  [[nodiscard]] const char* what() const noexcept override { return "the console has closed"; }
  int exitStatus;
  bool fromOutside;
};

// Where keys come from and where the screen goes.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // Never blocks: appends, oldest first, the keys that have arrived and may be
  // handed out now.
  virtual void collectKeys(KeyQueue& keys) = 0;
  // Shows `cells`, then blocks until the next key press after the call, and
  // appends the keys that have arrived (a press may produce no key). Presses
  // that came before the call do not end it. May throw ConsoleClosed.
  virtual void waitKeystroke(const CellGrid& cells, KeyQueue& keys) = 0;
  // As waitKeystroke, except that presses which arrived before the call and
  // have not been handed out yet end the wait too: it blocks only while no
  // press is waiting. A keyless press ends it with no key appended.
  virtual void waitUntilKeyWaiting(const CellGrid& cells, KeyQueue& keys) = 0;
  // Shows `cells` without waiting (used on the way out).
  virtual void present(const CellGrid& cells) = 0;
  // Never blocks, reads no key and draws nothing: throws ConsoleClosed when
  // the run must end now (an ending signal has arrived). Long work between
  // two waits, such as a load, calls it often.
  virtual void throwIfEnding() = 0;
  // Work on files begins that may block for good in a system call (a file
  // system that does not answer); until endFileWork a signal must still end
  // the run on time. `lastWords` is the line for standard error should the
  // process be ended before the work is done: what may not have been done.
  // Empty for none.
  virtual void beginFileWork(std::string_view /*lastWords*/) {}
  virtual void endFileWork() {}
};

class TextConsole {
 public:
  explicit TextConsole(ConsoleBackend& backend);

  // Rows 1 to 24 become blanks in the current colours; position to 1,1.
  void clearScreen();
  void moveCursor(int row, int column);
  void setColours(int foreground);
  void setColours(int foreground, int background);
  // Writes the characters (code page 437 codes) rightwards in the current colours.
  void writeText(std::string_view text);
  // As writeText, then the position goes to column 1 of the next row.
  void writeLine(std::string_view text);

  // Never waits: the oldest key waiting, or the empty text.
  KeyText pollKey();
  // Blocks until the next key press after the call; consumes nothing.
  void waitKeystroke();
  // Blocks while no key is waiting; consumes nothing. The editor's loops use it
  // in place of polling again, so an idle editor sleeps.
  void waitUntilKeyWaiting();
  // Sends the current screen to the backend without waiting.
  void present();
  // Throws ConsoleClosed when the run must end now; see ConsoleBackend.
  void throwIfEnding() { backend_.throwIfEnding(); }
  // See ConsoleBackend::beginFileWork.
  void beginFileWork(std::string_view lastWords) { backend_.beginFileWork(lastWords); }
  void endFileWork() { backend_.endFileWork(); }

  [[nodiscard]] const Cell& cell(int row, int column) const { return cells_[cellIndex(row, column)]; }
  [[nodiscard]] const CellGrid& cells() const { return cells_; }
  [[nodiscard]] int row() const { return row_; }
  [[nodiscard]] int column() const { return column_; }
  [[nodiscard]] int foreground() const { return foreground_; }
  [[nodiscard]] int background() const { return background_; }
  // Counts every write and clear, so a test can tell whether anything was drawn.
  [[nodiscard]] std::uint64_t drawOperations() const { return drawOperations_; }
  // The text of `length` cells from (row, column), as character codes.
  [[nodiscard]] std::string textAt(int row, int column, int length) const;

 private:
  [[nodiscard]] Cell inCurrentColours(std::uint8_t character) const;
  void putCharacter(std::uint8_t character);
  void newLine();
  void scrollUp();

  ConsoleBackend& backend_;
  CellGrid cells_{};
  KeyQueue keys_;
  int row_ = 1;
  int column_ = 1;
  bool pastEnd_ = false;  // column 80 was filled; the next character starts a new row
  int foreground_ = 7;
  int background_ = 0;
  std::uint64_t drawOperations_ = 0;
};

// a to z become A to Z on every character, the scan code of an extended key included.
KeyText upperCase(std::string_view text);
KeyText lowerCase(std::string_view text);
std::string spaces(int count);

}  // namespace fs2edit
