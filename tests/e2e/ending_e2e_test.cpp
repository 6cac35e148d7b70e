// SPDX-License-Identifier: MIT
// The editor ended from outside, as a real session ends: a signal, the terminal closed, output that
// the terminal has stopped, a signal in the middle of a huge load; the emergency copy of a map with
// changes; and a paste of control bytes into a terminal without job control, which must leave the
// editor working.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../child_wait.h"
#include "../temporary_directory.h"
#include "editor_screen.h"
#include "idle_probe.h"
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

// A map named on the command line and left as it started, loaded from its file or new: ended from
// outside, the editor keeps no copy, says nothing, and the file stays as it was.
TEST(EmergencyCopyE2eCommandLine, MapNamedOnTheCommandLineAndLeftUnchangedWritesNoCopy) {
  ExpectedScreen walls;
  for (int x = 1; x <= kMapColumns; ++x) walls.setTile(x, 1, 4);
  for (const bool fileExists : {true, false}) {
    SCOPED_TRACE(fileExists ? "loaded from its file" : "a new map");
    SessionOptions options = editorOptions();
    options.args = {"maps/cave1.dat"};
    options.files = {{"maps/keep", ""}};
    if (fileExists) options.files.emplace_back("maps/cave1.dat", walls.mapFileBytes());
    options.stderrFile = "stderr.txt";
    PtySession session(options);
    ASSERT_TRUE(session.waitIdle());
    session.signal(SIGTERM);
    expectEndedWith(session, 128 + SIGTERM);
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(session.directory() + "/maps")) {
      entries.insert(entry.path().filename().string());
    }
    const std::set<std::string> expected =
        fileExists ? std::set<std::string>{"cave1.dat", "keep"} : std::set<std::string>{"keep"};
    EXPECT_EQ(entries, expected);
    if (fileExists) {
      EXPECT_EQ(readFile(session.directory() + "/maps/cave1.dat"), walls.mapFileBytes());
    }
    EXPECT_EQ(readFile(session.directory() + "/stderr.txt"), "");
  }
}

