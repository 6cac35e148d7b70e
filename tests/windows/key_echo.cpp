// SPDX-License-Identifier: MIT
// The key echo of the console check; see key_echo.h.
#include "key_echo.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "screen/pc_keys.h"
#include "screen/screen_layout.h"

namespace fs2edit {

namespace {

// Looks a key up in a table of cursor steps, redraws after a step, then writes the echo rows over
// the fresh screen. The constructor fills state and grid before the first key; from then on the
// one EditorState carries the cursor from key to key.
struct Move {
  int scanCode;
  int dx;
  int dy;
};
constexpr Move kMoves[] = {
    {scan::kUp, 0, -1},   {scan::kHome, -1, -1}, {scan::kPageUp, 1, -1}, {scan::kLeft, -1, 0},
    {scan::kRight, 1, 0}, {scan::kDown, 0, 1},   {scan::kEnd, -1, 1},    {scan::kPageDown, 1, 1},
};

std::string hexOf(const KeyText& key) {
  std::string text;
  for (const char c : key) {
    char byte[4];
    // The inner cast stops a signed char from being sign-extended: '\x82' gives "82 ", three
    // characters that with the terminator fill byte[4].
    std::snprintf(byte, sizeof byte, "%02x ", static_cast<unsigned>(static_cast<unsigned char>(c)));
    text += byte;
  }
  return text;
}

}  // namespace

KeyEcho::KeyEcho(TextConsole& console) : console_(console) {
  resetEditor(state_, grid_);
  drawScreen(console_, state_, grid_);
}

bool KeyEcho::handle(const KeyText& key) {
  for (const Move& move : kMoves) {
    if (key != extendedKey(move.scanCode)) continue;
    // Left at column 1 gives 0, which clamp brings back to 1.
    state_.cursorX = static_cast<std::int16_t>(std::clamp(state_.cursorX + move.dx, 1, kMapColumns));
    state_.cursorY = static_cast<std::int16_t>(std::clamp(state_.cursorY + move.dy, 1, kMapRows));
    refreshScreen(console_, state_, grid_);
  }
  ++count_;
  console_.setColours(7, 0);
  console_.moveCursor(23, 1);
  // The trailing spaces wipe what a longer key text left on the row.
  console_.writeText("key " + hexOf(key) + spaces(20));
  console_.moveCursor(24, 1);
  console_.writeText("keys " + std::to_string(count_) + spaces(4));
  if (key != plainKey(pc::kEscape) && key != "q") return true;
  console_.clearScreen();
  return false;
}

}  // namespace fs2edit
