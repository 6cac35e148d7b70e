// SPDX-License-Identifier: MIT
// --png's pictures, read back with zlib: each cell its tile's glyph in the
// tile's VGA colour on black, at every scale.
#ifdef FS2EDIT_HAVE_PNG
#include "app/tools/map_picture.h"

#include <gtest/gtest.h>

#include <set>

#include "png_reading.h"
#include "screen/glyph_bitmaps.h"
#include "screen/palette.h"

namespace fs2edit {
namespace {

using testing_support::PngPicture;
using testing_support::readPng;

// Packs the colour as 0xRRGGBB to compare with what picture.at returns; black is then 0.
std::uint32_t rgbOf(int pcColour) {
  const Rgb rgb = vgaColour(pcColour);
  return (std::uint32_t{rgb.red} << 16U) | (std::uint32_t{rgb.green} << 8U) | rgb.blue;
}

// Every kind in turn, row by row, so that each kind stands beside others.
MapGrid everyKind() {
  MapGrid grid;
  for (int row = 1; row <= kMapRows; ++row) {
    // A step right adds 1 and a step down 31, before the remainder: (1, 1) starts from 32, (1, 2)
    // from 63.
    for (int column = 1; column <= kMapColumns; ++column)
      grid.set(column, row, static_cast<TileCode>((row * kMapColumns + column + row) % kTileCount));
  }
  return grid;
}

TEST(MapPng, EachCellIsItsGlyphInItsColourOnBlack) {
  const MapGrid grid = everyKind();
  const PngPicture picture = readPng(mapPng(grid, 1));
  ASSERT_EQ(picture.error, "");
  // 30 columns of 8 pixels and 15 rows of 16 both come to 240; a wrong size ends the test before
  // any pixel is looked up.
  ASSERT_EQ(picture.width, 240U);
  ASSERT_EQ(picture.height, 240U);
  for (int row = 1; row <= kMapRows; ++row) {
    for (int column = 1; column <= kMapColumns; ++column) {
      const TileInfo& info = tileInfo(grid.at(column, row));
      SCOPED_TRACE(std::string(info.identifier) + " at " + std::to_string(column) + "," +
                   std::to_string(row));
      const GlyphBitmap& glyph = glyphBitmap(info.glyph);
      // Counted over the cell's 128 pixels, so that a bad cell gives one failure and not one for
      // each pixel.
      int wrong = 0;
      for (int y = 0; y < kGlyphHeight; ++y) {
        for (int x = 0; x < kGlyphWidth; ++x) {
          // The top bit of a glyph's byte is its leftmost pixel: 0x80 sets x = 0 alone.
          const bool set =
              ((unsigned{glyph[static_cast<std::size_t>(y)]} >> static_cast<unsigned>(7 - x)) & 1U) != 0;
          const std::uint32_t pixel = picture.at(static_cast<std::uint32_t>((column - 1) * 8 + x),
                                                 static_cast<std::uint32_t>((row - 1) * 16 + y));
          if (pixel != (set ? rgbOf(info.colour) : 0U)) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(MapPng, AScaleRepeatsEachPixelAsASquare) {
  const MapGrid grid = everyKind();
  const PngPicture one = readPng(mapPng(grid, 1));
  for (const int scale : {2, 3}) {
    SCOPED_TRACE(scale);
    const PngPicture scaled = readPng(mapPng(grid, scale));
    ASSERT_EQ(scaled.error, "");
    const auto unit = static_cast<std::uint32_t>(scale);
    ASSERT_EQ(scaled.width, 240U * unit);
    ASSERT_EQ(scaled.height, 240U * unit);
    int wrong = 0;
    for (std::uint32_t y = 0; y < scaled.height; ++y) {
      for (std::uint32_t x = 0; x < scaled.width; ++x) {
        // Integer division maps a square back to its source pixel: at scale 3, x from 3 to 5 all
        // compare with x = 1.
        if (scaled.at(x, y) != one.at(x / unit, y / unit)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // The values just outside 1 to kMaxPngScale must throw.
  EXPECT_THROW((void)mapPng(grid, 0), std::invalid_argument);
  EXPECT_THROW((void)mapPng(grid, kMaxPngScale + 1), std::invalid_argument);
}

// Each kind's glyph is drawn, and no two kinds' glyphs are alike.
TEST(GlyphBitmaps, EveryTileHasADrawingOfItsOwn) {
  std::set<GlyphBitmap> seen;
  for (const TileInfo& info : TileCatalogue) {
    SCOPED_TRACE(info.identifier);
    const GlyphBitmap& glyph = glyphBitmap(info.glyph);
    EXPECT_NE(glyph, GlyphBitmap{});
    // The insertion fails if an equal bitmap is already in the set, so a duplicate is reported
    // under the later tile's identifier.
    EXPECT_TRUE(seen.insert(glyph).second);
  }
  // A character without a drawing yields the blank bitmap, which is why a blank one above means a
  // missing glyph.
  EXPECT_EQ(glyphBitmap('A'), GlyphBitmap{});
}

}  // namespace
}  // namespace fs2edit
#endif
