// SPDX-License-Identifier: MIT
// The map checker: what in a file the editor would read differently from what
// the file holds, or would not load at all. A file is clean exactly when it
// has the bytes the writer makes of the grid the reader takes from it, and
// that grid stays within the placement limits; a file the editor wrote from a
// map built with its own placement rules is always clean.
//
// The check reads a file once, front to back, a block at a time, and holds
// no more than the block in hand and the findings, which are few whatever
// the file: its memory does not grow with the size or the shape of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/map_format.h"

namespace fs2edit {

struct MapFinding {
  std::int64_t line;  // from 1, the file's lines counted at each line feed
  std::string message;
  friend bool operator==(const MapFinding&, const MapFinding&) = default;
};

// Every finding in the bytes of a file, ordered by line: for each of the
// first 15 lines, its line end, its shape (quotes, length, bytes after the
// closing quote) and every column whose character is no tile letter; then
// fewer than 15 rows (as lines, or as items the reader finds, with line ends
// of LF alone named as the cause), bytes after the 15th line, and each kind
// of tile with more than its limit. Empty when the file is clean. The
// findings do not depend on how the bytes are cut into blocks.
std::vector<MapFinding> checkMapFile(const MapBlockReader& nextBlock);

// Passes over the NUL bytes that follow the bytes read so far, without
// reading them, and returns how many: the holes of a sparse file, which read
// as NUL bytes. 0 when there are none, or when it cannot tell.
using MapNulSkipper = std::function<std::uint64_t()>;

// The same of a file that may have holes: after each block that ends with a
// NUL byte, `skipNuls` may pass over the NUL bytes after it, which count as
// read. The findings are those of all the bytes read (a run of NUL bytes
// reads as one for the editor, and the checker counts them).
std::vector<MapFinding> checkMapFile(const MapBlockReader& nextBlock, const MapNulSkipper& skipNuls);

// The same of a file whose bytes are all in memory.
std::vector<MapFinding> checkMapFile(std::string_view bytes);

// Whether the lines of `prefix`, the first bytes of a file, end in LF alone:
// it has at least 15 lines, and none of the first 15 holds a carriage
// return. If so, the number of rows the editor reads from those bytes (a row
// that the end of the prefix cuts short counts as read), which is the number
// it reads from the file when the prefix is the whole of it; otherwise none.
// The editor ends a row only at a carriage return, a comma or a closing
// double quote, so a map whose line ends lost their CR (as git may check it
// out) gives it 2 rows, and it refuses the file.
std::optional<int> lfOnlyRowsRead(std::string_view prefix);

// Whether `bytes` are the writer's file with each carriage return dropped,
// whatever its letters (15 lines of a double quote, 30 bytes none of which is
// a double quote, a comma, a NUL, the end mark or a line end, a double quote
// and LF): the editor reads 2 rows of it, and lfOnlyRowsRead gives 2.
bool isLfOnlyWrittenShape(std::string_view bytes);

// What the checker and the editor say of such a file: "lines end in LF, not
// CR LF: the editor reads only 2 rows".
std::string lfOnlyMessage(int rowsRead);

// Why the editor refuses a file from which it reads `rowsRead` rows, in the
// user's words, or none when it reads all 15: the one reason that the
// editor's start, --print and --png give. `firstBytes` are the file's first
// bytes, a block's worth (MapInputFile::kBlockSize) or all of a smaller file;
// those from an end mark on do not count. When their lines end in LF alone
// (lfOnlyRowsRead) that cause is named, with `rowsRead` (lfOnlyMessage),
// else "fewer than 15 rows".
[[nodiscard]] std::optional<std::string> refusalOf(std::string_view firstBytes, int rowsRead);

}  // namespace fs2edit
