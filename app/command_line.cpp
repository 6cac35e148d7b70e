// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>

#include "app/tools/map_picture.h"
#include "editor/map_name.h"
#include "mapfile/file_name_rules.h"
#include "screen/console_size.h"
#include "screen/utf8.h"

namespace fs2edit {

namespace {

// Turns the argument list into one CommandLine request and holds the texts of help, version and
// usage errors. parseCommandLine hands each option to takeLongOption or takeShortOptions, and both
// pass what they recognise to takeOption, which records it in a shared Options. A CommandLine
// returned from these helpers ends the parsing at once; nullopt means go on. Whether the options
// suit the mode and the number of operands is judged only after the loop, so options may come in
// either order. Errors are returned as requests too, and reportCommandLine is what writes them to
// a stream.
constexpr std::string_view kExtension = ".dat";

// The options, as the user may type them.
enum class Option { Help, Version, Print, Check, Colour, AsText, Png, Scale };

struct LongOption {
  std::string_view name;  // without the leading "--"
  Option option;
  // Says that a value is allowed, not that it is required: a missing one is found in takeOption.
  bool takesValue;  // --NAME=VALUE
};

// Two names of one option (--color, --colour) never make a prefix ambiguous.
constexpr LongOption kLongOptions[] = {
    {"help", Option::Help, false},      {"version", Option::Version, false}, {"print", Option::Print, false},
    {"check", Option::Check, false},    {"color", Option::Colour, true},     {"colour", Option::Colour, true},
    {"as-text", Option::AsText, false}, {"png", Option::Png, false},         {"scale", Option::Scale, true},
};

// There is no value flag because takeShortOptions passes none: Option::Scale or Option::Colour
// listed under a letter would end in the "needs a value" error every time.
struct ShortOption {
  char letter;
  Option option;
};

constexpr ShortOption kShortOptions[] = {{'h', Option::Help}, {'V', Option::Version}};

// An argument as a usage error shows it: quoted. Built by appending, which
// keeps g++ 12 from a false -Wrestrict warning on the inlined concatenation.
std::string quoted(std::string_view argument) {
  // The parentheses matter: with braces this would be a string of two characters, the byte 1 and
  // the quote.
  std::string text(1, '\'');
  text += shownArgument(argument);
  text += '\'';
  return text;
}

// The WHEN of --color=WHEN, or none for anything else.
std::optional<ColourChoice> colourChoice(std::string_view when) {
  // The words must match exactly, in lower case and unshortened, although option names may be
  // shortened. An empty WHEN, from "--color=", matches none of them.
  if (when == "auto") return ColourChoice::Auto;
  if (when == "always") return ColourChoice::Always;
  if (when == "never") return ColourChoice::Never;
  return std::nullopt;
}

// Only mode and error are set; the other fields keep their defaults. The text carries no program
// name and no line end, since reportCommandLine adds both.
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
  // A second view, because the binding is const and the extension is cut off by shortening the
  // view. Only one extension goes: A.dat.dat leaves A.dat for the check below.
  std::string_view name = whole;
  // In any case where the file system finds a file in any case (Windows).
  if (name.size() >= kExtension.size() &&
      sameFileName(name.substr(name.size() - kExtension.size()), kExtension))
    name.remove_suffix(kExtension.size());
  // runRequest takes an empty mapName to mean that no map was named, so a request for a map must
  // carry a name. On POSIX "maps/" arrives here with an empty one.
  if (!isMapName(name)) {
    return usageError(quoted(argument) + " is not a map: its name must be 1 to 8 letters and digits, " +
                      "with or without .dat");
  }
  CommandLine line;
  // The views are copied into strings, so the request does not depend on the argument's characters
  // staying alive.
  line.mapArgument = std::string(argument);
  line.directory = std::string(directory);
  line.mapName = std::string(name);
  return line;
}

// What the options seen so far ask for.
struct Options {
  // Edit also stands for "no mode chosen yet", which is what the conflict tests in takeOption
  // compare against.
  Mode mode = Mode::Edit;
  // Optional, so that --color=auto can be told from no --color at all: the first is refused
  // without --print, the second is not. The same holds for scale and an explicit 1.
  std::optional<ColourChoice> colour;
  bool asText = false;
  std::optional<int> scale;
};

// The N of --scale N, or none for anything but a whole number in bounds.
std::optional<int> pngScale(std::string_view text) {
  // Two digits are enough for the upper bound and keep the sum at 99 or less, so it cannot
  // overflow. "07" passes as 7, "007" does not.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int scale = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    // For "12" the scale goes from 0 to 1, then to 1 * 10 + 2 = 12.
    scale = scale * 10 + (digit - '0');
  }
  // The messages in takeOption and the help text spell these bounds out as 1 to 16, so a change of
  // the constants must be made there as well.
  if (scale < kMinPngScale || scale > kMaxPngScale) return std::nullopt;
  return scale;
}

