// SPDX-License-Identifier: MIT
// Everything around the editor's screen that a real terminal does to it: a resize, a terminal too
// small, signals from outside, the terminal going away, keys faster than the screen, job control.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "../ending_signals.h"
#include "editor_screen.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

// While the terminal is too small the editor shows a notice naming both sizes and no map.
testing::AssertionResult showsSizeNotice(const PtySession& session) {
  const std::string size = std::to_string(session.cols()) + "x" + std::to_string(session.rows());
  bool needs = false;
  bool has = false;
  for (int row = 1; row <= session.rows(); ++row) {
    const std::string line = session.text(row, 1, session.cols());
    needs = needs || line.find("80x24") != std::string::npos;
    has = has || line.find(size) != std::string::npos;
    for (const char* mapPart : {"\u2591", "\u2502", "Fernshade"}) {
      if (line.find(mapPart) != std::string::npos) {
        return testing::AssertionFailure()
               << "the editor's screen shows in a " << size << " terminal, row " << row << ":\n"
               << session.dump();
      }
    }
  }
  if (needs && has) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no notice naming 80x24 and " << size << ":\n" << session.dump();
}

testing::AssertionResult blankOnBlackOutside80x25(const ScreenImage& image) {
  for (int row = 1; row <= image.rows; ++row) {
    for (int col = 1; col <= image.cols; ++col) {
      if (row <= 25 && col <= 80) continue;
      const Cell& shown = image.at(row, col);
      if (shown.ch != U' ' || shown.bg != expectedColour(kBlack)) {
        return testing::AssertionFailure()
               << "row " << row << " col " << col << " of " << image.cols << "x" << image.rows << ": "
               << describe(shown) << ", expected a blank on black";
      }
    }
  }
  return testing::AssertionSuccess();
}

TEST(TerminalLifeE2e, ResizeTooSmallAndBackRepaintsAndHoldsKeys) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  ASSERT_TRUE(session.press(VTERM_KEY_DOWN));
  expected.setCursor(1, 2);
  ASSERT_TRUE(expected.matches(session));
  const ScreenImage before = session.image();

  session.resize(20, 70);
  ASSERT_TRUE(session.waitIdle());
  EXPECT_TRUE(showsSizeNotice(session));
  session.resize(25, 80);
  ASSERT_TRUE(session.waitIdle());
  EXPECT_TRUE(sameScreen(before, session.image())) << "after 70x20 and back to 80x25";

  // A larger terminal shows the same screen at the top left, the rest blank on black.
  session.resize(30, 100);
  ASSERT_TRUE(session.waitIdle());
  const ScreenImage larger = session.image();
  ScreenImage topLeft{25, 80, {}};
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) topLeft.cells.push_back(larger.at(row, col));
  }
  EXPECT_TRUE(sameScreen(before, topLeft)) << "the top left of 100x30";
  EXPECT_TRUE(blankOnBlackOutside80x25(larger));
  session.resize(25, 80);
  ASSERT_TRUE(session.waitIdle());
  EXPECT_TRUE(sameScreen(before, session.image())) << "after 100x30 and back to 80x25";

  // Keys typed while the user cannot see the screen act only once it is back, in order.
  session.resize(20, 70);
  ASSERT_TRUE(session.waitIdle());
  session.queueKey(VTERM_KEY_RIGHT);
  session.queueKey(VTERM_KEY_ESCAPE);
  session.flushInput();
  ASSERT_TRUE(session.waitQuiet());
  EXPECT_TRUE(showsSizeNotice(session)) << "after Right and Escape typed while small";
  session.resize(25, 80);
  ASSERT_TRUE(session.waitIdle());
  expected.setCursor(2, 2);
  expected.putPrompt(21, 30, U"Exit FS2Edit? (Y/N)");
  EXPECT_TRUE(expected.matches(session)) << "Right and Escape act after the resize";
  ASSERT_TRUE(session.type("n"));
  expected.clearPrompt();
  EXPECT_TRUE(expected.matches(session));
  quitAndCheckTerminal(session);
}

// A signal from outside ends the editor as the shell expects, with the map kept and the terminal
// given back: every signal whose default action ends the process, and the signals of a crash
// (a fault, an abort, a trap, a refused system call) when another process sends them.
class EndingSignalE2e : public testing::TestWithParam<int> {};

