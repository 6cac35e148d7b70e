// SPDX-License-Identifier: MIT
// The PC's tables of scan codes for the function keys and for Alt with a
// character. Pure lookups: see pc_keys.h.
#include "screen/pc_keys.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace fs2edit {

KeyText functionKey(int number, Modifiers modifiers) {
  // F1 to F10, and F11 and F12, each run in blocks of scan codes, one block per modifier.
  struct Block {
    int plain;
    int shift;
    int ctrl;
    int alt;
  };
  constexpr Block kF1ToF10{scan::kF1, scan::kShiftF1, scan::kCtrlF1, scan::kAltF1};
  constexpr Block kF11AndF12{scan::kF11, scan::kShiftF11, scan::kCtrlF11, scan::kAltF11};
  const Block& block = number <= 10 ? kF1ToF10 : kF11AndF12;
  const int offset = number <= 10 ? number - 1 : number - 11;
  const int first = modifiers.alt     ? block.alt
                    : modifiers.ctrl  ? block.ctrl
                    : modifiers.shift ? block.shift
                                      : block.plain;
  return extendedKey(first + offset);
}

KeyText altKey(char character) {
  // The letter keys, a to z.
  static constexpr std::array<int, 26> kLetters = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                   49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (character >= 'a' && character <= 'z')
    return extendedKey(kLetters[static_cast<std::size_t>(character - 'a')]);
  if (character >= 'A' && character <= 'Z')
    return extendedKey(kLetters[static_cast<std::size_t>(character - 'A')]);
  // The digit row, 1 to 0, and its shifted characters.
  static constexpr std::string_view kDigits = "1234567890";
  static constexpr std::string_view kShiftedDigits = "!@#$%^&*()";
  for (const std::string_view row : {kDigits, kShiftedDigits}) {
    if (const auto at = row.find(character); at != std::string_view::npos) {
      return extendedKey(scan::kAlt1 + static_cast<int>(at));
    }
  }
  // The punctuation keys, with their shifted characters.
  struct Punctuation {
    char plain;
    char shifted;
    int scanCode;
  };
  static constexpr std::array<Punctuation, 11> kPunctuation = {{{'-', '_', 130},
                                                                {'=', '+', 131},
                                                                {'[', '{', 26},
                                                                {']', '}', 27},
                                                                {';', ':', 39},
                                                                {'\'', '"', 40},
                                                                {'`', '~', 41},
                                                                {'\\', '|', 43},
                                                                {',', '<', 51},
                                                                {'.', '>', 52},
                                                                {'/', '?', 53}}};
  for (const auto& key : kPunctuation) {
    if (character == key.plain || character == key.shifted) return extendedKey(key.scanCode);
  }
  return {};
}

}  // namespace fs2edit
