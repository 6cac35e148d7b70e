// The editor ended from outside, as a real session ends: a signal, the terminal closed, output that
// the terminal has stopped, a signal in the middle of a huge load; the emergency copy of a map with
// changes; and a paste of control bytes into a terminal without job control, which must leave the
// editor working.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor_screen.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

using std::chrono::milliseconds;

// The names in the program's directory that hold an emergency copy.
std::set<std::string> copies(const PtySession& session) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(session.directory())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".save") != std::string::npos) names.insert(name);
  }
  return names;
}

void expectEndedWith(PtySession& session, int shellStatusExpected) {
  ASSERT_TRUE(session.waitExit());
  EXPECT_EQ(shellStatus(*session.waitStatus()), shellStatusExpected)
      << describeWaitStatus(*session.waitStatus());
}

// Paints a tree at the top left of the map (+ + Space) and returns the screen to expect.
ExpectedScreen paintTree(PtySession& session) {
  ExpectedScreen expected;
  EXPECT_TRUE(session.type("++ "));
  expected.setCurrentTile(2);
  expected.setTile(1, 1, 2);
  EXPECT_TRUE(expected.matches(session));
  return expected;
}

// ---- the emergency copy ----

// HangUpTheTerminal closes the terminal of an editor that leads its session (the kernel sends it
// SIGHUP); UnderAShell closes that of a job whose shell ignores the hang-up, so that the editor
// learns of it from its reads alone.
enum class Ending { Hangup, Term, HangUpTheTerminal, HangUpUnderAShell, EscapeAndY };

struct CopyCase {
  const char* name;
  bool paint;              // a tree at the top left
  bool saveFirst;          // named "cave" and saved before painting, then painted back after
  bool copyExistsAlready;  // noname.dat.save is there before the run
  Ending ending;
  int status;        // as the shell reports it
  const char* copy;  // the copy the run writes, or nullptr for none
};
void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

const CopyCase kCopyCases[] = {
    {"PaintedThenSighup", true, false, false, Ending::Hangup, 128 + SIGHUP, "noname.dat.save"},
    {"PaintedThenTerminalClosed", true, false, false, Ending::HangUpTheTerminal, 128 + SIGHUP,
     "noname.dat.save"},
    {"PaintedThenTerminalLostUnderAShell", true, false, false, Ending::HangUpUnderAShell, 128 + SIGHUP,
     "noname.dat.save"},
    {"PaintedWithACopyThereAlready", true, false, true, Ending::Term, 128 + SIGTERM, "noname.dat.save.1"},
    {"UnchangedThenSigterm", false, false, false, Ending::Term, 128 + SIGTERM, nullptr},
    {"SavedPaintedAndPaintedBackThenSigterm", true, true, false, Ending::Term, 128 + SIGTERM, nullptr},
    {"PaintedThenEscapeAndY", true, false, false, Ending::EscapeAndY, 0, nullptr},
};

class EmergencyCopyE2e : public testing::TestWithParam<CopyCase> {};

