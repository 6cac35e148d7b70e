// SPDX-License-Identifier: MIT
// The Windows console backend end to end under wine: the cross-built console
// check program (console_check.cpp) started as `wine PROGRAM` in a
// pseudo-terminal, the console's cells that wine draws on the terminal read
// back through libvterm with the harness of tests/e2e/, against the same
// key echo (key_echo.h) run in memory.
//
// Needs FS2EDIT_CONSOLE_CHECK, the path of the check program, and WINEPREFIX,
// a wine prefix already made (wineboot); scripts/windows sets both.
//
// Every wait is for the screen and a quiet period, with a deadline
// (wine_session.h).
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "key_echo.h"
#include "pty_session.h"
#include "screen/cp437.h"
#include "screen/pc_keys.h"
#include "screen/scripted_backend.h"
#include "wine_session.h"

namespace fs2edit::e2e {
namespace {

// libvterm's F1, whose macro yields an int.
VTermKey functionKeyOne() { return static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)); }

class WineConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    if (checkProgram_.empty() || wine_.empty() || prefix_.empty()) {
      GTEST_FAIL() << "needs wine, WINEPREFIX and FS2EDIT_CONSOLE_CHECK (the cross-built check program); "
                      "run scripts/windows";
    }
  }

  [[nodiscard]] SessionOptions options(int rows = 25, int cols = 80) const {
    return wineOptions(checkProgram_, {}, rows, cols);
  }

  std::string checkProgram_ = fromEnvironment("FS2EDIT_CONSOLE_CHECK");
  std::string prefix_ = fromEnvironment("WINEPREFIX");
  std::string wine_ = wineProgram();
};

// Every cell: its picture and background, and the foreground of every cell
// that is not blank.
testing::AssertionResult showsCells(const PtySession& session, const CellGrid& cells) {
  int differences = 0;
  std::string report;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenColumns; ++col) {
      const fs2edit::Cell& want = cells[cellIndex(row, col)];
      const char32_t picture = cp437ToUnicode(want.character);
      const e2e::Cell shown = session.cell(row, col);
      const bool blank = picture == U' ' || picture == U'\u00a0';
      const bool same = shown.ch == picture && !shown.reverse && showsColour(shown.bg, want.background, 0) &&
                        (blank || showsColour(shown.fg, want.foreground, 7));
      if (same) continue;
      if (++differences <= 12) {
        report += "\n  " + std::to_string(row) + "," + std::to_string(col) + ": " + describe(shown) +
                  ", expected '" + utf8(picture) + "' fg " + std::to_string(want.foreground) + " bg " +
                  std::to_string(want.background);
      }
    }
  }
  if (differences == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences << " cells differ:" << report << "\nscreen:\n"
                                     << session.dump();
}

// The key echo in memory: what wine must show.
struct ExpectedEcho {
  ScriptedBackend backend;
  TextConsole console{backend};
  KeyEcho echo{console};
};

testing::AssertionResult showsEcho(PtySession& session, const ExpectedEcho& expected, const std::string& what,
                                   milliseconds timeout = kWaitTimeout) {
  const CellGrid& cells = expected.console.cells();
  auto ready = [&session, &cells] {
    // Rows 1 and 23 and 24: the title, and the echo of the latest key.
    for (const int row : {1, 23, 24}) {
      for (int col = 1; col <= kScreenColumns; ++col) {
        if (session.cell(row, col).ch != cp437ToUnicode(cells[cellIndex(row, col)].character)) return false;
      }
    }
    return true;
  };
  if (auto settled = settle(session, ready, what, timeout); !settled) return settled;
  return showsCells(session, cells);
}

// After the run the check program writes `line` on the screen buffer that
// was active before it: wine shows it only if that buffer is active again.
// (wine does not repaint a buffer made active again, so the rest of the
// editor's screen stays on the terminal.)
testing::AssertionResult backOnTheUsersBuffer(const PtySession& session, const std::string& line) {
  if (session.text(1, 1, static_cast<int>(line.size())) != line) {
    return testing::AssertionFailure() << "row 1 does not begin with \"" << line << "\"; screen:\n"
                                       << session.dump();
  }
  if (!session.cursorVisible()) return testing::AssertionFailure() << "the cursor is still hidden";
  return testing::AssertionSuccess();
}