// A copy of the editor that the account nobody may run, whatever the build directory's permissions,
// removed afterwards; and how a session runs it as nobody when the tests run as root, who may do
// anything (setpriv replaces itself with the editor, which keeps the process the session watches).
class EditorForNobody {
 public:
  EditorForNobody() {
    directory_ = (std::filesystem::temp_directory_path() / "fs2edit-e2e-bin-XXXXXX").string();
    if (::mkdtemp(directory_.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    binary_ = directory_ + "/fs2edit";
    std::filesystem::copy_file(theEditor().program, binary_);
    std::filesystem::permissions(directory_, std::filesystem::perms(0755));
    std::filesystem::permissions(binary_, std::filesystem::perms(0755));
  }
  ~EditorForNobody() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  EditorForNobody(const EditorForNobody&) = delete;
  EditorForNobody& operator=(const EditorForNobody&) = delete;

  // False when the tests run as root and setpriv is missing.
  [[nodiscard]] bool runAsNobody(SessionOptions& options) const {
    if (::geteuid() != 0) {
      options.program = binary_;
      return true;
    }
    if (::access("/usr/bin/setpriv", X_OK) != 0) return false;
    options.program = "/usr/bin/setpriv";
    options.args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    options.args.insert(options.args.end(), options.launcher.begin(), options.launcher.end());
    options.args.push_back(binary_);
    options.launcher.clear();
    return true;
  }

 private:
  std::string directory_;
  std::string binary_;
};

// A directory the editor may not write: the copy cannot be made, nothing else is touched, and the
// editor still restores the terminal and ends.
TEST(EmergencyCopyE2eUnwritable, DirectoryThatCannotBeWrittenLosesNothingElse) {
  SessionOptions options = editorOptions();
  const EditorForNobody editor;
  if (!editor.runAsNobody(options)) GTEST_SKIP() << "needs setpriv to run as nobody";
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

// ---- the window closed ----

// Closing a terminal window sends an editor more than one ending signal within a millisecond or
// two: the shell forwards its hang-up to its jobs, the kernel sends its own when the shell ends,
// tmux sends one to the pane as well. None of them may cut the way out short. Each round starts
// afresh, paints a tree and ends the session as a user would; the test counts the rounds that lost
// anything.

constexpr char kKeptLine[] = "fs2edit: the unsaved map was kept in noname.dat.save\n";

// The map with a tree at the top left, as paintTree leaves it.
std::string paintedMapBytes() {
  ExpectedScreen painted;
  painted.setTile(1, 1, 2);
  return painted.mapFileBytes();
}

// What a round lost: empty when the painted map is whole in noname.dat.save and standard error
// (the file stderr.txt) says so.
std::string whatWasLost(const std::string& directory) {
  std::string lost;
  const std::string copyPath = directory + "/noname.dat.save";
  if (!std::filesystem::exists(copyPath)) {
    lost = "no noname.dat.save";
  } else if (const std::string copy = readFile(copyPath); copy != paintedMapBytes()) {
    lost = "noname.dat.save of " + std::to_string(copy.size()) + " bytes, not the painted map";
  }
  const std::string told = readFile(directory + "/stderr.txt");
  if (told != kKeptLine) lost += (lost.empty() ? "" : "; ") + ("standard error \"" + told + "\"");
  return lost;
}

// Runs `rounds` rounds; fails with the number that lost something, and why.
testing::AssertionResult nothingLostIn(int rounds, const std::function<std::string()>& round) {
  int failed = 0;
  std::ostringstream report;
  for (int number = 1; number <= rounds; ++number) {
    const std::string lost = round();
    if (lost.empty()) continue;
    ++failed;
    report << "\n  round " << number << ": " << lost;
  }
  if (failed == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << failed << " of " << rounds << " rounds lost the map:" << report.str();
}

std::string messageOf(const testing::AssertionResult& result) { return result.message(); }

// The words of a command line as a shell reads them back, each in single quotes.
std::string shellCommand(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "'" : " '") + word + "'";
  return line;
}

// `bash -i` in the terminal runs the editor as a job; a tree painted, then the window closed.
std::string closeTheWindowOfAShell() {
  SessionOptions options;
  options.program = "/bin/bash";
  options.args = {"--norc", "--noprofile", "-i"};
  PtySession session(options);
  if (auto idle = session.waitIdle(); !idle) return "the shell did not settle: " + messageOf(idle);
  session.send(shellCommand(theEditor().command()) + " 2>stderr.txt\r");
  if (auto job = session.followForegroundJob(theEditor().image()); !job) return messageOf(job);
  if (auto idle = session.waitIdle(); !idle) return messageOf(idle);
  if (auto typed = session.type("++ "); !typed) return messageOf(typed);
  session.hangUp();
  if (auto ended = session.waitExit(); !ended) return messageOf(ended);
  return whatWasLost(session.directory());
}

TEST(WindowClosedE2e, ClosingTheWindowOfAShellKeepsTheMapEveryRound) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "needs /bin/bash";
  EXPECT_TRUE(nothingLostIn(50, closeTheWindowOfAShell));
}

// Two hang-ups a fraction of a millisecond apart, as a shell and then the kernel send them.
class TwoHangUpsE2e : public testing::TestWithParam<std::chrono::microseconds> {};

TEST_P(TwoHangUpsE2e, SecondHangUpLeavesTheWayOutWhole) {
  const std::chrono::microseconds gap = GetParam();
  EXPECT_TRUE(nothingLostIn(20, [gap]() -> std::string {
    SessionOptions options = editorOptions();
    options.stderrFile = "stderr.txt";
    PtySession session(options);
    if (auto idle = session.waitIdle(); !idle) return messageOf(idle);
    if (auto typed = session.type("++ "); !typed) return messageOf(typed);
    session.signal(SIGHUP);
    const auto second = Clock::now() + gap;
    while (Clock::now() < second) {
    }
    session.signal(SIGHUP);
    if (auto ended = session.waitExit(); !ended) return messageOf(ended);
    std::string lost = whatWasLost(session.directory());
    if (shellStatus(*session.waitStatus()) != 128 + SIGHUP) {
      lost += (lost.empty() ? "" : "; ") + describeWaitStatus(*session.waitStatus());
    }
    if (auto restored = terminalRestored(session); !restored) {
      lost += (lost.empty() ? "" : "; ") + messageOf(restored);
    }
    return lost;
  }));
}

INSTANTIATE_TEST_SUITE_P(Gaps, TwoHangUpsE2e,
                         testing::Values(std::chrono::microseconds{200}, std::chrono::microseconds{700},
                                         std::chrono::microseconds{2000}),
                         [](const testing::TestParamInfo<std::chrono::microseconds>& param) {
                           return std::to_string(param.param.count()) + "us";
                         });

// Runs `arguments` (a program by its path, then its arguments) with a deadline, in the test's
// environment less tmux's own variables: its standard output, or nothing when it failed, was
// ended by a signal or was still running at the deadline (and was killed).
std::optional<std::string> runCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> strings = arguments;
  std::vector<char*> argv;
  for (auto& argument : strings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TMUX", 4) != 0) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  std::array<int, 2> out{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  const auto deadline = Clock::now() + kWaitTimeout;
  std::string output;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd ready{out[0], POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
    std::array<char, 4096> buffer{};
    const ssize_t count = ::read(out[0], buffer.data(), buffer.size());
    if (count <= 0) break;
    output.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(out[0]);
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  const std::optional<int> status = testing_support::waitForChild(child, std::max(left, milliseconds{1}));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return output;
}

// The process whose parent is `parent` and that runs `program`; 0 for none.
pid_t childRunning(pid_t parent, const std::string& program) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(program, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path().string() + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    if (std::stol(stat.substr(close + 4)) != parent) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) == wanted) return std::stoi(name);
  }
  return 0;
}

