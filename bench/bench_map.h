// SPDX-License-Identifier: MIT
// The map both benchmarks load, BENCH.dat: every tile kind at many places, so
// that decoding and drawing do real work.
#pragma once

#include <string>

#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"
#include "mapfile/map_format.h"

namespace fs2edit {

inline MapGrid busyGrid() {
  MapGrid grid;
  for (int row = 1; row <= kMapRows; ++row) {
    for (int column = 1; column <= kMapColumns; ++column) {
      grid.set(column, row, static_cast<TileCode>((row * kMapColumns + column) % kTileCount));
    }
  }
  return grid;
}

// The bytes of busyGrid() as the editor writes a map file.
inline std::string busyMapFile() {
  MemoryByteSink sink;
  const MapGrid grid = busyGrid();
  for (int row = 1; row <= kMapRows; ++row) writeMapLine(sink, encodeMapRow(grid, row));
  return sink.bytes();
}

}  // namespace fs2edit
