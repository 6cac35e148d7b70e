// SPDX-License-Identifier: MIT
// The command line of the real binary: a map to start with, and the map tools --print and
// --check, on a terminal and off one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../child_wait.h"
#ifdef FS2EDIT_HAVE_PNG
#include "../png_reading.h"
#endif
#include "../temporary_directory.h"
#include "editor_screen.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

// A map file with a start location at (1, 1), trees at (3, 1) to (5, 1) and a wall at (30, 15).
std::string sampleMap() {
  // The map comes from the same ExpectedScreen code that later predicts the screen and the saved
  // bytes, so the test needs no second copy of the file format. The tile codes are indices into
  // tileLook: 1 is the start location, 2 the tree, 4 the wall.
  ExpectedScreen map;
  map.setTile(1, 1, 1);
  for (int x = 3; x <= 5; ++x) map.setTile(x, 1, 2);
  map.setTile(30, 15, 4);
  return map.mapFileBytes();
}

// The sample map as a conversion of its line ends leaves it: LF alone.
std::string lfOnlyMap() {
  std::string bytes = sampleMap();
  // Each of the 15 rows loses one byte, 34 to 33, so the file shrinks from 510 to 495 bytes while
  // quotes and tile letters stay in place.
  std::erase(bytes, '\r');
  return bytes;
}

// Its first row as --print shows it.
const std::string kFirstRow =
    "\u263B\u2591\u2660\u2660\u2660\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591"
    "\u2591"
    "\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591";

// These calls have to stay in step with sampleMap(): that one makes the file the binary reads,
// this one the screen expected after the load.
void expectSampleMap(ExpectedScreen& expected) {
  expected.setTile(1, 1, 1);
  for (int x = 3; x <= 5; ++x) expected.setTile(x, 1, 2);
  expected.setTile(30, 15, 4);
}

// The paths in files are relative to the session's own directory, each paired with its contents.
// Standard error goes to a file there, which keeps messages out of the terminal output and lets a
// test read them on their own.
SessionOptions editorWith(std::vector<std::string> args,
                          std::vector<std::pair<std::string, std::string>> files = {}) {
  SessionOptions options = editorOptions();
  options.args = std::move(args);
  options.files = std::move(files);
  options.stderrFile = "stderr.txt";
  return options;
}

// S, Y, and the key that dismisses "Map saved.".
void save(PtySession& session, ExpectedScreen& expected) {
  // An ASSERT that fails here returns from this helper only; the calling test goes on with its
  // next statement.
  ASSERT_TRUE(session.type("s"));
  ASSERT_TRUE(session.type("y"));
  // The prompt has to be compared before the key press below, since that key takes it off the
  // screen. clearPrompt() then brings the expectation back in line for the caller's next
  // comparison.
  expected.putPrompt(21, 35, U"Map saved.  ");
  expected.putPrompt(22, 33, U"(Press Any Key)");
  EXPECT_TRUE(expected.matches(session)) << "after the save";
  ASSERT_TRUE(session.type("x"));
  expected.clearPrompt();
}

TEST(CommandLineE2e, StartsWithAnExistingMapLoadedAndNamed) {
  PtySession session(editorWith({"cave1"}, {{"cave1.dat", sampleMap()}}));
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  expectSampleMap(expected);
  // The name is expected without its ending, whether the argument was given as "cave1", as here,
  // or as "cave1.dat", as in the next test.
  expected.setName(U"cave1");
  EXPECT_TRUE(expected.matches(session));
  quitAndCheckTerminal(session);
}

TEST(CommandLineE2e, StartsWithAnEmptyMapOfTheNameThatSaveCreates) {
  PtySession session(editorWith({"cave1.dat"}));
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  expected.setName(U"cave1");
  EXPECT_TRUE(expected.matches(session));
  EXPECT_EQ(readFile(session.directory() + "/cave1.dat"), "") << "nothing is created before S";

  // The plus steps the current tile from 0 to 1, the start location, and the blank places it under
  // the cursor, which starts at (1, 1).
  ASSERT_TRUE(session.type("+ "));
  expected.setCurrentTile(1);
  expected.setTile(1, 1, 1);
  save(session, expected);
  // The file comparison is what proves the placed tile: on the screen the cursor block covers (1,
  // 1), so the glyph there cannot be seen.
  EXPECT_EQ(readFile(session.directory() + "/cave1.dat"), expected.mapFileBytes());
  quitAndCheckTerminal(session);
}

