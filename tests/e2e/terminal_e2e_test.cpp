// SPDX-License-Identifier: MIT
// The editor as a user meets it in a terminal: the screen it draws, the keys it takes, the files it
// writes, and the terminal it leaves behind.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../child_wait.h"
#include "editor_screen.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

TEST(TerminalE2e, StartUpScreenKeysAndExitRestoreTheTerminal) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  // A new ExpectedScreen stands for the editor just started: map cursor at (1, 1), tile 0. The
  // test then changes this model by hand alongside the keys and compares the whole screen after
  // each step.
  ExpectedScreen expected;
  EXPECT_TRUE(expected.matches(session));
  EXPECT_FALSE(session.cursorVisible()) << "the terminal's cursor must be hidden";
  EXPECT_TRUE(session.altScreen()) << "the editor must draw on the alternate screen";

  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  ASSERT_TRUE(session.press(VTERM_KEY_DOWN));
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  // From (1, 1), Right gives (2, 1), Down (2, 2) and Right (3, 2), with x first.
  expected.setCursor(3, 2);
  EXPECT_TRUE(expected.matches(session)) << "after Right, Down, Right";

  ASSERT_TRUE(session.press(VTERM_KEY_TAB));
  expected.setNameFocus(true);
  EXPECT_TRUE(expected.matches(session)) << "after Tab";

  // The focus is still on the name here, so this also shows that + changes the tile from there,
  // from 0 to 1.
  ASSERT_TRUE(session.type("+"));
  expected.setCurrentTile(1);
  EXPECT_TRUE(expected.matches(session)) << "after +";

  // Ctrl+C and Ctrl+\ reach the editor as keys that run no command: they must not end it.
  session.send("\x03\x1c");
  // In a terminal's usual modes the kernel turns these two bytes into SIGINT and SIGQUIT. The wait
  // fails if the program has ended, so it is itself the check that the editor survived them.
  ASSERT_TRUE(session.waitIdle());
  EXPECT_TRUE(expected.matches(session)) << "after Ctrl+C and Ctrl+\\";

  // Escape is also the first byte of longer key sequences. The wait inside press accepts only a
  // sleep without a timer, so a delay used to tell the two apart would be over before the screen
  // is compared.
  ASSERT_TRUE(session.press(VTERM_KEY_ESCAPE));
  expected.putPrompt(21, 30, U"Exit FS2Edit? (Y/N)");
  EXPECT_TRUE(expected.matches(session)) << "at the exit question";
  quitAndCheckTerminal(session);
}

// Started without a terminal, or on one it cannot drive full-screen, the editor explains itself in
// one line and leaves everything alone.
struct NoTerminalCase {
  const char* name;
  bool inputIsTerminal;
  bool outputIsTerminal;
  // The cases that lack a terminal keep this capable type, so the redirection is their one reason
  // to fail. The cases with both ends on a terminal replace it, so there the type is the reason.
  const char* term = "xterm-256color";
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const NoTerminalCase& c, std::ostream* out) { *out << c.name; }

class NoTerminalE2e : public testing::TestWithParam<NoTerminalCase> {};

// Reads until end of file or an error. A pipe gives end of file once all its write ends are
// closed. The pty master gives EAGAIN once empty, which needs its O_NONBLOCK, because the test
// still holds the slave open and a blocking read would hang.
std::string drain(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return bytes;
    }
  }
}

