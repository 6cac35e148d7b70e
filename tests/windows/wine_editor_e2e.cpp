// SPDX-License-Identifier: MIT
// The editor itself under wine: the cross-built fs2edit.exe started as
// `wine fs2edit.exe` in a pseudo-terminal, the console's cells that wine
// draws read back through libvterm, and held cell by cell against the Linux
// build of the same editor, run beside it on a terminal of the same 16
// colours (TERM=xterm) and given the same keys; the map files it writes
// against the bytes the map must have.
//
// Needs FS2EDIT_WINDOWS_EDITOR, the path of fs2edit.exe, and WINEPREFIX, a
// wine prefix already made (wineboot); scripts/windows sets both. Every wait
// on wine's side is for the screen and a quiet period, with a deadline
// (wine_session.h); the Linux build is waited for through the idle probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "editor_screen.h"
#include "pty_session.h"
#include "wine_session.h"

namespace fs2edit::e2e {
namespace {

// The PC colour that a colour of the terminal shows: wine's console default
// stands for grey on black, the 16 colours are SGR 30-37, 90-97 and 40-47.
bool sameColour(const CellColour& onWine, const CellColour& onLinux, int consoleDefault) {
  if (onLinux.kind == CellColour::Kind::Default) return showsColour(onWine, consoleDefault, consoleDefault);
  if (onLinux.kind != CellColour::Kind::Indexed || onLinux.index < 0 || onLinux.index > 15) return false;
  return showsColour(onWine, ansiColour(onLinux.index), consoleDefault);
}

// Every cell: the character and the background, and the foreground of every
// cell that is not blank.
testing::AssertionResult sameAsLinux(const PtySession& wine, const PtySession& native) {
  int differences = 0;
  std::string report;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const Cell shown = wine.cell(row, col);
      const Cell want = native.cell(row, col);
      const bool blank = want.ch == U' ' || want.ch == U'\u00a0';
      const bool same = shown.ch == want.ch && shown.reverse == want.reverse &&
                        sameColour(shown.bg, want.bg, 0) && (blank || sameColour(shown.fg, want.fg, 7));
      if (same) continue;
      if (++differences <= 12) {
        report += "\n  " + std::to_string(row) + "," + std::to_string(col) + ": " + describe(shown) +
                  " where Linux shows " + describe(want);
      }
    }
  }
  if (differences == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences << " cells differ:" << report << "\nwine:\n"
                                     << wine.dump() << "\nLinux:\n"
                                     << native.dump();
}

// One run of the editor on wine and one of the Linux build, with the same
// arguments (unless wine's are given apart, as Windows spells them) and
// files, given the same keys.
class SideBySide {
 public:
  explicit SideBySide(const std::vector<std::string>& args = {},
                      const std::vector<std::pair<std::string, std::string>>& files = {},
                      const std::string& stderrFile = {}, const std::vector<std::string>& wineArgs = {})
      : wine_(options(
            wineOptions(fromEnvironment("FS2EDIT_WINDOWS_EDITOR"), wineArgs.empty() ? args : wineArgs), files,
            stderrFile)),
        native_(nativeOptions(args, files, stderrFile)) {}

  PtySession& wine() { return wine_; }
  PtySession& native() { return native_; }

  testing::AssertionResult started() {
    if (auto idle = native_.waitIdle(); !idle) return idle;
    return settle(what("the first screen"), kStartTimeout);
  }
  testing::AssertionResult press(VTermKey key, const char* name) {
    if (auto pressed = native_.press(key); !pressed) return pressed;
    wine_.queueKey(key);
    wine_.flushInput();
    return settle(what(name));
  }
  testing::AssertionResult type(const std::string& text) {
    for (const char character : text) {
      const std::string key(1, character);
      if (auto typed = native_.type(key); !typed) return typed;
      wine_.send(key);
      if (auto settled = settle(what("\"" + key + "\" of \"" + text + "\"")); !settled) return settled;
    }
    return testing::AssertionSuccess();
  }
  [[nodiscard]] testing::AssertionResult same() const { return sameAsLinux(wine_, native_); }

  // Escape, Y on both; wine's run ends with status 0.
  void quit() {
    ASSERT_TRUE(press(VTERM_KEY_ESCAPE, "Escape"));
    EXPECT_EQ(wine_.text(21, 30, 19), "Exit FS2Edit? (Y/N)");
    native_.send("y");
    wine_.send("y");
    ASSERT_TRUE(wine_.waitExit(kWaitTimeout));
    ASSERT_TRUE(wine_.waitStatus());
    EXPECT_EQ(shellStatus(*wine_.waitStatus()), 0);
    ASSERT_TRUE(native_.waitExit(kWaitTimeout));
  }

