// SPDX-License-Identifier: MIT
#include "screen/posix/terminal_environment.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <utility>

namespace fs2edit {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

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

}  // namespace

TerminalEnvironment readTerminalEnvironment() {
  TerminalEnvironment environment;
  environment.term = variable("TERM");
  environment.colourTerm = variable("COLORTERM");
  environment.screenSession = isSet("STY");
  environment.tmuxSession = isSet("TMUX");
  environment.xtermVersion = !variable("XTERM_VERSION").empty();
  environment.mltermVersion = !variable("MLTERM").empty();
  environment.konsoleVersion = !variable("KONSOLE_VERSION").empty();
  const std::string vte = variable("VTE_VERSION");
  if (!vte.empty() && vte.size() < 8 && vte.find_first_not_of("0123456789") == std::string::npos) {
    environment.vteVersion = std::stoi(vte);
  }

  // Loading a locale costs a tenth of the start-up; where its name decides
  // already, it is not loaded.
  if (std::string requested = requestedLocale(); localeDecidesGlyphsByName(requested)) {
    environment.codeset = codesetInName(requested);
    environment.locale = std::move(requested);
    return environment;
  }
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string former = current != nullptr ? current : "C";
  if (const char* loaded = std::setlocale(LC_CTYPE, "")) {
    environment.locale = loaded;
    environment.codeset = nl_langinfo(CODESET);
  } else {
    environment.locale = requestedLocale();
  }
  std::setlocale(LC_CTYPE, former.c_str());
  return environment;
}

Palette terminalPalette() { return choosePalette(readTerminalEnvironment()); }

}  // namespace fs2edit
