// SPDX-License-Identifier: MIT
// Everything around the editor's screen that a real terminal does to it: a resize, a terminal too
// small, signals from outside, the terminal going away, keys faster than the screen, job control.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../ending_signals.h"
#include "editor_screen.h"
#include "idle_probe.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

// Field `number` of /proc/PID/stat (from 1: the pid, the name, the state as 3, ...), or empty.
std::string statField(pid_t pid, int number) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int at = 3; fields >> field; ++at) {
    if (at == number) return field;
  }
  return {};
}

// The CPU time a process has used so far, in clock ticks (utime + stime): a count that stays the
// same while the process sleeps, however loaded the machine, and grows by the hundred each second
// that it spins.
long long cpuTicks(pid_t pid) {
  const std::string user = statField(pid, 14);
  const std::string system = statField(pid, 15);
  if (user.empty() || system.empty()) return -1;
  return std::stoll(user) + std::stoll(system);
}

// The ticks `pid` uses over half a second, after a fifth of one to settle.
long long ticksWhileLeftAlone(pid_t pid) {
  std::this_thread::sleep_for(milliseconds{200});
  const long long before = cpuTicks(pid);
  std::this_thread::sleep_for(milliseconds{500});
  const long long after = cpuTicks(pid);
  if (before < 0 || after < 0) return -1;
  return after - before;
}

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

// A frame held by flow control (Ctrl+S in the terminal) and then a resize: the editor sleeps until
// the terminal takes output again, however many signals come meanwhile, and then shows what the new
// size calls for.
TEST(TerminalLifeE2e, ResizeWhileAFrameIsHeldSleepsAndRepaintsOnceOutputGoesOn) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  session.stopOutput();
  session.send("+");  // its frame cannot be written
  std::this_thread::sleep_for(milliseconds{200});
  session.resize(20, 70);
  EXPECT_EQ(ticksWhileLeftAlone(session.pid()), 0) << "CPU ticks while the frame was held";
  ASSERT_TRUE(session.running());
  session.startOutput();
  ASSERT_TRUE(session.waitIdle());
  EXPECT_TRUE(showsSizeNotice(session)) << "once output went on";
  session.resize(25, 80);
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  expected.setCurrentTile(1);
  EXPECT_TRUE(expected.matches(session)) << "the held + was handled";
  quitAndCheckTerminal(session);
}

// Many more keys pasted while the window is too small than the editor holds (1,024): it sleeps with
// the rest in the terminal, and once the window is big enough takes every key in order.
TEST(TerminalLifeE2e, PasteBeyondTheHeldPressesWhileTooSmallSleepsThenActsInOrder) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  session.resize(20, 70);
  ASSERT_TRUE(session.waitIdle());
  // More than a read takes, so that the terminal keeps some: 5,000 times + (the tile stops at the
  // last, 17), three times - (14), Down, a blank (the tile placed), Right. Out of order, another tile
  // or another cell.
  std::string paste(5000, '+');
  paste += "---";
  session.send(paste);
  session.queueKey(VTERM_KEY_DOWN);
  session.queueText(" ");
  session.queueKey(VTERM_KEY_RIGHT);
  session.flushInput();
  ASSERT_TRUE(session.waitQuiet());
  EXPECT_TRUE(showsSizeNotice(session));
  EXPECT_EQ(ticksWhileLeftAlone(session.pid()), 0) << "CPU ticks with the paste waiting";
  session.resize(25, 80);
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  expected.setCurrentTile(14);
  expected.setTile(1, 2, 14);
  expected.setCursor(2, 2);
  EXPECT_TRUE(expected.matches(session)) << "after the paste";
  quitAndCheckTerminal(session);
}

