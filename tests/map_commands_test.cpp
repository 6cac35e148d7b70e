// SPDX-License-Identifier: MIT
#include "mapfile/map_commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "editor_fixture.h"
#include "environment_set.h"
#include "mapfile/map_files.h"
#include "mapfile/map_format.h"
#include "sample_grids.h"

namespace fs2edit {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The file of an empty map, as 510 bytes written by hand.
std::string emptyMapBytes() {
  std::string bytes;
  // Each row takes 34 bytes: a quote, 30 cells, a quote, CR and LF, so 15 rows give the 510. The
  // cell at a column and row, both counted from 1, lies at offset 34 * (row - 1) + column, because
  // the quote holds offset 0 of its row.
  for (int line = 0; line < kMapRows; ++line) bytes += "\"" + std::string(30, ' ') + "\"\r\n";
  return bytes;
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  // Listing the directory opens a descriptor of its own, which is counted too. The number is
  // therefore only good for comparing with another call of this function, where the same extra
  // entry cancels out.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class MapCommandsTest : public EditorFixture {
 protected:
  MapCommandsTest() { startUp(); }

  // Tests call this after a command has returned. It looks at what the screen holds now, in
  // columns 30 to 49 of both prompt rows, whereas shown() still finds a notice that has since been
  // erased.
  void expectPromptRowsBlank() const {
    EXPECT_EQ(text(21, 30, 20), spaces(20));
    EXPECT_EQ(text(22, 30, 20), spaces(20));
  }

  void typeName(const std::string& name) {
    // One press for each character, as the prompt reads them. The caller adds the Enter or Escape
    // that ends the input, so an empty name adds no press.
    for (const char c : name) backend.press(KeyText(1, c));
  }

  // Reads the map `name` as a Load does, without changing the editor: the
  // version on disk is then one this run has seen, and a save replaces it
  // without keeping it aside.
  void see(const std::string& name) {
    MapGrid ignored;
    // The read must go through the same files object that the editor saves with, since the record
    // of seen versions belongs to a run and not to the directory. A failed assertion here leaves
    // only this helper, and the calling test goes on.
    ASSERT_NO_THROW(readMapFile(files, name, ignored)) << name;
  }

  // The state a command must leave alone, with a map that is not the empty one.
  void setUpOtherMap() {
    // The values here are repeated in expectOtherMapUntouched and expectEditingStateUntouched, so
    // a change to one has to be made in the others as well.
    editor.grid = filledGrid(tile::Wall);
    editor.grid.set(4, 6, tile::StartLocation);
    editor.state.mapName = "before";
    editor.state.activeField = ActiveField::Name;
    editor.state.cursorX = 9;
    editor.state.cursorY = 7;
    editor.state.penOn = 1;
    editor.state.currentTile = tile::Jewel;
  }

  void expectOtherMapUntouched() const {
    MapGrid expected = filledGrid(tile::Wall);
    expected.set(4, 6, tile::StartLocation);
    EXPECT_EQ(editor.grid, expected);
    EXPECT_EQ(editor.state.mapName, "before");
    expectEditingStateUntouched();
  }

  // Kept apart from the check of the grid and the name, because a load that succeeds replaces
  // those two and must still leave the field, cursor, pen and tile as they were.
  void expectEditingStateUntouched() const {
    EXPECT_EQ(editor.state.activeField, ActiveField::Name);
    EXPECT_EQ(editor.state.cursorX, 9);
    EXPECT_EQ(editor.state.cursorY, 7);
    EXPECT_EQ(editor.state.penOn, 1);
    EXPECT_EQ(editor.state.currentTile, tile::Jewel);
  }
};

// ---- Save ----

TEST_F(MapCommandsTest, SaveAnsweredNoWritesNothingAndErasesOnlyTheQuestion) {
  editor.state.mapName = "cave";
  // Taken before the question is drawn. Comparing the whole screen with it afterwards shows both
  // that the question was erased and that nothing around it was disturbed.
  const CellGrid before = console.cells();
  backend.type({"x", "n"});
  saveMapCommand(editor);
  EXPECT_EQ(shown(21, 35, 11), "Save? (Y/N)");
  EXPECT_EQ(console.cells(), before);
  EXPECT_TRUE(entries().empty());
}

TEST_F(MapCommandsTest, SaveOfTheUnnamedMapIsRefused) {
  editor.grid = variedGrid();
  backend.type({"y", "s"});
  saveMapCommand(editor);
  EXPECT_EQ(shown(21, 33, 14), "Name it first.");
  EXPECT_EQ(shown(22, 33, 15), "(Press Any Key)");
  expectPromptRowsBlank();
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(backend.pressesLeft(), 0U);  // the S dismissed the notice and saved nothing
}

TEST_F(MapCommandsTest, SaveWritesTheExactBytesAndShowsTheNotice) {
  editor.state.mapName = "NONAME";  // only the lower-case name counts as unnamed
  editor.grid.set(1, 1, tile::StartLocation);
  editor.grid.set(30, 1, tile::Troll);
  editor.grid.set(15, 15, tile::Gold);
  backend.type({"Y", "k"});

  saveMapCommand(editor);

  EXPECT_EQ(shown(21, 33, 16), "  Map saved.    ");
  EXPECT_EQ(shown(22, 33, 15), "(Press Any Key)");
  expectPromptRowsBlank();
  std::string expected = emptyMapBytes();
  // Offsets by the 34-byte row: column 1 of row 1 is byte 1, column 30 of row 1 is byte 30, and
  // column 15 of row 15 is 34 * 14 + 15 = 491.
  expected[1] = '*';
  expected[30] = 'C';
  expected[34 * 14 + 15] = '$';
  EXPECT_EQ(contents("NONAME.dat"), expected);
  EXPECT_EQ(entries(), std::set<std::string>{"NONAME.dat"});
  EXPECT_EQ(editor.state.mapName, "NONAME");
  EXPECT_EQ(backend.pressesLeft(), 0U);
}

TEST_F(MapCommandsTest, SaveReplacesALongerFileWholeAndKeepsItsMode) {
  // The old file is 3000 bytes longer than any map, so a save that wrote over it without cutting
  // it would leave a tail of T's behind and fail the comparison of the contents.
  put("cave.dat", encodeMapFile(filledGrid(tile::Tree)) + std::string(3000, 'T'));
  ASSERT_EQ(::chmod(filePath("cave.dat").c_str(), 0600), 0);
  see("cave");
  editor.state.mapName = "cave";
  backend.type({"y", " "});
  saveMapCommand(editor);
  EXPECT_EQ(contents("cave.dat"), emptyMapBytes());
  struct stat status {};
  ASSERT_EQ(::stat(filePath("cave.dat").c_str(), &status), 0);
  // A replacement is a new file with a mode of its own, so the 0600 of the old one has to be
  // carried over. The mask 07777 leaves out the file type but includes the set-id and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
}

TEST_F(MapCommandsTest, SaveWithADirectoryInTheWayFailsAndEditingGoesOn) {
  // A directory can be neither opened for writing nor replaced by renaming a file over it, so this
  // makes a save fail even when the tests run as root, whom file modes would not stop.
  ASSERT_EQ(::mkdir(filePath("cave.dat").c_str(), 0755), 0);
  setUpOtherMap();
  editor.state.mapName = "cave";
  backend.type({"y", "x"});

  saveMapCommand(editor);

  EXPECT_EQ(shown(21, 33, 16), "  Save failed.  ");
  EXPECT_EQ(shown(22, 33, 15), "(Press Any Key)");
  expectPromptRowsBlank();
  EXPECT_TRUE(fs::is_directory(filePath("cave.dat")));
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
  EXPECT_EQ(editor.state.mapName, "cave");
  expectEditingStateUntouched();
}

TEST_F(MapCommandsTest, SavePastTheFileSizeLimitKeepsTheOldFile) {
  const std::string old = emptyMapBytes();
  put("cave.dat", old);
  see("cave");
  editor.grid = variedGrid();
  editor.state.mapName = "cave";
  backend.type({"y", "x"});
  // The limit holds for a whole process, so it is set in a child and the test process keeps its
  // own. The child's screen is not seen here either, hence the notice is checked inside: 0 means
  // shown and erased, 1 a wrong screen, 2 that the limit could not be set.
  const int status = runInChild([&] {
    // The map needs 510 bytes, so the write breaks off after 100. Passing the limit also raises
    // SIGXFSZ, whose default action kills the process, so a status of 0 shows that the save
    // outlived the signal as well.
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    saveMapCommand(editor);
    return shown(21, 35, 12) == "Save failed." && text(21, 30, 20) == spaces(20) ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "\"Save failed.\" was not shown and erased";
  EXPECT_EQ(contents("cave.dat"), old);
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
}

// The map directory shared as /tmp is (sticky, anyone may write there), where
// another account has planted the map file as a link to a file of the
// account that runs the editor: Save and Load refuse to follow it.
TEST_F(MapCommandsTest, LinkPlantedByAnotherAccountInASharedDirectoryIsNeitherSavedThroughNorLoaded) {
  if (!runningAsRoot()) GTEST_SKIP() << "a second account to plant the link needs the tests to run as root";
  const TemporaryDirectory victim;
  victim.put("important.txt", emptyMapBytes());
  const std::string important = victim.filePath("important.txt");
  ASSERT_EQ(::chmod(directory.c_str(), 01777), 0);
  // The link is made in a child running as the other account because a link belongs to whoever
  // creates it. Made by root here, it would be the editor's own link and nothing would have to be
  // refused.
  ASSERT_EQ(
      runInChild([&] { return ::symlink(important.c_str(), filePath("cave1.dat").c_str()) == 0 ? 0 : 1; },
                 ChildAccount::NobodyWhenRoot),
      0);
  // symlink_status looks at the link itself. Plain status would follow it and report the regular
  // file at its end.
  ASSERT_EQ(fs::symlink_status(filePath("cave1.dat")).type(), fs::file_type::symlink);

  editor.grid = variedGrid();
  editor.state.mapName = "cave1";
  backend.type({"y", "x"});
  saveMapCommand(editor);
  EXPECT_EQ(shown(21, 33, 16), "  Save failed.  ");
  // The grid being saved differs from the empty map, so a save that had followed the link would
  // show up in these bytes.
  EXPECT_EQ(victim.contents("important.txt"), emptyMapBytes());
  EXPECT_EQ(victim.entries(), std::set<std::string>{"important.txt"});
  EXPECT_EQ(entries(), std::set<std::string>{"cave1.dat"});

  // Fills the editor with a known map again, since the save above needed its own grid and name,
  // and the load is judged by what it leaves alone.
  setUpOtherMap();
  backend.press("y");
  typeName("cave1");
  backend.type({kEnter, "L"});
  loadMapCommand(editor);
  EXPECT_EQ(shown(21, 33, 15), "Map not found. ");
  expectOtherMapUntouched();
}

// ---- Save: which file is written ----

// Every file and link under `root`, as paths relative to it; links are not followed.
std::set<std::string> treeOf(const std::string& root, const std::string& prefix = "") {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = prefix + entry.path().filename().string();
    names.insert(name);
    // Asking for the status of the link rather than its target keeps a link to a directory from
    // being entered, so the walk lists it as one name and cannot run round a loop of links. A file
    // cave.dat in game comes out as "game/cave.dat" beside "game" itself.
    if (fs::is_directory(fs::symlink_status(entry.path())))
      names.merge(treeOf(entry.path().string(), name + "/"));
  }
  return names;
}

// Follows links and so gives the number of the file at the end of a chain. It uses EXPECT because
// the fatal assertions return without a value and are usable only in functions returning void.
ino_t inodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

struct LinkCase {
  // Becomes part of the test's name through the lambda of the instantiation, so it must be unique
  // within the suite and hold nothing but letters, digits and underscores.
  const char* label;
  // Link name -> what it holds; "{dir}" stands for the map directory.
  std::vector<std::pair<std::string, std::string>> links;
  // Files holding an old map before the save.
  std::vector<std::string> existing;
  // The file that must hold the map afterwards; empty when the save fails.
  std::string written;
};

// GoogleTest finds this overload by the argument's type and prints the label. Without it, a
// failing test would describe its parameter as a dump of raw bytes.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.label; }

class SaveThroughLinks : public MapCommandsTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SaveThroughLinks, WritesTheFileAtTheEndOfTheChainAndLeavesTheLinks) {
  const LinkCase& c = GetParam();
  const std::string old = emptyMapBytes();
  ASSERT_EQ(::mkdir(filePath("game").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(filePath("maps").c_str(), 0755), 0);
  // The old files are written and their inode numbers taken before any link exists, so that each
  // number belongs to the file of that very name.
  for (const std::string& name : c.existing) put(name, old);
  std::map<std::string, ino_t> inodes;
  for (const std::string& name : c.existing) inodes[name] = inodeOf(filePath(name));
  for (const auto& [name, target] : c.links) {
    fs::create_symlink(std::regex_replace(target, std::regex("\\{dir\\}"), directory), filePath(name));
  }
  const std::set<std::string> before = treeOf(directory);
  // Marks the old map as seen, or the save would keep it aside and the extra name would break the
  // comparison of the trees below. Where the target does not exist there is nothing to read, and
  // see() would fail the test.
  if (!c.written.empty() && fs::exists(filePath(c.written))) see("cave");
  editor.grid = variedGrid();
  editor.state.mapName = "cave";
  backend.type({"y", "x"});

  saveMapCommand(editor);

  // The notice starts at column 33 with two blanks, so reading 12 columns from 35 gives the bare
  // words. "Map saved." has ten characters and needs two blanks to fill the width.
  EXPECT_EQ(shown(21, 35, 12), c.written.empty() ? "Save failed." : "Map saved.  ");
  for (const auto& [name, target] : c.links) {
    SCOPED_TRACE(name);
    // Renaming a new file over cave.dat would put a plain file in the place of the link. The save
    // has to find the end of the chain first and replace the file there.
    ASSERT_TRUE(fs::is_symlink(filePath(name)));
    EXPECT_EQ(fs::read_symlink(filePath(name)),
              std::regex_replace(target, std::regex("\\{dir\\}"), directory));
  }
  std::set<std::string> after = before;
  if (!c.written.empty()) {
    // Adds a name only where the save made the file, as for DanglingLink, where game/new.dat
    // appears. For a target that was there before, the set stays as it is.
    after.insert(c.written);
    EXPECT_EQ(contents(c.written), encodeMapFile(variedGrid()));
    // An existing target is replaced, not written in place.
    if (inodes.count(c.written) != 0) {
      // The numbers are bound to differ after a replacement, since the old file still holds its
      // inode while the new one is being written.
      EXPECT_NE(inodeOf(filePath(c.written)), inodes[c.written]);
    }
  }
  for (const std::string& name : c.existing) {
    if (name != c.written) {
      EXPECT_EQ(contents(name), old) << name;
    }
  }
  EXPECT_EQ(treeOf(directory), after);  // nothing else made, no temporary file left
}

// In ChainOfTwoLinks the second link lies in game, so "../maps/cave.dat" has to be resolved from
// there; taken from the map directory it would point outside it. The game/cave.dat of that case is
// a bystander that must keep its old map. The last three cases name no written file and so expect
// "Save failed."
INSTANTIATE_TEST_SUITE_P(
    MapCommands, SaveThroughLinks,
    ::testing::Values(
        LinkCase{"Link", {{"cave.dat", "game/cave.dat"}}, {"game/cave.dat"}, "game/cave.dat"},
        LinkCase{"ChainOfTwoLinks",
                 {{"cave.dat", "game/mid.dat"}, {"game/mid.dat", "../maps/cave.dat"}},
                 {"game/cave.dat", "maps/cave.dat"},
                 "maps/cave.dat"},
        LinkCase{"AbsoluteLink", {{"cave.dat", "{dir}/game/cave.dat"}}, {"game/cave.dat"}, "game/cave.dat"},
        LinkCase{"DanglingLink", {{"cave.dat", "game/new.dat"}}, {}, "game/new.dat"},
        LinkCase{"LinkLoop", {{"cave.dat", "loop.dat"}, {"loop.dat", "cave.dat"}}, {}, ""},
        LinkCase{"LinkIntoAMissingDirectory", {{"cave.dat", "nowhere/cave.dat"}}, {}, ""},
        LinkCase{"LinkToADirectory", {{"cave.dat", "game"}}, {}, ""}),
    [](const ::testing::TestParamInfo<LinkCase>& test) { return std::string(test.param.label); });

// ---- Save: writing in place ----

struct InPlaceCase {
  const char* label;
  // Set only for the time of the save. With 0555 no new file can be made in the directory, which
  // rules out writing a replacement and renaming it.
  mode_t directoryMode;
  mode_t fileMode;
  // The account the child saves under. Root is not held back by file modes, so the cases that
  // depend on them switch to nobody when the tests run as root.
  ChildAccount account;
  bool needsAnotherAccount;  // the map is root's and nobody saves it
  bool hardLinked;           // the map has a second name, other.dat
  // With 100 the write starts and breaks off inside the 510 bytes, so there is something to undo;
  // with 0 not even the first byte can be written.
  rlim_t sizeLimit;          // RLIM_INFINITY for none
  enum class Outcome { NewMap, OldMap } outcome;
};

void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.label; }

class SaveInPlace : public MapCommandsTest, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(SaveInPlace, WritesTheMapFileItselfWhenItCannotBeReplaced) {
  const InPlaceCase& c = GetParam();
  if (c.needsAnotherAccount && !runningAsRoot()) GTEST_SKIP() << "needs root, to save another account's map";
  const std::string old = emptyMapBytes();
  const std::string fresh = encodeMapFile(variedGrid());
  put("cave.dat", old);
  // The link is made before the first stat and before the names are listed, so both names belong
  // to the state that must be found again after the save.
  if (c.hardLinked) fs::create_hard_link(filePath("cave.dat"), filePath("other.dat"));
  ASSERT_EQ(::chmod(filePath("cave.dat").c_str(), c.fileMode), 0);
  struct stat before {};
  ASSERT_EQ(::stat(filePath("cave.dat").c_str(), &before), 0);
  const std::set<std::string> names = entries();
  // Done here and not in the child, which begins with this record of seen versions. An unseen map
  // would raise the separate matter of keeping the old version.
  see("cave");
  editor.grid = variedGrid();
  editor.state.mapName = "cave";
  backend.type({"y", "x"});
  const bool saved = c.outcome == InPlaceCase::Outcome::NewMap;

