// SPDX-License-Identifier: MIT
// The map files of the real binary: a save over a version of the map that the run has not seen
// keeps that version aside and says so on standard error once the terminal is back.
#include <fstream>
#include <string>

#include "editor_screen.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

// Writes over the file itself, as another editor or a script does.
void writeOver(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// S, Y, and the key that dismisses "Map saved.".
void save(PtySession& session, ExpectedScreen& expected) {
  ASSERT_TRUE(session.type("s"));
  ASSERT_TRUE(session.type("y"));
  expected.putPrompt(21, 35, U"Map saved.  ");
  expected.putPrompt(22, 33, U"(Press Any Key)");
  EXPECT_TRUE(expected.matches(session)) << "after the save";
  ASSERT_TRUE(session.type("x"));
  expected.clearPrompt();
}

TEST(MapFilesE2e, VersionWrittenByAnotherProgramIsKeptAndTold) {
  ExpectedScreen walls;
  for (int y = 1; y <= kMapRows; ++y) {
    for (int x = 1; x <= kMapColumns; ++x) walls.setTile(x, y, 4);
  }
  SessionOptions options = editorOptions();
  options.args = {"maps/cave1.dat"};
  options.files = {{"maps/cave1.dat", walls.mapFileBytes()}};
  options.stderrFile = "stderr.txt";
  PtySession session(options);
  const std::string map = session.directory() + "/maps/cave1.dat";
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected = walls;
  expected.setName(U"cave1");
  ASSERT_TRUE(expected.matches(session));

  // The map named on the command line is a version the run has seen: nothing is kept.
  ASSERT_TRUE(session.type("+ "));
  expected.setCurrentTile(1);
  expected.setTile(1, 1, 1);
  save(session, expected);
  EXPECT_EQ(readFile(map), expected.mapFileBytes());
  EXPECT_EQ(readFile(map + ".~1~"), "");

  // Another program rewrites the map; the next save keeps its version.
  ExpectedScreen theirs;
  theirs.setTile(7, 7, 17);
  writeOver(map, theirs.mapFileBytes());
  ASSERT_TRUE(session.type("+ "));
  expected.setCurrentTile(2);
  expected.setTile(1, 1, 2);
  save(session, expected);
  EXPECT_EQ(readFile(map), expected.mapFileBytes());
  EXPECT_EQ(readFile(map + ".~1~"), theirs.mapFileBytes());

  quitAndCheckTerminal(session);
  EXPECT_EQ(readFile(session.directory() + "/stderr.txt"),
            "fs2edit: cave1.dat had changed on disk; that version was kept in maps/cave1.dat.~1~\n");
}

}  // namespace
}  // namespace fs2edit::e2e
