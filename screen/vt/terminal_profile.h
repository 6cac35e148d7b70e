// SPDX-License-Identifier: MIT
// What the environment says about the terminal the editor runs on, and what
// the editor makes of it: whether it can draw there at all, and the palette
// and the glyphs it draws in.
//
// Owns: the rules, as pure functions of the variables' values, so that they
// can be tested as tables. May touch: the environment variables (TERM,
// COLORTERM, STY, TMUX, XTERM_VERSION, MLTERM, VTE_VERSION, KONSOLE_VERSION, LC_ALL,
// LC_CTYPE, LANG) and the LC_CTYPE locale, only
// in readTerminalEnvironment, which puts the locale back before it returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "screen/cp437.h"
#include "screen/palette.h"

namespace fs2edit {

struct TerminalEnvironment {
  std::string term;            // TERM; empty when unset
  std::string colourTerm;      // COLORTERM; empty when unset
  bool screenSession = false;  // STY is set: a GNU screen session
  bool tmuxSession = false;    // TMUX is set: a tmux session
  // What the terminal emulator says of itself, whatever TERM says: xterm sets
  // XTERM_VERSION, mlterm MLTERM, VTE-based terminals VTE_VERSION (a number
  // such as 6800; 0 here when unset or not a number), konsole KONSOLE_VERSION.
  bool xtermVersion = false;
  bool mltermVersion = false;
  int vteVersion = 0;
  bool konsoleVersion = false;
  // The locale that sets the character set (LC_CTYPE, as LC_ALL, LC_CTYPE and
  // LANG select it), and the character set it names; codeset is empty when
  // that locale could not be loaded.
  std::string locale;
  std::string codeset;
};

// Why the editor cannot drive this terminal full-screen, as one line for the
// user, or nothing when it can. It refuses the terminal types that stand for
// a terminal without cursor addressing: "dumb" (and "dumb-" variants, such as
// the one an editor's shell buffer sets) and "unknown". An unset or empty TERM
// is taken to be the common xterm-compatible terminal.
std::optional<std::string> refusalOf(const TerminalEnvironment& environment);

// Whether TERM and the session variables say the program runs inside GNU
// screen: STY is set, or TERM begins with "screen" outside tmux (tmux sets
// TMUX, and its TERM often begins with "screen" too).
bool insideGnuScreen(const TerminalEnvironment& environment);

// Whether a terminal multiplexer is in between, which holds a lone Escape
// and sends it with the next key (key_decoder.h): GNU screen as above, or
// tmux by TMUX, or by a TERM beginning with "tmux" (over ssh from a pane,
// where TMUX is not passed on).
bool insideMultiplexer(const TerminalEnvironment& environment);

// The palette: the Linux console's own forms for TERM=linux; true colour
// where COLORTERM is "truecolor" or "24bit" or TERM ends in "-direct", except
// inside GNU screen, which cannot show it (tmux can); the 256-colour palette
// where TERM contains "256color"; else the terminal's 16 colours. Many
// emulators say TERM=xterm but can show more, and their own grey and white
// are too close to tell the cursor from a wall: outside GNU screen and tmux
// (whose own rules stand), a VTE terminal from version 3600 or konsole gets
// true colour, and xterm itself (every xterm of this century has 256 colours)
// and mlterm at least the 256-colour palette.
Palette choosePalette(const TerminalEnvironment& environment);

// UTF-8 pictures unless the locale names another character set: the "C" and
// "POSIX" locales (an unset locale) keep UTF-8, since most such sessions run
// in a UTF-8 terminal anyway; so does a locale whose character set cannot be
// told. Everything else that is not UTF-8 (ISO-8859-1, KOI8-R, ...) gets the
// ASCII stand-ins.
Glyphs chooseGlyphs(const TerminalEnvironment& environment);

// Whether a character set's name is UTF-8, in any of its spellings ("UTF-8",
// "utf8", ...).
bool namesUtf8(std::string_view codeset);

// "ISO-8859-1" of "de_DE.ISO-8859-1@euro"; empty when the name has none.
std::string_view codesetInName(std::string_view locale);

// Whether the name of the locale that sets the character set is enough to
// choose the glyphs, so that the locale need not be loaded: unset, "C" or
// "POSIX" (UTF-8 pictures whatever the locale holds), or a name that says
// UTF-8 (a locale loaded under such a name is UTF-8, and one that cannot be
// loaded is taken by its name).
bool localeDecidesGlyphsByName(std::string_view locale);

}  // namespace fs2edit