  // Comes after all the preparation because a mode of 0555 would also stop an ordinary user's test
  // from creating files.
  ASSERT_EQ(::chmod(directory.c_str(), c.directoryMode), 0);
  const int status = runInChild(
      [&] {
        const rlimit limit{c.sizeLimit, c.sizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        saveMapCommand(editor);
        return shown(21, 35, 12) == (saved ? "Map saved.  " : "Save failed.") ? 0 : 1;
      },
      c.account);
  // Restored before the first check that could fail, so that the directory can be read and emptied
  // again whatever the child's result was.
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);

  EXPECT_EQ(status, 0) << "the notice was not " << (saved ? "\"Map saved.\"" : "\"Save failed.\"");
  switch (c.outcome) {
    case InPlaceCase::Outcome::NewMap:
      EXPECT_EQ(contents("cave.dat"), fresh);
      break;
    case InPlaceCase::Outcome::OldMap:  // also after a write that failed half-way: it is undone
      EXPECT_EQ(contents("cave.dat"), old);
      break;
  }
  // Both names must still lead to one file with the same contents. A rename would have given
  // cave.dat a new file and left the old map under other.dat.
  if (c.hardLinked) {
    EXPECT_EQ(contents("other.dat"), contents("cave.dat"));
  }
  struct stat after {};
  ASSERT_EQ(::stat(filePath("cave.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, never a replacement
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(entries(), names);  // no temporary file left
}

// Each case closes the way of writing a new file and renaming it: the directory takes no new file,
// the sticky bit lets only the owners or root replace a file, or a second name would be cut off.
// Where the old map is expected, writing in place fails too. After a break at byte 100 the later
// bytes can only be intact if the file was not cut first, since the limit stops them from being
// written again.
INSTANTIATE_TEST_SUITE_P(
    MapCommands, SaveInPlace,
    ::testing::Values(InPlaceCase{"DirectoryNotWritable", 0555, 0666, ChildAccount::NobodyWhenRoot, false,
                                  false, RLIM_INFINITY, InPlaceCase::Outcome::NewMap},
                      InPlaceCase{"AnotherAccountsMapInAStickyDirectory", 01777, 0666,
                                  ChildAccount::NobodyWhenRoot, true, false, RLIM_INFINITY,
                                  InPlaceCase::Outcome::NewMap},
                      InPlaceCase{"HardLinkedMap", 0700, 0644, ChildAccount::Same, false, true, RLIM_INFINITY,
                                  InPlaceCase::Outcome::NewMap},
                      InPlaceCase{"ReadOnlyMapInAReadOnlyDirectory", 0555, 0444, ChildAccount::NobodyWhenRoot,
                                  false, false, RLIM_INFINITY, InPlaceCase::Outcome::OldMap},
                      InPlaceCase{"WriteInPlacePastTheFileSizeLimit", 0555, 0666,
                                  ChildAccount::NobodyWhenRoot, false, false, 100,
                                  InPlaceCase::Outcome::OldMap},
                      InPlaceCase{"HardLinkedMapWithNoRoomUnderTheFileSizeLimit", 0700, 0644,
                                  ChildAccount::Same, false, true, 0, InPlaceCase::Outcome::OldMap},
                      InPlaceCase{"HardLinkedMapPastTheFileSizeLimit", 0700, 0644, ChildAccount::Same, false,
                                  true, 100, InPlaceCase::Outcome::OldMap}),
    [](const ::testing::TestParamInfo<InPlaceCase>& test) { return std::string(test.param.label); });

// ---- Save over a version this run has not seen ----

class KeptVersionCommandsTest : public MapCommandsTest {
 protected:
  // The keys must be those of the backend behind the editor's console, or the load waits on the
  // wrong script. The y answers the question, then come the name and Enter; the check of the name
  // catches a load that failed and left the old one.
  void loadInto(Editor& into, ScriptedBackend& keys, const std::string& name) {
    keys.type({"y"});
    for (const char c : name) keys.press(KeyText(1, c));
    keys.press(kEnter);
    loadMapCommand(into);
    ASSERT_EQ(into.state.mapName, name);
  }
  // Saves under the name the editor already has. The y confirms and the x dismisses the notice, so
  // the script is used up and the next call starts clean.
  void saveAs(Editor& into, ScriptedBackend& keys, const MapGrid& grid) {
    into.grid = grid;
    keys.type({"y", "x"});
    saveMapCommand(into);
  }
  // Takes the file name with its ending: cave.dat gives a kept version called cave.dat.~1~, named
  // by its full path, while the start of the note has the bare name only.
  [[nodiscard]] std::string changedNote(const std::string& name) const {
    return name + " had changed on disk; that version was kept in " + filePath(name + ".~1~");
  }

  const std::string walls = encodeMapFile(filledGrid(tile::Wall));
};

TEST_F(KeptVersionCommandsTest, SecondEditorsSaveIsKeptWhenTheFirstSavesOverIt) {
  put("cave.dat", walls);
  // Another run of the editor on the same directory.
  ScriptedBackend otherBackend;
  TextConsole otherConsole{otherBackend};
  // A MapFiles of its own gives this editor its own record of seen versions, as a second process
  // would have. Sharing one object would make the other's save count as seen by the first.
  MapFiles otherFiles{directory};
  Editor other{otherConsole, otherFiles};
  startFreshMap(other);
  // Both editors load before either saves, so each has seen the walls. The other's save then
  // replaces a version it knows and leaves no note, while the first editor finds a troll map it
  // has never read.
  loadInto(editor, backend, "cave");
  loadInto(other, otherBackend, "cave");
  MapGrid theirs = filledGrid(tile::Wall);
  theirs.set(5, 5, tile::Troll);
  saveAs(other, otherBackend, theirs);
  ASSERT_TRUE(other.exitNotes.empty());

  saveAs(editor, backend, variedGrid());

  EXPECT_EQ(shown(21, 35, 12), "Map saved.  ");
  EXPECT_EQ(contents("cave.dat"), encodeMapFile(variedGrid()));
  EXPECT_EQ(contents("cave.dat.~1~"), encodeMapFile(theirs));
  EXPECT_EQ(editor.exitNotes, std::vector<std::string>{changedNote("cave.dat")});
  // Saved again, the file is this run's own version.
  saveAs(editor, backend, filledGrid(tile::Bush));
  EXPECT_EQ(entries(), (std::set<std::string>{"cave.dat", "cave.dat.~1~"}));
  // Still one note: the version on disk was written by this run, so the second save replaced it
  // without keeping it.
  EXPECT_EQ(editor.exitNotes.size(), 1U);
}

TEST_F(KeptVersionCommandsTest, MapRewrittenBetweenLoadAndSaveIsKept) {
  put("cave.dat", walls);
  loadInto(editor, backend, "cave");
  const std::string rewritten = encodeMapFile(filledGrid(tile::Tree));
  put("cave.dat", rewritten);  // a script, or a git pull
  saveAs(editor, backend, variedGrid());
  EXPECT_EQ(shown(21, 35, 12), "Map saved.  ");
  EXPECT_EQ(contents("cave.dat.~1~"), rewritten);
  EXPECT_EQ(editor.exitNotes, std::vector<std::string>{changedNote("cave.dat")});
}

TEST_F(KeptVersionCommandsTest, MapFileTheRunNeverLoadedIsKeptWhenTheMapIsRenamedToIt) {
  put("cave.dat", walls);
  put("other.dat", encodeMapFile(filledGrid(tile::Tree)));
  loadInto(editor, backend, "cave");
  // Renaming in the editor does not touch the disk, so the record still covers cave.dat alone. As
  // no version of other.dat was ever seen, the note says it was there before, not that it had
  // changed.
  editor.state.mapName = "other";
  saveAs(editor, backend, filledGrid(tile::Wall));
  EXPECT_EQ(shown(21, 35, 12), "Map saved.  ");
  EXPECT_EQ(contents("other.dat"), walls);
  EXPECT_EQ(contents("other.dat.~1~"), encodeMapFile(filledGrid(tile::Tree)));
  EXPECT_EQ(editor.exitNotes, std::vector<std::string>{"other.dat was there before this run saved over it; "
                                                       "that version was kept in " +
                                                       filePath("other.dat.~1~")});
}

TEST_F(KeptVersionCommandsTest, NoVersionIsKeptWhereNothingWouldBeLost) {
  struct Case {
    const char* label;
    std::function<void(Editor&)> before;  // on a run of its own, with the map named cave
  };
  const Case cases[] = {
      {"SaveCreatesTheFile", [](Editor&) {}},
      {"SaveReplacesTheVersionLoaded",
       [&](Editor& run) {
         put("cave.dat", walls);
         loadInto(run, backend, "cave");
       }},
      {"SaveReplacesTheVersionSaved", [&](Editor& run) { saveAs(run, backend, filledGrid(tile::Tree)); }},
      {"FileNeverLoadedHoldsTheBytesSaved", [&](Editor&) { put("cave.dat", encodeMapFile(variedGrid())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty directory, because a map or a kept version left by the case
    // before would change what the save finds.
    for (const std::string& entry : entries()) fs::remove(filePath(entry));
    // A new object for every case, so that a version seen or saved in one is unknown in the next.
    // The console and its backend are shared, which is why the cases can type on the fixture's
    // backend.
    MapFiles runFiles{directory};
    Editor run{console, runFiles};
    startFreshMap(run);
    run.state.mapName = "cave";
    c.before(run);

    // The last case has never seen the file, yet nothing is kept, because the bytes on disk equal
    // those being saved and no content would be lost.
    saveAs(run, backend, variedGrid());

    EXPECT_EQ(shown(21, 35, 12), "Map saved.  ");
    EXPECT_EQ(contents("cave.dat"), encodeMapFile(variedGrid()));
    EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
    EXPECT_TRUE(run.exitNotes.empty());
  }
}

// The program reads the map named on its command line with readMapFile too,
// so a run started with a map has seen it.
TEST_F(KeptVersionCommandsTest, MapStartedWithIsAVersionTheRunHasSeen) {
  put("cave.dat", walls);
  StartMap start{"cave", MapGrid{}};
  readMapFile(files, "cave", start.grid);
  // Two presses of + go from Nothing to Tree and the space paints it at the starting cell, column
  // 1 of row 1. After the x the script is empty, which ends the run with kScriptEndedStatus.
  backend.type({"+", "+", " ", "s", "y", "x"});  // a tree, then Save
  EXPECT_EQ(runEditor(editor, start), kScriptEndedStatus);
  MapGrid painted = filledGrid(tile::Wall);
  painted.set(1, 1, tile::Tree);
  EXPECT_EQ(contents("cave.dat"), encodeMapFile(painted));
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
  EXPECT_TRUE(editor.exitNotes.empty());
}

// ---- Save: a map the user may not write ----

TEST_F(MapCommandsTest, SaveRefusesTheUsersOwnReadOnlyMapAndLeavesItAlone) {
  const std::string old = emptyMapBytes();
  put("cave.dat", old);
  see("cave");
  ASSERT_EQ(::chmod(filePath("cave.dat").c_str(), 0444), 0);
  // The user's own map in the user's own directory, where a rename alone
  // would replace it: only the map's mode refuses. Root passes every such
  // check, so as root the map and the directory are nobody's, who saves.
  if (runningAsRoot()) {
    // The owner is changed for the directory as well as the map, so that nobody could rename a new
    // file over it. Otherwise the directory would refuse the save and the test would not show that
    // the map's mode does.
    ASSERT_EQ(::chown(directory.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chown(filePath("cave.dat").c_str(), kNobody, kNogroup), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(filePath("cave.dat").c_str(), &before), 0);
  editor.grid = variedGrid();
  editor.state.mapName = "cave";
  backend.type({"y", "x"});

  const int status = runInChild(
      [&] {
        saveMapCommand(editor);
        return shown(21, 35, 12) == "Save failed." ? 0 : 1;
      },
      ChildAccount::NobodyWhenRoot);

  EXPECT_EQ(status, 0) << "\"Save failed.\" was not shown";
  EXPECT_EQ(contents("cave.dat"), old);
  struct stat after {};
  ASSERT_EQ(::stat(filePath("cave.dat").c_str(), &after), 0);
  // The same inode, mode and owner rule out a replacement with equal contents as well as a mode
  // changed for the writing and not put back.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
}

// ---- Load ----

TEST_F(MapCommandsTest, SavedMapLoadsBackIntoAnEditorHoldingAnotherMap) {
  editor.grid = variedGrid();
  editor.state.mapName = "Cave2";
  backend.type({"y", "k"});
  saveMapCommand(editor);
  // Overwrites the grid and the name that were just saved, so that what is found after the load
  // can only have come from the file.
  setUpOtherMap();
  backend.type({"y"});
  typeName("Cave2");
  backend.press(kEnter);

  loadMapCommand(editor);

  EXPECT_EQ(shown(21, 33, 15), "Input map name:");
  EXPECT_EQ(editor.grid, variedGrid());
  EXPECT_EQ(editor.state.mapName, "Cave2");
  expectEditingStateUntouched();
  expectPromptRowsBlank();
  EXPECT_EQ(backend.pressesLeft(), 0U);
}

TEST_F(MapCommandsTest, LoadTakesTheNameAsTypedAndLaysTheFileOverTheMap) {
  // Short rows and characters that are no tile letters keep the cells they fall on.
  std::string bytes = "\"**t1PPPPPPPPP\"\r\n" + std::string("TT\r\n");
  // Rows 3 to 15 are full rows of blanks. A blank is a tile of its own, Nothing, so these rows
  // clear the walls, including the start location that the other map has at column 4 of row 6.
  for (int line = 3; line <= kMapRows; ++line) bytes += "\"" + std::string(30, ' ') + "\"\r\n";
  put("CAVE.dat", bytes);
  setUpOtherMap();
  backend.type({"y"});
  typeName("CAVE");
  backend.press(kEnter);

  loadMapCommand(editor);

  EXPECT_EQ(editor.state.mapName, "CAVE");
  MapGrid expected = filledGrid(tile::Nothing);
  // In rows 1 and 2 the walls remain where the file gives no tile. In row 1 the small t and the 1
  // leave columns 3 and 4, and the closing quote leaves column 14. Row 2 has no quotes, and its
  // first T still falls on column 1.
  for (int column = 1; column <= kMapColumns; ++column) {
    expected.set(column, 1, tile::Wall);
    expected.set(column, 2, tile::Wall);
  }
  expected.set(1, 1, tile::StartLocation);
  expected.set(2, 1, tile::StartLocation);
  for (int column = 5; column <= 13; ++column) expected.set(column, 1, tile::Orc);
  expected.set(1, 2, tile::Tree);
  expected.set(2, 2, tile::Tree);
  EXPECT_EQ(editor.grid, expected);
  expectPromptRowsBlank();
}

TEST_F(MapCommandsTest, LoadDeclinedOrCancelledChangesNothing) {
  put("cave.dat", emptyMapBytes());
  struct Script {
    const char* label;
    std::vector<KeyText> keys;
  };
  // The q is neither yes nor no. The check that no presses are left shows that it was read and the
  // question went on waiting for the N. In the second script two letters of a name are typed
  // before Escape, and they must not reach the map's name.
  const Script scripts[] = {
      {"declined", {"q", "N"}},
      {"cancelledWithAName", {"y", "c", "a", kEscape}},
      {"cancelledEmpty", {"y", kEscape}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.label);
    setUpOtherMap();
    for (const auto& key : script.keys) backend.press(key);
    loadMapCommand(editor);
    expectOtherMapUntouched();
    expectPromptRowsBlank();
    EXPECT_EQ(backend.pressesLeft(), 0U);
  }
}

TEST_F(MapCommandsTest, FailedLoadShowsMapNotFoundAndKeepsTheMap) {
  std::string tenLines;
  for (int line = 1; line <= 10; ++line) tenLines += "\"" + std::string(30, 'T') + "\"\r\n";
  // 34 * 14 = 476 bytes, one row short of a map, so this probes the limit that the ten rows miss
  // by far.
  std::string fourteenLines = emptyMapBytes().substr(0, 34 * 14);
  // A complete map under the name that an empty input would lead to. Without it the empty name
  // would fail merely because no such file exists.
  put(".dat", emptyMapBytes());
  put("short.dat", tenLines);
  put("nearly.dat", fourteenLines);
  put("empty.dat", "");
  // The byte 1A ends the text for the reader. The whole map behind it must not be counted, which
  // leaves ten rows and a failed load; skipping the mark would give more than enough.
  put("marked.dat", tenLines + "\x1A" + emptyMapBytes());
  ASSERT_EQ(::mkdir(filePath("room.dat").c_str(), 0755), 0);
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a load that
  // did not guard against this would hang instead of failing.
  ASSERT_EQ(::mkfifo(filePath("pipe.dat").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", filePath("device.dat"));

  for (const char* name : {"", "missing", "short", "nearly", "empty", "marked", "room", "pipe", "device"}) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    setUpOtherMap();
    // Counted anew for every name, just before the load, so that a descriptor left open is
    // reported for the name that caused it.
    const std::size_t descriptors = openDescriptors();
    backend.press("y");
    typeName(name);
    backend.type({kEnter, "L"});

    loadMapCommand(editor);

    EXPECT_EQ(shown(21, 33, 15), "Map not found. ");
    EXPECT_EQ(shown(22, 33, 16), "(Press Any Key) ");
    expectPromptRowsBlank();
    expectOtherMapUntouched();
    EXPECT_EQ(openDescriptors(), descriptors);  // the file was released
    EXPECT_EQ(backend.pressesLeft(), 0U);       // the L dismissed the notice and loaded nothing
  }
}

TEST_F(MapCommandsTest, LoadedNonameCountsAsUnnamed) {
  put("noname.dat", emptyMapBytes());
  editor.grid = variedGrid();
  editor.state.mapName = "cave";
  backend.type({"y", "n", "o", "n", "a", "m", "e", kEnter});
  loadMapCommand(editor);
  EXPECT_EQ(editor.state.mapName, "noname");
  EXPECT_EQ(editor.grid, MapGrid{});

  editor.grid = variedGrid();
  backend.type({"y", "k"});
  saveMapCommand(editor);
  EXPECT_EQ(shown(21, 33, 14), "Name it first.");
  // The file still holds the empty map although the editor's grid is another one, so the refused
  // save wrote nothing.
  EXPECT_EQ(contents("noname.dat"), emptyMapBytes());
}

// ---- the emergency copy of a run ended from outside ----

constexpr int kHangUp = 129;

struct KeepCase {
  const char* name;
  std::vector<KeyText> keys;  // from start-up, with walls.dat (a map of walls) in the directory
  bool fromOutside;           // the run ends by a signal after the keys, else the script just ends
  const char* copyName;       // the copy the run must leave, or nullptr for none
  // Only row 1 can be described, which is enough because the keys of the cases paint from the
  // first cell to the right. The cells are laid over walls or the empty map, as overWalls says.
  std::vector<std::pair<int, TileCode>> copyCells;  // (column of row 1, code) over the empty or loaded map
  bool overWalls;                                   // the copy's map is walls.dat's, not the empty map
};
void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

// These key lists have to stand above kKeepCases. Objects of one source file are initialized in
// the order of their definition, and the table copies the lists while it is being built.
const std::vector<KeyText> kTree = {"+", "+"};  // from Nothing to Tree
// Joins the parts in order, so a case reads as a list of steps: keys({kTree, {" "}}) gives "+",
// "+", " ".
std::vector<KeyText> keys(std::initializer_list<std::vector<KeyText>> parts) {
  std::vector<KeyText> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
const std::vector<KeyText> kRenameCave = {kTab, " ", "c", "a", "v", "e", kEnter};
const std::vector<KeyText> kSave = {"s", "y", "x"};  // the x dismisses "Map saved."
const std::vector<KeyText> kLoadWalls = {"l", "y", "w", "a", "l", "l", "s", kEnter};

// What counts as a change is a difference from the map last started, loaded or saved. PaintedBack
// therefore leaves no copy, and neither does a new name alone. In SavedThenPaintedAndPaintedBack
// the tree is part of the saved map, so erasing it and painting it again leads back to it. Loading
// or starting another map gives up the changes made before.
const KeepCase kKeepCases[] = {
    {"Untouched", {}, true, nullptr, {}, false},
    {"Painted", keys({kTree, {" "}}), true, "noname.dat.save", {{1, tile::Tree}}, false},
    {"PaintedWithThePen",
     keys({kTree, {"p", kRight, kRight}}),
     true,
     "noname.dat.save",
     {{1, tile::Tree}, {2, tile::Tree}, {3, tile::Tree}},
     false},
    {"PaintedButTheScriptJustEnded", keys({kTree, {" "}}), false, nullptr, {}, false},
    {"PaintedBack", keys({kTree, {" ", "-", "-", " "}}), true, nullptr, {}, false},
    {"RenamedOnly", kRenameCave, true, nullptr, {}, false},
    {"PaintedAndRenamed", keys({kTree, {" "}, kRenameCave}), true, "cave.dat.save", {{1, tile::Tree}}, false},
    {"PaintedThenSaved", keys({kTree, {" "}, kRenameCave, kSave}), true, nullptr, {}, false},
    {"SavedThenPaintedAndPaintedBack",
     keys({kTree, {" "}, kRenameCave, kSave, {"-", "-", " ", "+", "+", " "}}),
     true,
     nullptr,
     {},
     false},
    {"PaintedThenNewMap", keys({kTree, {" ", "n", "y", "x"}}), true, nullptr, {}, false},
    {"LoadedThenNewMap", keys({kLoadWalls, {"n", "y", "x"}}), true, nullptr, {}, false},
    {"PaintedThenLoaded", keys({kTree, {" "}, kLoadWalls}), true, nullptr, {}, false},
    {"LoadedThenPainted", keys({kLoadWalls, kTree, {" "}}), true, "walls.dat.save", {{1, tile::Tree}}, true},
    {"PaintedThenLeftWithEscapeAndY", keys({kTree, {" ", kEscape, "y"}}), false, nullptr, {}, false},
};

// Built on EditorFixture and not on MapCommandsTest, whose constructor calls startUp, because here
// the keys are to drive a run from its beginning.
class KeepChangesTest : public EditorFixture, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepChangesTest, CopyIsWrittenOnlyForChangesWhenEndedFromOutside) {
  const KeepCase& c = GetParam();
  put("walls.dat", encodeMapFile(filledGrid(tile::Wall)));
  for (const KeyText& key : c.keys) backend.press(key);
  // Added after the keys, so the run has handled all of them when the ending arrives.
  if (c.fromOutside) backend.endFromOutside(kHangUp);

  const int status = runUntilScriptEnds();

  // Recognizes the case that leaves by Escape and y from its last key. A new case that ends in y
  // for another reason, without an ending from outside, would be expected to return 0.
  const bool leftByTheUser = !c.keys.empty() && c.keys.back() == "y" && !c.fromOutside;
  EXPECT_EQ(status, c.fromOutside ? kHangUp : leftByTheUser ? 0 : kScriptEndedStatus);
  std::set<std::string> copies;
  for (const std::string& entry : entries()) {
    // Looks for the ending anywhere in the name, so a copy under a numbered name such as
    // noname.dat.save.1 would be noticed too.
    if (entry.find(".save") != std::string::npos) copies.insert(entry);
  }
  EXPECT_EQ(copies, c.copyName == nullptr ? std::set<std::string>{} : std::set<std::string>{c.copyName});
  EXPECT_EQ(contents("walls.dat"), encodeMapFile(filledGrid(tile::Wall))) << "a map file is never written";
  if (c.copyName == nullptr) {
    EXPECT_TRUE(editor.exitNotes.empty());
    // Must return here, since the lines below turn copyName into a string and a null pointer may
    // not be used for that.
    return;
  }
  MapGrid expected = c.overWalls ? filledGrid(tile::Wall) : MapGrid{};
  for (const auto& [column, code] : c.copyCells) expected.set(column, 1, code);
  EXPECT_EQ(contents(c.copyName), encodeMapFile(expected));
  EXPECT_EQ(editor.exitNotes, std::vector<std::string>{"the unsaved map was kept in " + filePath(c.copyName)})
      << "the copy's path as the directory was given";
  struct stat copy {};
  ASSERT_EQ(::stat(filePath(c.copyName).c_str(), &copy), 0);
  // The copy may be read and written by its owner alone, whatever the umask of the test run is.
  EXPECT_EQ(copy.st_mode & 0777, 0600U);
}

INSTANTIATE_TEST_SUITE_P(Runs, KeepChangesTest, ::testing::ValuesIn(kKeepCases),
                         [](const ::testing::TestParamInfo<KeepCase>& param) { return param.param.name; });

// A signal in the middle of a load ends it at once: the load's own end is
// never reached, the map stays as it was, and its changes are kept.
TEST_F(MapCommandsTest, EndingDuringALoadLeavesItAndKeepsTheMapAsItWas) {
  // Enough blocks of NUL bytes that the reader asks between blocks many times.
  put("huge.dat", std::string(4 * MapInputFile::kBlockSize, '\0') + encodeMapFile(filledGrid(tile::Wall)));
  editor.grid.set(3, 3, tile::Tree);
  backend.type({"y", "h", "u", "g", "e", kEnter});
  // The ending arrives at the second check, when part of the NUL blocks has been read and no row
  // of the map yet. It travels as ConsoleClosed out of loadMapCommand, past the notice for failed
  // loads.
  backend.endAtCheck(2, kHangUp);
  try {
    loadMapCommand(editor);
    FAIL() << "the load ran to its end";
  } catch (const ConsoleClosed& closed) {
    EXPECT_EQ(closed.exitStatus, kHangUp);
    EXPECT_TRUE(closed.fromOutside);
  }
  // Exactly two checks: once told to end, the load neither reads on nor asks again.
  EXPECT_EQ(backend.endingChecks(), 2U);
  MapGrid expected;
  expected.set(3, 3, tile::Tree);
  EXPECT_EQ(editor.grid, expected);
  // The typed name "huge" was not taken over, so the copy below is named after the map that is
  // really in the editor.
  EXPECT_EQ(editor.state.mapName, "noname");
  keepUnsavedChanges(editor);
  EXPECT_EQ(contents("noname.dat.save"), encodeMapFile(expected));
}

// A whole load asks between every two blocks, so a long one can be ended.
TEST_F(MapCommandsTest, LoadAsksBetweenBlocksWhetherTheRunMustEnd) {
  put("huge.dat", std::string(4 * MapInputFile::kBlockSize, '\0') + encodeMapFile(filledGrid(tile::Wall)));
  backend.type({"y", "h", "u", "g", "e", kEnter});
  loadMapCommand(editor);
  EXPECT_EQ(editor.state.mapName, "huge");
  // Four blocks of NUL bytes and the map behind them make at least five blocks, and there are four
  // gaps between five blocks. The name check above shows that the NUL bytes did not keep the map
  // from being loaded.
  EXPECT_GE(backend.endingChecks(), 4U);
}

// ---- the exit note of the emergency copy ----

struct CopyNoteCase {
  const char* name;
  const char* change;  // what becomes of the map's directory "maps" during the run
  bool homeSet;        // HOME is the test's own home, else unset (XDG_STATE_HOME is always unset)
};
void PrintTo(const CopyNoteCase& c, std::ostream* out) { *out << c.name; }

const CopyNoteCase kCopyNoteCases[] = {
    {"Untouched", "", true},         {"Moved", "moved", true},
    {"Removed", "removed", true},    {"RemovedWithoutHome", "removed", false},
    {"AllNamesTaken", "full", true},
};

class CopyNoteTest : public ::testing::TestWithParam<CopyNoteCase> {
 protected:
  TemporaryDirectory temporary;
  // Apart from the map's directory, so that a copy put under the home can be told from one beside
  // the map, and removing or moving the maps does not affect it.
  TemporaryDirectory home;
};

// The note names the copy where it really is, and says why when that is not
// beside the map; a map that cannot be kept anywhere is told as lost.
TEST_P(CopyNoteTest, NoteNamesWhereTheCopyReallyIs) {
  const CopyNoteCase& c = GetParam();
  // Both variables are set for every case, so the outcome does not depend on the environment of
  // whoever runs the tests, and no copy ends up in that user's real state directory.
  const EnvironmentSet environment{
      {"HOME", c.homeSet ? std::optional<std::string>(home.path()) : std::nullopt},
      {"XDG_STATE_HOME", std::nullopt}};
  const std::string maps = temporary.filePath("maps");
  const std::string maps2 = temporary.filePath("maps2");
  fs::create_directory(maps);
  ScriptedBackend backend;
  TextConsole console{backend};
  // Created while the directory still has its first name. In the Moved case the copy must arrive
  // in maps2, which works only if this object holds on to the directory itself and not just to its
  // path.
  MapFiles files{maps};
  Editor editor{console, files};
  startFreshMap(editor);
  // One tile that startFreshMap did not put there, so there is an unsaved change; without it there
  // would be nothing to keep and no note.
  editor.grid.set(1, 1, tile::Tree);
  const std::string change = c.change;
  if (change == "moved") fs::rename(maps, maps2);
  if (change == "removed") fs::remove(maps);
  if (change == "full") {
    // Takes 100 names: noname.dat.save for 0, then noname.dat.save.1 up to noname.dat.save.99. The
    // temporary stream creates an empty file and closes it at once.
    for (int i = 0; i <= 99; ++i)
      std::ofstream(maps + "/noname.dat.save" + (i == 0 ? "" : "." + std::to_string(i)));
  }

  keepUnsavedChanges(editor);

  // Fatal on purpose, because front() of an empty list is undefined.
  ASSERT_EQ(editor.exitNotes.size(), 1U);
  const std::string& note = editor.exitNotes.front();
  const std::string inState = home.filePath(".local/state/fs2edit/noname.dat.save");
  const std::string lost =
      "noname.dat.save in the map's directory, which was moved or removed since the start";
  std::string expected;
  std::string keptIn;
  if (change.empty()) {
    keptIn = maps + "/noname.dat.save";
    expected = "the unsaved map was kept in " + keptIn;
  } else if (change == "moved") {
    keptIn = maps2 + "/noname.dat.save";
    // The new path can only be found through /proc, so where that is missing the note describes
    // the directory in words. The copy is in maps2 either way. The path is made canonical because
    // the one read from /proc has its links resolved.
    expected = FS2EDIT_HAVE_PROC_FILES && ::access("/proc/self/fd", R_OK) == 0
                   ? "the unsaved map was kept in " + fs::canonical(maps2).string() +
                         "/noname.dat.save (the map's directory was moved there since the start)"
                   : "the unsaved map was kept in " + lost;
  } else if (change == "removed" && c.homeSet) {
    keptIn = inState;
    expected = "the unsaved map was kept in " + inState +
               " (the map's directory could not take it: cannot create " + lost +
               ": No such file or directory)";
  } else if (change == "removed") {
    // keptIn stays empty here, which skips the check of the contents below: with the directory
    // gone and no home there is no place for a copy.
    expected =
        "the unsaved map could not be kept: cannot create " + lost +
        ": No such file or directory; no state directory to keep it in: neither XDG_STATE_HOME nor HOME is "
        "a full path";
  } else {
    keptIn = inState;
    expected = "the unsaved map was kept in " + inState +
               " (the map's directory could not take it: every name is taken for an emergency copy of " +
               maps + "/noname.dat: File exists)";
  }
  EXPECT_EQ(note, expected);
  MapGrid painted;
  painted.set(1, 1, tile::Tree);
  if (!keptIn.empty()) {
    std::ifstream in(keptIn, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              encodeMapFile(painted));
  }
  // When the map's directory took the copy, or nothing could, the home must be left without even
  // an empty .local directory.
  if (keptIn != inState) {
    EXPECT_FALSE(fs::exists(home.filePath(".local")));
  }
}

INSTANTIATE_TEST_SUITE_P(Directories, CopyNoteTest, ::testing::ValuesIn(kCopyNoteCases),
                         [](const ::testing::TestParamInfo<CopyNoteCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace fs2edit
