// The map tools of the command line, --print and --check: they read map files
// named by path, of any size, and write what they find to the streams they
// are given. Only regular files are read; a file name in their output is
// shown as shownArgument() shows it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "editor/map_grid.h"
#include "screen/frame_renderer.h"

namespace fs2edit {

// The 15 lines of 30 tile pictures (UTF-8) of `grid`, each ended by a line
// feed. With a palette each picture is in its tile's colour on black, and each
// line ends with the colours reset.
std::string mapPicture(const MapGrid& grid, std::optional<Palette> colours);

// --print: each file's map as the editor loads it over an empty map, under its
// name when there are several. Only the bytes Load would read are read, in
// Load's blocks. A file that cannot be read, or that the editor
// would not load, gets one line on `err`; the rest are still printed. Returns
// 0, or 1 after any such file.
int printMaps(const std::vector<std::string>& files, std::optional<Palette> colours, std::ostream& out,
              std::ostream& err);

// --check: the findings of every file as FILE:LINE: message on `out`; a file
// that cannot be read gets one line on `err`, and so does one too large to be
// held in memory whole, as the checker needs it. Returns 0 when every file is
// clean, else 1.
int checkMaps(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

}  // namespace fs2edit
