// SPDX-License-Identifier: MIT
#include "screen/vt/terminal_profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace fs2edit {

// Checks what is decided from a TerminalEnvironment (palette, glyphs, multiplexer or not, refusal)
// and two helpers that judge the name of a character set or a locale. The table tests fill a fresh
// TerminalEnvironment by hand for each row and put the row's inputs in a trace, so a failure tells
// which row it came from. The two name helpers are called with the bare name instead. Both PrintTo
// overloads stand outside the unnamed namespace, where GoogleTest finds them by argument-dependent
// lookup and prints words instead of raw enum values.
void PrintTo(Palette palette, std::ostream* out) {
  // There is no default branch, so a compiler that warns of unhandled enumerators points here when
  // a palette is added; one left out would print nothing.
  switch (palette) {
    case Palette::Indexed:
      *out << "16 colours";
      return;
    case Palette::Indexed256:
      *out << "256 colours";
      return;
    case Palette::TrueColour:
      *out << "true colour";
      return;
    case Palette::LinuxConsole:
      *out << "Linux console";
      return;
  }
}

// Whatever is not Utf8 prints as ASCII, so a third kind of glyphs would need its own branch here.
void PrintTo(Glyphs glyphs, std::ostream* out) { *out << (glyphs == Glyphs::Utf8 ? "UTF-8" : "ASCII"); }

namespace {

// What the emulator says of itself: XTERM_VERSION, VTE_VERSION, KONSOLE_VERSION, MLTERM.
struct Emulator {
  // Only the presence of the variable is modelled here, as for konsole and mlterm; VTE alone needs
  // its number.
  bool xterm = false;
  // 0 stands for no VTE_VERSION, and describe() then leaves it out.
  int vte = 0;
  bool konsole = false;
  // Last, so that the constants with three initialisers leave it false; a field put in before it
  // would shift their meaning.
  bool mlterm = false;
};
constexpr Emulator kXterm{true, 0, false};
constexpr Emulator kVte{false, 6800, false};
// With TERM=xterm, 3599 leaves the palette at Indexed where the 6800 of kVte gives TrueColour, so
// the change lies above 3599 and at 6800 or below.
constexpr Emulator kOldVte{false, 3599, false};
constexpr Emulator kKonsole{false, 0, true};
constexpr Emulator kMlterm{false, 0, false, true};

// One row: the inputs first, then the palette expected of them. The rows are initialised by
// position, so the order of the fields matters.
struct PaletteCase {
  const char* term;
  const char* colourTerm;
  // May be set together with tmux, for one multiplexer running inside the other.
  bool sty;
  bool tmux;
  Palette palette;
  // Last and defaulted, so that rows without an emulator variable can leave it out.
  Emulator emulator = {};
};

// Builds the trace text of a row, naming the session and emulator variables only where they are
// set: xterm with kOldVte gives "TERM=xterm COLORTERM= VTE_VERSION=3599".
std::string describe(const PaletteCase& c) {
  // The leading std::string makes each + a string concatenation, and the parentheses keep each
  // conditional apart from the + around it.
  return std::string("TERM=") + c.term + " COLORTERM=" + c.colourTerm + (c.sty ? " STY" : "") +
         (c.tmux ? " TMUX" : "") + (c.emulator.xterm ? " XTERM_VERSION" : "") +
         (c.emulator.vte != 0 ? " VTE_VERSION=" + std::to_string(c.emulator.vte) : "") +
         (c.emulator.konsole ? " KONSOLE_VERSION" : "") + (c.emulator.mlterm ? " MLTERM" : "");
}

// The rows also fix which rule wins. The Linux console stands above COLORTERM and the emulator:
// linux with kVte stays LinuxConsole. A multiplexer stands above the emulator: with kKonsole,
// xterm gives TrueColour, but screen inside tmux stays Indexed. Under STY true colour is lost, and
// TERM decides what remains: xterm-256color with truecolor falls to Indexed256, xterm-direct to
// Indexed.
TEST(TerminalProfileTest, PaletteFollowsTermColortermAndTheSession) {
  const PaletteCase cases[] = {
      // A plain terminal: what TERM and COLORTERM say.
      {"xterm-256color", "", false, false, Palette::Indexed256},
      {"xterm-256color", "truecolor", false, false, Palette::TrueColour},
      {"xterm-256color", "24bit", false, false, Palette::TrueColour},
      {"xterm-256color", "yes", false, false, Palette::Indexed256},
      {"xterm", "", false, false, Palette::Indexed},
      {"xterm", "truecolor", false, false, Palette::TrueColour},
      {"xterm-direct", "", false, false, Palette::TrueColour},
      {"rxvt-unicode-256color", "", false, false, Palette::Indexed256},
      {"vt220", "", false, false, Palette::Indexed},
      {"", "", false, false, Palette::Indexed},
      {"", "truecolor", false, false, Palette::TrueColour},
      // The Linux console keeps its own forms whatever COLORTERM says.
      {"linux", "", false, false, Palette::LinuxConsole},
      {"linux", "truecolor", false, false, Palette::LinuxConsole},
      // GNU screen, by STY or by a TERM beginning with "screen" outside tmux:
      // never true colour, even with COLORTERM inherited from outside.
      {"screen", "truecolor", true, false, Palette::Indexed},
      {"screen", "truecolor", false, false, Palette::Indexed},
      {"screen-256color", "truecolor", true, false, Palette::Indexed256},
      {"screen.xterm-256color", "truecolor", false, false, Palette::Indexed256},
      {"screen-256color", "", true, false, Palette::Indexed256},
      {"xterm-256color", "truecolor", true, false, Palette::Indexed256},
      {"xterm-direct", "", true, false, Palette::Indexed},
      {"screen", "", true, false, Palette::Indexed},
      // tmux: TERM may begin with "screen", but it keeps true colour.
      {"screen", "truecolor", false, true, Palette::TrueColour},
      {"screen-256color", "truecolor", false, true, Palette::TrueColour},
      {"tmux-256color", "truecolor", false, true, Palette::TrueColour},
      {"tmux-256color", "", false, true, Palette::Indexed256},
      {"screen", "", false, true, Palette::Indexed},
      // STY set as well: GNU screen is somewhere between, so no true colour.
      {"tmux-256color", "truecolor", true, true, Palette::Indexed256},
      // TERM=xterm from an emulator that can show more says so in a variable of its own.
      {"xterm", "", false, false, Palette::Indexed256, kXterm},
      {"xterm-direct", "", false, false, Palette::TrueColour, kXterm},
      {"xterm", "", false, false, Palette::TrueColour, kVte},
      {"xterm", "", false, false, Palette::Indexed, kOldVte},
      {"xterm-256color", "", false, false, Palette::Indexed256, kOldVte},
      {"xterm", "", false, false, Palette::TrueColour, kKonsole},
      {"xterm", "", false, false, Palette::Indexed256, kMlterm},
      {"mlterm", "", false, false, Palette::Indexed256, kMlterm},
      {"xterm", "truecolor", false, false, Palette::TrueColour, kMlterm},
      {"linux", "", false, false, Palette::LinuxConsole, kVte},
      // Inside GNU screen or tmux, their own rules stand.
      {"screen", "", true, false, Palette::Indexed, kXterm},
      {"screen", "", false, false, Palette::Indexed, kVte},
      {"screen", "", false, true, Palette::Indexed, kKonsole},
      {"screen", "", true, false, Palette::Indexed, kMlterm},
      {"tmux-256color", "", false, true, Palette::Indexed256, kVte},
  };
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(describe(c));
    // Made anew for each row, so that no variable carries over from the row before.
    TerminalEnvironment environment;
    environment.term = c.term;
    environment.colourTerm = c.colourTerm;
    environment.screenSession = c.sty;
    environment.tmuxSession = c.tmux;
    environment.xtermVersion = c.emulator.xterm;
    environment.vteVersion = c.emulator.vte;
    environment.konsoleVersion = c.emulator.konsole;
    environment.mltermVersion = c.emulator.mlterm;
    // EXPECT rather than ASSERT, so that one wrong row does not hide the results of those after
    // it.
    EXPECT_EQ(choosePalette(environment), c.palette);
  }
}