 private:
  static SessionOptions options(SessionOptions options,
                                const std::vector<std::pair<std::string, std::string>>& files,
                                const std::string& stderrFile) {
    options.files = files;
    options.stderrFile = stderrFile;
    return options;
  }
  static SessionOptions nativeOptions(const std::vector<std::string>& args,
                                      const std::vector<std::pair<std::string, std::string>>& files,
                                      const std::string& stderrFile) {
    SessionOptions native = options(editorOptions(), files, stderrFile);
    native.args = args;
    native.environment = {"TERM=xterm", "COLORTERM"};
    return native;
  }
  [[nodiscard]] static std::string what(const std::string& step) {
    return "the screen of Linux after " + step;
  }
  testing::AssertionResult settle(const std::string& what, milliseconds timeout = kWaitTimeout) {
    auto ready = [this] { return static_cast<bool>(sameAsLinux(wine_, native_)); };
    if (auto settled = e2e::settle(wine_, ready, what, timeout); !settled) {
      return settled << "\n" << sameAsLinux(wine_, native_).message();
    }
    return testing::AssertionSuccess();
  }

  PtySession wine_;
  PtySession native_;
};

class WineEditorTest : public testing::Test {
 protected:
  void SetUp() override {
    if (fromEnvironment("FS2EDIT_WINDOWS_EDITOR").empty() || wineProgram().empty() ||
        fromEnvironment("WINEPREFIX").empty()) {
      GTEST_FAIL() << "needs wine, WINEPREFIX and FS2EDIT_WINDOWS_EDITOR (the cross-built fs2edit.exe); "
                      "run scripts/windows";
    }
  }
};

TEST_F(WineEditorTest, FirstScreenAsOnLinuxThenEscapeYesEndsWithStatusZero) {
  SideBySide run;
  ASSERT_TRUE(run.started());
  EXPECT_FALSE(run.wine().cursorVisible()) << "the console's cursor is hidden while the editor runs";
  run.quit();
}

// One session through everything a level designer does first: the eight
// moves, tiles placed one by one and with the pen, a new name, a save, a new
// map and the load of the saved one.
TEST_F(WineEditorTest, MovesTilesRenameSaveAndLoadAsOnLinux) {
  SideBySide run;
  ASSERT_TRUE(run.started());
  ExpectedScreen map;  // the map only, for the bytes of its file
  struct Move {
    VTermKey key;
    const char* name;
  };
  // From (1,1): to (3,2), round the four diagonals, and back up to (2,1).
  for (const Move& move :
       {Move{VTERM_KEY_RIGHT, "Right"}, Move{VTERM_KEY_RIGHT, "Right"}, Move{VTERM_KEY_DOWN, "Down"},
        Move{VTERM_KEY_PAGEDOWN, "PgDn"}, Move{VTERM_KEY_END, "End"}, Move{VTERM_KEY_HOME, "Home"},
        Move{VTERM_KEY_PAGEUP, "PgUp"}, Move{VTERM_KEY_LEFT, "Left"}, Move{VTERM_KEY_UP, "Up"}}) {
    ASSERT_TRUE(run.press(move.key, move.name));
  }
  // A start location at (2,1); a tree at (2,2), and with the pen one at (3,2).
  ASSERT_TRUE(run.type("+ +"));
  map.setTile(2, 1, 1);
  ASSERT_TRUE(run.press(VTERM_KEY_DOWN, "Down"));
  ASSERT_TRUE(run.type(" p"));
  ASSERT_TRUE(run.press(VTERM_KEY_RIGHT, "Right with the pen on"));
  ASSERT_TRUE(run.type("p"));
  map.setTile(2, 2, 2);
  map.setTile(3, 2, 2);

  ASSERT_TRUE(run.press(VTERM_KEY_TAB, "Tab"));
  ASSERT_TRUE(run.type(" Cave2"));
  ASSERT_TRUE(run.press(VTERM_KEY_ENTER, "Enter"));
  EXPECT_EQ(run.wine().text(11, 58, 19), "Map Name = Cave2   ");

  ASSERT_TRUE(run.type("s"));
  EXPECT_EQ(run.wine().text(21, 35, 11), "Save? (Y/N)");
  ASSERT_TRUE(run.type("y"));
  EXPECT_EQ(run.wine().text(21, 35, 12), "Map saved.  ");
  const std::string saved = readFile(run.wine().directory() + "/Cave2.dat");
  EXPECT_EQ(saved, map.mapFileBytes());
  EXPECT_EQ(saved, readFile(run.native().directory() + "/Cave2.dat"));
  ASSERT_TRUE(run.type("x"));

  ASSERT_TRUE(run.type("nyx"));
  ASSERT_TRUE(run.type("ly"));
  EXPECT_EQ(run.wine().text(21, 33, 15), "Input map name:");
  ASSERT_TRUE(run.type("Cave2"));
  ASSERT_TRUE(run.press(VTERM_KEY_ENTER, "Enter"));
  EXPECT_EQ(run.wine().text(11, 58, 19), "Map Name = Cave2   ");
  EXPECT_EQ(readFile(run.wine().directory() + "/Cave2.dat"), saved) << "a load writes nothing";
  run.quit();
}

// `fs2edit [DIR/]NAME`: the map of the command line starts loaded.
TEST_F(WineEditorTest, MapNamedOnTheCommandLineStartsLoaded) {
  ExpectedScreen map;
  for (int x = 1; x <= 30; ++x) map.setTile(x, 15, 4);
  map.setTile(15, 8, 16);
  SideBySide run({"maps/cave1"}, {{"maps/cave1.dat", map.mapFileBytes()}});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.wine().text(11, 58, 19), "Map Name = cave1   ");
  run.quit();
}

