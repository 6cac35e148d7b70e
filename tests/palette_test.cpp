// SPDX-License-Identifier: MIT
// The palettes: the colour tables, and the SGR parameters of each palette.
#include "screen/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "screen_model.h"

namespace fs2edit {
namespace {

// Compares the colour lookups and the SGR strings built from them with tables and spelled-out
// values, for all sixteen colours. Colour numbers run in PC order, where 1 is blue and 4 is red,
// so foreground 1 gives 34 and foreground 4 gives 31. The tests share no state and can run in any
// order.
TEST(ColourTableTest, PcColoursSwapRedAndBlueForAnsi) {
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(colour);
    EXPECT_EQ(ansiColour(colour), kAnsiOfPc[static_cast<std::size_t>(colour)]);
    // The three channels are packed into one 0xRRGGBB word to match the table: red 170, green 85
    // and blue 0 become 0xAA5500.
    const Rgb rgb = vgaColour(colour);
    EXPECT_EQ((rgb.red << 16) | (rgb.green << 8) | rgb.blue, kVgaRgb[static_cast<std::size_t>(colour)]);
  }
}

TEST(ColourTableTest, ParametersOfEachPalette) {
  const std::array<const char*, 16> indexedForegrounds = {"30", "34", "32", "36", "31", "35", "33", "37",
                                                          "90", "94", "92", "96", "91", "95", "93", "97"};
  // Here the bright half is bold plus the dim colour's number: colour 12 is "1;31", where the
  // indexed palette has "91".
  const std::array<const char*, 16> linuxForegrounds = {"30",   "34",   "32",   "36",   "31",   "35",
                                                        "33",   "37",   "1;30", "1;34", "1;32", "1;36",
                                                        "1;31", "1;35", "1;33", "1;37"};
  const std::array<const char*, 8> backgrounds = {"40", "44", "42", "46", "41", "45", "43", "47"};
  for (int foreground = 0; foreground < 16; ++foreground) {
    SCOPED_TRACE(foreground);
    const auto f = static_cast<std::size_t>(foreground);
    // There are eight backgrounds for sixteen foregrounds, so foreground 12 is paired with
    // background 4 and gives "91;41" when indexed.
    const auto b = f % 8;
    const int background = static_cast<int>(b);
    EXPECT_EQ(colourParameters(Palette::Indexed, foreground, background),
              std::string(indexedForegrounds[f]) + ";" + backgrounds[b]);
    EXPECT_EQ(colourParameters(Palette::LinuxConsole, foreground, background),
              std::string(linuxForegrounds[f]) + ";" + backgrounds[b]);
    const auto rgb = [](const char* selector, std::uint32_t value) {
      return std::string(selector) + ";2;" + std::to_string(value >> 16) + ";" +
             std::to_string((value >> 8) & 0xFF) + ";" + std::to_string(value & 0xFF);
    };
    EXPECT_EQ(colourParameters(Palette::TrueColour, foreground, background),
              rgb("38", kVgaRgb[f]) + ";" + rgb("48", kVgaRgb[b]));
  }
  EXPECT_EQ(colourParameters(Palette::TrueColour, 6, 0), "38;2;170;85;0;48;2;0;0;0");  // brown, not yellow
}

TEST(ColourTableTest, Xterm256ColoursAreTheNearestToVga) {
  using testing_palette::xterm256Rgb;
  // Indices 16 to 231 form a 6x6x6 cube: 67 is 16 + 36*1 + 6*2 + 3, levels 1, 2 and 3, hence 5F,
  // 87 and AF. The greys from 232 on step by ten from 8, so 248 is 8 + 160 = 0xA8.
  EXPECT_EQ(xterm256Rgb(16), 0x000000u);
  EXPECT_EQ(xterm256Rgb(231), 0xFFFFFFu);
  EXPECT_EQ(xterm256Rgb(196), 0xFF0000u);
  EXPECT_EQ(xterm256Rgb(67), 0x5F87AFu);
  EXPECT_EQ(xterm256Rgb(248), 0xA8A8A8u);
  EXPECT_EQ(xterm256Rgb(255), 0xEEEEEEu);
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(colour);
    const int index = xterm256Colour(colour);
    EXPECT_EQ(index, nearestXterm256(colour));
    EXPECT_EQ(colourParameters(Palette::Indexed256, colour, colour & 7),
              "38;5;" + std::to_string(index) + ";48;5;" + std::to_string(xterm256Colour(colour & 7)));
  }
  EXPECT_EQ(xterm256Colour(7), 248) << "grey";
  EXPECT_EQ(xterm256Colour(15), 231) << "white";
  EXPECT_EQ(xterm256Colour(6), 130) << "brown, not dark yellow";
}

}  // namespace
}  // namespace fs2edit
