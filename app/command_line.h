// SPDX-License-Identifier: MIT
// The program's command line: what a run is asked to do. Parsing is pure, so
// every case is testable as arguments in, request out; runProgram
// (app/program.h) acts on the request.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace fs2edit {

enum class Mode {
  Edit,     // the editor, with no map or with the one named
  Print,    // --print FILE...
  Check,    // --check FILE...
  Png,      // --png FILE
  Help,     // --help, -h
  Version,  // --version, -V
  Usage,    // a usage error: `error` says what was wrong
};

// --color=WHEN: whether --print colours its pictures.
enum class ColourChoice {
  Auto,    // on a terminal, unless NO_COLOR or TERM says otherwise
  Always,  // also into a pipe, for a pager that shows colours
  Never,
};

struct CommandLine {
  Mode mode = Mode::Edit;
  // Edit with a map: the argument as given, the directory where Save and
  // Load work (as given, "." when there was none) and the map's name. With
  // no map argument all three are empty and the editor starts as always.
  std::string mapArgument;
  std::string directory;
  std::string mapName;
  // Print and Check: the files, in order ("-" for standard input).
  std::vector<std::string> files;
  // Print: --color, and --as-text: a file the editor would not load is shown
  // as its own lines instead of failing the run.
  ColourChoice colour = ColourChoice::Auto;
  bool asText = false;
  // Png: --scale N, each pixel as N x N (kMinPngScale to kMaxPngScale of
  // app/tools/map_picture.h).
  int scale = 1;
  // Usage: one line without the program's name.
  std::string error;
};

inline constexpr int kUsageStatus = 2;

// `arguments` are argv[1] onwards. Options may stand anywhere before "--";
// --help and --version take effect where they stand, so an error before them
// is reported and anything after them is not looked at. As getopt_long takes
// them: a long option may be shortened to a prefix that names one option
// (--vers; a prefix of several is a usage error naming them), --colour is
// --color, the value of --scale may be the next argument, and short options
// may be bundled (-hV). Without --png in the build (no zlib), --png is a
// usage error that says so.
CommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

// A map argument, [DIR/]NAME[.dat], cut where its directory part ends: at
// the last '/' (on Windows also at the last '\\'). The directory is as the
// system names it ("." when there is none; the root for a separator at the
// start, and on Windows for one after a drive, "C:\\"); the name is the rest.
// Implemented in the platform's own room (app/posix/, app/windows/).
struct MapArgument {
  std::string_view directory;
  std::string_view name;
};
MapArgument splitMapArgument(std::string_view argument);

// Acts on Help, Version and Usage: the help or the version on `out` and 0, or
// the error line and "Try 'fs2edit --help'." on `err` and kUsageStatus.
int reportCommandLine(const CommandLine& line, std::ostream& out, std::ostream& err);

// A name from the command line (a map, a file, a directory) as every message
// of the program shows it: each control byte as '?', so that a newline or an
// escape in a name can neither split a message nor change the terminal.
std::string shownArgument(std::string_view argument);

// The text of --help and of --version.
std::string helpText();
std::string versionText();

}  // namespace fs2edit
