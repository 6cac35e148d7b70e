// SPDX-License-Identifier: MIT
// The grid of the one map being edited.
#pragma once

#include <array>
#include <cstddef>

#include "editor/tile_catalogue.h"

namespace fs2edit {

inline constexpr int kMapColumns = 30;
inline constexpr int kMapRows = 15;

// 30 columns by 15 rows, addressed (column, row) from 1, stored row by row.
class MapGrid {
 public:
  [[nodiscard]] TileCode at(int column, int row) const { return cells_[index(column, row)]; }
  void set(int column, int row, TileCode code) { cells_[index(column, row)] = code; }
  static constexpr std::size_t index(int column, int row) {
    return static_cast<std::size_t>((row - 1) * kMapColumns + (column - 1));
  }
  [[nodiscard]] const std::array<TileCode, kMapColumns * kMapRows>& cells() const { return cells_; }
  friend bool operator==(const MapGrid&, const MapGrid&) = default;

 private:
  std::array<TileCode, kMapColumns * kMapRows> cells_{};
};

}  // namespace fs2edit
