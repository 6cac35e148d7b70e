// SPDX-License-Identifier: MIT
// The map checker's oracle, shared by its tests and its fuzz target: a file is
// clean exactly when the grid the reader loads from it over an empty map is
// written back to the same bytes and keeps every placement limit.
#pragma once

#include <string_view>

#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"
#include "mapfile/map_format.h"

namespace fs2edit {

struct OracleReading {
  MapGrid grid;
  bool complete = false;  // all 15 items were there; Load refuses a file without them
};

inline OracleReading readOverEmptyMap(std::string_view bytes) {
  OracleReading reading;
  MemoryByteSource source(bytes);
  reading.complete = readMapRows(source, reading.grid) == kMapRows;
  return reading;
}

inline bool withinLimits(const MapGrid& grid) {
  for (const TileInfo& info : TileCatalogue) {
    if (info.placementLimit == kNoLimit) continue;
    int count = 0;
    for (const TileCode code : grid.cells()) count += code == info.code ? 1 : 0;
    if (count > info.placementLimit) return false;
  }
  return true;
}

inline bool cleanByTheReader(std::string_view bytes) {
  const OracleReading reading = readOverEmptyMap(bytes);
  return reading.complete && encodeMapFile(reading.grid) == bytes && withinLimits(reading.grid);
}

}  // namespace fs2edit