// A directory as Windows users write it, with a backslash, and with a name
// beyond ASCII: the map starts loaded from there, and is saved there.
TEST_F(WineEditorTest, MapInADirectoryWithABackslashAndANonAsciiNameStartsLoaded) {
  ExpectedScreen map;
  for (int x = 1; x <= 30; ++x) map.setTile(x, 1, 2);
  SideBySide run({"m\xc3\xa4ps/cave1"}, {{"m\xc3\xa4ps/cave1.dat", map.mapFileBytes()}}, {},
                 {"m\xc3\xa4ps\\cave1"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.wine().text(11, 58, 19), "Map Name = cave1   ");
  ASSERT_TRUE(run.type("+ "));
  map.setTile(1, 1, 1);
  ASSERT_TRUE(run.type("sy"));
  EXPECT_EQ(run.wine().text(21, 35, 12), "Map saved.  ");
  EXPECT_EQ(readFile(run.wine().directory() + "/m\xc3\xa4ps/cave1.dat"), map.mapFileBytes());
  ASSERT_TRUE(run.type("x"));
  run.quit();
}

// The command line reaches the program as UTF-16 and is held as UTF-8: the
// name in the message is the argument's own bytes, as on Linux.
TEST_F(WineEditorTest, ArgumentsArriveAsUtf8) {
  SideBySide run({"caf\xc3\xa9"}, {}, "stderr.txt");
  ASSERT_TRUE(run.wine().waitExit(kStartTimeout));
  ASSERT_TRUE(run.native().waitExit(kWaitTimeout));
  EXPECT_EQ(shellStatus(*run.wine().waitStatus()), 2);
  const std::string told = readFile(run.native().directory() + "/stderr.txt");
  EXPECT_EQ(told,
            "fs2edit: 'caf\xc3\xa9' is not a map: its name must be 1 to 8 letters and digits, with or "
            "without .dat\n"
            "Try 'fs2edit --help'.\n");
  EXPECT_EQ(readFile(run.wine().directory() + "/stderr.txt"), told) << "standard error is not UTF-8 with LF";
}

// An ending from outside (Ctrl+C, the one control event wine passes on)
// keeps the changed map in its emergency copy, whole, and says where.
TEST_F(WineEditorTest, EndingFromOutsideKeepsTheChangedMapInItsEmergencyCopy) {
  SideBySide run({}, {{"noname.dat.save", "taken"}}, "stderr.txt");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.type("+ "));
  ExpectedScreen map;
  map.setTile(1, 1, 1);
  run.wine().signal(SIGINT);
  ASSERT_TRUE(run.wine().waitExit(kWaitTimeout));
  EXPECT_EQ(shellStatus(*run.wine().waitStatus()), 128 + SIGINT);
  EXPECT_EQ(readFile(run.wine().directory() + "/noname.dat.save.1"), map.mapFileBytes());
  EXPECT_EQ(readFile(run.wine().directory() + "/noname.dat.save"), "taken");
  EXPECT_EQ(readFile(run.wine().directory() + "/stderr.txt"),
            "fs2edit: the unsaved map was kept in noname.dat.save.1\n");
}

// The editor alone under wine, for what Windows does otherwise than Linux:
// names found in any case.
class WineAlone {
 public:
  WineAlone(const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& files)
      : session_(options(args, files)) {}

  PtySession& session() { return session_; }