// Gone, or ended and waiting to be reaped by its parent.
bool ended(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Waits up to the harness's deadline for `condition`, checking every millisecond.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + kWaitTimeout;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds{1});
  }
  return true;
}

constexpr char kTmux[] = "/usr/bin/tmux";

// A tmux session runs `bash -i`, which runs the editor as a job; a tree painted, then
// `tmux kill-session`. The server's socket is in a directory of the round's own (tmux -S), not
// in tmux's directory of the account, which would keep one socket file per round: on every way
// out of the round the server is killed and that directory removed.
std::string killATmuxSessionOverAShellJob() {
  std::optional<testing_support::TemporaryDirectory> sockets;
  std::optional<testing_support::TemporaryDirectory> home;
  try {
    sockets.emplace();
    home.emplace();
  } catch (const std::runtime_error& failure) {
    return failure.what();
  }
  const std::string& directory = home->path();
  const std::string socket = sockets->filePath("server");
  const auto tmux = [&socket](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {kTmux, "-S", socket, "-f", "/dev/null"});
    return runCommand(arguments);
  };
  pid_t editor = 0;
  // Before the directories are removed (they are declared before it).
  struct CleanUp {
    std::function<void()> action;
    ~CleanUp() { action(); }
  } cleanUp{[&] {
    tmux({"kill-server"});
    if (editor > 0 && !ended(editor)) ::kill(editor, SIGKILL);
  }};

  if (!tmux({"new-session", "-d", "-s", "edit", "-x", "80", "-y", "25", "-c", directory,
             "/bin/bash --norc --noprofile -i"})) {
    return "tmux new-session failed";
  }
  const std::optional<std::string> panePid = tmux({"display-message", "-p", "-t", "edit", "#{pane_pid}"});
  if (!panePid) return "tmux display-message failed";
  const pid_t shell = std::stoi(*panePid);
  if (!tmux({"send-keys", "-t", "edit", "-l", shellCommand(theEditor().command()) + " 2>stderr.txt"}) ||
      !tmux({"send-keys", "-t", "edit", "Enter"})) {
    return "tmux send-keys failed";
  }
  if (!eventually([&] { return (editor = childRunning(shell, theEditor().image())) > 0; })) {
    return "the shell did not start the editor";
  }
  std::error_code error;
  const std::string terminal =
      std::filesystem::read_symlink("/proc/" + std::to_string(editor) + "/fd/0", error);
  std::string why;
  if (!eventually([&] { return asleepWithoutTimer(editor, terminal, why); })) return "not idle: " + why;
  if (!tmux({"send-keys", "-t", "edit", "-l", "++ "}) || !tmux({"send-keys", "-t", "edit", "Right"})) {
    return "tmux send-keys failed";
  }
  // Drawn: the tree at the top left of the map, the cursor beside it.
  const bool drawn = eventually([&] {
    const std::optional<std::string> pane = tmux({"capture-pane", "-p", "-t", "edit"});
    if (!pane) return false;
    std::istringstream lines(*pane);
    std::string line;
    for (int row = 1; row <= 4 && std::getline(lines, line); ++row) {
    }
    return line.find("\u2660\u2588") != std::string::npos;
  });
  if (!drawn) return "the painted tree never showed";
  if (!tmux({"kill-session", "-t", "edit"})) return "tmux kill-session failed";
  if (!eventually([&] { return ended(editor); })) return "the editor did not end";
  return whatWasLost(directory);
}

