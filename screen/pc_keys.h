// SPDX-License-Identifier: MIT
// The PC keyboard as the editor sees it: the key texts, the characters of the
// ordinary keys it names, the scan codes of the extended keys, the tables that
// give Alt+character and the function keys their scan codes, and the full
// block, the one glyph that several modules write by its code. This is the
// only place these numbers are written; the decoder, the main loop, the
// prompts, the screen layout and the tests all take them from here.
// It holds constants and pure lookups only, and touches nothing: no I/O, no
// state, no other module.
#pragma once

#include <cstdint>
#include <string>

namespace fs2edit {

// What a key read yields: empty when no key is waiting, one character for an
// ordinary key, or NUL followed by the scan code for an extended key.
using KeyText = std::string;

// The characters of the ordinary keys the editor names; such a key's text is
// its one character.
namespace pc {
inline constexpr char kBackspace = '\b';
inline constexpr char kTab = '\t';
inline constexpr char kEnter = '\r';
inline constexpr char kEscape = '\x1b';

// Code page 437's full block: the wall tile, the map cursor, the bar across
// row 1 and the cursor of the name field.
inline constexpr std::uint8_t kFullBlock = 219;
}  // namespace pc

// Scan codes of the extended keys, as the PC keyboard reports them.
//
// The whole table matters, not only the keys the editor has commands for. The
// main loop upper-cases every key text, the scan code of an extended key
// included, so an extended key whose scan code is a lower-case letter acts as
// the key 32 below it: Alt+F1 is 104, 'h', which upper-cases to 'H', 72, and
// acts as Up; Alt+F10 (113, 'q') acts as PgDn. A key decoded to any other code
// than the PC's, or to no key, would change what such a key does.
namespace scan {
inline constexpr int kCtrlAt = 3;  // Ctrl+2, the NUL byte
inline constexpr int kAltBackspace = 14;
inline constexpr int kShiftTab = 15;
inline constexpr int kAltEnter = 28;
inline constexpr int kF1 = 59;  // F1 to F10 are 59 to 68
inline constexpr int kHome = 71;
inline constexpr int kUp = 72;
inline constexpr int kPageUp = 73;
inline constexpr int kLeft = 75;
inline constexpr int kCentre = 76;  // keypad 5
inline constexpr int kRight = 77;
inline constexpr int kEnd = 79;
inline constexpr int kDown = 80;
inline constexpr int kPageDown = 81;
inline constexpr int kInsert = 82;
inline constexpr int kDelete = 83;
inline constexpr int kShiftF1 = 84;    // 84 to 93
inline constexpr int kCtrlF1 = 94;     // 94 to 103
inline constexpr int kAltF1 = 104;     // 104 to 113
inline constexpr int kAlt1 = 120;      // Alt+1 to Alt+9 are 120 to 128, Alt+0 129
inline constexpr int kF11 = 133;       // F12 is 134
inline constexpr int kShiftF11 = 135;  // 136
inline constexpr int kCtrlF11 = 137;   // 138
inline constexpr int kAltF11 = 139;    // 140
inline constexpr int kAltTab = 165;
}  // namespace scan

// The two-character text of an extended key.
inline KeyText extendedKey(int scanCode) { return KeyText{'\0', static_cast<char>(scanCode)}; }

// The one-character text of an ordinary key.
inline KeyText plainKey(char character) { return KeyText(1, character); }

// The modifiers held with a function key.
struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

// F1 to F12 (`number` 1 to 12) with modifiers, as the PC reports them: Alt
// wins over Ctrl, Ctrl over Shift.
KeyText functionKey(int number, Modifiers modifiers);

// The extended key Alt+`character` gives on the PC (Alt+X is NUL + 45), for
// the letters of either case, the digits and the punctuation keys of the US
// layout, shifted or not; the empty text for anything else.
KeyText altKey(char character);

}  // namespace fs2edit
