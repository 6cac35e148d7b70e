// SPDX-License-Identifier: MIT
// The PC's 16 text colours as a terminal is told them: the ANSI index of each,
// the VGA colours themselves, the nearest of the 256-colour palette, and the
// SGR parameters of a colour pair in each palette.
//
// Owns: the colour tables and the palettes. May touch: nothing; pure lookups
// shared by the frame renderer, the terminal profile and the map tools.
#pragma once

#include <cstdint>
#include <string>

namespace fs2edit {

// How colours are sent to the terminal.
enum class Palette {
  Indexed,       // the terminal's 16 colours: SGR 30-37, 90-97, 40-47
  Indexed256,    // the nearest of the 256-colour palette: SGR 38;5;n, 48;5;n
  TrueColour,    // the exact VGA text colours as 24-bit RGB
  LinuxConsole,  // SGR 30-37 with bold for the bright foregrounds, 40-47
};

// The ANSI colour index (0-15) of a PC colour (0-15): the red and blue bits
// trade places, brightness stays bit 3.
int ansiColour(int pcColour);

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The VGA text-mode colour of a PC colour (0-15); 6 is brown, #AA5500.
Rgb vgaColour(int pcColour);

// The index (16-255) in the 256-colour palette nearest to the VGA colour of
// a PC colour (0-15), for example 248 (#A8A8A8) for grey (#AAAAAA). Only the
// colour cube (16-231) and the grey ramp (232-255) are searched: they are the
// same on every terminal, while 0-15 are the terminal's own (xterm's 7 is
// #E5E5E5, close to its 15), which is what this palette is there to avoid.
int xterm256Colour(int pcColour);

// The SGR parameters (without ESC [ and m) that give `foreground` (0-15) on
// `background` (0-7) after a reset, in `palette`.
std::string colourParameters(Palette palette, int foreground, int background);

// Its two halves: the foreground's parameters after a reset (on the Linux
// console "1;" comes first for a bright colour), and the background's.
std::string foregroundParameters(Palette palette, int foreground);
std::string backgroundParameters(Palette palette, int background);

}  // namespace fs2edit