TEST(WindowClosedE2e, TmuxKillSessionOverAShellJobKeepsTheMapEveryRound) {
  if (::access(kTmux, X_OK) != 0 || ::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "needs tmux and bash";
  EXPECT_TRUE(nothingLostIn(10, killATmuxSessionOverAShellJob));
}

// ---- never stuck ----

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

// Stops the terminal's output by flow control (the test starts it again) and gives the editor a
// frame to write, which it cannot: a key's, or with `resize`, the whole screen's after a resize.
void holdAFrame(PtySession& session, bool resize = false) {
  ASSERT_TRUE(session.waitIdle());
  session.stopOutput();
  if (resize) {
    session.resize(30, 100);
  } else {
    session.send("+");
  }
  std::this_thread::sleep_for(milliseconds{200});
}

// Output stopped by flow control holds the editor in the middle of a frame; a signal still ends it
// within a second, with the terminal's modes put back (the restore bytes cannot get through, and
// the editor gives up on them instead of waiting). Also when the held frame is the repaint after
// a resize, which the editor makes while it takes in the signals it has seen; and a second signal
// while the editor waits to send the restore bytes changes nothing.
struct StoppedOutputCase {
  const char* name;
  bool resize;
  bool secondSignal;
};
void PrintTo(const StoppedOutputCase& c, std::ostream* out) { *out << c.name; }

class StoppedOutputE2e : public testing::TestWithParam<StoppedOutputCase> {};

TEST_P(StoppedOutputE2e, SignalEndsTheEditorWithinASecondWithTheModesBack) {
  const StoppedOutputCase& c = GetParam();
  PtySession session(editorOptions());
  ASSERT_NO_FATAL_FAILURE(holdAFrame(session, c.resize));
  session.signal(SIGTERM);
  const auto signalled = Clock::now();
  if (c.secondSignal) {
    std::this_thread::sleep_for(milliseconds{75});
    session.signal(SIGTERM);
  }
  ASSERT_TRUE(session.waitExit(milliseconds{1000}));
  EXPECT_EQ(describeWaitStatus(*session.waitStatus()), "exited with status " + std::to_string(128 + SIGTERM));
  EXPECT_LT(Clock::now() - signalled, milliseconds{1000});
  EXPECT_TRUE(sameTermios(session.initialTermios(), session.currentTermios()));
  session.startOutput();
}

INSTANTIATE_TEST_SUITE_P(Frames, StoppedOutputE2e,
                         testing::Values(StoppedOutputCase{"KeyFrame", false, false},
                                         StoppedOutputCase{"RepaintAfterAResize", true, false},
                                         StoppedOutputCase{"SecondSignalDuringTheRestore", false, true}),
                         [](const testing::TestParamInfo<StoppedOutputCase>& param) {
                           return std::string(param.param.name);
                         });

// The descriptors of the program that lead to its terminal, other than 0, 1 and 2.
int otherTerminalDescriptors(const PtySession& session) {
  const std::string fds = "/proc/" + std::to_string(session.pid()) + "/fd/";
  std::error_code error;
  const auto terminal = std::filesystem::read_symlink(fds + "0", error);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string name = entry.path().filename().string();
    if (name != "0" && name != "1" && name != "2" &&
        std::filesystem::read_symlink(entry, error) == terminal) {
      ++count;
    }
  }
  return count;
}

// A frame held by stopped output never leaves the description of the terminal that the editor
// shares with the shell non-blocking, where a run killed in the middle of the write would leave
// it so for every program after it: on a description of its own where it can open the terminal
// again, and where it cannot (another account's terminal) by writing to the shared one blocking,
// each write bounded by a timer.
struct HeldFrameCase {
  const char* name;
  bool ownDescription;  // the editor can open its terminal again
  int signal;           // SIGKILL in the middle of the frame, or an ending signal
};
void PrintTo(const HeldFrameCase& c, std::ostream* out) { *out << c.name; }

class HeldFrameE2e : public testing::TestWithParam<HeldFrameCase> {};