TEST(CommandLineE2e, SavesAndLoadsInTheDirectoryOfTheArgument) {
  // The second map is empty, so loading it later must wipe every tile of the first, and a load
  // that did nothing would show up as leftover trees and wall.
  PtySession session(editorWith({"maps/cave2.dat"}, {{"maps/cave2.dat", sampleMap()},
                                                     {"maps/other.dat", ExpectedScreen().mapFileBytes()}}));
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  expectSampleMap(expected);
  expected.setName(U"cave2");
  EXPECT_TRUE(expected.matches(session));

  // Pen on with the bush, one step right: the bush lands on (2, 1).
  ASSERT_TRUE(session.type("+++p"));
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  ASSERT_TRUE(session.type("p"));
  // Three pluses lead from tile 0 to tile 3. Switching the pen on already marks the cell under the
  // cursor, so the start location at (1, 1) becomes a bush before the step to (2, 1) lays the
  // second one. The last p turns the pen off again, which is why the expectation never calls
  // setPen.
  expected.setCurrentTile(3);
  expected.setTile(1, 1, 3);
  expected.setTile(2, 1, 3);
  expected.setCursor(2, 1);
  save(session, expected);
  EXPECT_TRUE(expected.matches(session));
  EXPECT_EQ(readFile(session.directory() + "/maps/cave2.dat"), expected.mapFileBytes());
  EXPECT_EQ(readFile(session.directory() + "/cave2.dat"), "") << "nothing is saved in the working directory";

  // L finds the other map of that directory.
  ASSERT_TRUE(session.type("ly"));
  ASSERT_TRUE(session.type("other"));
  ASSERT_TRUE(session.press(VTERM_KEY_ENTER));
  // A load replaces the map and the name only. The cursor at (2, 1) and the current tile 3 are
  // left as they were, and the comparison below covers them too.
  expected.clearMap();
  expected.setName(U"other");
  EXPECT_TRUE(expected.matches(session)) << "after loading maps/other.dat";
  quitAndCheckTerminal(session);
}

// A file that Load would refuse ends the program before it writes anything to the terminal.
struct Refused {
  // GoogleTest makes this the last part of the test's name, so it may hold only letters, digits
  // and underscores and must be unique within the suite.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string argument;
  // Without the final newline, which the test adds. The whole of standard error is compared, so
  // any extra line fails the case.
  std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it a struct is shown as a dump of its bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedStartE2e : public testing::TestWithParam<Refused> {};

TEST_P(RefusedStartE2e, EndsWithStatusOneAndTheTerminalUntouched) {
  const Refused& c = GetParam();
  PtySession session(editorWith({c.argument}, c.files));
  ASSERT_TRUE(session.waitExit());
  EXPECT_EQ(describeWaitStatus(*session.waitStatus()), "exited with status 1");
  // Zero bytes is stricter than an unchanged screen: it also rules out escape sequences that
  // switch to the alternate screen and back, which would leave no trace to see.
  EXPECT_EQ(session.outputBytes(), 0U) << session.dump();
  EXPECT_TRUE(sameTermios(session.initialTermios(), session.currentTermios()));
  EXPECT_EQ(readFile(session.directory() + "/stderr.txt"), c.message + "\n");
}

// A file row is a quote, 30 letters, a quote, CR and LF, 34 bytes, so 14 * 34 = 476 bytes are
// exactly 14 whole rows and the only fault is the row count. The entry "cave1.dat/x" is there to
// make cave1.dat itself a directory. NoSuchDirectory puts no files down, and its message names the
// directory rather than the map.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedStartE2e,
    testing::Values(Refused{"FourteenRows",
                            {{"cave1.dat", sampleMap().substr(0, 14 * 34)}},
                            "cave1",
                            "fs2edit: cave1.dat: fewer than 15 rows, the editor does not load it"},
                    Refused{"LfOnlyLines",
                            {{"cave1.dat", lfOnlyMap()}},
                            "cave1",
                            "fs2edit: cave1.dat: lines end in LF, not CR LF: the editor reads only 2 rows"},
                    Refused{"Directory",
                            {{"cave1.dat/x", ""}},
                            "cave1",
                            "fs2edit: cave1.dat: a directory, not a map file"},
                    Refused{"NoSuchDirectory", {}, "maps/cave1", "fs2edit: maps: No such file or directory"},
                    Refused{"ShortFileInADirectory",
                            {{"maps/cave1.dat", "\"T\"\r\n"}},
                            "maps/cave1.dat",
                            "fs2edit: maps/cave1.dat: fewer than 15 rows, the editor does not load it"}),
    [](const testing::TestParamInfo<Refused>& param) { return std::string(param.param.name); });

// The refusal of a terminal type quotes TERM with its control bytes as '?': an escape in it reaches
// neither the terminal nor the line on standard error.
TEST(CommandLineE2e, ARefusedTerminalTypeIsShownWithControlBytesAsQuestionMarks) {
  SessionOptions options = editorWith({});
  options.environment.push_back("TERM=dumb-\x1b]0;x\x07");
  PtySession session(options);
  ASSERT_TRUE(session.waitExit());
  EXPECT_EQ(describeWaitStatus(*session.waitStatus()), "exited with status 1");
  EXPECT_EQ(session.outputBytes(), 0U) << session.dump();
  EXPECT_EQ(
      readFile(session.directory() + "/stderr.txt"),
      "fs2edit: the terminal type \"dumb-?]0;x?\" cannot show a full screen; set TERM to the terminal's "
      "type\n");
}

