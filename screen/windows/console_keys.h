// SPDX-License-Identifier: MIT
// The Windows console's key events as the PC key texts of pc_keys.h.
//
// A key event of the console (the KEY_EVENT record of ReadConsoleInputW)
// already carries what the PC keyboard reports: the key's own scan code and
// the character it types. Owns the rules that turn one such event into a key
// press, or into nothing. Pure: no Windows header, no I/O, no state, so it is
// built and tested on every platform; the Windows console backend copies each
// record into a ConsoleKeyEvent and asks here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "screen/pc_keys.h"

namespace fs2edit {

// The bits of a key event's control-key state, with the values the console
// gives them (dwControlKeyState); the backend checks that they agree.
namespace console_state {
inline constexpr std::uint32_t kRightAlt = 0x0001;
inline constexpr std::uint32_t kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004;
inline constexpr std::uint32_t kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kEnhancedKey = 0x0100;  // the separate cursor block, the keypad's Enter and /
}  // namespace console_state

// The virtual-key codes this translation names, with the console's values.
namespace console_vk {
inline constexpr std::uint16_t kClear = 0x0C;  // keypad 5 with Num Lock off
inline constexpr std::uint16_t kMenu = 0x12;   // Alt
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kPageUp = 0x21;
inline constexpr std::uint16_t kPageDown = 0x22;
inline constexpr std::uint16_t kEnd = 0x23;
inline constexpr std::uint16_t kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25;
inline constexpr std::uint16_t kUp = 0x26;
inline constexpr std::uint16_t kRight = 0x27;
inline constexpr std::uint16_t kDown = 0x28;
inline constexpr std::uint16_t kInsert = 0x2D;
inline constexpr std::uint16_t kDelete = 0x2E;
inline constexpr std::uint16_t kF1 = 0x70;  // F1 to F12 are 0x70 to 0x7B
inline constexpr std::uint16_t kF12 = 0x7B;
}  // namespace console_vk

// One key event as the console reports it.
struct ConsoleKeyEvent {
  bool keyDown = true;
  std::uint16_t virtualKey = 0;
  std::uint16_t scanCode = 0;
  char16_t character = 0;  // one UTF-16 unit; 0 when the key types none
  std::uint32_t controlKeys = 0;
  // How many times the key went down: the console host merges the repeats
  // of a held key that the program has not read yet into one event.
  std::uint16_t repeatCount = 1;
};

// What one key event is: nullopt when it is no press (a release); else a
// press, with its key text, which is empty for a press that gives no key
// (Shift, Ctrl, Alt or a lock key alone, a key the PC has no code for, a
// character code page 437 lacks).
//
// - A character is the key: Enter 13, Escape 27, Tab 9, Backspace 8, the
//   control characters of Ctrl with a letter (Ctrl+C is 3), and a character
//   above ASCII as its code page 437 code. The Escape key is Escape also
//   when its event carries no character (as wine's console reports it).
// - Alt with a character is the PC's extended key for it (Alt+X is NUL + 45,
//   altKey), Alt+Enter, Alt+Tab and Alt+Backspace too; Alt+Space is Space.
//   Ctrl with Alt is AltGr, which types characters: those are plain keys.
// - Shift+Tab is NUL + 15.
// - F1 to F12 take their codes from functionKey with the modifiers held
//   (Alt+F1 is NUL + 104).
// - The cursor and editing keys, on the keypad or in the separate block
//   (ENHANCED_KEY), are NUL + the event's scan code, which is the keypad
//   key's in both: Home 71, Up 72, PgUp 73, Left 75, keypad 5 76, Right 77,
//   End 79, Down 80, PgDn 81, Insert 82, Delete 83. An event without a scan
//   code (one a program made up) gets the PC's.
// - Ctrl+2, which types NUL, is NUL + 3.
// - The release of Alt that carries a character is a press of that
//   character: it is how the console delivers a character typed as Alt and
//   its number on the keypad.
std::optional<KeyText> translateKeyEvent(const ConsoleKeyEvent& event);

// The presses one key event stands for: its press (translateKeyEvent) as
// many times as the event's repeat count says, at least once (a program that
// makes events up may give 0) and at most `limit` times (the room left in
// the backend's queue: the rest of a held key's repeats, which the editor
// could not have kept up with, are dropped). A release is no press, and the
// release of Alt with a character (see above) one. wine's console sends one
// event per repeat, with a count of 1.
struct KeyPresses {
  KeyText key;  // empty for a press that gives no key
  std::size_t count = 0;
};
KeyPresses pressesOf(const ConsoleKeyEvent& event, std::size_t limit);

}  // namespace fs2edit