TEST_P(EmergencyCopyE2e, ChangedMapIsKeptBeforeTheTerminalIsRestored) {
  const CopyCase& c = GetParam();
  SessionOptions options = editorOptions();
  const std::string earlier = "an older copy, left alone";
  if (c.copyExistsAlready) options.files = {{"noname.dat.save", earlier}};
  options.stderrFile = "stderr.txt";
  options.jobControl = c.ending == Ending::HangUpUnderAShell;
  options.leaderIgnoresHangUp = options.jobControl;
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  if (c.saveFirst) {
    // Named and saved with a tree, then the tree painted over and painted back.
    expected = paintTree(session);
    ASSERT_TRUE(session.press(VTERM_KEY_TAB));
    ASSERT_TRUE(session.type(" cave"));
    ASSERT_TRUE(session.press(VTERM_KEY_ENTER));
    ASSERT_TRUE(session.type("sy"));
    ASSERT_EQ(readFile(session.directory() + "/cave.dat"), expected.mapFileBytes());
    ASSERT_TRUE(session.type("x-- ++ "));  // dismiss "Map saved.", paint Nothing, then the tree again
    expected.setName(U"cave");
    ASSERT_TRUE(expected.matches(session));
  } else if (c.paint) {
    expected = paintTree(session);
  }

  switch (c.ending) {
    case Ending::Hangup:
      session.signal(SIGHUP);
      break;
    case Ending::Term:
      session.signal(SIGTERM);
      break;
    case Ending::HangUpTheTerminal:
    case Ending::HangUpUnderAShell:
      session.hangUp();
      break;
    case Ending::EscapeAndY:
      ASSERT_TRUE(session.press(VTERM_KEY_ESCAPE));
      session.send("y");
      break;
  }
  expectEndedWith(session, c.status);
  if (c.ending != Ending::HangUpTheTerminal && c.ending != Ending::HangUpUnderAShell) {
    EXPECT_TRUE(terminalRestored(session));
  }

  const std::set<std::string> expectedCopies = [&] {
    std::set<std::string> names;
    if (c.copyExistsAlready) names.insert("noname.dat.save");
    if (c.copy != nullptr) names.insert(c.copy);
    return names;
  }();
  EXPECT_EQ(copies(session), expectedCopies);
  if (c.copyExistsAlready) {
    EXPECT_EQ(readFile(session.directory() + "/noname.dat.save"), earlier);
  }
  // Told once the terminal is back, where the user sees it after the editor.
  const std::string told = readFile(session.directory() + "/stderr.txt");
  if (c.copy == nullptr) {
    EXPECT_EQ(told, "");
    return;
  }
  EXPECT_EQ(told, std::string("fs2edit: the unsaved map was kept in ") + c.copy + "\n");
  const std::string path = session.directory() + "/" + c.copy;
  EXPECT_EQ(readFile(path), expected.mapFileBytes());
  struct stat copyStatus {};
  ASSERT_EQ(::stat(path.c_str(), &copyStatus), 0);
  EXPECT_EQ(copyStatus.st_mode & 0777, 0600U);
}

INSTANTIATE_TEST_SUITE_P(Endings, EmergencyCopyE2e, testing::ValuesIn(kCopyCases),
                         [](const testing::TestParamInfo<CopyCase>& param) { return param.param.name; });

// A directory the editor may not write: the copy cannot be made, nothing else is touched, and the
// editor still restores the terminal and ends. Root may write anywhere, so as root the editor runs
// as nobody (setpriv replaces itself with the editor, which keeps the process the session watches).
TEST(EmergencyCopyE2eUnwritable, DirectoryThatCannotBeWrittenLosesNothingElse) {
  SessionOptions options = editorOptions();
  // A copy of the editor where nobody may run it, whatever the build directory's permissions.
  std::string binaryDirectory = (std::filesystem::temp_directory_path() / "fs2edit-e2e-bin-XXXXXX").string();
  ASSERT_NE(::mkdtemp(binaryDirectory.data()), nullptr);
  const std::string binary = binaryDirectory + "/fs2edit";
  std::filesystem::copy_file(FS2EDIT_BINARY, binary);
  ASSERT_EQ(::chmod(binaryDirectory.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
  struct RemoveAfterwards {
    std::string path;
    ~RemoveAfterwards() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeBinary{binaryDirectory};
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run as nobody";
    options.program = "/usr/bin/setpriv";
    options.args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", binary};
  } else {
    options.program = binary;
  }
  ExpectedScreen walls;
  for (int x = 1; x <= kMapColumns; ++x) walls.setTile(x, 1, 4);
  options.files = {{"cave.dat", walls.mapFileBytes()}};
  options.stderrFile = "stderr.txt";
  PtySession session(options);
  ASSERT_EQ(::chmod((session.directory() + "/cave.dat").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(session.directory().c_str(), 0555), 0);
  ASSERT_TRUE(session.waitIdle());
  ASSERT_TRUE(session.type("lycave"));
  ASSERT_TRUE(session.press(VTERM_KEY_ENTER));
  ASSERT_TRUE(session.type("++ "));  // a tree over the first wall
  session.signal(SIGHUP);
  expectEndedWith(session, 128 + SIGHUP);
  EXPECT_TRUE(terminalRestored(session));
  EXPECT_EQ(copies(session), std::set<std::string>{});
  EXPECT_EQ(readFile(session.directory() + "/cave.dat"), walls.mapFileBytes());
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(session.directory())) {
    entries.insert(entry.path().filename().string());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"cave.dat", "stderr.txt"}));
  const std::string told = readFile(session.directory() + "/stderr.txt");
  EXPECT_EQ(told.rfind("fs2edit: the unsaved map could not be kept: ", 0), 0U) << told;
  ::chmod(session.directory().c_str(), 0700);
}