TEST_P(EndingSignalE2e, KeepsTheMapRestoresTheTerminalAndEndsWith128PlusTheSignal) {
  FS2EDIT_SKIP_WHERE_EMULATED();
  const int signalNumber = GetParam();
  SessionOptions options = editorOptions();
  options.stderrFile = "stderr.txt";
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  ASSERT_TRUE(session.altScreen());
  ASSERT_TRUE(session.type("++ "));  // a tree at the top left
  session.signal(signalNumber);
  ASSERT_TRUE(session.waitExit());
  const int status = *session.waitStatus();
  EXPECT_EQ(describeWaitStatus(status), "exited with status " + std::to_string(128 + signalNumber));
  EXPECT_TRUE(terminalRestored(session));
  ExpectedScreen painted;
  painted.setTile(1, 1, 2);
  EXPECT_EQ(readFile(session.directory() + "/noname.dat.save"), painted.mapFileBytes());
  EXPECT_EQ(readFile(session.directory() + "/stderr.txt"),
            "fs2edit: the unsaved map was kept in noname.dat.save\n");
}

std::vector<int> endingAndCrashSignals() {
  std::vector<int> signals = testing_support::endingSignals();
  const std::vector<int> crashes = testing_support::crashSignals();
  signals.insert(signals.end(), crashes.begin(), crashes.end());
  return signals;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalE2e, testing::ValuesIn(endingAndCrashSignals()),
                         [](const testing::TestParamInfo<int>& param) {
                           if (param.param == SIGRTMIN) return std::string("RTMIN");
                           if (param.param == SIGRTMIN + 1) return std::string("RTMINplus1");
                           if (param.param == SIGRTMAX) return std::string("RTMAX");
                           return std::string(sigabbrev_np(param.param));
                         });

// When the terminal goes away the editor must end, whether a SIGHUP tells it (it leads the
// session) or only its reads fail (it is a job whose shell ignores the hang-up).
struct HangUpCase {
  const char* name;
  bool underShell;
};
void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

class HangUpE2e : public testing::TestWithParam<HangUpCase> {};

TEST_P(HangUpE2e, ClosingTheTerminalEndsTheEditorWithinASecond) {
  SessionOptions options = editorOptions();
  options.jobControl = GetParam().underShell;
  options.leaderIgnoresHangUp = GetParam().underShell;
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  session.hangUp();
  // A user who closes the window expects the editor gone at once; one that misses the hang-up
  // never ends at all, or spins on the dead terminal.
  ASSERT_TRUE(session.waitExit(std::chrono::milliseconds{1000}));
  const int status = *session.waitStatus();
  EXPECT_TRUE(!WIFSIGNALED(status) || WTERMSIG(status) == SIGHUP) << describeWaitStatus(status);
}

INSTANTIATE_TEST_SUITE_P(Terminals, HangUpE2e,
                         testing::Values(HangUpCase{"SessionLeader", false},
                                         HangUpCase{"JobUnderShell", true}),
                         [](const testing::TestParamInfo<HangUpCase>& param) { return param.param.name; });

TEST(TerminalLifeE2e, BurstOfKeysIsHandledInOrderWithNoneLost) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  // A fixed pseudo-random walk over Right, Left, "+" and "-"; the edges and the ends of the tile
  // range make the result depend on the order of the keys as well as on their number.
  std::uint32_t seed = 12345;
  int x = 1;
  int tile = 0;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    switch ((seed >> 16) % 5) {
      case 0:
      case 1:
        session.queueKey(VTERM_KEY_RIGHT);
        x = std::min(x + 1, kMapColumns);
        break;
      case 2:
        session.queueKey(VTERM_KEY_LEFT);
        x = std::max(x - 1, 1);
        break;
      case 3:
        session.queueText("+");
        tile = std::min(tile + 1, 17);
        break;
      default:
        session.queueText("-");
        tile = std::max(tile - 1, 0);
        break;
    }
  }
  session.flushInput();  // all 300 keys in one write
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  expected.setCursor(x, 1);
  expected.setCurrentTile(tile);
  EXPECT_TRUE(expected.matches(session)) << "cursor at column " << x << ", tile " << tile;
  quitAndCheckTerminal(session);
}

