// SPDX-License-Identifier: MIT
// The rule of a map's name, which the name field and the command line share.
#include "editor/map_name.h"

#include <gtest/gtest.h>

#include <string>

namespace fs2edit {
namespace {

TEST(MapNameTest, OneToEightLettersAndDigits) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"a", true},         {"Cave2", true},      {"ABCDEFGH", true}, {"12345678", true},
      {"", false},         {"ABCDEFGHI", false}, {"cave 1", false},  {"cave-1", false},
      {"cave.dat", false}, {"caf\x82", false},   {"a/b", false},     {std::string("a\0b", 3), false},
      {"\x8e\x84", false},  // code page 437 letters with umlauts are not name characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isMapName(c.name), c.valid);
  }
}

}  // namespace
}  // namespace fs2edit