TEST(CommandLineE2e, AFifoIsRefusedWithoutWaitingForAWriter) {
  // Declared before the session, so it is destroyed after it and the FIFO stays in place for as
  // long as the program may run.
  const testing_support::TemporaryDirectory directory;
  const std::string fifo = directory.filePath("pipe.dat");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // No one opens the FIFO for writing. A plain blocking open for reading would wait for a writer,
  // the program would not end, and waitExit() would fail. The argument leaves out ".dat", yet the
  // message is expected to name the full path.
  PtySession session(editorWith({directory.filePath("pipe")}));
  ASSERT_TRUE(session.waitExit());
  EXPECT_EQ(describeWaitStatus(*session.waitStatus()), "exited with status 1");
  EXPECT_EQ(session.outputBytes(), 0U);
  EXPECT_EQ(readFile(session.directory() + "/stderr.txt"), "fs2edit: " + fifo + ": not a regular file\n");
}

// --print on a terminal: the pictures in the tile colours, unless NO_COLOR is set and not empty,
// TERM is dumb, or --color=never; --color=always keeps them whatever the environment says.
struct TerminalColour {
  const char* name;
  // Entries of the form NAME=value, added after the test's own TERM=xterm. The DumbTerminal case
  // counts on its later TERM=dumb taking the place of that one.
  std::vector<std::string> environment;
  std::vector<std::string> args;
  bool colour;
};

void PrintTo(const TerminalColour& c, std::ostream* os) { *os << c.name; }

class PrintColourOnATerminalE2e : public testing::TestWithParam<TerminalColour> {};

TEST_P(PrintColourOnATerminalE2e, ColoursAsAsked) {
  const TerminalColour& c = GetParam();
  // The parameter is const and shared, so the file name is appended to a copy; it ends up after
  // the options of the case.
  std::vector<std::string> args = c.args;
  args.emplace_back("cave1.dat");
  SessionOptions options = editorWith(args, {{"cave1.dat", sampleMap()}});
  options.environment.push_back("TERM=xterm");  // the 16 colours, as the editor would use there
  options.environment.insert(options.environment.end(), c.environment.begin(), c.environment.end());
  PtySession session(options);
  ASSERT_TRUE(session.waitExit());
  EXPECT_EQ(describeWaitStatus(*session.waitStatus()), "exited with status 0");
  EXPECT_EQ(session.text(1, 1, 30), kFirstRow);
  // Every glyph of the last row takes three bytes in UTF-8. Skipping 29 * 3 = 87 bytes leaves the
  // thirtieth glyph, the wall at (30, 15).
  EXPECT_EQ(session.text(15, 1, 30).substr(29 * 3), "\u2588");
  const auto colourOf = [&session](int row, int col) { return session.cell(row, col).fg; };
  if (c.colour) {
    // TERM=xterm stands for 16 colours, so the expected index comes from ansiColour() and not from
    // the 256-colour form the editor sessions use by default. Yellow, for example, is DOS colour
    // 14 and palette index 11.
    EXPECT_EQ(colourOf(1, 1), CellColour::palette(ansiColour(kYellow)));
    EXPECT_EQ(colourOf(1, 2), CellColour::palette(ansiColour(kGrey)));
    EXPECT_EQ(colourOf(1, 3), CellColour::palette(ansiColour(kGreen)));
    EXPECT_EQ(colourOf(15, 30), CellColour::palette(ansiColour(kGrey)));
    // Palette entry 0 is a black that was asked for, which the emulator tells apart from
    // CellColour{}, the terminal's default background. DOS and ANSI both number black 0, so it
    // needs no conversion.
    EXPECT_EQ(session.cell(1, 1).bg, CellColour::palette(kBlack));
    EXPECT_EQ(session.cell(1, 31).bg, CellColour{}) << "the colours are reset at the line end";
  } else {
    // The cell colours alone would miss sequences that set something and undo it again, so the raw
    // output is searched for any escape byte first.
    EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << session.dump();
    for (int col = 1; col <= 30; ++col) EXPECT_EQ(colourOf(1, col), CellColour{}) << "column " << col;
    EXPECT_EQ(session.cell(1, 1).bg, CellColour{});
  }
}

// EmptyNoColor and NoColor differ only in the value, which pins down that an empty NO_COLOR counts
// as unset. AlwaysOverNoColor shows the option winning over the environment.
INSTANTIATE_TEST_SUITE_P(
    Choices, PrintColourOnATerminalE2e,
    testing::Values(TerminalColour{"Auto", {}, {"--print"}, true},
                    TerminalColour{"AutoNamed", {}, {"--color=auto", "--print"}, true},
                    TerminalColour{"EmptyNoColor", {"NO_COLOR="}, {"--print"}, true},
                    TerminalColour{"NoColor", {"NO_COLOR=1"}, {"--print"}, false},
                    TerminalColour{"DumbTerminal", {"TERM=dumb"}, {"--print"}, false},
                    TerminalColour{"Never", {}, {"--print", "--color=never"}, false},
                    TerminalColour{"AlwaysOverNoColor", {"NO_COLOR=1"}, {"--print", "--color=always"}, true}),
    [](const testing::TestParamInfo<TerminalColour>& param) { return std::string(param.param.name); });

