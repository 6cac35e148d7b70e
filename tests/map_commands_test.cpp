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
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "sample_grids.h"

namespace fs2edit {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The file of an empty map, as 510 bytes written by hand.
std::string emptyMapBytes() {
  std::string bytes;
  for (int line = 0; line < kMapRows; ++line) bytes += "\"" + std::string(30, ' ') + "\"\r\n";
  return bytes;
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class MapCommandsTest : public EditorFixture {
 protected:
  MapCommandsTest() { startUp(); }

  void expectPromptRowsBlank() const {
    EXPECT_EQ(text(21, 30, 20), spaces(20));
    EXPECT_EQ(text(22, 30, 20), spaces(20));
  }

  void typeName(const std::string& name) {
    for (const char c : name) backend.press(KeyText(1, c));
  }

  // The state a command must leave alone, with a map that is not the empty one.
  void setUpOtherMap() {
    editor.grid = filledGrid(Wall);
    editor.grid.set(4, 6, StartLocation);
    editor.state.mapName = "before";
    editor.state.activeField = ActiveField::Name;
    editor.state.cursorX = 9;
    editor.state.cursorY = 7;
    editor.state.penOn = 1;
    editor.state.currentTile = Jewel;
  }

  void expectOtherMapUntouched() const {
    MapGrid expected = filledGrid(Wall);
    expected.set(4, 6, StartLocation);
    EXPECT_EQ(editor.grid, expected);
    EXPECT_EQ(editor.state.mapName, "before");
    expectEditingStateUntouched();
  }

  void expectEditingStateUntouched() const {
    EXPECT_EQ(editor.state.activeField, ActiveField::Name);
    EXPECT_EQ(editor.state.cursorX, 9);
    EXPECT_EQ(editor.state.cursorY, 7);
    EXPECT_EQ(editor.state.penOn, 1);
    EXPECT_EQ(editor.state.currentTile, Jewel);
  }
};

// ---- Save ----

TEST_F(MapCommandsTest, SaveAnsweredNoWritesNothingAndErasesOnlyTheQuestion) {
  editor.state.mapName = "cave";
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
  editor.grid.set(1, 1, StartLocation);
  editor.grid.set(30, 1, Troll);
  editor.grid.set(15, 15, Gold);
  backend.type({"Y", "k"});

  saveMapCommand(editor);

  EXPECT_EQ(shown(21, 33, 16), "  Map saved.    ");
  EXPECT_EQ(shown(22, 33, 15), "(Press Any Key)");
  expectPromptRowsBlank();
  std::string expected = emptyMapBytes();
  expected[1] = '*';
  expected[30] = 'C';
  expected[34 * 14 + 15] = '$';
  EXPECT_EQ(contents("NONAME.dat"), expected);
  EXPECT_EQ(entries(), std::set<std::string>{"NONAME.dat"});
  EXPECT_EQ(editor.state.mapName, "NONAME");
  EXPECT_EQ(backend.pressesLeft(), 0U);
}

TEST_F(MapCommandsTest, SaveReplacesALongerFileWholeAndKeepsItsMode) {
  put("cave.dat", std::string(3000, 'T'));
  ASSERT_EQ(::chmod(filePath("cave.dat").c_str(), 0600), 0);
  editor.state.mapName = "cave";
  backend.type({"y", " "});
  saveMapCommand(editor);
  EXPECT_EQ(contents("cave.dat"), emptyMapBytes());
  struct stat status {};
  ASSERT_EQ(::stat(filePath("cave.dat").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
}

TEST_F(MapCommandsTest, SaveWithADirectoryInTheWayFailsAndEditingGoesOn) {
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
  editor.grid = variedGrid();
  editor.state.mapName = "cave";
  backend.type({"y", "x"});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    saveMapCommand(editor);
    const bool failedVisibly = shown(21, 35, 12) == "Save failed." && text(21, 30, 20) == spaces(20);
    ::_exit(failedVisibly ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the editor ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "\"Save failed.\" was not shown and erased";
  EXPECT_EQ(contents("cave.dat"), old);
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
}

// ---- Load ----

TEST_F(MapCommandsTest, SavedMapLoadsBackIntoAnEditorHoldingAnotherMap) {
  editor.grid = variedGrid();
  editor.state.mapName = "Cave2";
  backend.type({"y", "k"});
  saveMapCommand(editor);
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
  for (int line = 3; line <= kMapRows; ++line) bytes += "\"" + std::string(30, ' ') + "\"\r\n";
  put("CAVE.dat", bytes);
  setUpOtherMap();
  backend.type({"y"});
  typeName("CAVE");
  backend.press(kEnter);

  loadMapCommand(editor);

  EXPECT_EQ(editor.state.mapName, "CAVE");
  MapGrid expected = filledGrid(Nothing);
  for (int column = 1; column <= kMapColumns; ++column) {
    expected.set(column, 1, Wall);
    expected.set(column, 2, Wall);
  }
  expected.set(1, 1, StartLocation);
  expected.set(2, 1, StartLocation);
  for (int column = 5; column <= 13; ++column) expected.set(column, 1, Orc);
  expected.set(1, 2, Tree);
  expected.set(2, 2, Tree);
  EXPECT_EQ(editor.grid, expected);
  expectPromptRowsBlank();
}

TEST_F(MapCommandsTest, LoadDeclinedOrCancelledChangesNothing) {
  put("cave.dat", emptyMapBytes());
  struct Script {
    const char* label;
    std::vector<KeyText> keys;
  };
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
  std::string fourteenLines = emptyMapBytes().substr(0, 34 * 14);
  put(".dat", emptyMapBytes());
  put("short.dat", tenLines);
  put("nearly.dat", fourteenLines);
  put("empty.dat", "");
  put("marked.dat", tenLines + "\x1A" + emptyMapBytes());
  ASSERT_EQ(::mkdir(filePath("room.dat").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(filePath("pipe.dat").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", filePath("device.dat"));

  for (const char* name : {"", "missing", "short", "nearly", "empty", "marked", "room", "pipe", "device"}) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    setUpOtherMap();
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
  EXPECT_EQ(contents("noname.dat"), emptyMapBytes());
}

}  // namespace
}  // namespace fs2edit