TEST_P(HeldFrameE2e, SharedDescriptionStaysBlocking) {
  const HeldFrameCase& c = GetParam();
  SessionOptions options = editorOptions();
  const EditorForNobody editor;
  if (!c.ownDescription) {
    if (!editor.runAsNobody(options)) GTEST_SKIP() << "needs setpriv to run as nobody";
    options.terminalMode = 0;  // its owner cannot open it again either
  }
  PtySession session(options);
  ASSERT_EQ(session.sharedStatusFlags() & O_NONBLOCK, 0);
  ASSERT_TRUE(session.waitIdle());
  ASSERT_EQ(otherTerminalDescriptors(session), c.ownDescription ? 1 : 0) << "descriptions of its own";
  ASSERT_NO_FATAL_FAILURE(holdAFrame(session));
  EXPECT_EQ(session.sharedStatusFlags() & O_NONBLOCK, 0) << "non-blocking in the middle of a frame";
  session.signal(c.signal);
  ASSERT_TRUE(session.waitExit(milliseconds{1000}));
  EXPECT_EQ(session.sharedStatusFlags() & O_NONBLOCK, 0) << "non-blocking after the end";
  if (c.signal != SIGKILL) {
    EXPECT_EQ(describeWaitStatus(*session.waitStatus()),
              "exited with status " + std::to_string(128 + c.signal));
    EXPECT_TRUE(sameTermios(session.initialTermios(), session.currentTermios()));
  }
  session.startOutput();
}

INSTANTIATE_TEST_SUITE_P(Descriptions, HeldFrameE2e,
                         testing::Values(HeldFrameCase{"OwnKilled", true, SIGKILL},
                                         HeldFrameCase{"SharedKilled", false, SIGKILL},
                                         HeldFrameCase{"SharedEnded", false, SIGTERM}),
                         [](const testing::TestParamInfo<HeldFrameCase>& param) {
                           return std::string(param.param.name);
                         });

// A huge sparse map file takes no time to refuse: its holes are passed over, not read, so the
// screen never freezes (before, 64 GiB of holes took minutes). The editor goes on with its map, and a
// signal then keeps that map. A signal during a long load itself is held to the reader's checks
// between blocks in the unit tests (map_commands_test, map_format_test); a load that long can no
// longer be made from a sparse file.
TEST(NeverStuckE2e, HugeSparseFileIsRefusedAtOnceAndTheMapKept) {
  PtySession session(editorOptions());
  {
    const std::string path = session.directory() + "/HUGE.dat";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::ftruncate(file, off_t{64} << 30), 0) << "a sparse file of 64 GiB";
    ::close(file);
  }
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected = paintTree(session);
  ASSERT_TRUE(session.type("lyHUGE"));
  ASSERT_TRUE(session.press(VTERM_KEY_ENTER)) << "the load is over within the wait's bound";
  EXPECT_EQ(session.text(21, 33, 15), "Map not found. ") << session.dump();
  EXPECT_EQ(session.text(22, 33, 16), "(Press Any Key) ");
  session.signal(SIGTERM);
  ASSERT_TRUE(session.waitExit(milliseconds{2000}));
  EXPECT_EQ(shellStatus(*session.waitStatus()), 128 + SIGTERM) << describeWaitStatus(*session.waitStatus());
  EXPECT_TRUE(terminalRestored(session));
  EXPECT_EQ(readFile(session.directory() + "/noname.dat.save"), expected.mapFileBytes());
}

// ---- the emergency copy when the map's directory moved or went away ----

// What becomes of the map's directory maps/ while the editor runs, and where the copy must go.
struct AwayCase {
  const char* name;
  bool removed;       // removed, else renamed to maps2
  bool stateHomeSet;  // XDG_STATE_HOME set to a directory of the test's, else HOME (the session's)
};
void PrintTo(const AwayCase& c, std::ostream* out) { *out << c.name; }

class DirectoryAwayE2e : public testing::TestWithParam<AwayCase> {};