// Where the standard output of a run goes when it is not the pipe the test reads.
enum class Output {
  // The one choice that fills Captured::out; with the others the read end is closed before the run
  // starts and out stays empty.
  Pipe,
  DevFull,                   // every write fails with ENOSPC
  Closed,                    // descriptor 1 is not open: EBADF
  BrokenPipe,                // a pipe without a reader, SIGPIPE at its default: the signal ends the run
  BrokenPipeSigpipeIgnored,  // the same with SIGPIPE ignored, as a parent may leave it: EPIPE
};

// A run of the binary with its output in pipes, not a terminal, with a deadline and a kill.
struct Captured {
  // The exit code, or 128 plus the signal number when a signal ended the run. It stays -1 when the
  // pipes could not be set up or no status was had by the deadline.
  int status = -1;
  std::string out;
  std::string err;
};

// A program with its output in pipes: `command` is its path and arguments, run in `directory` with
// `environment` (NAME=VALUE) added to the test's own. Standard input is /dev/null, or a pipe that
// holds `input` (at most a pipe's buffer of it) and then ends.
Captured runCommand(const std::vector<std::string>& command, const std::string& directory,
                    Output output = Output::Pipe, const std::optional<std::string>& input = std::nullopt,
                    const std::vector<std::string>& environment = {}) {
  Captured result;
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  std::array<int, 2> in{-1, -1};
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) return result;
  if (input) {
    if (::pipe2(in.data(), O_CLOEXEC) != 0) return result;
    const bool written = ::write(in[1], input->data(), input->size()) == static_cast<ssize_t>(input->size());
    ::close(in[1]);
    if (!written) {
      ADD_FAILURE() << "the input does not fit in a pipe";
      ::close(in[0]);
      return result;
    }
  }
  if (output != Output::Pipe) {
    // Nothing reads this pipe: the run's output goes elsewhere or finds no reader.
    ::close(out[0]);
    out[0] = -1;
  }
  std::vector<std::string> all = command;
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view inherited = *variable;
    const std::string_view name = inherited.substr(0, inherited.find('=') + 1);
    if (std::none_of(environment.begin(), environment.end(),
                     [name](const std::string& given) { return given.starts_with(name); }))
      variables.emplace_back(inherited);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const bool editor = command.front() == theEditor().command().front();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, output == Output::BrokenPipeSigpipeIgnored ? SIG_IGN : SIG_DFL);
    const int source = input ? in[0] : ::open("/dev/null", O_RDONLY);
    if (source < 0 || ::dup2(source, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
    if (output == Output::DevFull) {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0 || ::dup2(full, 1) < 0) ::_exit(126);
      ::close(full);
    }
    if (output == Output::Closed) ::close(1);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    if (editor) hideProcForProgram();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (in[0] >= 0) ::close(in[0]);
  const auto deadline = Clock::now() + kWaitTimeout;
  std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  int open = out[0] < 0 ? 1 : 2;
  while (open > 0 && Clock::now() < deadline) {
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::array<char, 4096> buffer{};
      const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (count > 0) {
        into[i]->append(buffer.data(), static_cast<std::size_t>(count));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // The pipes close when the program ends; the wait after them is short unless it hung.
  const auto left =
      std::chrono::duration_cast<milliseconds>(std::max(deadline - Clock::now(), Clock::duration{}));
  const std::optional<int> status = testing_support::waitForChild(pid, open > 0 ? milliseconds{0} : left);
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  result.status = status ? shellStatus(*status) : -1;
  return result;
}

// The editor's binary with `args`.
Captured runPiped(const std::vector<std::string>& args, const std::string& directory,
                  Output output = Output::Pipe, const std::optional<std::string>& input = std::nullopt) {
  std::vector<std::string> command = theEditor().command();
  command.insert(command.end(), args.begin(), args.end());
  return runCommand(command, directory, output, input);
}

TEST(CommandLineE2e, OffATerminalHelpVersionPrintAndCheckNeedNoTerminal) {
  const testing_support::TemporaryDirectory directory;
  directory.put("cave1.dat", sampleMap());
  directory.put("bad.dat", "\"t\"\n");
  const std::string& dir = directory.path();

  Captured help = runPiped({"--help"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: fs2edit [[DIR/]NAME[.dat]]\n", 0), 0U) << help.out;
  EXPECT_EQ(help.err, "");

  Captured version = runPiped({"-V"}, dir);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            "fs2edit 1.0.0\n"
            "Copyright (C) 2026 The FS2Edit authors\n"
            "License MIT: <https://opensource.org/licenses/MIT>\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");

  Captured usage = runPiped({"--frobnicate"}, dir);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "fs2edit: unknown option '--frobnicate'\nTry 'fs2edit --help'.\n");

  // Plain pictures into a pipe, even with a terminal named in TERM.
  Captured print = runPiped({"--print", "cave1.dat"}, dir);
  EXPECT_EQ(print.status, 0);
  EXPECT_EQ(print.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(print.out.substr(0, print.out.find('\n')), kFirstRow);

  Captured check = runPiped({"--check", "cave1.dat", "bad.dat"}, dir);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "bad.dat:1: short row of 1 character; 30 expected\n"
            "bad.dat:1: column 1: 't' is no tile letter; the editor keeps the former tile of that cell\n"
            "bad.dat:1: line ends in LF only; CR LF expected\n"
            "bad.dat:1: only 1 row; 15 expected, and the editor does not load the file\n");
  Captured clean = runPiped({"--check", "cave1.dat"}, dir);
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out + clean.err, "");
  // A file that cannot be read is trouble, which outranks the findings of another.
  Captured trouble = runPiped({"--check", "bad.dat", "missing.dat", "cave1.dat"}, dir);
  EXPECT_EQ(trouble.status, 2);
  EXPECT_EQ(trouble.err, "fs2edit: missing.dat: No such file or directory\n");

  // Options as getopt_long takes them: a prefix, a bundle, --colour; --help ends with where to
  // report bugs.
  EXPECT_EQ(runPiped({"--vers"}, dir).out, version.out);
  const Captured bundle = runPiped({"-hV"}, dir);
  EXPECT_EQ(bundle.status, 0);
  EXPECT_EQ(bundle.out, help.out);
  EXPECT_EQ(
      help.out.substr(help.out.rfind('\n', help.out.size() - 2) + 1).rfind("Report bugs at: https://", 0), 0U)
      << help.out;
  EXPECT_EQ(runPiped({"--pr", "--colour=never", "cave1.dat"}, dir).out, print.out);
  const Captured ambiguous = runPiped({"--c", "cave1.dat"}, dir);
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_EQ(
      ambiguous.err,
      "fs2edit: option '--c' is ambiguous; possibilities: '--check' '--color'\nTry 'fs2edit --help'.\n");
}

// The tools as filters: "-" reads standard input, here a pipe; --color=always keeps the colours in a
// pipe, for a pager that shows them, and the other choices leave them out there.
TEST(CommandLineE2e, TheToolsReadADashFromAPipeAndColourAsAsked) {
  const testing_support::TemporaryDirectory directory;
  directory.put("cave1.dat", sampleMap());
  const std::string& dir = directory.path();

  Captured print = runPiped({"--print", "-"}, dir, Output::Pipe, sampleMap());
  EXPECT_EQ(print.status, 0);
  EXPECT_EQ(print.out.substr(0, print.out.find('\n')), kFirstRow);
  EXPECT_EQ(print.err, "");
  const Captured fromTheFile = runPiped({"--print", "cave1.dat"}, dir);
  EXPECT_EQ(print.out, fromTheFile.out);

  std::string lfOnly = sampleMap();
  std::erase(lfOnly, '\r');
  Captured check = runPiped({"--check", "-", "cave1.dat"}, dir, Output::Pipe, lfOnly);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out.substr(0, check.out.find('\n') + 1),
            "(standard input):1: line ends in LF only; CR LF expected\n");
  EXPECT_EQ(check.out.substr(check.out.rfind('\n', check.out.size() - 2) + 1),
            "(standard input):15: lines end in LF, not CR LF: the editor reads only 2 rows\n");
  EXPECT_EQ(check.err, "");

  Captured refused = runPiped({"--print", "-"}, dir, Output::Pipe, lfOnly);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "fs2edit: (standard input): lines end in LF, not CR LF: the editor reads only 2 rows\n");

  for (const char* choice : {"--color=auto", "--color=never"}) {
    SCOPED_TRACE(choice);
    const Captured plain = runPiped({"--print", choice, "cave1.dat"}, dir);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, fromTheFile.out);
  }
  const Captured always = runPiped({"--color=always", "--print", "cave1.dat"}, dir);
  EXPECT_EQ(always.status, 0);
  EXPECT_EQ(always.out.substr(0, 12), "\x1b[0m\x1b[93;40m") << "the start location in yellow on black";
  std::string withoutColours;
  for (std::size_t at = 0; at < always.out.size();) {
    const std::size_t escape = always.out.find('\x1b', at);
    withoutColours += always.out.substr(at, escape - at);
    at = escape == std::string::npos ? always.out.size() : always.out.find('m', escape) + 1;
  }
  EXPECT_EQ(withoutColours, fromTheFile.out);

  Captured bad = runPiped({"--print", "--color=sometimes", "cave1.dat"}, dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "fs2edit: --color must be auto, always or never, not 'sometimes'\nTry 'fs2edit --help'.\n");
}

