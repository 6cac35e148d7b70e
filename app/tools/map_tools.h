// SPDX-License-Identifier: MIT
// The map tools of the command line, --print and --check, as filters: they
// read the map files named by path, or standard input for "-", a block at a
// time whatever their size, and write what they find to the streams they are
// given. A file named by path must be a regular file; standard input may be
// anything that can be read (a pipe, a terminal, a file). A file name in
// their output is shown as shownFile() shows it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/tools/tool_streams.h"
#include "editor/map_grid.h"
#include "screen/palette.h"

namespace fs2edit {

// The file name that stands for standard input, and how the tools name it.
inline constexpr std::string_view kStandardInput = "-";
inline constexpr std::string_view kStandardInputShown = "(standard input)";

// `file` as the tools' output and messages show it: "(standard input)" for
// "-", else as shownArgument() shows it.
std::string shownFile(const std::string& file);

// Whether --print colours its pictures: as `choice` says, and for Auto when
// the output is a terminal, NO_COLOR is unset or empty and TERM is not
// "dumb" (NO_COLOR and TERM as their values, empty when unset).
bool printInColour(ColourChoice choice, bool outputIsTerminal, std::string_view noColor,
                   std::string_view term);

// The 15 lines of 30 tile pictures (UTF-8) of `grid`, each ended by a line
// feed. With a palette each picture is in its tile's colour on black, and each
// line ends with the colours reset.
std::string mapPicture(const MapGrid& grid, std::optional<Palette> colours);

// --print: each file's map as the editor loads it over an empty map, under its
// name when there are several. Only the bytes Load would read are read, in
// Load's blocks. A file that cannot be read, or that the editor would not
// load, gets one line on `err`; the rest are still printed. "-" reads
// `standardInput`. Returns 0, or 1 after any such file.
int printMaps(const std::vector<std::string>& files, std::optional<Palette> colours, std::ostream& out,
              std::ostream& err, ToolStream standardInput = standardInputStream());

// --print --as-text, the textconv driver of git diff: as printMaps, but a
// file that the editor would not load is no failure. It is shown as a line
// saying why ("fs2edit would not load this file: REASON"), then the file's
// own lines (of its first block), each control byte but the line ends shown
// as '?'. Returns 1 only after a file that cannot be read.
int printMapsAsText(const std::vector<std::string>& files, std::optional<Palette> colours, std::ostream& out,
                    std::ostream& err, ToolStream standardInput = standardInputStream());

// --png's map: as --print loads it, or none after one line on `err` for a
// file that cannot be read or that the editor would not load. "-" reads
// `standardInput`.
std::optional<MapGrid> loadToolMap(const std::string& file, std::ostream& out, std::ostream& err,
                                   ToolStream standardInput = standardInputStream());

// The statuses of --check, as grep's and diff's: trouble outranks findings,
// and findings outrank a clean file, whatever the order of the files.
inline constexpr int kCheckClean = 0;
inline constexpr int kCheckFindings = 1;
inline constexpr int kCheckTrouble = 2;  // a file that cannot be read (missing, a directory, ...)

// --check: the findings of every file as FILE:LINE: message on `out`, each
// file read to its end in blocks; a file that cannot be read gets one line on
// `err`. "-" reads `standardInput`. Returns the highest status of the files.
int checkMaps(const std::vector<std::string>& files, std::ostream& out, std::ostream& err,
              ToolStream standardInput = standardInputStream());

}  // namespace fs2edit
