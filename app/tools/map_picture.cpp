// SPDX-License-Identifier: MIT
#include "app/tools/map_picture.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "screen/glyph_bitmaps.h"
#include "screen/palette.h"

namespace fs2edit {

namespace {

constexpr int kPcColours = 16;

// Highest byte first, as PNG stores its numbers: 240 becomes 00 00 00 F0.
void putBigEndian(std::string& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFFU);
}

// A chunk: its length, its type, its data and the CRC of type and data.
void putChunk(std::string& png, std::string_view type, std::string_view data) {
  putBigEndian(png, static_cast<std::uint32_t>(data.size()));
  // An offset rather than a pointer, because the appends below may move the string's storage. It
  // lies after the length, which the CRC leaves out.
  const std::size_t typeAt = png.size();
  png += type;
  png += data;
  const auto* checked = reinterpret_cast<const Bytef*>(png.data() + typeAt);
  putBigEndian(png,
               static_cast<std::uint32_t>(crc32(0L, checked, static_cast<uInt>(type.size() + data.size()))));
}

}  // namespace

std::string mapPng(const MapGrid& grid, int scale) {
  if (scale < kMinPngScale || scale > kMaxPngScale) throw std::invalid_argument("scale out of bounds");
  const auto unit = static_cast<std::size_t>(scale);
  const std::size_t width = kMapColumns * kGlyphWidth * unit;
  const std::size_t height = kMapRows * kGlyphHeight * unit;

  // Each line: filter type 0 (none), then a palette index a pixel.
  std::vector<unsigned char> lines;
  // The extra byte of each line is its filter type: at scale 1 that makes 240 * 241 = 57840 bytes.
  lines.reserve(height * (width + 1));
  for (int row = 1; row <= kMapRows; ++row) {
    for (int glyphRow = 0; glyphRow < kGlyphHeight; ++glyphRow) {
      std::vector<unsigned char> line;
      line.reserve(width + 1);
      line.push_back(0);
      for (int column = 1; column <= kMapColumns; ++column) {
        const TileInfo& info = tileInfo(grid.at(column, row));
        const std::uint8_t bits = glyphBitmap(info.glyph)[static_cast<std::size_t>(glyphRow)];
        for (int x = 0; x < kGlyphWidth; ++x) {
          // The highest bit is the leftmost pixel: with glyphs 8 pixels wide, x = 0 shifts by 7
          // and x = 7 by 0.
          const bool set = ((unsigned{bits} >> static_cast<unsigned>(kGlyphWidth - 1 - x)) & 1U) != 0;
          // Scales across: one bit becomes `unit` equal pixels. The colour is used as the palette
          // index itself, so it must stay below kPcColours.
          line.insert(line.end(), unit, set ? info.colour : std::uint8_t{0});
        }
      }
      // Scales down the picture by repeating the finished line, its filter byte included. This
      // works because filter type 0 makes no line depend on the one above.
      for (std::size_t copy = 0; copy < unit; ++copy) lines.insert(lines.end(), line.begin(), line.end());
    }
  }

  // The bound is room enough for the worst case; compress2 then lowers packedSize to the bytes it
  // really wrote, and only those go into IDAT.
  uLongf packedSize = compressBound(static_cast<uLong>(lines.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, lines.data(), static_cast<uLong>(lines.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("cannot compress the picture");

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  putBigEndian(header, static_cast<std::uint32_t>(width));
  putBigEndian(header, static_cast<std::uint32_t>(height));
  // The length is given because the literal holds NUL bytes, the first of which would otherwise
  // end it.
  header += std::string_view("\x08\x03\x00\x00\x00", 5);  // 8-bit indices; deflate, filters, no interlace
  putChunk(png, "IHDR", header);
  std::string palette;
  // Entry n is vgaColour(n), three bytes each, 48 in all; the order must match the indices stored
  // in the pixels.
  for (int colour = 0; colour < kPcColours; ++colour) {
    const Rgb rgb = vgaColour(colour);
    palette += static_cast<char>(rgb.red);
    palette += static_cast<char>(rgb.green);
    palette += static_cast<char>(rgb.blue);
  }
  // A palette has to come before the image data that refers to it.
  putChunk(png, "PLTE", palette);
  putChunk(png, "IDAT", {reinterpret_cast<const char*>(packed.data()), packedSize});
  // The closing chunk has no data: its length is 0 and its CRC covers the type alone.
  putChunk(png, "IEND", {});
  return png;
}

}  // namespace fs2edit
