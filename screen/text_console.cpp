// SPDX-License-Identifier: MIT
// The text console's cell buffer, its writing rules (the last column, the
// scroll of rows 1 to 24) and its two waits; the contract is in text_console.h.
#include "screen/text_console.h"

#include <algorithm>

namespace fs2edit {

namespace {
// Text passes from writeText to putCharacter, which stores one cell and advances the position,
// while newLine steps down or scrolls. Drawing changes only memory: the backend gets the cells
// when present or a wait hands them over. Keys come the other way, appended to keys_ by the
// backend and taken from its front by pollKey.
constexpr int kScrollRows = 24;  // a line end on row 24 scrolls rows 1 to 24
}

TextConsole::TextConsole(ConsoleBackend& backend) : backend_(backend) {}

void TextConsole::clearScreen() {
  ++drawOperations_;
  // The end index is that of row 25, column 1 (24 * 80 = 1920), so row 25 keeps its cells.
  std::fill(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(cellIndex(kScrollRows + 1, 1)),
            inCurrentColours(' '));
  moveCursor(1, 1);
}

void TextConsole::moveCursor(int row, int column) {
  row_ = std::clamp(row, 1, kScreenRows);
  column_ = std::clamp(column, 1, kScreenColumns);
  // Drops a pending wrap; otherwise the next character would start a new row instead of landing
  // here.
  pastEnd_ = false;
}

void TextConsole::setColours(int foreground) { foreground_ = foreground & 15; }

void TextConsole::setColours(int foreground, int background) {
  foreground_ = foreground & 15;
  // Higher bits are masked off, not clamped: 9 becomes 1.
  background_ = background & 7;
}

void TextConsole::writeText(std::string_view text) {
  ++drawOperations_;
  for (const char c : text) putCharacter(static_cast<std::uint8_t>(c));
}

void TextConsole::writeLine(std::string_view text) {
  writeText(text);
  newLine();
}

Cell TextConsole::inCurrentColours(std::uint8_t character) const {
  return {character, static_cast<std::uint8_t>(foreground_), static_cast<std::uint8_t>(background_)};
}

void TextConsole::putCharacter(std::uint8_t character) {
  // The wrap waits for the next character: 80 characters from column 1 of row 24 scroll nothing,
  // the 81st scrolls first.
  if (pastEnd_) {
    newLine();
  }
  cells_[cellIndex(row_, column_)] = inCurrentColours(character);
  if (column_ == kScreenColumns) {
    pastEnd_ = true;  // filling column 80 scrolls nothing by itself
  } else {
    ++column_;
  }
}

void TextConsole::newLine() {
  pastEnd_ = false;
  column_ = 1;
  // On row 25 neither branch applies: the position returns to column 1 of the same row.
  if (row_ == kScrollRows) {
    scrollUp();
  } else if (row_ < kScreenRows) {
    ++row_;
  }
}

void TextConsole::scrollUp() {
  const auto rowLength = static_cast<std::ptrdiff_t>(kScreenColumns);
  const auto first = cells_.begin();
  const auto scrollEnd = first + static_cast<std::ptrdiff_t>(cellIndex(kScrollRows + 1, 1));
  // The ranges overlap, which a forward move allows because the destination starts before the
  // source.
  std::move(first + rowLength, scrollEnd, first);
  std::fill(scrollEnd - rowLength, scrollEnd, inCurrentColours(' '));
}

KeyText TextConsole::pollKey() {
  backend_.collectKeys(keys_);
  if (keys_.empty()) return {};
  KeyText key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void TextConsole::waitKeystroke() { backend_.waitKeystroke(cells_, keys_); }

void TextConsole::waitUntilKeyWaiting() {
  // A key that has already arrived ends this without a backend wait. The loop is needed because a
  // keyless press ends that wait with keys_ still empty.
  backend_.collectKeys(keys_);
  while (keys_.empty()) backend_.waitUntilKeyWaiting(cells_, keys_);
}

void TextConsole::present() { backend_.present(cells_); }

std::string TextConsole::textAt(int row, int column, int length) const {
  std::string text;
  // Cut at column 80: five cells from column 78 give three characters.
  for (int i = 0; i < length && column + i <= kScreenColumns; ++i) {
    text.push_back(static_cast<char>(cell(row, column + i).character));
  }
  return text;
}

KeyText upperCase(std::string_view text) {
  KeyText result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

KeyText lowerCase(std::string_view text) {
  KeyText result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return result;
}

// A negative count would turn into a huge size in the cast, so it counts as 0.
std::string spaces(int count) { return std::string(static_cast<std::size_t>(std::max(count, 0)), ' '); }

}  // namespace fs2edit