// The README's git recipe, as a user copies it: the textconv line and the .gitattributes line.
struct GitRecipe {
  std::string configLine;  // git config diff.fs2edit.textconv '...'
  std::string textconv;    // the command between its quotes
  std::string attributesLine;
};

std::optional<GitRecipe> readmeGitRecipe() {
  const std::string readme = readFile(
      (std::filesystem::path(__FILE__).parent_path() / "../../README.md").lexically_normal().string());
  const std::string configStart = "git config diff.fs2edit.textconv '";
  const std::size_t config = readme.find("\n" + configStart);
  const std::size_t attributes = readme.find("\necho '*.dat");
  if (config == std::string::npos || attributes == std::string::npos) return std::nullopt;
  GitRecipe recipe;
  recipe.configLine = readme.substr(config + 1, readme.find('\n', config + 1) - config - 1);
  recipe.textconv =
      recipe.configLine.substr(configStart.size(), recipe.configLine.size() - configStart.size() - 1);
  recipe.attributesLine = readme.substr(attributes + 1, readme.find('\n', attributes + 1) - attributes - 1);
  return recipe;
}

// The environment of a shell that finds this build's fs2edit on its PATH, and of a git that reads
// no configuration but the repository's own.
std::vector<std::string> recipeEnvironment(const std::string& home) {
  const std::string binary = FS2EDIT_BINARY;
  const char* path = std::getenv("PATH");
  return {"PATH=" + binary.substr(0, binary.rfind('/')) + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
          "HOME=" + home,
          "GIT_CONFIG_NOSYSTEM=1",
          "GIT_AUTHOR_NAME=FS2Edit test",
          "GIT_AUTHOR_EMAIL=test@example.org",
          "GIT_COMMITTER_NAME=FS2Edit test",
          "GIT_COMMITTER_EMAIL=test@example.org",
          "GIT_PAGER=cat",
          "LC_ALL=C.UTF-8"};
}

