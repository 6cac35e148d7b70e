// SPDX-License-Identifier: MIT
// Code page 437: the character set of the PC text screen, as Unicode, and
// the plain ASCII that stands in for it on a terminal that cannot show it.
//
// Owns: the two tables, code -> Unicode picture and code -> ASCII stand-in,
// the reverse lookup from a Unicode character, and the two ways of writing a
// picture where a terminal shows it (Glyphs). May touch: nothing; pure
// lookups over constant tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fs2edit {

// The picture of `code` as a Unicode code point. Every code is a picture,
// the control codes 1 to 31 and 127 included; 0 is a blank (U+0020) and 255
// the no-break space (U+00A0), so both show as blanks.
char32_t cp437ToUnicode(std::uint8_t code);

// The UTF-8 bytes of cp437ToUnicode(code); the view refers to static storage.
std::string_view cp437ToUtf8(std::uint8_t code);

// The one printable ASCII character (32 to 126) that stands in for the
// picture of `code` where the terminal cannot show Unicode: ASCII as itself,
// a likeness where one exists (box lines as + - | and =, shades and blocks as
// . : % #, arrows as < > ^ v, accented letters as their plain letter), else
// the letter a map file uses for the tile drawn with that picture, so that
// every tile still differs from every other by character or colour.
char cp437ToAscii(std::uint8_t code);

// The code 128 to 255 whose picture is `codePoint`, if there is one. The
// codes below 128 are not searched: plain ASCII arrives as itself, and a
// typed picture of a control code must not turn into that control key.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);

// How the pictures are written where a terminal shows them.
enum class Glyphs {
  Utf8,   // the pictures themselves, in UTF-8 (cp437ToUtf8)
  Ascii,  // one printable ASCII byte each (cp437ToAscii)
};

}  // namespace fs2edit
