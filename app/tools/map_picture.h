// SPDX-License-Identifier: MIT
// --png: a map as a picture, each cell the 8x16 pixels of its tile's glyph
// (screen/glyph_bitmaps.h) in the tile's VGA colour on black, as the PC's
// text mode shows the map. Built only with zlib (FS2EDIT_HAVE_PNG).
#pragma once

#include <string>

#include "editor/map_grid.h"

namespace fs2edit {

// The bounds of --scale: each pixel of the picture as N x N.
inline constexpr int kMinPngScale = 1;
inline constexpr int kMaxPngScale = 16;

// The PNG file of `grid`: 240 x 240 pixels times `scale` (kMinPngScale to
// kMaxPngScale), 8-bit indices into a palette of the 16 PC colours.
std::string mapPng(const MapGrid& grid, int scale);

}  // namespace fs2edit