TEST_F(WineConsoleTest, FirstScreenCellByCellThenEscapeEndsWithStatusZero) {
  PtySession session(options());
  ExpectedEcho expected;
  ASSERT_TRUE(showsEcho(session, expected, "the first screen", kStartTimeout));
  EXPECT_FALSE(session.cursorVisible()) << "the console's cursor is hidden while the editor runs";

  session.queueKey(VTERM_KEY_ESCAPE);
  session.flushInput();
  ASSERT_TRUE(session.waitExit(kWaitTimeout));
  ASSERT_TRUE(session.waitStatus());
  EXPECT_EQ(shellStatus(*session.waitStatus()), 0);
  EXPECT_TRUE(backOnTheUsersBuffer(session, "status 0, modes as before, quick edit off in the run"));
}

// Each key as libvterm's keyboard sends it, in turn: what the echo shows,
// cell for cell, after each. The movement keys walk the block round and back.
TEST_F(WineConsoleTest, KeysArriveAsPcKeyTexts) {
  struct Key {
    const char* name;
    VTermKey key;
    VTermModifier modifier;
    const char* text;  // typed instead of a key when not empty
    KeyText expected;
  };
  const Key keys[] = {
      {"Right", VTERM_KEY_RIGHT, VTERM_MOD_NONE, "", extendedKey(scan::kRight)},
      {"Down", VTERM_KEY_DOWN, VTERM_MOD_NONE, "", extendedKey(scan::kDown)},
      {"PgDn", VTERM_KEY_PAGEDOWN, VTERM_MOD_NONE, "", extendedKey(scan::kPageDown)},
      {"End", VTERM_KEY_END, VTERM_MOD_NONE, "", extendedKey(scan::kEnd)},
      {"Home", VTERM_KEY_HOME, VTERM_MOD_NONE, "", extendedKey(scan::kHome)},
      {"PgUp", VTERM_KEY_PAGEUP, VTERM_MOD_NONE, "", extendedKey(scan::kPageUp)},
      {"Up", VTERM_KEY_UP, VTERM_MOD_NONE, "", extendedKey(scan::kUp)},
      {"Left", VTERM_KEY_LEFT, VTERM_MOD_NONE, "", extendedKey(scan::kLeft)},
      {"AltF1", functionKeyOne(), VTERM_MOD_ALT, "", extendedKey(scan::kAltF1)},
      {"F1", functionKeyOne(), VTERM_MOD_NONE, "", extendedKey(scan::kF1)},
      {"ShiftF1", functionKeyOne(), VTERM_MOD_SHIFT, "", extendedKey(scan::kShiftF1)},
      {"Insert", VTERM_KEY_INS, VTERM_MOD_NONE, "", extendedKey(scan::kInsert)},
      {"Tab", VTERM_KEY_TAB, VTERM_MOD_NONE, "", plainKey(pc::kTab)},
      {"ShiftTab", VTERM_KEY_TAB, VTERM_MOD_SHIFT, "", extendedKey(scan::kShiftTab)},
      {"Enter", VTERM_KEY_ENTER, VTERM_MOD_NONE, "", plainKey(pc::kEnter)},
      {"Backspace", VTERM_KEY_BACKSPACE, VTERM_MOD_NONE, "", plainKey(pc::kBackspace)},
      {"AltX", VTERM_KEY_NONE, VTERM_MOD_NONE, "\x1bx", altKey('x')},
      {"Space", VTERM_KEY_NONE, VTERM_MOD_NONE, " ", " "},
      {"Plus", VTERM_KEY_NONE, VTERM_MOD_NONE, "+", "+"},
      {"LetterL", VTERM_KEY_NONE, VTERM_MOD_NONE, "l", "l"},
      {"CapitalP", VTERM_KEY_NONE, VTERM_MOD_NONE, "P", "P"},
      {"AccentedLetter", VTERM_KEY_NONE, VTERM_MOD_NONE, "\xc3\xa9", plainKey('\x82')},
  };
  PtySession session(options());
  ExpectedEcho expected;
  ASSERT_TRUE(showsEcho(session, expected, "the first screen", kStartTimeout));
  for (const Key& key : keys) {
    SCOPED_TRACE(key.name);
    if (std::string_view(key.text).empty()) {
      session.queueKey(key.key, key.modifier);
      session.flushInput();
    } else {
      session.send(key.text);
    }
    expected.echo.handle(key.expected);
    ASSERT_TRUE(showsEcho(session, expected, std::string("the echo of ") + key.name));
  }
}