// ---- never stuck ----

// The program's terminal, opened anew: the test's own way to act on the line as the terminal does.
int openProgramTerminal(const PtySession& session) {
  const std::string path = "/proc/" + std::to_string(session.pid()) + "/fd/0";
  return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// Without job control (the editor leads its session, as a terminal's own command does) Ctrl+Z
// cannot stop it. A paste full of Ctrl+Z and Ctrl+S must leave it working: every key handled, in
// order, and the terminal's output running. "+-" leaves the tile as it was, so each round ends
// where it began; each round is written when the last has been taken in, as a terminal passes a
// long paste on. (Whether a Ctrl+S meets the terminal out of raw mode depends on timing, so a paste
// this short cannot show that the editor stays in raw mode; the test after it does, and
// scripts/bench runs the paste at its full length of 300 rounds.)
TEST(NeverStuckE2e, PasteOfCtrlZAndCtrlSWithoutJobControlLeavesTheEditorWorking) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  std::string round;
  for (int i = 0; i < 1500; ++i) round += "+-";
  round += "\x1a";
  round += std::string(20, '\x13');
  for (int i = 0; i < 10; ++i) session.send(round);
  ASSERT_TRUE(session.waitIdle(milliseconds{120'000}));
  ASSERT_TRUE(session.press(VTERM_KEY_DOWN));
  ExpectedScreen expected;
  expected.setCursor(1, 2);
  EXPECT_TRUE(expected.matches(session)) << "a cursor move after the paste";
  quitAndCheckTerminal(session);
}

TEST(NeverStuckE2e, CtrlZWithoutJobControlChangesNothing) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  const ScreenImage before = session.image();
  const termios modes = session.currentTermios();
  const std::uint64_t written = session.outputBytes();
  session.send("\x1a");
  ASSERT_TRUE(session.waitIdle());
  EXPECT_EQ(session.outputBytes(), written) << "the editor wrote to the terminal";
  EXPECT_TRUE(sameTermios(modes, session.currentTermios()));
  EXPECT_TRUE(sameScreen(before, session.image()));
  EXPECT_TRUE(session.altScreen());
  session.signal(SIGTSTP);
  ASSERT_TRUE(session.waitIdle());
  EXPECT_EQ(session.outputBytes(), written) << "the editor wrote to the terminal after SIGTSTP";
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  ExpectedScreen expected;
  expected.setCursor(2, 1);
  EXPECT_TRUE(expected.matches(session));
  session.signal(SIGTERM);
  expectEndedWith(session, 128 + SIGTERM);
}

// Stops the terminal's output by flow control (through `terminal`, the program's terminal opened
// anew, which the caller starts again and closes) and gives the editor a frame to write, which it
// cannot.
void holdAFrame(PtySession& session, int& terminal) {
  ASSERT_TRUE(session.waitIdle());
  terminal = openProgramTerminal(session);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  ASSERT_EQ(::tcflow(terminal, TCOOFF), 0);
  session.send("+");
  std::this_thread::sleep_for(milliseconds{200});
}

// Output stopped by flow control holds the editor in the middle of a frame; a signal still ends it
// within a second, with the terminal's modes put back (the restore bytes cannot get through, and
// the editor gives up on them instead of waiting).
TEST(NeverStuckE2e, SignalWhileTheOutputIsStoppedEndsWithinASecond) {
  PtySession session(editorOptions());
  int terminal = -1;
  ASSERT_NO_FATAL_FAILURE(holdAFrame(session, terminal));
  session.signal(SIGTERM);
  const auto signalled = Clock::now();
  ASSERT_TRUE(session.waitExit(milliseconds{1000}));
  EXPECT_EQ(shellStatus(*session.waitStatus()), 128 + SIGTERM) << describeWaitStatus(*session.waitStatus());
  EXPECT_LT(Clock::now() - signalled, milliseconds{1000});
  EXPECT_TRUE(sameTermios(session.initialTermios(), session.currentTermios()));
  ::tcflow(terminal, TCOON);
  ::close(terminal);
}

// The file status flags of the program's descriptor `fd`, as /proc shows them (-1 when unknown).
long descriptionFlags(const PtySession& session, int fd) {
  std::ifstream info("/proc/" + std::to_string(session.pid()) + "/fdinfo/" + std::to_string(fd));
  std::string word;
  while (info >> word) {
    if (word == "flags:" && info >> word) return std::stol(word, nullptr, 8);
  }
  return -1;
}

// A frame held by stopped output waits in a non-blocking write, but on a description of the
// terminal of the editor's own: the one it was given is shared with the shell, and a run killed in
// the middle of that write would leave it non-blocking for every program after it.
TEST(NeverStuckE2e, WriteHeldByStoppedOutputLeavesTheSharedDescriptionBlocking) {
  PtySession session(editorOptions());
  int terminal = -1;
  ASSERT_NO_FATAL_FAILURE(holdAFrame(session, terminal));
  const long flags = descriptionFlags(session, STDOUT_FILENO);
  ::kill(session.pid(), SIGKILL);
  ::tcflow(terminal, TCOON);
  ::close(terminal);
  ASSERT_GE(flags, 0) << "cannot read the program's descriptor flags";
  EXPECT_EQ(flags & O_NONBLOCK, 0) << "standard output was made non-blocking";
  EXPECT_TRUE(session.waitExit());
}

// A huge map file is read to its end by the reader's rules (NUL bytes are skipped), which takes long
// however fast the reading; a signal in the middle ends the load and the editor at once, and the map
// as it was before the load is kept. The file is sparse, so it takes no room on disk, and far larger
// than what can be read within the bound (the load time itself is measured in scripts/bench).
TEST(NeverStuckE2e, SignalDuringTheLoadOfAHugeFileEndsTheEditorAtOnce) {
  PtySession session(editorOptions());
  {
    const std::string path = session.directory() + "/HUGE.dat";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::ftruncate(file, off_t{64} << 30), 0) << "a sparse file of 64 GiB";
    ::close(file);
  }
  ASSERT_TRUE(session.waitIdle());
  const ExpectedScreen painted = paintTree(session);
  ASSERT_TRUE(session.type("lyHUGE"));
  session.send("\r");
  std::this_thread::sleep_for(milliseconds{100});
  ASSERT_TRUE(session.running()) << "the load of 64 GiB was over within 100 ms";
  session.signal(SIGTERM);
  ASSERT_TRUE(session.waitExit(milliseconds{2000}));
  EXPECT_EQ(shellStatus(*session.waitStatus()), 128 + SIGTERM) << describeWaitStatus(*session.waitStatus());
  EXPECT_TRUE(terminalRestored(session));
  EXPECT_EQ(readFile(session.directory() + "/noname.dat.save"), painted.mapFileBytes());
}

}  // namespace
}  // namespace fs2edit::e2e
