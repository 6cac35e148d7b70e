// SPDX-License-Identifier: MIT
// Well-formed UTF-8 at the edges of each range: the overlong forms, the
// surrogates, the end of Unicode, and characters cut short.
#include "screen/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace fs2edit {
namespace {

TEST(Utf8Test, TheLengthOfTheCharacterAtTheStartIsThatOfAWellFormedOneOnly) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view bytes;
    std::size_t length;
  } cases[] = {
      {"A"sv, 1},
      {"\x7f"sv, 1},
      {""sv, 0},
      {"\x80"sv, 0},              // a continuation byte alone
      {"\xc1\xbf"sv, 0},          // U+007F spelt in two bytes
      {"\xc2\x80"sv, 2},          // U+0080
      {"\xdf\xbf"sv, 2},          // U+07FF
      {"\xe0\x9f\xbf"sv, 0},      // U+07FF spelt in three
      {"\xe0\xa0\x80"sv, 3},      // U+0800
      {"\xed\x9f\xbf"sv, 3},      // U+D7FF
      {"\xed\xa0\x80"sv, 0},      // U+D800, a surrogate
      {"\xed\xbf\xbf"sv, 0},      // U+DFFF
      {"\xee\x80\x80"sv, 3},      // U+E000
      {"\xef\xbf\xbf"sv, 3},      // U+FFFF
      {"\xf0\x8f\xbf\xbf"sv, 0},  // U+FFFF spelt in four
      {"\xf0\x90\x80\x80"sv, 4},  // U+10000
      {"\xf4\x8f\xbf\xbf"sv, 4},  // U+10FFFF
      {"\xf4\x90\x80\x80"sv, 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80"sv, 0},  // a lead byte of nothing
      {"\xc2"sv, 0},              // cut short
      {"\xe2\x82"sv, 0},          // cut short
      {"\xe2\x82"
       "A"sv,
       0},  // broken off by ASCII
      {"\xe2\x82\xac"
       "A"sv,
       3},  // U+20AC, then more
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(utf8CharacterLength(c.bytes), c.length);
  }
}

}  // namespace
}  // namespace fs2edit