// Ctrl+C reaches a program under wine as SIGINT on the terminal, which wine
// hands to the control handler as CTRL_C_EVENT: the one control event that
// can be sent here. It ends the run through the way out with 128 + SIGINT, and
// the user's screen buffer comes back.
TEST_F(WineConsoleTest, ControlEventEndsTheRunThroughTheWayOut) {
  PtySession session(options());
  ExpectedEcho expected;
  ASSERT_TRUE(showsEcho(session, expected, "the first screen", kStartTimeout));
  session.signal(SIGINT);
  ASSERT_TRUE(session.waitExit(kWaitTimeout));
  ASSERT_TRUE(session.waitStatus());
  EXPECT_EQ(shellStatus(*session.waitStatus()), 128 + SIGINT);
  EXPECT_TRUE(backOnTheUsersBuffer(session, "status 130, modes as before, quick edit off in the run"));
}

// A window smaller than 80x24 shows the notice and hands out no key: q, which
// ends the check program once it is handed out, waits, and the run goes on
// until it is ended. (wine does not pass a terminal's resize on to the
// console, so the notice cannot be seen to go.)
TEST_F(WineConsoleTest, TooSmallWindowShowsTheNoticeAndHoldsKeys) {
  PtySession session(options(20, 70));
  const std::string notice = "FS2Edit needs 80x24, this terminal is 70x20";
  const int column = (70 - static_cast<int>(notice.size())) / 2 + 1;
  ASSERT_TRUE(settle(
      session, [&] { return session.text(10, column, static_cast<int>(notice.size())) == notice; },
      "the notice", kStartTimeout));
  EXPECT_EQ(session.text(1, 1, 70), std::string(70, ' '));

  session.send("q");
  // Long enough for wine to have taken the key in and passed it on.
  ASSERT_TRUE(settle(
      session, [] { return true; }, "a quiet terminal", kWaitTimeout, milliseconds{1500}));
  EXPECT_EQ(session.text(10, column, static_cast<int>(notice.size())), notice);
  EXPECT_TRUE(session.running()) << "q was handed out while the window is too small";

  session.signal(SIGINT);
  ASSERT_TRUE(session.waitExit(kWaitTimeout));
  EXPECT_EQ(shellStatus(*session.waitStatus()), 128 + SIGINT);
}

// --print turns on the reading of escape sequences for its colours; a
// control event (Ctrl+C here: the one wine passes on) finds it off again,
// before Windows' own handler ends the process.
TEST_F(WineConsoleTest, PrintsEscapeSequenceModeIsOffAgainWhenAControlEventComes) {
  PtySession session(wineOptions(checkProgram_, {"--print-colours"}, 25, 80));
  ASSERT_TRUE(settle(
      session, [&] { return session.text(1, 1, 21) == "escape sequences read"; }, "the mode turned on",
      kStartTimeout));
  session.signal(SIGINT);
  ASSERT_TRUE(session.waitExit(kWaitTimeout));
  const std::string line = "at the event: escape sequences no longer read";
  EXPECT_EQ(session.text(2, 1, static_cast<int>(line.size())), line) << session.dump();
}

// The console host need not send a size event for a window made smaller
// than its buffer: the run sees the narrower window at the next input and
// shows the notice. (wine passes no terminal's resize on, so the check
// program narrows the window itself on w, with SetConsoleWindowInfo.)
TEST_F(WineConsoleTest, WindowNarrowedWithoutASizeEventShowsTheNoticeAtTheNextInput) {
  PtySession session(options());
  ExpectedEcho expected;
  ASSERT_TRUE(showsEcho(session, expected, "the first screen", kStartTimeout));
  session.send("w");
  // w taken and acted on before the next input comes.
  ASSERT_TRUE(settle(
      session, [] { return true; }, "a quiet terminal", kWaitTimeout, milliseconds{1000}));
  session.send("x");
  const std::string notice = "FS2Edit needs 80x24, this terminal is 70x25";
  const int column = (70 - static_cast<int>(notice.size())) / 2 + 1;
  EXPECT_TRUE(settle(
      session, [&] { return session.text(13, column, static_cast<int>(notice.size())) == notice; },
      "the notice", kWaitTimeout));
  session.signal(SIGINT);
  ASSERT_TRUE(session.waitExit(kWaitTimeout));
  EXPECT_EQ(shellStatus(*session.waitStatus()), 128 + SIGINT);
}

}  // namespace
}  // namespace fs2edit::e2e