// Ctrl+Z typed and SIGTSTP sent from outside: the job stops with the terminal given back, and
// "fg" brings back raw mode and the whole screen, with a key typed meanwhile kept.
TEST(TerminalLifeE2e, SuspendRestoresTheTerminalAndResumeRepaints) {
  SessionOptions options = editorOptions();
  options.jobControl = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  ASSERT_TRUE(session.press(VTERM_KEY_DOWN));
  expected.setCursor(1, 2);
  ASSERT_TRUE(expected.matches(session));

  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl+Z typed" : "SIGTSTP sent");
    if (typed) {
      session.send("\x1a");
    } else {
      session.signal(SIGTSTP);
    }
    ASSERT_TRUE(session.waitStopped());
    EXPECT_TRUE(terminalRestored(session)) << "while stopped";

    session.queueKey(VTERM_KEY_RIGHT);
    session.flushInput();
    const std::size_t beforeResume = session.output().size();
    session.continueJob();
    ASSERT_TRUE(session.waitIdle());
    // The modes entered once: leaving and entering the alternate screen again would flash.
    const std::string resumed = session.output().substr(beforeResume);
    std::size_t entered = 0;
    for (std::size_t at = resumed.find("\x1b[?1049h"); at != std::string::npos;
         at = resumed.find("\x1b[?1049h", at + 1)) {
      ++entered;
    }
    EXPECT_EQ(entered, 1U) << "the alternate screen entered once on resume";
    EXPECT_EQ(resumed.find("\x1b[?1049l"), std::string::npos) << "and never left meanwhile";
    expected.setCursor(expected.cursorX() + 1, 2);
    EXPECT_TRUE(session.altScreen());
    EXPECT_FALSE(session.cursorVisible());
    const termios modes = session.currentTermios();
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode after resume";
    EXPECT_TRUE(expected.matches(session)) << "after resume, with the key typed while stopped";
  }
  quitAndCheckTerminal(session);
}

// Where the tests hide /proc from the editor (FS2EDIT_TEST_HIDE_PROC=1, the run of the portable
// fallbacks), the editor really sees an empty one, and Ctrl+Z under a shell still stops it: a stop
// is then decided without /proc.
TEST(TerminalLifeE2e, HiddenProcIsEmptyForTheEditorAndAStopStillHappens) {
  const char* hidden = std::getenv("FS2EDIT_TEST_HIDE_PROC");
  if (hidden == nullptr || std::string_view(hidden) != "1")
    GTEST_SKIP() << "only with FS2EDIT_TEST_HIDE_PROC=1";
  SessionOptions options = editorOptions();
  options.jobControl = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  std::error_code error;
  const std::string procOfTheEditor = "/proc/" + std::to_string(session.pid()) + "/root/proc";
  EXPECT_TRUE(std::filesystem::is_empty(procOfTheEditor, error)) << procOfTheEditor << " " << error.message();
  EXPECT_FALSE(error) << error.message();
  session.send("\x1a");
  ASSERT_TRUE(session.waitStopped());
  session.continueJob();
  ASSERT_TRUE(session.waitIdle());
  quitAndCheckTerminal(session);
}

// The smallest terminal the editor takes: 80x24 shows the screen (the editor never writes row 25)
// and keys act.
TEST(TerminalLifeE2e, TerminalOf80x24IsEnough) {
  SessionOptions options = editorOptions();
  options.rows = 24;
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  EXPECT_EQ(session.text(1, 29, 22), "Fernshade 2 Map Editor") << session.dump();
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  EXPECT_EQ(session.text(4, 25, 2), "\u2591\u2588") << "the cursor one column on:\n" << session.dump();
  quitAndCheckTerminal(session);
}

// A signal the editor starts with ignored (under nohup, say) stays ignored: the editor goes on.
TEST(TerminalLifeE2e, SignalIgnoredAtStartStaysIgnored) {
  SessionOptions options = editorOptions();
  options.ignoredSignals = {SIGHUP};
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  session.signal(SIGHUP);
  ASSERT_TRUE(session.waitIdle()) << "after SIGHUP";
  ASSERT_TRUE(session.press(VTERM_KEY_DOWN));
  ExpectedScreen expected;
  expected.setCursor(1, 2);
  EXPECT_TRUE(expected.matches(session));
  quitAndCheckTerminal(session);
}

