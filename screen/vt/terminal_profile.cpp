// SPDX-License-Identifier: MIT
#include "screen/vt/terminal_profile.h"

#include <cctype>

namespace fs2edit {

// Plain string tests turn the values in a TerminalEnvironment into a refusal message, a palette
// and a glyph set. The palette choice rests on the GNU screen test, while both locale functions
// share codesetInName and namesUtf8 and so read a name alike. Nothing is stored between calls, so
// their order is free.
std::string_view codesetInName(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = locale.substr(dot + 1);
  // Without an '@', find gives npos and substr runs to the end. The result views the caller's
  // characters and must not outlive them.
  return rest.substr(0, rest.find('@'));
}

bool localeDecidesGlyphsByName(std::string_view locale) {
  return locale.empty() || locale == "C" || locale == "POSIX" || namesUtf8(codesetInName(locale));
}

std::optional<std::string> refusalOf(const TerminalEnvironment& environment) {
  const std::string_view term = environment.term;
  if (term == "dumb" || term.starts_with("dumb-") || term == "unknown") {
    return "the terminal type \"" + environment.term +
           "\" cannot show a full screen; set TERM to the terminal's type";
  }
  return std::nullopt;
}

bool insideGnuScreen(const TerminalEnvironment& environment) {
  return environment.screenSession ||
         (std::string_view(environment.term).starts_with("screen") && !environment.tmuxSession);
}

bool insideMultiplexer(const TerminalEnvironment& environment) {
  return insideGnuScreen(environment) || environment.tmuxSession ||
         std::string_view(environment.term).starts_with("tmux");
}

Palette choosePalette(const TerminalEnvironment& environment) {
  const std::string_view term = environment.term;
  if (term == "linux") return Palette::LinuxConsole;
  const bool trueColour =
      environment.colourTerm == "truecolor" || environment.colourTerm == "24bit" || term.ends_with("-direct");
  // Inside GNU screen the later tests still apply: TERM=screen-256color with COLORTERM=truecolor
  // ends as Indexed256.
  if (trueColour && !insideGnuScreen(environment)) return Palette::TrueColour;
  const bool multiplexed = insideGnuScreen(environment) || environment.tmuxSession;
  // Programs inside a multiplexer can inherit these variables from the outer terminal, so they
  // count only without one.
  if (!multiplexed && (environment.vteVersion >= 3600 || environment.konsoleVersion))
    return Palette::TrueColour;
  if (term.find("256color") != std::string_view::npos) return Palette::Indexed256;
  if (!multiplexed && (environment.xtermVersion || environment.mltermVersion)) return Palette::Indexed256;
  return Palette::Indexed;
}

Glyphs chooseGlyphs(const TerminalEnvironment& environment) {
  const std::string_view locale = environment.locale;
  if (locale.empty() || locale == "C" || locale == "POSIX") return Glyphs::Utf8;
  // The loaded locale's codeset wins; the name is only the fallback.
  const std::string_view codeset = environment.codeset.empty() ? codesetInName(locale) : environment.codeset;
  if (codeset.empty() || namesUtf8(codeset)) return Glyphs::Utf8;
  return Glyphs::Ascii;
}

bool namesUtf8(std::string_view codeset) {
  std::string letters;
  for (const char c : codeset) {
    // The unsigned char cast matters: tolower is undefined for negative values other than EOF.
    if (c != '-' && c != '_') letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return letters == "utf8";
}

}  // namespace fs2edit