// A multiplexer in between holds a lone Escape: GNU screen and tmux by their variables or their TERM.
TEST(TerminalProfileTest, MultiplexersByTheirSessionsOrTheirTerm) {
  // Either variable is enough whatever TERM says, and a TERM of screen or tmux is enough without a
  // variable, as in the rows where both flags are false but a multiplexer is expected.
  const struct {
    const char* term;
    bool sty;
    bool tmux;
    bool multiplexer;
  } cases[] = {
      {"xterm-256color", false, false, false},
      {"linux", false, false, false},
      {"", false, false, false},
      {"xterm-256color", true, false, true},
      {"xterm-256color", false, true, true},
      {"screen.xterm-256color", false, false, true},
      {"tmux-256color", false, false, true},
      {"screen-256color", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + c.term + (c.sty ? " STY" : "") + (c.tmux ? " TMUX" : ""));
    // Only the three fields that the rows vary are set; the others keep their defaults.
    TerminalEnvironment environment;
    environment.term = c.term;
    environment.screenSession = c.sty;
    environment.tmuxSession = c.tmux;
    EXPECT_EQ(insideMultiplexer(environment), c.multiplexer);
  }
}

// The name counts as a whole or up to a hyphen: dumb-emacs-ansi is refused with dumb, while
// dumber, which merely begins with the same letters, is accepted.
TEST(TerminalProfileTest, OnlyTermsWithoutCursorAddressingAreRefused) {
  const struct {
    const char* term;
    bool refused;
  } cases[] = {
      {"dumb", true},   {"dumb-emacs-ansi", true}, {"unknown", true},      {"", false},
      {"xterm", false}, {"xterm-256color", false}, {"linux", false},       {"screen", false},
      {"vt100", false}, {"dumber", false},         {"xterm-kitty", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + c.term);
    TerminalEnvironment environment;
    environment.term = c.term;
    // An empty optional means the terminal is accepted; otherwise it holds the message for the
    // user.
    const std::optional<std::string> refusal = refusalOf(environment);
    EXPECT_EQ(refusal.has_value(), c.refused);
    // The text is looked at only if there is one: a refusal that is missing has already failed the
    // check above, and reading an empty optional would be undefined.
    if (refusal) {
      // The quotes are part of the search, so the message must give the whole TERM: one that
      // quoted only "dumb" would fail for dumb-emacs-ansi.
      EXPECT_NE(refusal->find(std::string("\"") + c.term + "\""), std::string::npos) << *refusal;
      EXPECT_EQ(refusal->find('\n'), std::string::npos) << "one line";
    }
  }
}