// The README's textconv on the maps a damaging commit leaves: each one shown, none a failure.
TEST(CommandLineE2e, TheReadmesTextconvShowsADamagedMapAsItsLines) {
  const std::optional<GitRecipe> recipe = readmeGitRecipe();
  ASSERT_TRUE(recipe) << "README.md has no git config diff.fs2edit.textconv line";
  const testing_support::TemporaryDirectory directory;
  directory.put("lfonly.dat", lfOnlyMap());
  directory.put("short.dat", sampleMap().substr(0, 3 * 34));
  directory.put("cave1.dat", sampleMap());
  const std::vector<std::string> environment = recipeEnvironment(directory.path());
  std::string firstLine = sampleMap().substr(0, 32);

  for (const char* file : {"lfonly.dat", "short.dat"}) {
    SCOPED_TRACE(file);
    const Captured shown = runCommand({"/bin/sh", "-c", recipe->textconv + " " + file}, directory.path(),
                                      Output::Pipe, std::nullopt, environment);
    EXPECT_EQ(shown.status, 0) << recipe->textconv;
    EXPECT_EQ(shown.out.rfind("fs2edit would not load this file: ", 0), 0U) << shown.out;
    EXPECT_NE(shown.out.find("\n" + firstLine + "\n"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.err, "");
  }
  const Captured picture = runCommand({"/bin/sh", "-c", recipe->textconv + " cave1.dat"}, directory.path(),
                                      Output::Pipe, std::nullopt, environment);
  EXPECT_EQ(picture.status, 0);
  EXPECT_EQ(picture.out, runPiped({"--print", "cave1.dat"}, directory.path()).out);
}

// The README's recipe in a repository of its own: git diff of a commit that damaged a map ends
// with status 0 and shows the map's picture going and the file's lines coming.
TEST(CommandLineE2e, GitDiffWithTheReadmesRecipeShowsACommitThatDamagedAMap) {
  const std::optional<GitRecipe> recipe = readmeGitRecipe();
  ASSERT_TRUE(recipe) << "README.md has no git config diff.fs2edit.textconv line";
  const testing_support::TemporaryDirectory home;
  const testing_support::TemporaryDirectory repository;
  const std::string& dir = repository.path();
  const std::vector<std::string> environment = recipeEnvironment(home.path());
  const auto run = [&](const std::string& script) {
    const Captured result =
        runCommand({"/bin/sh", "-c", script}, dir, Output::Pipe, std::nullopt, environment);
    EXPECT_EQ(result.status, 0) << script << "\n" << result.out << result.err;
    return result;
  };
  if (runCommand({"/bin/sh", "-c", "command -v git"}, dir, Output::Pipe, std::nullopt, environment).status !=
      0)
    GTEST_SKIP() << "git is not installed";
  run("git init -q .");
  run(recipe->configLine + "\n" + recipe->attributesLine);
  repository.put("cave1.dat", sampleMap());
  run("git add .gitattributes cave1.dat && git commit -q -m 'a map'");
  repository.put("cave1.dat", lfOnlyMap());
  run("git commit -q -a -m 'its line ends converted'");

  const Captured diff = run("git diff HEAD~1");
  EXPECT_NE(diff.out.find("\n-" + kFirstRow + "\n"), std::string::npos) << diff.out;
  EXPECT_NE(
      diff.out.find(
          "\n+fs2edit would not load this file: lines end in LF, not CR LF: the editor reads only 2 rows\n"),
      std::string::npos)
      << diff.out;
  EXPECT_NE(diff.out.find("\n+" + sampleMap().substr(0, 32) + "\n"), std::string::npos) << diff.out;
  EXPECT_EQ(diff.err, "");
}

// Files of 8 GiB, all hole and a map followed by a hole: the tools pass the holes over and say what
// they say of the NUL bytes written out. Reading them takes seconds; passing them over, milliseconds.
TEST(CommandLineE2e, TheToolsTellASparseFileOf8GiBAsItsBytes) {
  if (FS2EDIT_HAVE_SEEK_DATA == 0)
    GTEST_SKIP() << "this build reads the holes of a sparse file (no SEEK_DATA), which takes seconds here";
  const testing_support::TemporaryDirectory directory;
  directory.put("cave1.dat", sampleMap());
  directory.put("map.dat", sampleMap());
  directory.put("hole.dat", "");
  for (const char* name : {"map.dat", "hole.dat"}) {
    const std::string path = directory.filePath(name);
    ASSERT_EQ(::truncate(path.c_str(), off_t{8} << 30), 0);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    if (status.st_blocks > 1024) GTEST_SKIP() << "the temporary directory's file system keeps no holes";
  }
  const std::string& dir = directory.path();

  const Captured check = runPiped({"--check", "map.dat", "hole.dat"}, dir);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(
      check.out,
      "map.dat:16: 8589934082 bytes after the 15th line\n"
      "hole.dat:1: unquoted item; a row in double quotes expected, blanks at its start and end are lost\n"
      "hole.dat:1: no line end; CR LF expected\n"
      "hole.dat:1: only 1 row; 15 expected, and the editor does not load the file\n");
  EXPECT_EQ(check.err, "");

  const Captured print = runPiped({"--print", "hole.dat", "map.dat"}, dir);
  EXPECT_EQ(print.status, 1);
  EXPECT_EQ(print.out, "map.dat:\n" + runPiped({"--print", "cave1.dat"}, dir).out);
  EXPECT_EQ(print.err, "fs2edit: hole.dat: fewer than 15 rows, the editor does not load it\n");
}

// A newline or an escape in a file name reaches neither the lines of the output nor the terminal.
TEST(CommandLineE2e, FileNamesInTheToolsMessagesShowControlBytesAsQuestionMarks) {
  const testing_support::TemporaryDirectory directory;
  directory.put("bad\n.dat", "\"t\"\n");
  const std::string escape = "\x1b]0;title\x07\x1b[31m.dat";

  Captured check = runPiped({"--check", "bad\n.dat", escape}, directory.path());
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.out.substr(0, check.out.find('\n') + 1),
            "bad?.dat:1: short row of 1 character; 30 expected\n");
  EXPECT_EQ(check.err, "fs2edit: ?]0;title??[31m.dat: No such file or directory\n");

  Captured print = runPiped({"--print", escape, "bad\n.dat"}, directory.path());
  EXPECT_EQ(print.status, 1);
  EXPECT_EQ(print.out, "");
  EXPECT_EQ(print.err,
            "fs2edit: ?]0;title??[31m.dat: No such file or directory\n"
            "fs2edit: bad?.dat: fewer than 15 rows, the editor does not load it\n");
}

