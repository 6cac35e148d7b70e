// SPDX-License-Identifier: MIT
// The translation of console key events into PC key texts; the rules are in
// console_keys.h.
#include "screen/windows/console_keys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "screen/cp437.h"

namespace fs2edit {

namespace {

using namespace console_state;

bool altHeld(std::uint32_t state) { return (state & (kLeftAlt | kRightAlt)) != 0; }
bool ctrlHeld(std::uint32_t state) { return (state & (kLeftCtrl | kRightCtrl)) != 0; }
bool shiftHeld(std::uint32_t state) { return (state & kShift) != 0; }

// The cursor and editing keys and the PC's scan code of each, for an event
// that comes without one.
struct EditingKey {
  std::uint16_t virtualKey;
  int scanCode;
};
constexpr std::array<EditingKey, 11> kEditingKeys = {{
    {console_vk::kHome, scan::kHome},
    {console_vk::kUp, scan::kUp},
    {console_vk::kPageUp, scan::kPageUp},
    {console_vk::kLeft, scan::kLeft},
    {console_vk::kClear, scan::kCentre},
    {console_vk::kRight, scan::kRight},
    {console_vk::kEnd, scan::kEnd},
    {console_vk::kDown, scan::kDown},
    {console_vk::kPageDown, scan::kPageDown},
    {console_vk::kInsert, scan::kInsert},
    {console_vk::kDelete, scan::kDelete},
}};

// The scan code of the '2' key, whose Ctrl form types NUL.
constexpr std::uint16_t kScanOfTwo = 3;

bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// A character typed with Alt and without Ctrl: the PC's extended key for it.
KeyText altCharacter(char16_t character) {
  switch (character) {
    case u' ':
      return plainKey(' ');
    case u'\r':
      return extendedKey(scan::kAltEnter);
    case u'\t':
      return extendedKey(scan::kAltTab);
    case u'\b':
    case u'\x7f':
      return extendedKey(scan::kAltBackspace);
    default:
      break;
  }
  if (character > u' ' && character < u'\x7f') return altKey(static_cast<char>(character));
  return {};
}

// A character typed without Alt (or with AltGr).
KeyText plainCharacter(char16_t character, std::uint32_t state) {
  if (character == u'\t' && shiftHeld(state)) return extendedKey(scan::kShiftTab);
  if (character < 0x80) return plainKey(static_cast<char>(character));
  if (isSurrogate(character)) return {};  // outside the code page, whatever the pair spells
  const auto code = unicodeToCp437(character);
  return code ? plainKey(static_cast<char>(*code)) : KeyText{};
}

// A key that types no character.
KeyText silentKey(const ConsoleKeyEvent& event) {
  const std::uint32_t state = event.controlKeys;
  if (event.virtualKey >= console_vk::kF1 && event.virtualKey <= console_vk::kF12) {
    return functionKey(event.virtualKey - console_vk::kF1 + 1,
                       Modifiers{shiftHeld(state), altHeld(state), ctrlHeld(state)});
  }
  for (const EditingKey& key : kEditingKeys) {
    if (key.virtualKey == event.virtualKey) {
      return extendedKey(event.scanCode != 0 ? event.scanCode : key.scanCode);
    }
  }
  if (event.scanCode == kScanOfTwo && ctrlHeld(state)) return extendedKey(scan::kCtrlAt);
  return {};
}

}  // namespace

std::optional<KeyText> translateKeyEvent(const ConsoleKeyEvent& event) {
  if (!event.keyDown) {
    if (event.virtualKey == console_vk::kMenu && event.character != 0) {
      return plainCharacter(event.character, 0);
    }
    return std::nullopt;
  }
  const char16_t character =
      event.character == 0 && event.virtualKey == console_vk::kEscape ? u'\x1b' : event.character;
  if (character == 0) return silentKey(event);
  const bool altGr = altHeld(event.controlKeys) && ctrlHeld(event.controlKeys);
  if (altHeld(event.controlKeys) && !altGr) return altCharacter(character);
  return plainCharacter(character, event.controlKeys);
}

KeyPresses pressesOf(const ConsoleKeyEvent& event, std::size_t limit) {
  std::optional<KeyText> press = translateKeyEvent(event);
  if (!press) return {};
  const std::size_t repeats = event.keyDown ? std::max<std::size_t>(event.repeatCount, 1) : 1;
  return {*std::move(press), std::min(repeats, std::max<std::size_t>(limit, 1))};
}

}  // namespace fs2edit
