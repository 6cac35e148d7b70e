// SPDX-License-Identifier: MIT
// The file names of Windows (mapfile/windows/file_name_rules.cpp) and what
// follows from them above: names compared as NTFS and FAT compare them, the
// extension of a map argument in any case, and '\' joining the paths of
// messages. Built for Windows only; scripts/windows runs it under wine.
#include "mapfile/file_name_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/command_line.h"
#include "mapfile/map_file_system.h"

namespace fs2edit {
namespace {

struct NamePair {
  const char* a;
  const char* b;
  bool same;
};

// Upper case of every alphabet is the same name; a character that upper-cases
// into two (ß) or a different letter that merely looks alike is not.
const NamePair kNamePairs[] = {
    {"cave.dat", "cave.dat", true},
    {"cave.dat", "CAVE.DAT", true},
    {"Cave1.Dat", "cAVE1.dAT", true},
    {"caf\xC3\xA9.dat", "CAF\xC3\x89.DAT", true},            // é, É
    {"\xCE\xB1\xCE\xB2.dat", "\xCE\x91\xCE\x92.dat", true},  // αβ, ΑΒ
    {"\xD0\xB4.dat", "\xD0\x94.dat", true},                  // д, Д
    {"cave.dat", "cave.da", false},
    {"cave1.dat", "cave2.dat", false},
    {"cave.dat", "cave.dat ", false},
    {"stra\xC3\x9F"
     "e",
     "STRASSE", false},  // ß is no SS in a file name
    {"cave.dat", "cav\xC3\xA9.dat", false},
    {"a\xFF", "A\xFF", false},  // no UTF-8: byte for byte
    {"a\xFF", "a\xFF", true},
};

TEST(WindowsFileNameTest, NamesAreTheSameRegardlessOfCase) {
  for (const NamePair& pair : kNamePairs) {
    SCOPED_TRACE(std::string(pair.a) + " | " + pair.b);
    EXPECT_EQ(sameFileName(pair.a, pair.b), pair.same);
    EXPECT_EQ(sameFileName(pair.b, pair.a), pair.same);
    // Equivalent in the order, and only then.
    const FileNameOrder less;
    EXPECT_EQ(!less(pair.a, pair.b) && !less(pair.b, pair.a), pair.same);
  }
  std::map<std::string, int, FileNameOrder> seen;
  seen.emplace("cave.dat", 1);
  EXPECT_EQ(seen.count("CAVE.dat"), 1U);
  EXPECT_EQ(seen.count("cave2.dat"), 0U);
}

TEST(WindowsFileNameTest, MapArgumentTakesItsExtensionInAnyCase) {
  for (const char* argument : {"CAVE1.DAT", "CAVE1.Dat", "CAVE1.dat"}) {
    SCOPED_TRACE(argument);
    const CommandLine line = parseCommandLine({argument});
    EXPECT_EQ(line.mode, Mode::Edit);
    EXPECT_EQ(line.mapName, "CAVE1");
  }
  EXPECT_EQ(parseCommandLine({"CAVE1.DATA"}).mode, Mode::Usage);
}

TEST(WindowsFileNameTest, PathsInMessagesUseTheSystemsSeparator) {
  struct Join {
    const char* directory;
    const char* joined;
  };
  const Join kJoins[] = {
      {"C:\\", "C:\\lfmap.dat"},
      {"C:", "C:\\lfmap.dat"},
      {"sub dir", "sub dir\\lfmap.dat"},
      {"maps/", "maps/lfmap.dat"},
      {"\\\\server\\share", "\\\\server\\share\\lfmap.dat"},
      {".", "lfmap.dat"},
  };
  for (const Join& join : kJoins) {
    SCOPED_TRACE(join.directory);
    EXPECT_EQ(joinedPath(join.directory, "lfmap.dat"), join.joined);
  }
  EXPECT_EQ(directoryPartOf("sub dir\\lfmap.dat"), "sub dir");
  EXPECT_EQ(directoryPartOf("sub dir/inner\\lfmap.dat"), "sub dir/inner");
  EXPECT_EQ(directoryPartOf("\\lfmap.dat"), "\\");
  EXPECT_EQ(directoryPartOf("lfmap.dat"), ".");
}

}  // namespace
}  // namespace fs2edit
