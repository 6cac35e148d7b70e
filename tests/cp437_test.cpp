// SPDX-License-Identifier: MIT
#include "screen/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "editor/tile_catalogue.h"

namespace fs2edit {
namespace {

struct GlyphCase {
  int code;
  const char* utf8;
};

TEST(Cp437Test, SpotChecksOfThePictures) {
  const GlyphCase cases[] = {
      {0, " "},   {1, "☺"},   {2, "☻"},   {8, "◘"},        {9, "○"},   {10, "◙"},  {13, "♪"},
      {26, "→"},  {27, "←"},  {31, "▼"},  {32, " "},       {65, "A"},  {126, "~"}, {127, "⌂"},
      {128, "Ç"}, {158, "₧"}, {176, "░"}, {179, "│"},      {196, "─"}, {218, "┌"}, {219, "█"},
      {224, "α"}, {230, "µ"}, {254, "■"}, {255, "\u00A0"},
  };
  for (const auto& [code, utf8] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(cp437ToUtf8(static_cast<std::uint8_t>(code)), utf8);
  }
}

// Whatever the code, the terminal gets printable UTF-8 of one character:
// never a control byte that would move the cursor or start a sequence.
TEST(Cp437Test, EveryCodeIsOnePrintableCharacter) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const std::string_view utf8 = cp437ToUtf8(static_cast<std::uint8_t>(code));
    ASSERT_FALSE(utf8.empty());
    const auto lead = static_cast<unsigned char>(utf8[0]);
    const std::size_t expectedLength = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(utf8.size(), expectedLength);
    for (std::size_t i = 1; i < utf8.size(); ++i) EXPECT_EQ(static_cast<unsigned char>(utf8[i]) & 0xC0, 0x80);
    EXPECT_GE(lead, 0x20);
    EXPECT_NE(lead, 0x7F);
    const char32_t point = cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_FALSE(point >= 0x80 && point < 0xA0) << "a C1 control";
  }
}

TEST(Cp437Test, UpperHalfMapsBackToItsCodes) {
  std::set<char32_t> seen;
  for (int code = 128; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char32_t point = cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(seen.insert(point).second) << "the picture appears twice";
    EXPECT_EQ(unicodeToCp437(point), code);
  }
}

TEST(Cp437Test, OnlyTheUpperHalfIsFoundFromUnicode) {
  EXPECT_EQ(unicodeToCp437(U'é'), 130);
  EXPECT_EQ(unicodeToCp437(U'▓'), 178);
  EXPECT_EQ(unicodeToCp437(U'A'), std::nullopt);
  EXPECT_EQ(unicodeToCp437(U'☺'), std::nullopt);  // picture of code 1, not the key Ctrl+A
  EXPECT_EQ(unicodeToCp437(U'⌂'), std::nullopt);
  EXPECT_EQ(unicodeToCp437(U'€'), std::nullopt);
}

// Where the terminal cannot show Unicode, each picture is one printable
// ASCII byte: no control byte, nothing that takes two cells.
TEST(Cp437Test, EveryAsciiStandInIsOnePrintableByte) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char standIn = cp437ToAscii(static_cast<std::uint8_t>(code));
    EXPECT_GE(standIn, 0x20);
    EXPECT_LE(standIn, 0x7E);
    if (code >= 32 && code <= 126) {
      EXPECT_EQ(standIn, code) << "ASCII stays itself";
    }
  }
}

TEST(Cp437Test, AsciiStandInsOfTheScreensPictures) {
  const std::pair<int, char> cases[] = {
      {218, '+'}, {191, '+'}, {192, '+'}, {217, '+'}, {196, '-'}, {179, '|'},  // the box
      {219, '#'}, {176, '.'}, {177, ':'}, {178, '%'}, {205, '='},              // blocks, shades, double line
      {27, '<'},  {26, '>'},  {24, '^'},  {25, 'v'},  {2, '@'},   {0, ' '},   {255, ' '},
  };
  for (const auto& [code, standIn] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(cp437ToAscii(static_cast<std::uint8_t>(code)), standIn);
  }
}

// In ASCII every tile still differs from every other, and from the cursor
// block (219 in white), by its character or its colour.
TEST(Cp437Test, AsciiTilesStayDistinct) {
  std::set<std::pair<char, int>> seen = {{cp437ToAscii(219), 15}};
  for (const TileInfo& tile : TileCatalogue) {
    SCOPED_TRACE(tile.identifier);
    EXPECT_TRUE(seen.insert({cp437ToAscii(tile.glyph), tile.colour}).second)
        << "looks like another tile or the cursor: '" << cp437ToAscii(tile.glyph) << "' in "
        << int{tile.colour};
  }
  EXPECT_EQ(cp437ToAscii(tileInfo(tile::Nothing).glyph), '.');
}

}  // namespace
}  // namespace fs2edit
