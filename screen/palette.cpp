// SPDX-License-Identifier: MIT
// The colour tables and the SGR parameters of each palette; see palette.h.
#include "screen/palette.h"

#include <array>
#include <cstddef>

namespace fs2edit {

namespace {

constexpr std::array<Rgb, 16> kVga = {{{0x00, 0x00, 0x00},
                                       {0x00, 0x00, 0xAA},
                                       {0x00, 0xAA, 0x00},
                                       {0x00, 0xAA, 0xAA},
                                       {0xAA, 0x00, 0x00},
                                       {0xAA, 0x00, 0xAA},
                                       {0xAA, 0x55, 0x00},
                                       {0xAA, 0xAA, 0xAA},
                                       {0x55, 0x55, 0x55},
                                       {0x55, 0x55, 0xFF},
                                       {0x55, 0xFF, 0x55},
                                       {0x55, 0xFF, 0xFF},
                                       {0xFF, 0x55, 0x55},
                                       {0xFF, 0x55, 0xFF},
                                       {0xFF, 0xFF, 0x55},
                                       {0xFF, 0xFF, 0xFF}}};

// The nearest of the 256-colour palette's cube and grey ramp to each VGA
// colour, in PC order; in brackets the colour the index stands for.
constexpr std::array<int, 16> kXterm256 = {
    16,   // black        #000000 (#000000)
    19,   // blue         #0000AA (#0000AF)
    34,   // green        #00AA00 (#00AF00)
    37,   // cyan         #00AAAA (#00AFAF)
    124,  // red          #AA0000 (#AF0000)
    127,  // magenta      #AA00AA (#AF00AF)
    130,  // brown        #AA5500 (#AF5F00)
    248,  // grey         #AAAAAA (#A8A8A8)
    240,  // dark grey    #555555 (#585858)
    63,   // light blue   #5555FF (#5F5FFF)
    83,   // light green  #55FF55 (#5FFF5F)
    87,   // light cyan   #55FFFF (#5FFFFF)
    203,  // light red    #FF5555 (#FF5F5F)
    207,  // pink         #FF55FF (#FF5FFF)
    227,  // yellow       #FFFF55 (#FFFF5F)
    231,  // white        #FFFFFF (#FFFFFF)
};

std::string rgbParameters(int selector, Rgb colour) {
  return std::to_string(selector) + ";2;" + std::to_string(colour.red) + ";" + std::to_string(colour.green) +
         ";" + std::to_string(colour.blue);
}

}  // namespace

int ansiColour(int pcColour) {
  const int colour = pcColour & 15;
  return (colour & 0b1010) | ((colour & 1) << 2) | ((colour & 4) >> 2);
}

Rgb vgaColour(int pcColour) { return kVga[static_cast<std::size_t>(pcColour & 15)]; }

int xterm256Colour(int pcColour) { return kXterm256[static_cast<std::size_t>(pcColour & 15)]; }

std::string colourParameters(Palette palette, int foreground, int background) {
  return foregroundParameters(palette, foreground) + ";" + backgroundParameters(palette, background);
}

std::string foregroundParameters(Palette palette, int foreground) {
  const int ansi = ansiColour(foreground);
  switch (palette) {
    case Palette::Indexed:
      return std::to_string(ansi < 8 ? 30 + ansi : 90 + ansi - 8);
    case Palette::Indexed256:
      return "38;5;" + std::to_string(xterm256Colour(foreground));
    case Palette::TrueColour:
      return rgbParameters(38, vgaColour(foreground));
    case Palette::LinuxConsole:
      return (ansi < 8 ? "" : "1;") + std::to_string(30 + (ansi & 7));
  }
  return {};
}

std::string backgroundParameters(Palette palette, int background) {
  if (palette == Palette::TrueColour) return rgbParameters(48, vgaColour(background & 7));
  if (palette == Palette::Indexed256) return "48;5;" + std::to_string(xterm256Colour(background & 7));
  return std::to_string(40 + ansiColour(background & 7));
}

}  // namespace fs2edit
