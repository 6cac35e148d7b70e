// SPDX-License-Identifier: MIT
// The escape sequences that the terminal is sent outside the cells of a
// frame, each named once: the frame renderer's synchronized output, its
// clear and the reset of --print's colours, and the parts of the enter and
// restore bytes of the terminal guard
// (screen/posix/terminal_guard.cpp), which joins them (joinedSequences).
//
// Owns: those bytes. May touch: nothing. Platform-free, constexpr, and safe
// in a signal handler (the joined bytes are constants).
#pragma once

#include <array>
#include <cstddef>

namespace fs2edit::vt {

// Control Sequence Introducer: ESC [.
inline constexpr char kCsi[] = "\x1b[";

// Synchronized output (mode 2026): the terminal shows nothing of what comes
// between the start and the end until the end.
inline constexpr char kSynchronizedStart[] = "\x1b[?2026h";
inline constexpr char kSynchronizedEnd[] = "\x1b[?2026l";
// Every attribute back to the terminal's default (SGR 0): the colours reset.
inline constexpr char kAttributesReset[] = "\x1b[0m";
// The cursor to the top left cell.
inline constexpr char kCursorHome[] = "\x1b[H";
// The whole screen erased (ED 2), in the colours set at the time.
inline constexpr char kEraseScreen[] = "\x1b[2J";
// The alternate screen, the cursor saved first (mode 1049); leaving it puts
// the former screen and that cursor back.
inline constexpr char kAlternateScreenEnter[] = "\x1b[?1049h";
inline constexpr char kAlternateScreenLeave[] = "\x1b[?1049l";
// Alt sends ESC before the key (xterm's metaSendsEscape, mode 1036): saved
// (XTSAVE), set, set to its usual default (off) and restored (XTRESTORE).
inline constexpr char kAltSendsEscapeSave[] = "\x1b[?1036s";
inline constexpr char kAltSendsEscapeOn[] = "\x1b[?1036h";
inline constexpr char kAltSendsEscapeOff[] = "\x1b[?1036l";
inline constexpr char kAltSendsEscapeRestore[] = "\x1b[?1036r";
// Autowrap (DECAWM, mode 7): saved, off, on (its default) and restored.
inline constexpr char kAutowrapSave[] = "\x1b[?7s";
inline constexpr char kAutowrapOff[] = "\x1b[?7l";
inline constexpr char kAutowrapOn[] = "\x1b[?7h";
inline constexpr char kAutowrapRestore[] = "\x1b[?7r";
// The cursor hidden and shown (DECTCEM, mode 25).
inline constexpr char kCursorHide[] = "\x1b[?25l";
inline constexpr char kCursorShow[] = "\x1b[?25h";

// `parts` one after the other, as one NUL-terminated array of chars made at
// compile time.
template <std::size_t... Sizes>
constexpr auto joinedSequences(const char (&... parts)[Sizes]) {
  std::array<char, (Sizes + ... + 0) - sizeof...(Sizes) + 1> joined{};
  std::size_t at = 0;
  const auto append = [&joined, &at](const char* part, std::size_t size) {
    for (std::size_t index = 0; index + 1 < size; ++index) joined[at++] = part[index];
  };
  (append(parts, Sizes), ...);
  return joined;
}

}  // namespace fs2edit::vt