// Each tool whose output cannot be written says so and fails, whatever it had to say; a reader that
// has gone ends the run quietly.
struct Unwritable {
  const char* name;
  std::vector<std::string> args;
  Output output;
  // As Captured::status gives it, so a run ended by a signal is written as 128 plus the signal
  // number.
  int status;
  std::string err;
};

void PrintTo(const Unwritable& c, std::ostream* os) { *os << c.name; }

class UnwritableOutputE2e : public testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableOutputE2e, FailsWithAWriteErrorUnlessTheReaderHasGone) {
  const Unwritable& c = GetParam();
  const testing_support::TemporaryDirectory directory;
  directory.put("cave1.dat", sampleMap());
  directory.put("bad.dat", "\"t\"\n");
  const Captured run = runPiped(c.args, directory.path(), c.output);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.err, c.err);
}

// The endings are the system's own texts for ENOSPC and EBADF, so these comparisons depend on its
// untranslated messages.
const std::string kNoSpace = "fs2edit: write error: No space left on device\n";
const std::string kClosed = "fs2edit: write error: Bad file descriptor\n";
const std::string kUsage = "fs2edit: unknown option '--bogus'\nTry 'fs2edit --help'.\n";
const std::vector<std::string> kHelp = {"--help"};
const std::vector<std::string> kVersion = {"--version"};
const std::vector<std::string> kPrint = {"--print", "cave1.dat"};
// The faulty file is used because a check without findings writes nothing and so could not run
// into a write error; kCleanCheck below covers that case.
const std::vector<std::string> kCheck = {"--check", "bad.dat"};
const std::vector<std::string> kCleanCheck = {"--check", "cave1.dat"};
const std::vector<std::string> kBogus = {"--bogus"};