// Reads the program's output until `done` holds, for a screen drawn by a process that is not the
// session's own (the shell's job), whose idleness the waits do not see.
testing::AssertionResult readUntil(PtySession& session, const std::function<bool()>& done, const char* what) {
  const auto deadline = Clock::now() + kWaitTimeout;
  while (!done()) {
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure()
             << "no " << what << " within " << kWaitTimeout.count() << " ms; screen:\n"
             << session.dump();
    }
    (void)session.waitExit(milliseconds{5});  // reads what came meanwhile; the shell runs on
  }
  return testing::AssertionSuccess();
}

// The process of the editor binary in the terminal session of `leader`, or 0.
pid_t editorInSession(pid_t leader) {
  std::error_code error;
  const std::filesystem::path editor = std::filesystem::canonical(FS2EDIT_BINARY, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid == leader || statField(pid, 6) != std::to_string(leader)) continue;
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == editor) return pid;
  }
  return 0;
}

// Ctrl+Z in an editor that a script runs (sh -c 'fs2edit; echo after' typed at an interactive
// shell) stops the whole job, the script with it, so that the shell takes the terminal back and waits
// at its prompt; fg brings the editor back, and the script goes on after it.
TEST(TerminalLifeE2e, CtrlZUnderAScriptStopsTheWholeJobAndFgResumesIt) {
  if (::access("/bin/bash", X_OK) != 0 || ::access("/bin/sh", X_OK) != 0) {
    GTEST_SKIP() << "needs /bin/bash and /bin/sh";
  }
  // The script, the editor's parent, is in the editor's own group: whether the group has a shell
  // above it is known only from the parent of another process (/proc, or sysctl).
  const char* hidden = std::getenv("FS2EDIT_TEST_HIDE_PROC");
  if (!(FS2EDIT_HAVE_PROC_FILES || FS2EDIT_HAVE_KINFO_KI_PPID || FS2EDIT_HAVE_KINFO_KP_EPROC) ||
      (hidden != nullptr && std::string_view(hidden) == "1")) {
    GTEST_SKIP() << "the editor cannot read the parent of another process here (no /proc, no sysctl), "
                    "so it cannot tell that a script's job may be stopped";
  }
  SessionOptions options;
  options.program = "/bin/bash";
  options.args = {"--norc", "--noprofile", "-i"};
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  const pid_t shell = session.pid();
  session.send(std::string("sh -c \"'") + FS2EDIT_BINARY + "'; echo after\"\r");
  ExpectedScreen expected;
  ASSERT_TRUE(readUntil(
      session, [&] { return expected.matches(session); }, "editor's screen"));
  pid_t editor = 0;
  ASSERT_TRUE(readUntil(
      session, [&] { return (editor = editorInSession(shell)) != 0; }, "editor process"));
  const auto script = static_cast<pid_t>(std::stol(statField(editor, 4)));
  ASSERT_NE(script, shell) << "the editor is not the script's child";
  session.send("\x1b[B");
  expected.setCursor(1, 2);
  ASSERT_TRUE(readUntil(
      session, [&] { return expected.matches(session); }, "cursor moved down"));

  session.send("\x1a");
  // The shell asleep in a read of the terminal: it has the terminal back and waits at its prompt.
  ASSERT_TRUE(session.waitIdle()) << "the shell did not get its prompt back";
  EXPECT_EQ(statField(editor, 3), "T") << "the editor";
  EXPECT_EQ(statField(script, 3), "T") << "the script";
  EXPECT_EQ(statField(shell, 8), std::to_string(shell)) << "the terminal's foreground process group";

  session.send("fg\r");
  ASSERT_TRUE(readUntil(
      session, [&] { return expected.matches(session); }, "editor's screen after fg"));
  session.send("\x1b");
  ASSERT_TRUE(readUntil(
      session, [&] { return session.text(21, 30, 19) == "Exit FS2Edit? (Y/N)"; }, "exit question"));
  session.send("y");
  // The script goes on after the editor with its line, and the shell waits at its prompt again.
  ASSERT_TRUE(session.waitIdle());
  bool after = false;
  for (int row = 1; row <= session.rows(); ++row) after = after || session.text(row, 1, 5) == "after";
  EXPECT_TRUE(after) << session.dump();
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