TEST_P(NoTerminalE2e, PrintsOneLineAndExitsWithStatusOne) {
  const NoTerminalCase& c = GetParam();
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  int output[2];
  int errors[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, c.inputIsTerminal ? slave : devNull, 0);
  posix_spawn_file_actions_adddup2(&actions, c.outputIsTerminal ? slave : output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  std::vector<std::string> command = theEditor().command();
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string term = std::string("TERM=") + c.term;
  char* envp[] = {term.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  ::close(errors[1]);
  ::close(devNull);

  const std::optional<int> ended = testing_support::waitForChild(pid, kWaitTimeout);
  if (!ended) {
    for (const int fd : {output[0], errors[0], master, slave}) ::close(fd);
    FAIL() << "the editor kept running without a terminal, and was killed";
  }
  const int status = *ended;
  const std::string message = drain(errors[0]);
  const std::string written = drain(output[0]);
  const std::string onTerminal = drain(master);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  for (const int fd : {output[0], errors[0], master, slave}) ::close(fd);

  EXPECT_EQ(describeWaitStatus(status), "exited with status 1");
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line on stderr, got: " << message;
  if (c.inputIsTerminal && c.outputIsTerminal) {
    EXPECT_NE(message.find(c.term), std::string::npos) << "the message names the terminal type: " << message;
  }
  EXPECT_EQ(written, "") << "nothing on standard output";
  EXPECT_EQ(onTerminal, "") << "nothing sent to the terminal";
  EXPECT_TRUE(sameTermios(before, after));
}

// Three cases lack a terminal on at least one side; the last two have it on both and differ in its
// type.
INSTANTIATE_TEST_SUITE_P(Redirections, NoTerminalE2e,
                         testing::Values(NoTerminalCase{"InputFromDevNullOutputToPipe", false, false},
                                         NoTerminalCase{"InputFromDevNullOutputToTerminal", false, true},
                                         NoTerminalCase{"InputFromTerminalOutputToPipe", true, false},
                                         NoTerminalCase{"DumbTerminal", true, true, "dumb"},
                                         NoTerminalCase{"UnknownTerminal", true, true, "unknown"}),
                         [](const testing::TestParamInfo<NoTerminalCase>& param) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits and underscores.
                           return param.param.name;
                         });

// Tab, Space: the name field under "Enter new name:"; its echo and block as a terminal shows them.
void renameTo(PtySession& session, ExpectedScreen& expected, const std::string& name) {
  // An ASSERT in a helper leaves the helper alone, not the test, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(session.press(VTERM_KEY_TAB));
  ASSERT_TRUE(session.type(" "));
  expected.setNameFocus(true);
  expected.putPrompt(21, 33, U"Enter new name:");
  expected.putPrompt(22, 36, U"\u2588");
  EXPECT_TRUE(expected.matches(session)) << "the empty name field";
  std::u32string typed;
  for (const char c : name) {
    ASSERT_TRUE(session.type(std::string(1, c)));
    // One byte is taken as one character, so the name must be ASCII.
    typed += static_cast<char32_t>(c);
    expected.clearPrompt();
    expected.putPrompt(21, 33, U"Enter new name:");
    // The block follows the text: after "Ca" the cells from column 36 read C, a, block.
    expected.putPrompt(22, 36, typed + U"\u2588");
    EXPECT_TRUE(expected.matches(session)) << "after typing \"" << name.substr(0, typed.size()) << "\"";
  }
  ASSERT_TRUE(session.press(VTERM_KEY_ENTER));
  expected.clearPrompt();
  // Enter gives the focus back to the map, so the caller's next keys are map commands again. The
  // screen after Enter is left for the caller to compare.
  expected.setNameFocus(false);
  expected.setName(typed);
}

TEST(TerminalE2e, RenameShowsTheFieldAndTheNewName) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  ASSERT_NO_FATAL_FAILURE(renameTo(session, expected, "Cave2"));
  // The label takes 11 columns and the name 8, 19 together, so "Cave2" must be followed by three
  // blanks. This reads the cells directly, without the model.
  EXPECT_EQ(session.text(11, 58, 19), "Map Name = Cave2   ");
  EXPECT_TRUE(expected.matches(session)) << "after Enter";
  quitAndCheckTerminal(session);
}

// Alt with a cursor or function key as rxvt and mlterm send it (ESC, then the key's own sequence)
// does what xterm's spelling does, and opens no exit question.
TEST(TerminalE2e, AltWithCursorKeysAsRxvtSendsThemMovesTheCursor) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  // Sent as raw bytes, because libvterm's keyboard would encode Alt in its own way. If the first
  // ESC were taken as a key by itself, the exit question would open and the comparison below would
  // fail.
  session.send("\x1b\x1b[C");
  ASSERT_TRUE(session.waitIdle());
  session.send("\x1b\x1b[B");
  ASSERT_TRUE(session.waitIdle());
  // Right and Down lead from (1, 1) to (2, 2); Alt+F1 then goes up to (2, 1), and the last Right
  // to (3, 1).
  expected.setCursor(2, 2);
  EXPECT_TRUE(expected.matches(session)) << "after Alt+Right and Alt+Down";
  session.send("\x1b\x1bOP");  // Alt+F1, which acts as Up
  ASSERT_TRUE(session.waitIdle());
  expected.setCursor(2, 1);
  EXPECT_TRUE(expected.matches(session)) << "after Alt+F1";
  // The next key is taken at once, as after any other key.
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  expected.setCursor(3, 1);
  EXPECT_TRUE(expected.matches(session)) << "after Right";
  quitAndCheckTerminal(session);
}

