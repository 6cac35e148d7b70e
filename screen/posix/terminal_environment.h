// SPDX-License-Identifier: MIT
// The environment of this process, read for the rules of the terminal
// profile (screen/vt/terminal_profile.h): the room's interface for the
// program's other output on the terminal, such as the colours of --print.
#pragma once

#include "screen/palette.h"
#include "screen/vt/terminal_profile.h"

namespace fs2edit {

// The environment of this process. The locale is loaded only where its name
// does not decide the glyphs (localeDecidesGlyphsByName), to ask for its
// character set, and then put back as it was, so nothing else the program
// does (number formatting, the bytes of map files) depends on it.
TerminalEnvironment readTerminalEnvironment();

// The palette the editor would draw in on this process's terminal.
Palette terminalPalette();

}  // namespace fs2edit
