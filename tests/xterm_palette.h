// SPDX-License-Identifier: MIT
// The 256-colour palette as xterm defines it above index 15, and the VGA text
// colours, for tests that check which index stands for which PC colour. The
// nearest index is searched here, apart from the editor's own table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fs2edit::testing_palette {

// PC colour (0-15) -> #RRGGBB; 6 is brown.
inline constexpr std::array<std::uint32_t, 16> kVgaRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The colour of index 16-255: a 6x6x6 cube of the levels 0, 95, 135, ...,
// 255, then 24 greys from 8 in steps of 10. They are the same on every
// terminal that has the palette; 0-15 are each terminal's own.
constexpr std::uint32_t xterm256Rgb(int index) {
  if (index >= 232) {
    const auto grey = static_cast<std::uint32_t>(8 + 10 * (index - 232));
    return (grey << 16) | (grey << 8) | grey;
  }
  const auto level = [](int step) { return static_cast<std::uint32_t>(step == 0 ? 0 : 55 + 40 * step); };
  const int cube = index - 16;
  return (level(cube / 36) << 16) | (level(cube / 6 % 6) << 8) | level(cube % 6);
}

constexpr int squaredDistance(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (const int shift : {16, 8, 0}) {
    const int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    sum += difference * difference;
  }
  return sum;
}

// The index 16-255 nearest to the VGA colour of a PC colour (0-15).
constexpr int nearestXterm256(int pcColour) {
  const std::uint32_t vga = kVgaRgb[static_cast<std::size_t>(pcColour & 15)];
  int best = 16;
  for (int index = 17; index < 256; ++index) {
    if (squaredDistance(xterm256Rgb(index), vga) < squaredDistance(xterm256Rgb(best), vga)) best = index;
  }
  return best;
}

}  // namespace fs2edit::testing_palette
