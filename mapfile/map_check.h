// The map checker: what in a file the editor would read differently from what
// the file holds, or would not load at all. A file is clean exactly when it
// has the bytes the writer makes of the grid the reader takes from it, and
// that grid stays within the placement limits; a file the editor wrote from a
// map built with its own placement rules is always clean.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fs2edit {

struct MapFinding {
  int line;  // from 1, the file's lines counted at each line feed
  std::string message;
  friend bool operator==(const MapFinding&, const MapFinding&) = default;
};

// Every finding in `bytes`, the whole content of a file, ordered by line:
// for each of the first 15 lines, its line end, its shape (quotes, length,
// bytes after the closing quote) and every column whose character is no tile
// letter; then fewer than 15 rows (as lines, or as items the reader finds),
// bytes after the 15th line, and each kind of tile with more than its limit.
// Empty when the file is clean.
std::vector<MapFinding> checkMapFile(std::string_view bytes);

}  // namespace fs2edit