// Takes `option` (with the value of --NAME=VALUE, if one was given) into
// `options`: a mode that ends the parsing (help, version), a usage error, or
// nothing when the parsing goes on.
std::optional<CommandLine> takeOption(Option option, std::optional<std::string_view> value,
                                      Options& options) {
  switch (option) {
    case Option::Help:
    case Option::Version: {
      // A fresh request: a mode or value gathered from earlier options is dropped, so "--print
      // --help" just shows the help.
      CommandLine line;
      line.mode = option == Option::Help ? Mode::Help : Mode::Version;
      return line;
    }
    case Option::Print:
    case Option::Check: {
      const Mode asked = option == Option::Print ? Mode::Print : Mode::Check;
      // Tested before the next check, which would otherwise catch Png too and blame --print and
      // --check for a clash with --png.
      if (options.mode == Mode::Png) return usageError("--png cannot be combined with --print or --check");
      // Repeating the same mode is allowed; only a different one is an error.
      if (options.mode != Mode::Edit && options.mode != asked)
        return usageError("--print and --check cannot be combined");
      options.mode = asked;
      return std::nullopt;
    }
    case Option::Png:
#ifndef FS2EDIT_HAVE_PNG
      // In such a build options.mode can never become Png, so the Png branch of parseCommandLine
      // is not reached.
      return usageError("--png is not in this build of fs2edit (it was built without zlib)");
#else
      if (options.mode != Mode::Edit && options.mode != Mode::Png)
        return usageError("--png cannot be combined with --print or --check");
      options.mode = Mode::Png;
      return std::nullopt;
#endif
    case Option::Scale:
      // takeLongOption has already tried the following argument, so this is reached only when
      // --scale comes last.
      if (!value) return usageError("--scale needs a value: --scale N, N from 1 to 16");
      // A repeated option overwrites the earlier value: "--scale 2 --scale 4" leaves 4. A bad
      // value ends the parsing even if a good one follows.
      options.scale = pngScale(*value);
      if (!options.scale)
        return usageError("--scale must be a whole number from 1 to 16, not " + quoted(*value));
      return std::nullopt;
    case Option::Colour:
      // Unlike --scale, this option does not take the next argument as its value, so "--color
      // always" ends here.
      if (!value) return usageError("--color needs a value: --color=auto, --color=always or --color=never");
      options.colour = colourChoice(*value);
      if (!options.colour) return usageError("--color must be auto, always or never, not " + quoted(*value));
      return std::nullopt;
    case Option::AsText:
      options.asText = true;
      return std::nullopt;
  }
  return std::nullopt;
}

// "--NAME" or "--NAME=VALUE": the option whose name NAME is, else the one
// option whose names NAME begins, as getopt_long finds it.
// The value of --scale may also be the argument after it (`next`, none after
// the last), which `usedNext` then says.
std::optional<CommandLine> takeLongOption(std::string_view argument, std::optional<std::string_view> next,
                                          bool& usedNext, Options& options) {
  // The caller has made sure that the argument begins with "--".
  std::string_view name = argument.substr(2);
  std::optional<std::string_view> value;
  if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
    // The value is taken before name is cut down, since the cut loses it. Only the first '='
    // divides, and "--scale=" gives an empty value rather than none, so the next argument is not
    // used in its place.
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  const LongOption* found = nullptr;
  std::vector<const LongOption*> prefixOf;  // each option once, by the first of its names that matched
  for (const LongOption& known : kLongOptions) {
    // An empty name, as in "--=x", would begin every known name and be called ambiguous; skipped
    // here, it ends as an unknown option.
    if (name.empty() || !known.name.starts_with(name)) continue;
    if (known.name == name) {
      // An exact name wins over prefixes collected earlier, so an option stays reachable even if
      // its name begins another's.
      found = &known;
      break;
    }
    // "--col" begins both color and colour but is entered once, so it is accepted. "--c" leaves
    // check and color, which makes it ambiguous.
    if (std::none_of(prefixOf.begin(), prefixOf.end(),
                     [&known](const LongOption* seen) { return seen->option == known.option; }))
      prefixOf.push_back(&known);
  }
  if (found == nullptr && prefixOf.empty()) return usageError("unknown option " + quoted(argument));
  if (found == nullptr && prefixOf.size() > 1) {
    // The length of name plus the two dashes leaves out "=VALUE": "--c=x" is shown as '--c'.
    std::string error =
        "option " + quoted(argument.substr(0, 2 + name.size())) + " is ambiguous; possibilities:";
    for (const LongOption* candidate : prefixOf) error += " '--" + std::string(candidate->name) + "'";
    return usageError(std::move(error));
  }
  // No exact match and neither error above means that exactly one candidate is left.
  if (found == nullptr) found = prefixOf.front();
  if (value && !found->takesValue) {
    return usageError("option '--" + std::string(found->name) + "' doesn't allow an argument");
  }
  // The next argument is taken whatever it looks like: in "--scale --png" the value is --png,
  // which takeOption then refuses as no number.
  if (!value && found->option == Option::Scale && next) {
    value = next;
    usedNext = true;
  }
  return takeOption(found->option, value, options);
}

