// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <optional>
#include <ostream>

#include "editor/map_name.h"
#include "mapfile/file_name_rules.h"

namespace fs2edit {

namespace {

constexpr std::string_view kExtension = ".dat";

constexpr std::string_view kColourOption = "--color";

// An argument as a usage error shows it: quoted. Built by appending, which
// keeps g++ 12 from a false -Wrestrict warning on the inlined concatenation.
std::string quoted(std::string_view argument) {
  std::string text(1, '\'');
  text += shownArgument(argument);
  text += '\'';
  return text;
}

// The WHEN of --color=WHEN, or none for anything else.
std::optional<ColourChoice> colourChoice(std::string_view when) {
  if (when == "auto") return ColourChoice::Auto;
  if (when == "always") return ColourChoice::Always;
  if (when == "never") return ColourChoice::Never;
  return std::nullopt;
}

CommandLine usageError(std::string error) {
  CommandLine line;
  line.mode = Mode::Usage;
  line.error = std::move(error);
  return line;
}

// [DIR/]NAME[.dat]. The fields are built from views, not assigned literals,
// which keeps g++ 12 from a false -Wrestrict warning in the inlined
// assignment.
CommandLine editMap(std::string_view argument) {
  const auto [directory, whole] = splitMapArgument(argument);
  std::string_view name = whole;
  // In any case where the file system finds a file in any case (Windows).
  if (name.size() >= kExtension.size() &&
      sameFileName(name.substr(name.size() - kExtension.size()), kExtension))
    name.remove_suffix(kExtension.size());
  if (!isMapName(name)) {
    return usageError(quoted(argument) + " is not a map: its name must be 1 to 8 letters and digits, " +
                      "with or without .dat");
  }
  CommandLine line;
  line.mapArgument = std::string(argument);
  line.directory = std::string(directory);
  line.mapName = std::string(name);
  return line;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  Mode mode = Mode::Edit;
  std::vector<std::string_view> operands;
  std::optional<ColourChoice> colour;
  bool optionsEnded = false;
  for (const std::string_view argument : arguments) {
    if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
      operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      CommandLine line;
      line.mode = Mode::Help;
      return line;
    } else if (argument == "--version" || argument == "-V") {
      CommandLine line;
      line.mode = Mode::Version;
      return line;
    } else if (argument == "--print" || argument == "--check") {
      const Mode asked = argument == "--print" ? Mode::Print : Mode::Check;
      if (mode != Mode::Edit && mode != asked) return usageError("--print and --check cannot be combined");
      mode = asked;
    } else if (argument.starts_with(kColourOption)) {
      std::string_view when = argument.substr(kColourOption.size());
      if (when.empty())
        return usageError("--color needs a value: --color=auto, --color=always or --color=never");
      if (!when.starts_with('=')) return usageError("unknown option " + quoted(argument));
      when.remove_prefix(1);
      colour = colourChoice(when);
      if (!colour) return usageError("--color must be auto, always or never, not " + quoted(when));
    } else {
      return usageError("unknown option " + quoted(argument));
    }
  }

  if (colour && mode != Mode::Print) return usageError("--color goes with --print");
  if (mode == Mode::Print || mode == Mode::Check) {
    if (operands.empty()) {
      return usageError(std::string(mode == Mode::Print ? "--print" : "--check") +
                        " needs at least one map file");
    }
    CommandLine line;
    line.mode = mode;
    line.files.assign(operands.begin(), operands.end());
    line.colour = colour.value_or(ColourChoice::Auto);
    return line;
  }
  if (operands.empty()) return {};
  if (operands.size() > 1)
    return usageError("one map at a time: " + quoted(operands[1]) + " is one too many");
  return editMap(operands.front());
}

int reportCommandLine(const CommandLine& line, std::ostream& out, std::ostream& err) {
  switch (line.mode) {
    case Mode::Help:
      out << helpText();
      return 0;
    case Mode::Version:
      out << versionText();
      return 0;
    case Mode::Usage:
      err << "fs2edit: " << line.error << "\nTry 'fs2edit --help'.\n";
      return kUsageStatus;
    case Mode::Edit:
    case Mode::Print:
    case Mode::Check:
      break;
  }
  return 0;
}

namespace {

// How many bytes the well-formed UTF-8 sequence at the start of `bytes`
// takes, or 0 when none starts there.
std::size_t utf8Length(std::string_view bytes) {
  const auto at = [&bytes](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the bounds of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t index = 2; index < length; ++index) {
    if (at(index) < 0x80 || at(index) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// The C0 controls and DEL as single bytes; the C1 controls (U+0080 to
// U+009F) both as UTF-8 and as bytes 0x80 to 0x9F outside a character,
// which a terminal of 8-bit controls takes for CSI and its kin. Every other
// byte, well-formed UTF-8 or not, stays.
std::string shownArgument(std::string_view argument) {
  std::string text;
  text.reserve(argument.size());
  while (!argument.empty()) {
    const auto byte = static_cast<unsigned char>(argument.front());
    const std::size_t length = byte < 0x80 ? 1 : utf8Length(argument);
    if (length == 0) {
      text += byte <= 0x9F ? '?' : argument.front();
      argument.remove_prefix(1);
      continue;
    }
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(argument[1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      text += '?';
    } else {
      text += argument.substr(0, length);
    }
    argument.remove_prefix(length);
  }
  return text;
}

std::string helpText() {
  return "Usage: fs2edit [[DIR/]NAME[.dat]]\n"
         "       fs2edit --print [--color=WHEN] FILE...\n"
         "       fs2edit --check FILE...\n"
         "Edit the 30x15 tile maps of Fernshade 2 on a full-screen terminal.\n"
         "\n"
         "With no argument the editor starts with an empty map named noname and saves\n"
         "and loads NAME.dat in the current directory. With a map it starts with\n"
         "DIR/NAME.dat loaded, or with an empty map named NAME when there is no such\n"
         "file yet (S creates it), and saves and loads in DIR. NAME is 1 to 8 letters\n"
         "and digits. The editor needs a terminal of at least 80x24; to quit, press\n"
         "Esc, then Y.\n"
         "\n"
         "      --print         show each map as 15 lines of tile pictures\n"
         "      --color=WHEN    colour the pictures: auto (the default) on a terminal,\n"
         "                      unless NO_COLOR is set and not empty or TERM is dumb;\n"
         "                      always, also into a pipe (for less -R); or never\n"
         "      --check         report as FILE:LINE: message each line of a map file\n"
         "                      that the editor would read differently from what it\n"
         "                      holds, fewer than 15 rows (and line ends of LF alone\n"
         "                      as their cause), bytes after the 15th line, and more\n"
         "                      tiles of a kind than the editor places (start\n"
         "                      location, exit door, winning item: 1; orc, troll: 8)\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "      --              end of the options\n"
         "A FILE of - is standard input, named \"(standard input)\" in the output.\n"
         "\n"
         "Exit status: 0 when all went well; 1 when a map file cannot be read or the\n"
         "editor would not load it, the terminal cannot be used, the output cannot be\n"
         "written, or --check found something; 2 for a usage error; 128+N when the\n"
         "editor was ended by signal N.\n"
         "The keys, the tile kinds and the file format: man fs2edit\n";
}

std::string versionText() {
  return std::string("fs2edit ") + FS2EDIT_VERSION +
         "\n"
         "Copyright (C) 2026 The FS2Edit authors\n"
         "License MIT: <https://opensource.org/licenses/MIT>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace fs2edit