INSTANTIATE_TEST_SUITE_P(
    Tools, UnwritableOutputE2e,
    testing::Values(
        Unwritable{"HelpToDevFull", kHelp, Output::DevFull, 1, kNoSpace},
        Unwritable{"HelpToClosed", kHelp, Output::Closed, 1, kClosed},
        Unwritable{"VersionToDevFull", kVersion, Output::DevFull, 1, kNoSpace},
        Unwritable{"VersionToClosed", kVersion, Output::Closed, 1, kClosed},
        Unwritable{"PrintToDevFull", kPrint, Output::DevFull, 1, kNoSpace},
        Unwritable{"PrintToClosed", kPrint, Output::Closed, 1, kClosed},
        Unwritable{"CheckToDevFull", kCheck, Output::DevFull, 1, kNoSpace},
        Unwritable{"CheckToClosed", kCheck, Output::Closed, 1, kClosed},
        // Nothing to write, nothing lost.
        Unwritable{"CleanCheckToDevFull", kCleanCheck, Output::DevFull, 0, ""},
        Unwritable{"CleanCheckToClosed", kCleanCheck, Output::Closed, 0, ""},
        // A usage error writes only to standard error, and keeps its status.
        Unwritable{"UsageErrorToDevFull", kBogus, Output::DevFull, 2, kUsage},
        Unwritable{"UsageErrorToClosed", kBogus, Output::Closed, 2, kUsage},
        // The reader has gone: SIGPIPE ends the run, or without it the run ends quietly.
        Unwritable{"HelpToBrokenPipe", kHelp, Output::BrokenPipe, 128 + SIGPIPE, ""},
        Unwritable{"PrintToBrokenPipe", kPrint, Output::BrokenPipe, 128 + SIGPIPE, ""},
        Unwritable{"HelpToBrokenPipeSigpipeIgnored", kHelp, Output::BrokenPipeSigpipeIgnored, 1, ""},
        Unwritable{"PrintToBrokenPipeSigpipeIgnored", kPrint, Output::BrokenPipeSigpipeIgnored, 1, ""},
        Unwritable{"CheckToBrokenPipeSigpipeIgnored", kCheck, Output::BrokenPipeSigpipeIgnored, 1, ""}),
    [](const testing::TestParamInfo<Unwritable>& param) { return std::string(param.param.name); });

#ifdef FS2EDIT_HAVE_PNG
// --png: the sample map as the PC's text mode shows it, 8x16 pixels a cell in the VGA colours, from a
// file and from "-"; a map the editor refuses gives no picture.
TEST(CommandLineE2e, PngDrawsTheMapInTheTextModesColours) {
  FS2EDIT_SKIP_WHERE_EMULATED();
  const testing_support::TemporaryDirectory directory;
  directory.put("cave1.dat", sampleMap());
  const std::string& dir = directory.path();

  const Captured png = runPiped({"--png", "cave1.dat"}, dir);
  EXPECT_EQ(png.status, 0);
  EXPECT_EQ(png.err, "");
  const testing_support::PngPicture picture = testing_support::readPng(png.out);
  ASSERT_EQ(picture.error, "");
  EXPECT_EQ(picture.width, 240U);
  EXPECT_EQ(picture.height, 240U);
  // The wall in the last cell, x 232 to 239 and y 224 to 239: solid grey.
  int notGrey = 0;
  for (std::uint32_t y = 224; y < 240; ++y) {
    for (std::uint32_t x = 232; x < 240; ++x) notGrey += picture.at(x, y) == 0xAAAAAAU ? 0 : 1;
  }
  EXPECT_EQ(notGrey, 0);
  // The tree in the third cell of the first row: green on black, both.
  int green = 0;
  int black = 0;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 16; x < 24; ++x) {
      green += picture.at(x, y) == 0x00AA00U ? 1 : 0;
      black += picture.at(x, y) == 0U ? 1 : 0;
    }
  }
  EXPECT_GT(green, 0);
  EXPECT_GT(black, 0);
  EXPECT_EQ(green + black, 8 * 16);

  const Captured piped = runPiped({"--png", "-"}, dir, Output::Pipe, sampleMap());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, png.out);

  const Captured refused = runPiped({"--png", "-"}, dir, Output::Pipe, lfOnlyMap());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "fs2edit: (standard input): lines end in LF, not CR LF: the editor reads only 2 rows\n");
  const Captured missing = runPiped({"--png", "missing.dat"}, dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "fs2edit: missing.dat: No such file or directory\n");

  const Captured scaled = runPiped({"--png", "--scale", "2", "cave1.dat"}, dir);
  EXPECT_EQ(scaled.status, 0);
  const testing_support::PngPicture twice = testing_support::readPng(scaled.out);
  ASSERT_EQ(twice.error, "");
  EXPECT_EQ(twice.width, 480U);
  EXPECT_EQ(twice.height, 480U);
  EXPECT_EQ(twice.at(479, 479), 0xAAAAAAU);

  const Captured tooLarge = runPiped({"--png", "--scale=17", "cave1.dat"}, dir);
  EXPECT_EQ(tooLarge.status, 2);
  EXPECT_EQ(tooLarge.out, "");
}
#endif

}  // namespace
}  // namespace fs2edit::e2e
