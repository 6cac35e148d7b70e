// SPDX-License-Identifier: MIT
// The tests' reading of a PNG file as --png writes one (8-bit palette
// indices, no interlace, filter type 0 on every line), with zlib's
// uncompress: its size and the colour of each pixel, after checking the
// signature, each chunk's CRC and the palette.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs2edit::testing_support {

// Turns the bytes of a PNG file into colours that a test can compare. readPng walks the chunks
// after the signature, gathering the palette and the packed data, and unpacks the lines only once
// IEND is reached. Each index is then looked up in the palette. Any failure returns through
// failed, with a message and no size or pixels, so look at the error first.
struct PngPicture {
  std::string error;  // empty when the file was read
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, line by line

  // x must be below width: a larger one can land in a later line, as only the end of the whole
  // vector is checked.
  [[nodiscard]] std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
    return pixels.at(static_cast<std::size_t>(y) * width + x);
  }
};

// Needs four bytes from `at`; 00 00 01 02 gives 258.
inline std::uint32_t pngBigEndian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t index = 0; index < 4; ++index)
    value = (value << 8U) | static_cast<unsigned char>(bytes[at + index]);
  return value;
}

inline PngPicture failed(std::string error) {
  PngPicture picture;
  picture.error = std::move(error);
  return picture;
}

inline PngPicture readPng(std::string_view file) {
  PngPicture picture;
  if (file.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return failed("no PNG signature");
  std::string palette;
  std::string packed;
  bool ended = false;
  for (std::size_t at = 8; !ended;) {
    // Twelve bytes are the length, type and CRC around the data. A file without IEND also ends
    // here.
    if (file.size() < at + 12) return failed("a chunk is cut short");
    const std::uint32_t length = pngBigEndian(file, at);
    if (file.size() < at + 12 + length) return failed("a chunk is cut short");
    const std::string_view type = file.substr(at + 4, 4);
    const std::string_view data = file.substr(at + 8, length);
    // The CRC covers the type and the data but not the length field, hence the start at +4.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(file.data() + at + 4), static_cast<uInt>(length + 4)));
    if (crc != pngBigEndian(file, at + 8 + length)) return failed("bad CRC in " + std::string(type));
    if (type == "IHDR") {
      if (length != 13) return failed("IHDR of " + std::to_string(length) + " bytes");
      picture.width = pngBigEndian(data, 0);
      picture.height = pngBigEndian(data, 4);
      if (data.substr(8) != std::string_view("\x08\x03\x00\x00\x00", 5))
        return failed("not 8-bit palette indices");
    } else if (type == "PLTE") {
      palette = data;
    } else if (type == "IDAT") {
      // The IDAT chunks together hold one zlib stream, so they are joined before unpacking.
      packed += data;
    } else if (type == "IEND") {
      ended = true;
      // `at` still points to the start of IEND, so an IEND with data fails too.
      if (at + 12 != file.size()) return failed("bytes after IEND");
    }
    at += 12 + length;
  }
  if (palette.empty() || palette.size() % 3 != 0) return failed("no palette");
  // One filter byte precedes the indices of each line.
  const std::size_t lineSize = std::size_t{picture.width} + 1;
  std::vector<unsigned char> lines(lineSize * picture.height);
  uLongf size = static_cast<uLongf>(lines.size());
  // size goes in as the room available and comes back as the bytes written, so data too long or
  // too short are both refused.
  if (uncompress(lines.data(), &size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      size != lines.size())
    return failed("the image data do not uncompress to the picture's size");
  picture.pixels.reserve(std::size_t{picture.width} * picture.height);
  for (std::size_t y = 0; y < picture.height; ++y) {
    if (lines[y * lineSize] != 0) return failed("a line with a filter");
    for (std::size_t x = 0; x < picture.width; ++x) {
      const std::size_t index = lines[y * lineSize + 1 + x];
      if (index * 3 >= palette.size()) return failed("an index beyond the palette");
      // A zero byte in front makes four bytes of the three: 12 34 56 becomes 0x00123456.
      picture.pixels.push_back(pngBigEndian(std::string("\0", 1) + palette.substr(index * 3, 3), 0));
    }
  }
  return picture;
}

}  // namespace fs2edit::testing_support
