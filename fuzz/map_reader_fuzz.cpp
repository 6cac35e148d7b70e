// SPDX-License-Identifier: MIT
// The map reader over arbitrary bytes, as a load runs it: up to 15 items, each
// decoded into its row. Beyond crashes and sanitizer reports it stops on a
// broken promise of the format: an item longer than what decoding uses, a
// cell outside the tile codes, a grid that does not survive being written and
// read back, or a result that depends on how the bytes are cut into blocks
// (a file is read in blocks of 64 KiB; here they are of one byte, of seven,
// and the whole input at once).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"
#include "mapfile/map_format.h"

namespace {

using namespace fs2edit;

MapGrid readGrid(std::string_view bytes, MapGrid grid, std::size_t blockSize = 1) {
  MemoryByteSource source(bytes, blockSize);
  try {
    for (int row = 1; row <= kMapRows; ++row) {
      const std::string item = readMapItem(source);
      if (item.size() > kMapItemKept) std::abort();
      decodeMapRow(grid, row, item);
    }
  } catch (const MapFileEnd&) {
    // A short file: the rows before the end are in the grid.
  }
  return grid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MapGrid start;
  for (int row = 1; row <= kMapRows; ++row) {
    for (int column = 1; column <= kMapColumns; ++column) {
      start.set(column, row, static_cast<TileCode>((column + row) % kTileCount));
    }
  }
  const MapGrid grid = readGrid(bytes, start);
  for (const TileCode code : grid.cells()) {
    if (code < 0 || code >= kTileCount) std::abort();
  }
  if (!(readGrid(bytes, start, 7) == grid) || !(readGrid(bytes, start, bytes.size() + 1) == grid))
    std::abort();

  MemoryByteSink sink;
  for (int row = 1; row <= kMapRows; ++row) writeMapLine(sink, encodeMapRow(grid, row));
  if (sink.bytes().size() != 510) std::abort();
  if (!(readGrid(sink.bytes(), MapGrid{}) == grid)) std::abort();
  return 0;
}