// "-XY...": each letter an option of its own, in order.
std::optional<CommandLine> takeShortOptions(std::string_view argument, Options& options) {
  for (const char letter : argument.substr(1)) {
    const auto* known = std::find_if(std::begin(kShortOptions), std::end(kShortOptions),
                                     [letter](const ShortOption& option) { return option.letter == letter; });
    if (known == std::end(kShortOptions))
      return usageError("unknown option " + quoted(std::string{'-', letter}));
    // Both options in the table end the parsing, so in "-hV" the V is not looked at.
    if (std::optional<CommandLine> ended = takeOption(known->option, std::nullopt, options)) return ended;
  }
  return std::nullopt;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  Options options;
  std::vector<std::string_view> operands;
  bool optionsEnded = false;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index];
    // A lone "-" is an operand, the name for standard input, and so is an empty argument. The size
    // is tested before front(), which needs a character. After "--" everything lands here, a
    // second "--" included.
    if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string_view> next;
    if (index + 1 < arguments.size()) next = arguments[index + 1];
    bool usedNext = false;
    std::optional<CommandLine> ended = argument.starts_with("--")
                                           ? takeLongOption(argument, next, usedNext, options)
                                           : takeShortOptions(argument, options);
    if (ended) return *std::move(ended);
    // The loop's own step passes the option, this one its value: with --scale at index 1 and 4 at
    // index 2, the parsing goes on at index 3.
    if (usedNext) ++index;
  }

  const Mode mode = options.mode;
  // These checks wait until the loop is done because --color may stand before the --print it
  // belongs to.
  if (options.colour && mode != Mode::Print) return usageError("--color goes with --print");
  if (options.asText && mode != Mode::Print) return usageError("--as-text goes with --print");
  if (options.scale && mode != Mode::Png) return usageError("--scale goes with --png");
  if (mode == Mode::Png) {
    if (operands.empty()) return usageError("--png needs a map file");
    if (operands.size() > 1)
      return usageError("--png makes one picture at a time: " + quoted(operands[1]) + " is one too many");
    CommandLine line;
    line.mode = mode;
    // Exactly one file is left at this point, and runRequest relies on that when it takes
    // files.front().
    line.files.assign(operands.begin(), operands.end());
    line.scale = options.scale.value_or(1);
    return line;
  }
  if (mode == Mode::Print || mode == Mode::Check) {
    if (operands.empty()) {
      return usageError(std::string(mode == Mode::Print ? "--print" : "--check") +
                        " needs at least one map file");
    }
    CommandLine line;
    line.mode = mode;
    line.files.assign(operands.begin(), operands.end());
    line.colour = options.colour.value_or(ColourChoice::Auto);
    line.asText = options.asText;
    return line;
  }
  // The default request: Mode::Edit with an empty mapName, on which runRequest starts the editor
  // without a map.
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
    // Named one by one instead of under a default, so that a newly added Mode can be noticed as
    // unhandled. runRequest deals with these modes itself.
    case Mode::Edit:
    case Mode::Print:
    case Mode::Check:
    case Mode::Png:
      break;
  }
  return 0;
}