  testing::AssertionResult shows(int row, int col, const std::string& text, const std::string& after,
                                 milliseconds timeout = kWaitTimeout) {
    auto ready = [&] { return session_.text(row, col, static_cast<int>(text.size())) == text; };
    if (auto settled = settle(session_, ready, "\"" + text + "\" after " + after, timeout); !settled) {
      return settled << "\n" << session_.dump();
    }
    return testing::AssertionSuccess();
  }
  testing::AssertionResult press(VTermKey key, int row, int col, const std::string& text, const char* name) {
    session_.queueKey(key);
    session_.flushInput();
    return shows(row, col, text, name);
  }
  // One key at a time, each after wine has drawn the last.
  testing::AssertionResult type(const std::string& keys, int row, int col, const std::string& text) {
    for (std::size_t at = 0; at + 1 < keys.size(); ++at) {
      session_.send(keys.substr(at, 1));
      if (auto settled = settle(
              session_, [] { return true; }, "a key of \"" + keys + "\"");
          !settled)
        return settled;
    }
    session_.send(keys.substr(keys.size() - 1));
    return shows(row, col, text, "\"" + keys + "\"");
  }
  void quit() {
    ASSERT_TRUE(press(VTERM_KEY_ESCAPE, 21, 30, "Exit FS2Edit? (Y/N)", "Escape"));
    session_.send("y");
    ASSERT_TRUE(session_.waitExit(kWaitTimeout));
    ASSERT_TRUE(session_.waitStatus());
    EXPECT_EQ(shellStatus(*session_.waitStatus()), 0);
  }

 private:
  static SessionOptions options(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& files) {
    SessionOptions options = wineOptions(fromEnvironment("FS2EDIT_WINDOWS_EDITOR"), args);
    options.files = files;
    options.stderrFile = "stderr.txt";
    return options;
  }

  PtySession session_;
};

// The names of the directory's entries that are not hidden (the session's
// home holds .config and .local).
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with('.')) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// `fs2edit CAVE1.DAT` names the map CAVE1, whose file the system finds.
TEST_F(WineEditorTest, MapNamedWithItsExtensionInCapitalsStartsLoaded) {
  ExpectedScreen map;
  for (int x = 1; x <= 30; ++x) map.setTile(x, 15, 4);
  WineAlone run({"CAVE1.DAT"}, {{"CAVE1.DAT", map.mapFileBytes()}});
  ASSERT_TRUE(run.shows(11, 58, "Map Name = CAVE1   ", "the start", kStartTimeout));
  // The map's last row, on the screen's row 18 from column 25.
  for (int x = 1; x <= kMapColumns; ++x) {
    ASSERT_EQ(run.session().cell(18, x + 24).ch, tileLook(4).glyph) << x << "\n" << run.session().dump();
  }
  run.quit();
  EXPECT_EQ(readFile(run.session().directory() + "/stderr.txt"), "");
}

// Loaded as cave, renamed CAVE, saved: the file on disk is the version this
// run loaded, under the same name by the file system's rule, so it is
// replaced with no kept version and no note.
TEST_F(WineEditorTest, MapRenamedInCapitalsIsSavedOverTheVersionItLoaded) {
  ExpectedScreen map;
  for (int x = 1; x <= 30; ++x) map.setTile(x, 1, 2);
  WineAlone run({"cave"}, {{"cave.dat", map.mapFileBytes()}});
  ASSERT_TRUE(run.shows(11, 58, "Map Name = cave    ", "the start", kStartTimeout));
  std::string label;
  for (const char32_t ch : tileLook(1).label) label += static_cast<char>(ch);
  ASSERT_TRUE(run.type("+", 13, 60, label));
  ASSERT_TRUE(run.type(" ", 10, 58, "Pen Mode = Off"));
  ASSERT_TRUE(run.press(VTERM_KEY_TAB, 9, 58, "Current Field = Name ", "Tab"));
  ASSERT_TRUE(run.type(" CAVE\r", 11, 58, "Map Name = CAVE    "));
  ASSERT_TRUE(run.type("s", 21, 35, "Save? (Y/N)"));
  ASSERT_TRUE(run.type("y", 21, 35, "Map saved.  "));
  map.setTile(1, 1, 1);
  ASSERT_TRUE(run.type("x", 21, 35, "            "));
  run.quit();
  const std::string directory = run.session().directory();
  EXPECT_EQ(readFile(directory + "/stderr.txt"), "") << "a note of a kept version";
  const std::vector<std::string> entries = entriesOf(directory);
  ASSERT_EQ(entries.size(), 2U) << testing::PrintToString(entries);
  EXPECT_EQ(entries[1], "stderr.txt");
  EXPECT_EQ(readFile(directory + "/" + entries[0]), map.mapFileBytes()) << entries[0];
}

}  // namespace
}  // namespace fs2edit::e2e
