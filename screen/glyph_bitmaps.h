// SPDX-License-Identifier: MIT
// The project's own 8x16 pictures of the code page 437 characters that the
// tiles show, as the PC's text mode draws them without the ninth column:
// 16 rows from the top, the high bit of each the leftmost pixel.
//
// Owns: the bitmaps. May touch: nothing; a pure lookup for the map picture.
#pragma once

#include <array>
#include <cstdint>

namespace fs2edit {

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;

using GlyphBitmap = std::array<std::uint8_t, kGlyphHeight>;

// The bitmap of `character`; blank for a character no tile shows.
const GlyphBitmap& glyphBitmap(std::uint8_t character);

}  // namespace fs2edit