// A loaded character set decides, except for C and POSIX, which get UTF-8 glyphs although theirs
// is ASCII. Without one, the part of the name between the dot and any @ decides:
// de_DE.iso88591@euro yields iso88591 and so Ascii, while fr_FR names none and gets Utf8.
TEST(TerminalProfileTest, GlyphsFollowTheLocalesCharacterSet) {
  const struct {
    const char* locale;
    const char* codeset;
    Glyphs glyphs;
  } cases[] = {
      {"", "", Glyphs::Utf8},
      {"C", "ANSI_X3.4-1968", Glyphs::Utf8},
      {"POSIX", "ANSI_X3.4-1968", Glyphs::Utf8},
      {"C.UTF-8", "UTF-8", Glyphs::Utf8},
      {"C.utf8", "UTF-8", Glyphs::Utf8},
      {"en_GB.UTF-8", "UTF-8", Glyphs::Utf8},
      {"en_US.ISO-8859-1", "ISO-8859-1", Glyphs::Ascii},
      {"de_DE@euro", "ISO-8859-15", Glyphs::Ascii},
      {"en_US", "ISO-8859-1", Glyphs::Ascii},
      {"ru_RU.KOI8-R", "KOI8-R", Glyphs::Ascii},
      // Not loaded: the character set the name gives, if any.
      {"en_US.ISO-8859-1", "", Glyphs::Ascii},
      {"de_DE.iso88591@euro", "", Glyphs::Ascii},
      {"fr_FR.utf8", "", Glyphs::Utf8},
      {"fr_FR.UTF-8@euro", "", Glyphs::Utf8},
      {"fr_FR", "", Glyphs::Utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " / " + c.codeset);
    TerminalEnvironment environment;
    environment.locale = c.locale;
    environment.codeset = c.codeset;
    EXPECT_EQ(chooseGlyphs(environment), c.glyphs);
  }
}

// Case, hyphen and underscore make no difference, but the whole name must match: UTF-88 has a
// character too many and TF-8 one too few.
TEST(TerminalProfileTest, Utf8InEverySpelling) {
  for (const char* name : {"UTF-8", "utf-8", "UTF8", "utf8", "Utf_8"}) EXPECT_TRUE(namesUtf8(name)) << name;
  for (const char* name : {"", "UTF-16", "ISO-8859-1", "ANSI_X3.4-1968", "UTF-88", "TF-8"}) {
    EXPECT_FALSE(namesUtf8(name)) << name;
  }
}

// The locale is loaded only where its name leaves the glyphs open: a name
// without a character set, or with one that is not UTF-8.
TEST(TerminalProfileTest, TheLocaleIsLoadedOnlyWhereItsNameLeavesTheGlyphsOpen) {
  // The bare C and POSIX count as decided although they name no character set, in line with the
  // glyph test above, which gives them Utf8 even with an ASCII one loaded.
  for (const char* name : {"", "C", "POSIX", "C.UTF-8", "en_US.utf8", "de_DE.UTF-8@euro"}) {
    EXPECT_TRUE(localeDecidesGlyphsByName(name)) << name;
  }
  // C.ISO-8859-1 shows that the exception for C ends once another character set is named. The name
  // en_US stays open because the glyph test above gives it Ascii when ISO-8859-1 is loaded.
  for (const char* name : {"en_US", "de_DE@euro", "ru_RU.KOI8-R", "C.ISO-8859-1", "ja_JP.eucJP"}) {
    EXPECT_FALSE(localeDecidesGlyphsByName(name)) << name;
  }
}
}  // namespace
}  // namespace fs2edit
