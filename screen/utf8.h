// SPDX-License-Identifier: MIT
// Well-formed UTF-8, stated once: which bytes start a character, and which
// decoded values are characters. The key decoder (screen/vt/key_decoder.cpp),
// which takes a terminal's bytes one at a time, and the command line's shown
// arguments (app/command_line.cpp), which look at a whole argument, both
// ask it.
//
// Owns: that rule. May touch: nothing; constexpr and platform-free.
#pragma once

#include <cstddef>
#include <string_view>

namespace fs2edit {

// The length of the character that `lead` starts: 1 for ASCII; 2 to 4 for a
// byte that may start a well-formed one (C2 to F4: C0 and C1 only start
// overlong forms, F5 and above only values past U+10FFFF); 0 for a byte that
// starts none (a continuation byte among them).
constexpr std::size_t utf8LengthOf(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2 || lead > 0xF4) return 0;
  return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Whether a continuation byte: 10xxxxxx.
constexpr bool isUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether `codePoint`, decoded from a lead byte and continuation bytes,
// `length` bytes in all, is the character they spell: not an overlong form
// (a value a shorter sequence spells), not a surrogate, not past U+10FFFF.
constexpr bool wellFormedUtf8(char32_t codePoint, std::size_t length) {
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  return length >= 1 && length <= 4 && codePoint >= kSmallest[length] && codePoint <= 0x10FFFF &&
         (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// The length of the well-formed character at the start of `bytes` (1 for
// ASCII); 0 when none starts there.
constexpr std::size_t utf8CharacterLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes.front());
  const std::size_t length = utf8LengthOf(lead);
  if (length <= 1 || bytes.size() < length) return length <= 1 ? length : 0;
  char32_t codePoint = lead & (0x7Fu >> length);
  for (std::size_t index = 1; index < length; ++index) {
    const auto byte = static_cast<unsigned char>(bytes[index]);
    if (!isUtf8Continuation(byte)) return 0;
    codePoint = (codePoint << 6) | (byte & 0x3Fu);
  }
  return wellFormedUtf8(codePoint, length) ? length : 0;
}

}  // namespace fs2edit