// A terminal may send a key's sequence in two writes, the Escape first (over a slow link, or from a
// program between the keyboard and the editor): the rest of it within the Escape wait makes the key,
// not a lone Escape with its exit question and then "[" and "B".
TEST(TerminalE2e, SequenceWhoseRestComesAFewMillisecondsAfterTheEscapeIsOneKey) {
  constexpr auto kGap = std::chrono::milliseconds(5);
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  for (int down = 1; down <= 3; ++down) {
    const auto sent = Clock::now();
    session.send("\x1b");
    std::this_thread::sleep_for(kGap);
    session.send("[B");
    const auto gap = Clock::now() - sent;
    if (gap >= std::chrono::milliseconds(20)) {
      GTEST_SKIP() << "the machine was too busy to send the rest within 20 ms (it took "
                   << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count() << " ms)";
    }
    ASSERT_TRUE(session.waitIdle());
    expected.setCursor(1, 1 + down);
    EXPECT_TRUE(expected.matches(session)) << "after Down number " << down << ", split after the Escape";
  }
  quitAndCheckTerminal(session);
}

// Every frame leaves the terminal's (hidden) cursor at the top left, so a window that shrinks
// pushes none of the shell's lines off the main screen; the too-small notice fits narrow windows.
TEST(TerminalE2e, FramesLeaveTheCursorTopLeftAndTheNoticeFits) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  // This is the terminal's own cursor, which the emulator tracks even while hidden, not the map
  // cursor that the keys move.
  const auto atTopLeft = [&session]() {
    const VTermPos cursor = session.cursor();
    return cursor.row == 1 && cursor.col == 1;
  };
  EXPECT_TRUE(atTopLeft()) << "after the first frame";
  ASSERT_TRUE(session.press(VTERM_KEY_DOWN));
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  EXPECT_TRUE(atTopLeft()) << "after cursor moves";
  const struct {
    int cols;
    std::vector<std::string> lines;
  } notices[] = {
      {39, {"FS2Edit needs 80x24,", "this terminal is 39x12"}},
      {30, {"FS2Edit needs 80x24,", "this terminal is 30x12"}},
      {20, {"Needs 80x24,", "this one is 20x12"}},
  };
  // The longer wording needs 22 columns for "this terminal is 30x12", so it fits 39 and 30 but not
  // 20; there the short one needs 17. Sizes in the notice put columns first, while resize takes
  // rows first.
  for (const auto& notice : notices) {
    SCOPED_TRACE(notice.cols);
    session.resize(12, notice.cols);
    ASSERT_TRUE(session.waitIdle());
    std::vector<std::string> shown;
    // Gathers the rows that are not blank, without their margins, so the notice may stand
    // anywhere. A remnant of the former screen would show up as an extra or longer line.
    for (int row = 1; row <= session.rows(); ++row) {
      std::string line = session.text(row, 1, session.cols());
      const auto first = line.find_first_not_of(' ');
      if (first != std::string::npos)
        shown.push_back(line.substr(first, line.find_last_not_of(' ') - first + 1));
    }
    EXPECT_EQ(shown, notice.lines) << session.dump();
    EXPECT_TRUE(atTopLeft()) << "after the notice";
  }
  session.resize(25, 80);
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  // The map cursor is where Down and Right put it before the window shrank, so resizing must not
  // lose the editor's state.
  expected.setCursor(2, 2);
  EXPECT_TRUE(expected.matches(session)) << "back at 80x25";
  EXPECT_TRUE(atTopLeft()) << "after the repaint";
  quitAndCheckTerminal(session);
}

// A key press that places the current tile, with the expectation kept in step.
void place(PtySession& session, ExpectedScreen& expected) {
  ASSERT_TRUE(session.type(" "));
  expected.setTile(expected.cursorX(), expected.cursorY(), expected.currentTile());
}

// The model adds one without wrapping round, so callers must stay below the last tile.
void nextTile(PtySession& session, ExpectedScreen& expected) {
  ASSERT_TRUE(session.type("+"));
  expected.setCurrentTile(expected.currentTile() + 1);
}

// dx and dy are the step of one press. The model is not held to the map's edges, so the caller
// must choose a count that stays inside.
void move(PtySession& session, ExpectedScreen& expected, VTermKey key, int dx, int dy, int times) {
  for (int i = 0; i < times; ++i) ASSERT_TRUE(session.press(key));
  expected.setCursor(expected.cursorX() + dx * times, expected.cursorY() + dy * times);
}

