// SPDX-License-Identifier: MIT
#include "screen/posix/terminal_profile.h"

#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstdlib>

namespace fs2edit {

namespace {

// Unset and empty both come back as "", so callers that must tell them apart use isSet.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A variable set to an empty value still counts as set here.
bool isSet(const char* name) { return std::getenv(name) != nullptr; }

// The variable that chooses the character set's locale, as setlocale reads
// them: the first of LC_ALL, LC_CTYPE and LANG that is not empty.
std::string requestedLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string value = variable(name);
    if (!value.empty()) return value;
  }
  return "";
}

// "ISO-8859-1" of "de_DE.ISO-8859-1@euro"; empty when the name has none.
std::string_view codesetInName(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = locale.substr(dot + 1);
  return rest.substr(0, rest.find('@'));
}

}  // namespace

TerminalEnvironment readTerminalEnvironment() {
  TerminalEnvironment environment;
  environment.term = variable("TERM");
  environment.colourTerm = variable("COLORTERM");
  environment.screenSession = isSet("STY");
  environment.tmuxSession = isSet("TMUX");
  environment.xtermVersion = !variable("XTERM_VERSION").empty();
  environment.konsoleVersion = !variable("KONSOLE_VERSION").empty();
  const std::string vte = variable("VTE_VERSION");
  // Digits only, and at most seven of them, so std::stoi can neither fail to parse nor overflow an
  // int. "6800" gives 6800, while "6800a" or "12345678" leaves vteVersion at 0.
  if (!vte.empty() && vte.size() < 8 && vte.find_first_not_of("0123456789") == std::string::npos) {
    environment.vteVersion = std::stoi(vte);
  }

  // A null locale only queries. The name is copied because the next setlocale call may overwrite
  // the string returned here.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string former = current != nullptr ? current : "C";
  // nl_langinfo answers for the locale in force, so it must be asked before the former one is put
  // back.
  if (const char* loaded = std::setlocale(LC_CTYPE, "")) {
    environment.locale = loaded;
    environment.codeset = nl_langinfo(CODESET);
  } else {
    // With codeset left empty, chooseGlyphs falls back on the character set written in this name.
    environment.locale = requestedLocale();
  }
  std::setlocale(LC_CTYPE, former.c_str());
  return environment;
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

Palette choosePalette(const TerminalEnvironment& environment) {
  const std::string_view term = environment.term;
  // Tested first, so that no COLORTERM value can override the console's own palette.
  if (term == "linux") return Palette::LinuxConsole;
  const bool trueColour =
      environment.colourTerm == "truecolor" || environment.colourTerm == "24bit" || term.ends_with("-direct");
  if (trueColour && !insideGnuScreen(environment)) return Palette::TrueColour;
  const bool multiplexed = insideGnuScreen(environment) || environment.tmuxSession;
  // With TERM=xterm and VTE_VERSION=6800 this gives true colour. With TMUX also set it is skipped,
  // and the result is the 16 colours.
  if (!multiplexed && (environment.vteVersion >= 3600 || environment.konsoleVersion))
    return Palette::TrueColour;
  if (term.find("256color") != std::string_view::npos) return Palette::Indexed256;
  if (!multiplexed && environment.xtermVersion) return Palette::Indexed256;
  return Palette::Indexed;
}

Glyphs chooseGlyphs(const TerminalEnvironment& environment) {
  const std::string_view locale = environment.locale;
  // Decided before the character set is looked at, since the C locale can name an ASCII one, which
  // would end in Glyphs::Ascii.
  if (locale.empty() || locale == "C" || locale == "POSIX") return Glyphs::Utf8;
  // The loaded locale's answer wins over the name. If "de_DE.ISO-8859-1@euro" could not be loaded,
  // the name yields "ISO-8859-1" and so ASCII; plain "de_DE" yields nothing and keeps UTF-8.
  const std::string_view codeset = environment.codeset.empty() ? codesetInName(locale) : environment.codeset;
  if (codeset.empty() || namesUtf8(codeset)) return Glyphs::Utf8;
  return Glyphs::Ascii;
}

bool namesUtf8(std::string_view codeset) {
  std::string letters;
  for (const char c : codeset) {
    // std::tolower is undefined for negative values, which a plain char may hold, hence the cast.
    if (c != '-' && c != '_') letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return letters == "utf8";
}

}  // namespace fs2edit
