#include "app/command_line.h"

#include <ostream>

#include "prompts/prompt_line.h"

namespace fs2edit {

namespace {

constexpr std::string_view kExtension = ".dat";

// An argument as a usage error shows it: quoted.
std::string quoted(std::string_view argument) { return "'" + shownArgument(argument) + "'"; }

CommandLine usageError(std::string error) {
  CommandLine line;
  line.mode = Mode::Usage;
  line.error = std::move(error);
  return line;
}

// [DIR/]NAME[.dat]: the directory is everything up to the last slash.
CommandLine editMap(std::string_view argument) {
  CommandLine line;
  line.mapArgument = argument;
  const std::size_t slash = argument.rfind('/');
  std::string_view name = argument;
  if (slash == std::string_view::npos) {
    line.directory = ".";
  } else {
    line.directory = slash == 0 ? "/" : std::string(argument.substr(0, slash));
    name = argument.substr(slash + 1);
  }
  if (name.ends_with(kExtension)) name.remove_suffix(kExtension.size());
  if (!isMapName(name)) {
    return usageError(quoted(argument) + " is not a map: its name must be 1 to 8 letters and digits, " +
                      "with or without .dat");
  }
  line.mapName = name;
  return line;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  Mode mode = Mode::Edit;
  std::vector<std::string_view> operands;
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
    } else {
      return usageError("unknown option " + quoted(argument));
    }
  }

  if (mode == Mode::Print || mode == Mode::Check) {
    if (operands.empty()) {
      return usageError(std::string(mode == Mode::Print ? "--print" : "--check") +
                        " needs at least one map file");
    }
    CommandLine line;
    line.mode = mode;
    line.files.assign(operands.begin(), operands.end());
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

std::string shownArgument(std::string_view argument) {
  std::string text;
  text.reserve(argument.size());
  for (const char character : argument) {
    const auto byte = static_cast<unsigned char>(character);
    text += byte < 0x20 || byte == 0x7F ? '?' : character;
  }
  return text;
}

std::string helpText() {
  return "Usage: fs2edit [[DIR/]NAME[.dat]]\n"
         "       fs2edit --print FILE...\n"
         "       fs2edit --check FILE...\n"
         "Edit the 30x15 tile maps of Fernshade 2 on a full-screen terminal.\n"
         "\n"
         "With no argument the editor starts with an empty map named noname and saves\n"
         "and loads NAME.dat in the current directory. With a map it starts with\n"
         "DIR/NAME.dat loaded, or with an empty map named NAME when there is no such\n"
         "file yet (S creates it), and saves and loads in DIR. NAME is 1 to 8 letters\n"
         "and digits.\n"
         "\n"
         "      --print     show each map as 15 lines of tile pictures, in colour on\n"
         "                  a terminal unless NO_COLOR is set\n"
         "      --check     report every line of a map file that the editor would\n"
         "                  read differently from what it holds, as FILE:LINE: message\n"
         "  -h, --help      show this help and exit\n"
         "  -V, --version   show the version and exit\n"
         "      --          end of the options\n"
         "\n"
         "Exit status: 0 when all went well; 1 when a map file cannot be read, the\n"
         "output cannot be written, or --check found something; 2 for a usage error.\n"
         "The keys, the tile kinds and the file format: man fs2edit\n";
}

std::string versionText() { return std::string("fs2edit ") + FS2EDIT_VERSION + "\n"; }

}  // namespace fs2edit