TEST(TerminalE2e, SaveNewMapAndLoadBringTheMapBack) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;

  // A start location and a tree in the top row, a bush below, a wall in the far corner.
  ASSERT_NO_FATAL_FAILURE(nextTile(session, expected));
  ASSERT_NO_FATAL_FAILURE(place(session, expected));
  ASSERT_NO_FATAL_FAILURE(move(session, expected, VTERM_KEY_RIGHT, 1, 0, 1));
  ASSERT_NO_FATAL_FAILURE(nextTile(session, expected));
  ASSERT_NO_FATAL_FAILURE(place(session, expected));
  ASSERT_NO_FATAL_FAILURE(move(session, expected, VTERM_KEY_PAGEDOWN, 1, 1, 1));
  ASSERT_NO_FATAL_FAILURE(nextTile(session, expected));
  ASSERT_NO_FATAL_FAILURE(place(session, expected));
  // From (3, 2), 13 diagonal steps lead to (16, 15), and 14 steps right to (30, 15), as asserted
  // below.
  ASSERT_NO_FATAL_FAILURE(move(session, expected, VTERM_KEY_PAGEDOWN, 1, 1, 13));
  ASSERT_NO_FATAL_FAILURE(move(session, expected, VTERM_KEY_RIGHT, 1, 0, 14));
  ASSERT_NO_FATAL_FAILURE(nextTile(session, expected));
  ASSERT_NO_FATAL_FAILURE(place(session, expected));
  ASSERT_EQ(expected.cursorX(), 30);
  ASSERT_EQ(expected.cursorY(), 15);
  EXPECT_TRUE(expected.matches(session)) << "the edited map";
  // The name also decides the file: the save below must write Cave2.dat in the working directory.
  ASSERT_NO_FATAL_FAILURE(renameTo(session, expected, "Cave2"));

  ASSERT_TRUE(session.type("s"));
  expected.putPrompt(21, 35, U"Save? (Y/N)");
  EXPECT_TRUE(expected.matches(session)) << "at the save question";
  ASSERT_TRUE(session.type("y"));
  expected.clearPrompt();
  expected.putPrompt(21, 35, U"Map saved.  ");
  expected.putPrompt(22, 33, U"(Press Any Key)");
  EXPECT_TRUE(expected.matches(session)) << "after the save";
  const std::string saved = readFile(session.directory() + "/Cave2.dat");
  // The size is a fixed number, so a mistake shared by the editor and the model's bytes cannot
  // hide a wrong length.
  EXPECT_EQ(saved.size(), 510u);
  EXPECT_EQ(saved, expected.mapFileBytes());
  ASSERT_TRUE(session.type("x"));
  expected.clearPrompt();
  EXPECT_TRUE(expected.matches(session)) << "after the notice was dismissed";

  ASSERT_TRUE(session.type("n"));
  expected.putPrompt(21, 33, U"New Map? (Y/N)");
  EXPECT_TRUE(expected.matches(session)) << "at the new-map question";
  ASSERT_TRUE(session.type("y"));
  // A second model follows the cleared map, while expected stays as the record of what was saved.
  // The new map resets cells, name and cursor but keeps the chosen tile, so that is carried over.
  ExpectedScreen fresh;
  fresh.setCurrentTile(expected.currentTile());
  fresh.putPrompt(21, 33, U"Data cleared. ");
  fresh.putPrompt(22, 33, U"(Press Any Key)");
  EXPECT_TRUE(fresh.matches(session)) << "after the new map";
  ASSERT_TRUE(session.type("x"));
  fresh.clearPrompt();
  EXPECT_TRUE(fresh.matches(session)) << "after the notice was dismissed";

  ASSERT_TRUE(session.type("l"));
  fresh.putPrompt(21, 35, U"Load? (Y/N)");
  EXPECT_TRUE(fresh.matches(session)) << "at the load question";
  ASSERT_TRUE(session.type("y"));
  fresh.clearPrompt();
  fresh.putPrompt(21, 33, U"Input map name:");
  fresh.putPrompt(22, 34, U"\u2588");
  EXPECT_TRUE(fresh.matches(session)) << "the load name field";
  ASSERT_TRUE(session.type("Cave2"));
  fresh.clearPrompt();
  fresh.putPrompt(21, 33, U"Input map name:");
  fresh.putPrompt(22, 34, U"Cave2\u2588");
  EXPECT_TRUE(fresh.matches(session)) << "the typed name";
  ASSERT_TRUE(session.press(VTERM_KEY_ENTER));

  // The loaded map under the cursor of the fresh one; one step right shows the start location.
  expected.clearPrompt();
  // The old model's cursor was at (30, 15), but loading leaves the cursor where the new map put
  // it. The current tile needs no change, being the same in both models.
  expected.setCursor(1, 1);
  EXPECT_TRUE(expected.matches(session)) << "after loading Cave2";
  ASSERT_NO_FATAL_FAILURE(move(session, expected, VTERM_KEY_RIGHT, 1, 0, 1));
  EXPECT_TRUE(expected.matches(session)) << "after loading Cave2 and one step right";
  quitAndCheckTerminal(session);
}

}  // namespace
}  // namespace fs2edit::e2e