// SIGTERM after the map's directory was removed: the copy goes to the user's state directory, which
// the editor makes, and the line on standard error names it and says why it is there. After a
// rename the copy is beside the map, and the line names the directory where it is now.
TEST_P(DirectoryAwayE2e, CopyIsKeptAndNamedWhereItReallyIs) {
  const AwayCase& c = GetParam();
  const testing_support::TemporaryDirectory stateHomes;
  const std::string& stateHome = stateHomes.path();
  SessionOptions options = editorOptions();
  options.args = {"maps/other"};
  options.files = {{"maps/other.dat", ExpectedScreen().mapFileBytes()}};
  options.stderrFile = "stderr.txt";
  if (c.stateHomeSet) options.environment = {"XDG_STATE_HOME=" + stateHome + "/state"};
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  expected.setName(U"other");
  ASSERT_TRUE(session.type("++ "));
  expected.setCurrentTile(2);
  expected.setTile(1, 1, 2);
  ASSERT_TRUE(expected.matches(session));

  const std::string maps = session.directory() + "/maps";
  const std::string maps2 = session.directory() + "/maps2";
  if (c.removed) {
    std::filesystem::remove_all(maps);
  } else {
    std::filesystem::rename(maps, maps2);
  }
  session.signal(SIGTERM);
  expectEndedWith(session, 128 + SIGTERM);
  EXPECT_TRUE(terminalRestored(session));

  const std::string lost =
      "other.dat.save in the map's directory, which was moved or removed since the start";
  std::string copy;
  std::string told;
  if (c.removed) {
    const std::string state =
        c.stateHomeSet ? stateHome + "/state/fs2edit" : session.directory() + "/.local/state/fs2edit";
    copy = state + "/other.dat.save";
    told = "fs2edit: the unsaved map was kept in " + copy +
           " (the map's directory could not take it: cannot create " + lost +
           ": No such file or directory)\n";
    struct stat made {};
    ASSERT_EQ(::stat(state.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700U);
  } else {
    copy = maps2 + "/other.dat.save";
    const char* hidden = std::getenv("FS2EDIT_TEST_HIDE_PROC");
    const bool procSeen = FS2EDIT_HAVE_PROC_FILES && (hidden == nullptr || std::string_view(hidden) != "1");
    told = procSeen ? "fs2edit: the unsaved map was kept in " + std::filesystem::canonical(maps2).string() +
                          "/other.dat.save (the map's directory was moved there since the start)\n"
                    : "fs2edit: the unsaved map was kept in " + lost + "\n";
  }
  EXPECT_EQ(readFile(session.directory() + "/stderr.txt"), told);
  EXPECT_EQ(readFile(copy), expected.mapFileBytes());
  struct stat copyStatus {};
  EXPECT_EQ(::stat(copy.c_str(), &copyStatus), 0);
  EXPECT_EQ(copyStatus.st_mode & 0777, 0600U);
  EXPECT_EQ(std::filesystem::exists(session.directory() + "/.local"), c.removed && !c.stateHomeSet);
  EXPECT_EQ(std::filesystem::exists(stateHome + "/state"), c.removed && c.stateHomeSet);
}

INSTANTIATE_TEST_SUITE_P(Directories, DirectoryAwayE2e,
                         testing::Values(AwayCase{"RemovedCopyInHomesStateDirectory", true, false},
                                         AwayCase{"RemovedCopyInXdgStateHome", true, true},
                                         AwayCase{"RenamedCopyBesideTheMap", false, false}),
                         [](const testing::TestParamInfo<AwayCase>& param) {
                           return std::string(param.param.name);
                         });

// A crash's signal queued by another process (sigqueue, as a debugger or a supervisor may send
// it) is an ending like SIGTERM: the map kept, the terminal back, 128 + n.
TEST(SignalsFromOutsideE2e, QueuedCrashSignalEndsTheRunAndKeepsTheMap) {
  SessionOptions options = editorOptions();
  options.stderrFile = "stderr.txt";
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  const ExpectedScreen expected = paintTree(session);
  sigval value{};
  value.sival_int = 7;
  ASSERT_EQ(::sigqueue(session.pid(), SIGSEGV, value), 0);
  expectEndedWith(session, 128 + SIGSEGV);
  EXPECT_TRUE(terminalRestored(session));
  EXPECT_EQ(readFile(session.directory() + "/noname.dat.save"), expected.mapFileBytes());
  EXPECT_EQ(readFile(session.directory() + "/stderr.txt"),
            "fs2edit: the unsaved map was kept in noname.dat.save\n");
}

// SIGURG, whose default is to be ignored (and which the editor's timers use where the system
// gives it timers of its own), changes nothing when another process sends it: the editor goes on
// with its map, and a later SIGTERM still keeps it.
TEST(SignalsFromOutsideE2e, UrgentDataSignalFromOutsideChangesNothing) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected = paintTree(session);
  for (int round = 0; round < 3; ++round) session.signal(SIGURG);
  ASSERT_TRUE(session.waitIdle()) << "still running after SIGURG";
  ASSERT_TRUE(session.press(VTERM_KEY_DOWN));
  expected.setCursor(1, 2);
  EXPECT_TRUE(expected.matches(session));
  session.signal(SIGTERM);
  expectEndedWith(session, 128 + SIGTERM);
  EXPECT_EQ(readFile(session.directory() + "/noname.dat.save"), expected.mapFileBytes());
}

}  // namespace
}  // namespace fs2edit::e2e