// SIGTSTP ignored by the parent (a shell that wants its job never stopped): neither Ctrl+Z nor
// SIGTSTP stops the editor, even where a stop could happen, and Ctrl+Z is an ordinary key.
TEST(TerminalLifeE2e, StopIgnoredByTheParentIsRespected) {
  SessionOptions options = editorOptions();
  options.jobControl = true;
  options.ignoredSignals = {SIGTSTP};
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  const std::uint64_t written = session.outputBytes();
  session.send("\x1a");
  ASSERT_TRUE(session.waitIdle()) << "after Ctrl+Z";
  session.signal(SIGTSTP);
  ASSERT_TRUE(session.waitIdle()) << "after SIGTSTP";
  EXPECT_EQ(session.outputBytes(), written) << "the editor wrote to the terminal";
  EXPECT_TRUE(session.altScreen());
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  ExpectedScreen expected;
  expected.setCursor(2, 1);
  EXPECT_TRUE(expected.matches(session));
  quitAndCheckTerminal(session);
}

// Output stopped by flow control before the editor starts (a Ctrl+S typed at the shell's prompt):
// the editor starts it again and its first screen arrives.
TEST(TerminalLifeE2e, OutputStoppedBeforeTheStartStillGetsTheFirstScreen) {
  SessionOptions options = editorOptions();
  options.outputStopped = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  EXPECT_TRUE(ExpectedScreen().matches(session));
  quitAndCheckTerminal(session);
}

// A SIGCONT from outside, with no stop before it (the shell may have reset the terminal meanwhile,
// or not): the editor puts the terminal back before it enters its modes again, so the settings
// that entering saves are still those of before the run, which the end restores. The screen is
// then drawn whole again.
TEST(TerminalLifeE2e, ContinueFromOutsideRestoresBeforeItEntersTheModesAgain) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  const std::size_t before = session.output().size();
  session.signal(SIGCONT);
  ASSERT_TRUE(session.waitIdle());
  const std::string written = session.output().substr(before);
  for (const std::string mode : {"1036", "7"}) {
    SCOPED_TRACE("mode " + mode);
    const std::size_t restored = written.find("\x1b[?" + mode + "r");
    const std::size_t saved = written.find("\x1b[?" + mode + "s");
    ASSERT_NE(saved, std::string::npos) << "the modes were not entered again";
    EXPECT_LT(restored, saved) << "saved again before the former setting was restored";
  }
  EXPECT_TRUE(session.altScreen());
  EXPECT_EQ(session.currentTermios().c_lflag & (ICANON | ECHO | ISIG), 0U) << "raw mode";
  EXPECT_TRUE(ExpectedScreen().matches(session));
  quitAndCheckTerminal(session);
}

// Where the terminal says it has true colour, the 16 colours are the exact VGA text palette.
TEST(TerminalLifeE2e, TrueColourTerminalGetsTheVgaPalette) {
  SessionOptions options = editorOptions();
  options.environment = {"COLORTERM=truecolor"};
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  ASSERT_TRUE(session.type("+"));
  const auto rgb = [](std::uint32_t value) { return CellColour{CellColour::Kind::Rgb, -1, value}; };
  struct Sample {
    const char* what;
    int row;
    int col;
    CellColour fg;
    CellColour bg;
  };
  const Sample samples[] = {
      {"title letter, black on grey", 1, 29, rgb(0x000000), rgb(0xAAAAAA)},
      {"box corner, light cyan", 3, 23, rgb(0x55FFFF), rgb(0x000000)},
      {"empty map cell, grey", 4, 26, rgb(0xAAAAAA), rgb(0x000000)},
      {"cursor block, white", 4, 25, rgb(0xFFFFFF), rgb(0x000000)},
      {"start location glyph, yellow", 13, 58, rgb(0xFFFF55), rgb(0x000000)},
  };
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.what);
    const Cell shown = session.cell(sample.row, sample.col);
    EXPECT_EQ(describe(shown.fg), describe(sample.fg));
    EXPECT_EQ(describe(shown.bg), describe(sample.bg));
  }
  const Cell blank = session.cell(24, 1);
  EXPECT_EQ(describe(blank.bg), describe(rgb(0x000000))) << "an empty cell's background";
  quitAndCheckTerminal(session);
}

}  // namespace
}  // namespace fs2edit::e2e
