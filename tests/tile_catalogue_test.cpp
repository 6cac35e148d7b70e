// SPDX-License-Identifier: MIT
#include "editor/tile_catalogue.h"

#include <gtest/gtest.h>

namespace fs2edit {
namespace {

TEST(TileCatalogue, RowsAreInCodeOrderWithDistinctLetters) {
  for (int code = 0; code < kTileCount; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(TileCatalogue[static_cast<std::size_t>(code)].code, code);
    for (int other = code + 1; other < kTileCount; ++other) {
      EXPECT_NE(TileCatalogue[static_cast<std::size_t>(code)].fileLetter,
                TileCatalogue[static_cast<std::size_t>(other)].fileLetter);
    }
  }
  EXPECT_EQ(tileInfo(tile::Wall2).glyph, 8);
  EXPECT_EQ(tileInfo(tile::Arrows).glyph, 27);
  EXPECT_EQ(tileInfo(tile::WinningItem).colour, 1);
  EXPECT_EQ(tileInfo(tile::Troll).glyph, 1);
}

// --help and --check count a kind with a limit by its names; a kind without one is never counted.
TEST(TileCatalogue, AKindHasCountedNamesExactlyWhenItHasALimit) {
  for (const TileInfo& info : TileCatalogue) {
    SCOPED_TRACE(info.identifier);
    const bool limited = info.placementLimit != kNoLimit;
    EXPECT_EQ(info.countedName != nullptr, limited);
    EXPECT_EQ(info.countedPlural != nullptr, limited);
  }
}

}  // namespace
}  // namespace fs2edit
