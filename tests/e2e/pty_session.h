// SPDX-License-Identifier: MIT
// A program run under a real pseudo-terminal, its screen kept by libvterm.
//
// The end-to-end tests drive the editor binary exactly as a user at a terminal would: key bytes go
// into the pty master as a terminal's keyboard would send them, and everything the program writes is
// fed to libvterm, a terminal emulator written elsewhere, whose cells and modes the tests then read.
// The session keeps the slave end open itself, so that it can see whether the program has read every
// key, and so that a hang-up is something a test does on purpose (closing the master).
//
// One class, its members in one file per concern: the pty, the emulator and the screen
// (pty_session.cpp), starting the program and the job-control leader (pty_launch.cpp), the waits
// (pty_waits.cpp), over the kernel's answer to "is it idle" (idle_probe.*).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs2edit::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Long enough for a loaded machine and a sanitizer build; a wait that runs out is a failure that
// says what the program was doing, never a hang.
inline constexpr milliseconds kWaitTimeout{10'000};

// A colour as the emulator holds it. The terminal's default colour stays apart from an explicit
// palette index, so "explicit black" (index 0) and "whatever the terminal's background is" differ.
struct CellColour {
  enum class Kind { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  int index = -1;         // palette index for Indexed
  std::uint32_t rgb = 0;  // 0xRRGGBB for Rgb

  static CellColour palette(int paletteIndex) { return {Kind::Indexed, paletteIndex, 0}; }
  bool operator==(const CellColour&) const = default;
};
std::string describe(const CellColour& colour);

struct Cell {
  char32_t ch = U' ';  // an erased cell reads as a blank
  CellColour fg;
  CellColour bg;
  bool reverse = false;
  bool bold = false;
  bool operator==(const Cell&) const = default;
};
std::string describe(const Cell& cell);

// Every cell of the screen at one moment.
struct ScreenImage {
  int rows = 0;
  int cols = 0;
  std::vector<Cell> cells;                 // row-major
  const Cell& at(int row, int col) const;  // both from 1
};

// Lists the cells in which two images differ (at most a dozen), or success.
testing::AssertionResult sameScreen(const ScreenImage& expected, const ScreenImage& actual);

// Compares the terminal modes a program may change; names each field that differs.
testing::AssertionResult sameTermios(const termios& before, const termios& after);

// The UTF-8 bytes of one character.
std::string utf8(char32_t ch);

// The whole content of a file, byte for byte (empty when it cannot be read).
std::string readFile(const std::string& path);

// Where the tests run with FS2EDIT_TEST_HIDE_PROC=1 in their environment (scripts/check sets it
// for the build of the portable fallbacks; it needs root), every program a test starts sees an
// empty /proc: called in the forked child just before the exec, it gives the child a mount
// namespace of its own with an empty file system on /proc. The test process keeps the real one,
// so the idle probe still reads the program's /proc/PID. A child that cannot hide it ends with
// status 126 and says so on its standard error. Async-signal-safe; does nothing otherwise.
void hideProcForProgram();

// "exited with status 3", "killed by signal 15 (Terminated)", ...
std::string describeWaitStatus(int status);

// The status a shell reports: the exit status, or 128 + the signal that ended the process.
int shellStatus(int status);

// The editor the end-to-end tests start: the one this build made (`built`), unless
// FS2EDIT_TEST_PROGRAM names another build of it (one for another processor, say), which then runs
// through the program that FS2EDIT_TEST_EMULATOR names, when that is set (qemu-s390x of qemu-user,
// say, whose process runs the editor's system calls as its own: it is the process the tests
// watch, its /proc/PID/exe the emulator). Read from the environment once.
struct ProgramUnderTest {
  std::string program;   // the editor's file
  std::string emulator;  // empty: the program runs itself
  bool emulated() const { return !emulator.empty(); }
  std::vector<std::string> command() const;  // what to execute: the emulator, if any, then the program
  std::string image() const { return emulated() ? emulator : program; }  // the file /proc/PID/exe names
};
const ProgramUnderTest& programUnderTest(const std::string& built);

enum class Answers { AtOnce, Never, Held };

// The ideograph that stands for a picture of ambiguous width in a session with ambiguousWide.
inline constexpr char32_t kWideStandIn = U'\u4E00';

struct SessionOptions {
  std::string program = {};            // path of the executable
  std::vector<std::string> args = {};  // after argv[0]
  // What runs the program (an emulator, and arguments of its own), started in its place with the
  // program's path and `args` after it; empty: the program itself.
  std::vector<std::string> launcher = {};
  int rows = 25;
  int cols = 80;
  // "NAME=value" sets NAME, in place of the fixed base environment's value if it has one; a bare
  // "NAME" leaves NAME unset. The base: TERM=xterm-256color, PATH, HOME, LANG=C.UTF-8.
  std::vector<std::string> environment = {};
  // false: a terminal without an alternate screen (GNU screen's default): the sequences that
  // enter and leave it (ESC [?1049h and l) are dropped before the emulator sees them, so the
  // program's last screen and cursor stay when it ends.
  bool alternateScreen = true;
  // Files written into the working directory before the program starts: a path relative to it
  // (its directories are made) and the bytes.
  std::vector<std::pair<std::string, std::string>> files = {};
  // When set, the program's standard error goes to this file in the working directory instead of
  // the terminal, so a test can tell what the program wrote to the terminal from its messages.
  std::string stderrFile = {};
  // Job control: run the program in a process group of its own, in the foreground, under a session
  // leader that stays alive and acts like a shell (it takes the terminal back when the job stops and
  // gives it back before continuing it). Without this the program leads the session itself, and a
  // SIGTSTP to it would be discarded by the kernel.
  bool jobControl = false;
  // Job control only: the leader ignores SIGHUP, so that when the terminal goes away the program
  // learns it from its reads alone, as under a shell that keeps running.
  bool leaderIgnoresHangUp = false;
  // Signals the program starts with ignored, as under `nohup` or a parent that ignores SIGTSTP.
  std::vector<int> ignoredSignals = {};
  // The terminal's output is stopped by flow control (as after a Ctrl+S) when the program starts.
  bool outputStopped = false;
  // When set, the permissions of the terminal's device before the program starts: 0 makes it a
  // terminal its owner cannot open again (root can, and must run the program as another account).
  std::optional<unsigned> terminalMode = std::nullopt;
  // A terminal set up for CJK (xterm -cjk_width, VTE with ambiguous-width wide): the pictures of
  // East Asian ambiguous width take two cells, on the screen and in the cursor position it reports.
  bool ambiguousWide = false;
  // What becomes of the emulator's answers to the program's questions (a cursor position report):
  // sent at once, as a terminal does; never sent, as by a terminal that does not answer; or held
  // until releaseAnswers(), as over a slow link.
  Answers answers = Answers::AtOnce;
};

class PtySession {
 public:
  explicit PtySession(SessionOptions options);  // throws std::runtime_error if set-up fails
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t pid() const { return programPid_; }
  // A session whose program is a shell: waits until the shell runs `program` as the terminal's
  // foreground job, and from then on pid(), signal() and the waits are about that job. It is the
  // shell's child, so its exit status stays unknown: waitExit waits for it to end, waitStatus()
  // stays empty.
  testing::AssertionResult followForegroundJob(const std::string& program,
                                               milliseconds timeout = kWaitTimeout);
  const std::string& directory() const { return directory_; }  // the program's working directory

  // Input. Keys are encoded by libvterm's keyboard, so they follow the modes the program set
  // (application cursor keys and so on), exactly as a real terminal would send them.
  void send(std::string_view bytes);  // raw bytes, written now, all at once
  // A paste: raw bytes written so that no key is ever cut at the end of what the program can read,
  // however long the test is kept from writing the rest (a loaded machine): each write ends before
  // a place where `mayCutBefore(index)` allows a cut, is small enough to be taken whole, and goes
  // out once the program has read the one before.
  void sendUncut(std::string_view bytes, const std::function<bool(std::size_t)>& mayCutBefore);
  void queueKey(VTermKey key, VTermModifier modifier = VTERM_MOD_NONE);
  void queueText(std::string_view text);  // ASCII characters, as typed
  void flushInput();                      // writes everything queued, all at once
  void releaseAnswers();                  // sends the answers held (Answers::Held)
  // One key press, then the wait until the program has handled it.
  testing::AssertionResult press(VTermKey key, VTermModifier modifier = VTERM_MOD_NONE);
  // Each character as its own key press, waiting after each one.
  testing::AssertionResult type(std::string_view text);

  // Waits until the program has read every byte sent, drawn everything, and sleeps waiting for
  // input without a timer. Fails with a description of the program's state on timeout or exit.
  testing::AssertionResult waitIdle(milliseconds timeout = kWaitTimeout);
  // Like waitIdle, but accepts input the program has not read yet: for a program that leaves
  // keys in the terminal on purpose (for example while the terminal is too small).
  testing::AssertionResult waitQuiet(milliseconds timeout = kWaitTimeout);
  // Waits until the program has written `bytes` (anywhere in output()), without waiting for it to
  // settle: to act while it is busy, such as during its start-up question.
  testing::AssertionResult waitOutput(std::string_view bytes, milliseconds timeout = kWaitTimeout);
  // For a program the idle probe cannot watch, such as a terminal multiplexer's client, which
  // shows what runs inside it: reads its output until `shows` holds for the screen. Fails with the
  // screen on timeout, or when the program ends first.
  testing::AssertionResult waitForScreen(const std::function<bool(const PtySession&)>& shows,
                                         milliseconds timeout = kWaitTimeout);
  // Reads the program's output for `duration`: a person's pause between two keys.
  void pause(milliseconds duration);

  // The screen, rows and columns from 1.
  Cell cell(int row, int col) const;
  std::string text(int row, int col, int length) const;  // UTF-8
  ScreenImage image() const;
  std::string dump() const;  // the characters of the screen, for failure messages
  // Everything the program has written so far, and when its last byte was read.
  std::uint64_t outputBytes() const { return outputBytes_; }
  const std::string& output() const { return output_; }  // every byte, as the program wrote it
  Clock::time_point lastOutput() const { return lastOutput_; }
  bool cursorVisible() const { return cursorVisible_; }
  VTermPos cursor() const;  // the terminal's cursor, row and column from 1
  bool altScreen() const { return altScreen_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Terminal life.
  void resize(int rows, int cols);  // emulator and pty together; the kernel sends SIGWINCH
  void signal(int signalNumber);    // to the program
  void hangUp();                    // closes the master: the terminal goes away
  void stopOutput();                // flow control, as Ctrl+S typed in the terminal's own modes does
  void startOutput();
  testing::AssertionResult waitExit(milliseconds timeout = kWaitTimeout);
  std::optional<int> waitStatus() const { return exitStatus_; }  // raw status once ended
  bool running();                                                // not yet ended (reaps without waiting)

  // Job control (SessionOptions::jobControl only).
  testing::AssertionResult waitStopped(milliseconds timeout = kWaitTimeout);
  void continueJob();  // what "fg" does: the job gets the terminal back, then SIGCONT

  termios initialTermios() const { return initialTermios_; }  // before the program started
  termios currentTermios() const;
  // The file status flags (O_NONBLOCK, ...) of the terminal's description that the program was
  // given and shares with the session, as it is now, also after the program has ended.
  int sharedStatusFlags() const;

 private:
  void release();
  void ignoreSignals() const;
  void redirectStderr() const;
  void startDirect(std::vector<char*>& argv, std::vector<char*>& envp);
  void startUnderLeader(std::vector<char*>& argv, std::vector<char*>& envp);
  std::size_t pump();  // reads what the master holds into the emulator
  void collectEvents(milliseconds timeout);
  testing::AssertionResult waitSettled(milliseconds timeout, bool requireInputRead);

  static void onOutput(const char* bytes, std::size_t length, void* user);
  static int onTermProp(VTermProp prop, VTermValue* value, void* user);

  SessionOptions options_;
  std::string directory_;
  std::string stderrPath_;
  std::string slaveName_;
  int master_ = -1;
  int slave_ = -1;
  int reportPipe_ = -1;   // job control: wait statuses from the leader
  int commandPipe_ = -1;  // job control: "continue" requests to the leader
  pid_t childPid_ = -1;   // our direct child: the program, or the leader
  pid_t programPid_ = -1;
  bool followingJob_ = false;  // programPid_ is a shell's job, not our child
  bool jobEnded_ = false;      // that job has ended
  termios initialTermios_{};
  std::optional<int> exitStatus_;
  std::deque<int> jobEvents_;  // stops and continues not yet taken by a test
  bool childReaped_ = false;

  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::string partialCharacter_;  // output bytes held back until their character is complete
  std::string pendingInput_;      // bytes for the program: keys and the emulator's answers
  std::string heldAnswers_;       // answers not yet sent (Answers::Held)
  bool answering_ = false;        // libvterm is taking the program's output: what it writes answers it
  int rows_ = 0;
  int cols_ = 0;
  std::uint64_t outputBytes_ = 0;
  std::string output_;
  Clock::time_point lastOutput_{};
  bool cursorVisible_ = true;
  bool altScreen_ = false;
};

}  // namespace fs2edit::e2e