// The C0 controls and DEL as single bytes; the C1 controls (U+0080 to
// U+009F) both as UTF-8 and as bytes 0x80 to 0x9F outside a character,
// which a terminal of 8-bit controls takes for CSI and its kin. Every other
// byte, well-formed UTF-8 or not, stays.
std::string shownArgument(std::string_view argument) {
  std::string text;
  // Enough for the whole result: each step appends no more bytes than it removes from the
  // argument.
  text.reserve(argument.size());
  while (!argument.empty()) {
    // char may be signed, and then a byte such as 0x9B would be negative and pass the comparisons
    // below wrongly.
    const auto byte = static_cast<unsigned char>(argument.front());
    const std::size_t length = utf8CharacterLength(argument);
    if (length == 0) {
      // Only one byte is dropped, so the scan tries again right after it. A stray 0x9B becomes
      // '?', a stray 0xE9 is kept.
      text += byte <= 0x9F ? '?' : argument.front();
      argument.remove_prefix(1);
      continue;
    }
    // U+009B is C2 9B and becomes a single '?'; U+00A0, C2 A0, is kept. The length is tested
    // first, so the second byte is there to read.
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
  // The name length and the terminal size come from constants, but numbers such as 30x15, 240x240
  // and the scale limits are plain text here and must be kept in step by hand.
  return std::string(
             "Usage: fs2edit [[DIR/]NAME[.dat]]\n"
             "       fs2edit --print [--color=WHEN] [--as-text] FILE...\n"
             "       fs2edit --check FILE...\n"
             "       fs2edit --png [--scale N] FILE\n"
             "Edit the 30x15 tile maps of Fernshade 2 on a full-screen terminal.\n"
             "\n"
             "With no argument the editor starts with an empty map named noname and saves\n"
             "and loads NAME.dat in the current directory. With a map it starts with\n"
             "DIR/NAME.dat loaded, or with an empty map named NAME when there is no such\n"
             "file yet (S creates it), and saves and loads in DIR. NAME is 1 to ") +
         std::to_string(kMaxNameLength) +
         " letters\n"
         "and digits. The editor needs a terminal of at least " +
         std::to_string(kNeededColumns) + "x" + std::to_string(kNeededRows) +
         "; to quit, press\n"
         "Esc, then Y.\n"
         "\n"
         "      --print         show each map as 15 lines of tile pictures\n"
         "      --color=WHEN    colour the pictures: auto (the default) on a terminal,\n"
         "                      unless NO_COLOR is set and not empty or TERM is dumb;\n"
         "                      always, also into a pipe (for less -R); or never\n"
         "                      (also --colour)\n"
         "      --as-text       show a file the editor would not load as its own lines\n"
         "                      (control characters as ?) under a line saying why,\n"
         "                      and count it no failure: git diff's textconv driver\n"
         "      --check         report as FILE:LINE: message each line of a map file\n"
         "                      that the editor would read differently from what it\n"
         "                      holds, fewer than 15 rows (and line ends of LF alone\n"
         "                      as their cause), bytes after the 15th line, and more\n"
         "                      tiles of a kind than the editor places (start\n"
         "                      location, exit door, winning item: 1; orc, troll: 8)\n"
         "      --png           write the map as a PNG picture to standard output, each\n"
         "                      cell 8x16 pixels in the PC's 16 colours (240x240)\n"
         "      --scale N       with --png, N x N pixels a pixel (1 to 16; default 1)\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "      --              end of the options\n"
         "A FILE of - is standard input, named \"(standard input)\" in the output.\n"
         "A long option may be shortened to a prefix that names only it (--vers).\n"
         "\n"
         "Exit status: 0 when all went well; 1 when a map file cannot be read or the\n"
         "editor would not load it, the terminal cannot be used, the output cannot be\n"
         "written, or --check found something; 2 for a usage error, and for --check\n"
         "a file that cannot be read; 128+N when the editor was ended by signal N.\n"
         "The keys, the tile kinds and the file format: man fs2edit\n"
         "Report bugs at: " FS2EDIT_BUG_REPORTS "\n";
}

// The text ends with its own line feed, as the help does, so reportCommandLine adds none.
std::string versionText() {
  return std::string("fs2edit ") + FS2EDIT_VERSION +
         "\n"
         "Copyright (C) 2026 The FS2Edit authors\n"
         "License MIT: <https://opensource.org/licenses/MIT>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace fs2edit
