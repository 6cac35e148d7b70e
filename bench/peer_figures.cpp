// SPDX-License-Identifier: MIT
// Figures of the program beside the least a program could do in its place,
// each as a ratio, measured side by side in one run:
//   1. the bytes of the first frame against an ncurses program that draws the
//      same 80x25 screen (fs2edit_ncurses_peer), in each of three palettes;
//   2. the time from the exec of the program (fs2edit_exec_stamp takes it) to
//      the last byte of its first frame against a program that writes 4 KB to
//      the terminal and ends (fs2edit_bare_writer), for each build of the
//      program given;
//   3. the Enter that ends a Load's name to the last byte of the redrawn map
//      against a program that answers a byte with a reply as long as that
//      frame (fs2edit_echo_peer);
//   4. --check and --print over 10,000 map files in one run against a reader
//      that opens, fstats, reads in 64 KiB blocks and closes each file
//      (fs2edit_min_reader): maps as the editor writes them, which the tools
//      know at a look, and maps with a finding, which they read by the full
//      rules.
//
//   fs2edit_peer_figures PROGRAM NCURSES_PEER BARE_WRITER MIN_READER EXEC_STAMP ECHO_PEER [PROGRAM...]
//
// Any further PROGRAM (another build of the editor, such as one with the C++
// runtime linked statically) gets its own start-up figure. The programs on a
// terminal run under the harness of the end-to-end tests, so both sides of a
// ratio pay the same harness, and the peer's screen is checked to show the
// same characters as the editor's. It prints figures only; it fails (status 1)
// when a check fails or a program does not behave, never on a figure's value.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../child_wait.h"
#include "bench_map.h"
#include "editor/editor_state.h"
#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"
#include "figure_checks.h"
#include "mapfile/map_format.h"
#include "pty_session.h"
#include "screen/cp437.h"
#include "screen/palette.h"
#include "screen/screen_layout.h"
#include "screen/scripted_backend.h"
#include "screen/text_console.h"

namespace {

using fs2edit::bench::check;
using fs2edit::bench::median;
using fs2edit::bench::millisecondsSince;
using fs2edit::bench::require;
using fs2edit::e2e::Clock;
using fs2edit::e2e::PtySession;
using fs2edit::e2e::SessionOptions;

double ratio(double numerator, double denominator) { return denominator > 0 ? numerator / denominator : 0.0; }

// The start-up screen as the library draws it, one line per cell for the
// ncurses peer: the code point, then foreground and background as ANSI
// indexes, as 256-colour indexes and as 0xRRGGBB.
std::string startScreenCells() {
  fs2edit::ScriptedBackend backend;
  fs2edit::TextConsole console(backend);
  fs2edit::EditorState state;
  fs2edit::MapGrid grid;
  fs2edit::resetEditor(state, grid);
  fs2edit::drawScreen(console, state, grid);
  console.present();
  std::string lines;
  const auto rgb = [](int colour) {
    const fs2edit::Rgb vga = fs2edit::vgaColour(colour);
    return (static_cast<unsigned>(vga.red) << 16U) | (static_cast<unsigned>(vga.green) << 8U) | vga.blue;
  };
  for (const fs2edit::Cell& cell : backend.lastShown()) {
    char line[96];
    std::snprintf(line, sizeof line, "%u %d %d %d %d 0x%06x 0x%06x\n",
                  static_cast<unsigned>(fs2edit::cp437ToUnicode(cell.character)),
                  fs2edit::ansiColour(cell.foreground), fs2edit::ansiColour(cell.background),
                  fs2edit::xterm256Colour(cell.foreground), fs2edit::xterm256Colour(cell.background),
                  rgb(cell.foreground), rgb(cell.background));
    lines += line;
  }
  return lines;
}

bool terminfoExists(const std::string& term) {
  for (const char* directory : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    if (std::filesystem::exists(std::string(directory) + "/" + term.substr(0, 1) + "/" + term)) return true;
  }
  return false;
}

// The characters of every cell of a screen, row by row.
std::u32string characters(const fs2edit::e2e::ScreenImage& image) {
  std::u32string text;
  for (const auto& cell : image.cells) text += cell.ch;
  return text;
}

struct Frame {
  std::uint64_t bytes = 0;
  fs2edit::e2e::ScreenImage image;
};

Frame editorFirstFrame(const std::string& program, const std::vector<std::string>& environment) {
  SessionOptions options;
  options.program = program;
  options.environment = environment;
  PtySession session(options);
  require(session.waitIdle(), "the editor's start-up");
  Frame frame{session.outputBytes(), session.image()};
  check(session.text(11, 58, 17) == "Map Name = noname", "the editor's first frame shows its map name");
  session.signal(SIGTERM);
  require(session.waitExit(), "the editor after SIGTERM");
  return frame;
}

Frame ncursesFirstFrame(const std::string& peer, const std::string& cellsFile,
                        const std::vector<std::string>& environment) {
  SessionOptions options;
  options.program = peer;
  options.args = {cellsFile};
  options.environment = environment;
  PtySession session(options);
  require(session.waitIdle(), "the ncurses peer's screen");
  Frame frame{session.outputBytes(), session.image()};
  session.send("x");
  require(session.waitExit(), "the ncurses peer after a key");
  const int status = fs2edit::e2e::shellStatus(*session.waitStatus());
  check(status == 0, "the ncurses peer ends with status 0, got " + std::to_string(status));
  return frame;
}

void measureFirstFrames(const std::string& program, const std::string& peer, const std::string& cellsFile) {
  struct Form {
    const char* what;
    std::vector<std::string> editorEnvironment;
    std::string peerTerm;
  };
  const std::vector<Form> forms = {
      {"16 colours   (TERM=xterm)", {"TERM=xterm", "COLORTERM"}, "xterm"},
      // xterm's own description has 8 colours (bright foregrounds as bold);
      // xterm-16color has the 16 the editor sends.
      {"16 colours   (TERM=xterm)", {"TERM=xterm", "COLORTERM"}, "xterm-16color"},
      {"256 colours  (TERM=xterm-256color)", {"TERM=xterm-256color", "COLORTERM"}, "xterm-256color"},
      {"true colour  (xterm-256color, COLORTERM=truecolor)",
       {"TERM=xterm-256color", "COLORTERM=truecolor"},
       "xterm-direct"},
      // The same colours as "38:2:R:G:B", without the empty colour-space
      // field of xterm-direct's "38:2::R:G:B", which libvterm does not read
      // as xterm does. Both send black (0x000000, below 8) as the terminal's
      // colour 0, so black is the one colour that differs here.
      {"true colour  (xterm-256color, COLORTERM=truecolor)",
       {"TERM=xterm-256color", "COLORTERM=truecolor"},
       "xterm-direct2"},
  };
  std::printf("First frame, bytes to the terminal: the editor beside ncurses drawing the same 80x25 cells\n");
  for (const Form& form : forms) {
    const Frame editor = editorFirstFrame(program, form.editorEnvironment);
    if (!terminfoExists(form.peerTerm)) {
      std::printf("  %-52s editor %5llu bytes; ncurses: no terminfo for %s here, no figure\n", form.what,
                  static_cast<unsigned long long>(editor.bytes), form.peerTerm.c_str());
      continue;
    }
    const Frame peerFrame = ncursesFirstFrame(peer, cellsFile, {"TERM=" + form.peerTerm, "COLORTERM"});
    check(characters(editor.image) == characters(peerFrame.image),
          std::string("the ncurses peer shows the editor's characters, ") + form.what);
    int colourDifferences = 0;
    std::string firstDifference;
    for (std::size_t index = 0; index < editor.image.cells.size(); ++index) {
      const auto& mine = editor.image.cells[index];
      const auto& theirs = peerFrame.image.cells[index];
      if (mine.fg == theirs.fg && mine.bg == theirs.bg && mine.bold == theirs.bold) continue;
      if (colourDifferences++ == 0) {
        firstDifference = "first at row " + std::to_string(index / 80 + 1) + " column " +
                          std::to_string(index % 80 + 1) + ": editor " + fs2edit::e2e::describe(mine) +
                          ", ncurses " + fs2edit::e2e::describe(theirs);
      }
    }
    std::printf("  %-52s editor %5llu bytes, ncurses (TERM=%s) %5llu bytes: ratio %.3f", form.what,
                static_cast<unsigned long long>(editor.bytes), form.peerTerm.c_str(),
                static_cast<unsigned long long>(peerFrame.bytes),
                ratio(static_cast<double>(editor.bytes), static_cast<double>(peerFrame.bytes)));
    if (colourDifferences > 0) {
      std::printf("\n    (%d cells differ in colour or bold; %s)", colourDifferences,
                  firstDifference.c_str());
    }
    std::printf("\n");
  }
}

// Where a session's program begins its own time: fs2edit_exec_stamp runs in
// its place, writes the time into a file of the session's directory and
// executes the program, so that a figure counts neither the fork nor the
// harness's set-up before the exec (both sides of a ratio would pay them).
SessionOptions stampedSession(const std::string& program, const std::string& stamp) {
  SessionOptions options;
  options.program = program;
  options.launcher = {stamp, "exec-stamp"};
  return options;
}

Clock::time_point execTime(const PtySession& session) {
  std::ifstream file(session.directory() + "/exec-stamp");
  long long nanoseconds = -1;
  file >> nanoseconds;
  if (nanoseconds < 0) throw std::runtime_error("the exec stamp wrote no time");
  // The steady clock is CLOCK_MONOTONIC, the shim's clock.
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// From the exec of the program to the last byte of its first frame (the
// editor) or of its 4 KB (the writer).
double editorStartUp(const std::string& program, const std::string& stamp) {
  PtySession session(stampedSession(program, stamp));
  require(session.waitIdle(), "the editor's start-up");
  const double milliseconds = millisecondsSince(execTime(session), session.lastOutput());
  check(session.text(11, 58, 17) == "Map Name = noname", "the editor's first frame shows its map name");
  session.signal(SIGTERM);
  require(session.waitExit(), "the editor after SIGTERM");
  return milliseconds;
}

double writerStartUp(const std::string& writer, const std::string& stamp) {
  PtySession session(stampedSession(writer, stamp));
  require(session.waitExit(), "the bare writer");
  const double milliseconds = millisecondsSince(execTime(session), session.lastOutput());
  check(session.outputBytes() == 4096,
        "the bare writer writes 4096 bytes, got " + std::to_string(session.outputBytes()));
  const int status = fs2edit::e2e::shellStatus(*session.waitStatus());
  check(status == 0, "the bare writer ends with status 0, got " + std::to_string(status));
  return milliseconds;
}

void measureStartUp(const std::vector<std::string>& programs, const std::string& writer,
                    const std::string& stamp) {
  constexpr int kRuns = 61;
  std::vector<std::vector<double>> editors(programs.size());
  std::vector<double> writers;
  // Interleaved, so that the machine's load falls on every side alike.
  for (int run = 0; run < kRuns; ++run) {
    writers.push_back(writerStartUp(writer, stamp));
    for (std::size_t index = 0; index < programs.size(); ++index) {
      editors[index].push_back(editorStartUp(programs[index], stamp));
    }
  }
  const double bare = median(writers);
  std::printf("Start-up through the pty, exec to the last byte of the first frame (median of %d):\n", kRuns);
  std::printf("  bare C writer of 4 KB:  %.3f ms\n", bare);
  for (std::size_t index = 0; index < programs.size(); ++index) {
    const double editor = median(editors[index]);
    std::printf("  %s: %.3f ms, ratio %.2f\n", programs[index].c_str(), editor, ratio(editor, bare));
  }
}

// A map of nothing but Nothing, as the editor writes it.
std::string emptyMapFile() {
  const fs2edit::MapGrid grid;
  fs2edit::MemoryByteSink sink;
  for (int row = 1; row <= fs2edit::kMapRows; ++row) {
    fs2edit::writeMapLine(sink, fs2edit::encodeMapRow(grid, row));
  }
  return sink.bytes();
}

// The Enter that ends a load's name, from its byte written to the last byte
// of the frame that shows the loaded map, beside the round trip of a program
// that answers a byte with the same frame's bytes (fs2edit_echo_peer). Each
// timed load is of the busy map over an empty one, loaded before it untimed,
// so every timed frame redraws the same cells.
void measureLoadRoundTrip(const std::string& program, const std::string& echoPeer) {
  constexpr int kRuns = 15;
  SessionOptions editorOptions;
  editorOptions.program = program;
  editorOptions.files = {{"BENCH.dat", fs2edit::busyMapFile()}, {"EMPTY.dat", emptyMapFile()}};
  PtySession editor(editorOptions);
  require(editor.waitIdle(), "the editor's start-up");
  const auto step = [](PtySession& session, std::string_view key) {
    session.send(key);
    require(session.waitIdle(), "after the key " + std::string(key));
  };
  // L, Y and the name; then Enter, timed: the time and the frame's bytes.
  const auto load = [&](std::string_view name) {
    step(editor, "l");
    step(editor, "y");
    for (std::size_t at = 0; at < name.size(); ++at) step(editor, name.substr(at, 1));
    const std::size_t before = editor.output().size();
    const auto sent = Clock::now();
    step(editor, "\r");
    check(editor.text(11, 58, 16) == "Map Name = " + std::string(name),
          "the map name after loading " + std::string(name));
    return std::pair{millisecondsSince(sent, editor.lastOutput()), editor.output().substr(before)};
  };
  load("EMPTY");
  const std::string frame = load("BENCH").second;

  const std::filesystem::path replyFile =
      std::filesystem::temp_directory_path() / ("fs2edit-peer-reply-" + std::to_string(::getpid()));
  std::ofstream(replyFile, std::ios::binary) << frame;
  SessionOptions echoOptions;
  echoOptions.program = echoPeer;
  echoOptions.args = {replyFile.string()};
  PtySession echo(echoOptions);
  require(echo.waitIdle(), "the echo peer's start");

  std::vector<double> loads;
  std::vector<double> echoes;
  std::vector<double> frameBytes;
  // Interleaved, so that the machine's load falls on both sides alike.
  for (int run = 0; run < kRuns; ++run) {
    load("EMPTY");
    const auto [milliseconds, bytes] = load("BENCH");
    loads.push_back(milliseconds);
    frameBytes.push_back(static_cast<double>(bytes.size()));
    const std::uint64_t before = echo.outputBytes();
    const auto sent = Clock::now();
    step(echo, "\r");
    echoes.push_back(millisecondsSince(sent, echo.lastOutput()));
    check(echo.outputBytes() - before == frame.size(), "the echo peer answers with the frame's bytes");
  }
  std::filesystem::remove(replyFile);
  echo.signal(SIGTERM);
  require(echo.waitExit(), "the echo peer after SIGTERM");
  editor.signal(SIGTERM);
  require(editor.waitExit(), "the editor after SIGTERM");
  const double loaded = median(loads);
  const double echoed = median(echoes);
  std::printf("Enter to the redrawn map after a Load, beside a byte's round trip (median of %d):\n", kRuns);
  std::printf("  echo peer, a byte answered with the frame's %zu bytes: %.3f ms\n", frame.size(), echoed);
  std::printf("  fs2edit, Enter to the last byte of the loaded map (%.0f bytes): %.3f ms, ratio %.2f\n",
              median(frameBytes), loaded, ratio(loaded, echoed));
}

// Runs `argv` in `directory` with its output thrown away: the wall time to
// its end, in milliseconds, and its exit status.
std::pair<double, int> timedRun(const std::vector<std::string>& arguments, const std::string& directory) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Between fork and exec: only async-signal-safe calls.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const std::optional<int> status = fs2edit::testing_support::waitForChild(pid, std::chrono::minutes(2));
  const double milliseconds = millisecondsSince(started, Clock::now());
  if (!status) throw std::runtime_error(arguments.front() + " did not end within 2 minutes");
  return {milliseconds, fs2edit::e2e::shellStatus(*status)};
}

// A map the checker finds nothing in: the tiles of the benchmark's busy map,
// with Nothing wherever one more of a tile would pass its limit.
std::string cleanMapFile() {
  const fs2edit::MapGrid busy = fs2edit::busyGrid();
  fs2edit::MapGrid grid;
  std::vector<int> placed(fs2edit::kTileCount, 0);
  for (int row = 1; row <= fs2edit::kMapRows; ++row) {
    for (int column = 1; column <= fs2edit::kMapColumns; ++column) {
      const fs2edit::TileCode code = busy.at(column, row);
      const int limit = fs2edit::tileInfo(code).placementLimit;
      int& count = placed[static_cast<std::size_t>(code)];
      if (limit != fs2edit::kNoLimit && count >= limit) continue;
      ++count;
      grid.set(column, row, code);
    }
  }
  fs2edit::MemoryByteSink sink;
  for (int row = 1; row <= fs2edit::kMapRows; ++row) {
    fs2edit::writeMapLine(sink, fs2edit::encodeMapRow(grid, row));
  }
  return sink.bytes();
}

// The same map with one letter that is no tile's: the file is no longer the
// writer's, so both tools read it by the full rules, and --check reports it.
std::string mapWithAFinding() {
  std::string bytes = cleanMapFile();
  bytes[7 * fs2edit::kWrittenLineSize + 10] = 'x';
  return bytes;
}

// The same map with its lines ended by LF alone, as git may check it out: the
// editor reads 2 rows of it, so --print refuses it with one line on standard
// error and --check reports it.
std::string lfOnlyMap() {
  std::string bytes = cleanMapFile();
  std::erase(bytes, '\r');
  return bytes;
}

// --check and --print over `kFiles` copies of `map` beside the minimal reader.
void measureMapTools(const std::string& program, const std::string& reader, const std::string& map,
                     const char* what, int checkStatus, int printStatus = 0) {
  constexpr int kFiles = 10'000;
  constexpr int kRuns = 7;
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("fs2edit-peer-maps-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  std::vector<std::string> names;
  for (int index = 0; index < kFiles; ++index) {
    char name[32];
    std::snprintf(name, sizeof name, "M%05d.dat", index);
    names.emplace_back(name);
    std::ofstream(directory / name, std::ios::binary) << map;
  }
  const auto command = [&](const std::string& first, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{first};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), names.begin(), names.end());
    return arguments;
  };
  const auto readerCommand = command(reader, {});
  const auto checkCommand = command(program, {"--check"});
  const auto printCommand = command(program, {"--print"});
  struct Side {
    const char* what;
    const std::vector<std::string>* arguments;
    int status;
    std::vector<double> times;
  };
  std::vector<Side> sides = {{"minimal C reader", &readerCommand, 0, {}},
                             {"fs2edit --check", &checkCommand, checkStatus, {}},
                             {"fs2edit --print", &printCommand, printStatus, {}}};
  // Once each before timing, so that every side reads from a warm cache.
  for (Side& side : sides) timedRun(*side.arguments, directory.string());
  for (int run = 0; run < kRuns; ++run) {
    for (Side& side : sides) {
      const auto [milliseconds, status] = timedRun(*side.arguments, directory.string());
      check(status == side.status, std::string(side.what) + " over " + what + " ends with status " +
                                       std::to_string(side.status) + ", got " + std::to_string(status));
      side.times.push_back(milliseconds);
    }
  }
  std::filesystem::remove_all(directory);
  std::printf("Map tools over %d %s (%zu bytes each) in one run (median of %d, output to /dev/null):\n",
              kFiles, what, map.size(), kRuns);
  const double bare = median(sides.front().times);
  for (const Side& side : sides) {
    const double time = median(side.times);
    std::printf("  %-17s %8.2f ms, %6.2f us per file, ratio %.2f\n", side.what, time, time * 1000 / kFiles,
                ratio(time, bare));
  }
}

// --check over files of 100 MiB of six shapes beside the minimal reader: the
// reader and the checker must go through every byte of each.
void measureLargeChecks(const std::string& program, const std::string& reader) {
  constexpr std::size_t kSize = std::size_t{100} << 20;
  constexpr int kRuns = 7;
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("fs2edit-peer-large-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  // Each file is made just before its runs, and its bytes are let go: a
  // fork of a process that holds them would cost more than the read.
  struct Shape {
    const char* what;
    std::function<std::string()> bytes;
  };
  const std::vector<Shape> shapes = {
      {"line feeds", [] { return std::string(kSize, '\n'); }},
      {"blanks", [] { return std::string(kSize, ' '); }},
      {"CR LF only",
       [] {
         std::string bytes(kSize, '\n');
         for (std::size_t at = 0; at < kSize; at += 2) bytes[at] = '\r';
         return bytes;
       }},
      {"one unclosed row",
       [] {
         std::string bytes(kSize, 'T');
         bytes.front() = '"';
         return bytes;
       }},
      {"random bytes",
       [] {
         std::string bytes(kSize, '\0');
         std::uint64_t state = 0x9E3779B97F4A7C15U;  // xorshift64, the same bytes every run
         for (char& byte : bytes) {
           state ^= state << 13U;
           state ^= state >> 7U;
           state ^= state << 17U;
           byte = static_cast<char>(state >> 56U);
         }
         return bytes;
       }},
      {"map lines",
       [] {
         const std::string map = cleanMapFile();
         std::string bytes;
         bytes.reserve(kSize);
         while (bytes.size() + map.size() <= kSize) bytes += map;
         return bytes;
       }},
  };

  std::printf("--check of one file of 100 MiB beside the minimal C reader (median of %d):\n", kRuns);
  for (const Shape& shape : shapes) {
    const std::string path = (directory / "LARGE.dat").string();
    std::ofstream(path, std::ios::binary) << shape.bytes();
    const std::vector<std::string> readerCommand{reader, path};
    const std::vector<std::string> checkCommand{program, "--check", path};
    timedRun(readerCommand, directory.string());
    timedRun(checkCommand, directory.string());
    std::vector<double> read;
    std::vector<double> checked;
    for (int run = 0; run < kRuns; ++run) {
      read.push_back(timedRun(readerCommand, directory.string()).first);
      const auto [milliseconds, status] = timedRun(checkCommand, directory.string());
      check(status == 1,
            std::string("--check of ") + shape.what + " ends with status 1, got " + std::to_string(status));
      checked.push_back(milliseconds);
    }
    std::printf("  %-17s reader %7.2f ms, --check %7.2f ms, ratio %.2f\n", shape.what, median(read),
                median(checked), ratio(median(checked), median(read)));
  }
  std::filesystem::remove_all(directory);
}

std::string absoluteProgram(const std::string& path) {
  const std::string absolute = std::filesystem::absolute(path).string();
  if (::access(absolute.c_str(), X_OK) != 0)
    throw std::runtime_error(absolute + " is not an executable program");
  return absolute;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 7) {
    std::fprintf(
        stderr,
        "usage: fs2edit_peer_figures PROGRAM NCURSES_PEER BARE_WRITER MIN_READER EXEC_STAMP ECHO_PEER "
        "[PROGRAM...]\n");
    return 2;
  }
  const std::string program = absoluteProgram(argv[1]);
  const std::string peer = absoluteProgram(argv[2]);
  const std::string writer = absoluteProgram(argv[3]);
  const std::string reader = absoluteProgram(argv[4]);
  const std::string stamp = absoluteProgram(argv[5]);
  const std::string echoPeer = absoluteProgram(argv[6]);
  std::vector<std::string> programs{program};
  for (int index = 7; index < argc; ++index) programs.push_back(absoluteProgram(argv[index]));
  int status = 0;
  try {
    const std::filesystem::path cellsFile =
        std::filesystem::temp_directory_path() / ("fs2edit-peer-cells-" + std::to_string(::getpid()));
    std::ofstream(cellsFile, std::ios::binary) << startScreenCells();
    measureFirstFrames(program, peer, cellsFile.string());
    std::filesystem::remove(cellsFile);
    measureStartUp(programs, writer, stamp);
    measureLoadRoundTrip(program, echoPeer);
    measureMapTools(program, reader, cleanMapFile(), "clean maps as the editor writes them", 0);
    measureMapTools(program, reader, mapWithAFinding(), "maps with one letter that is no tile's", 1);
    measureMapTools(program, reader, lfOnlyMap(), "maps whose lines end in LF alone", 1, 1);
    measureLargeChecks(program, reader);
  } catch (const std::exception& problem) {
    std::printf("ERROR: %s\n", problem.what());
    status = 1;
  }
  if (fs2edit::bench::checksFailed()) status = 1;
  return status;
} catch (const std::exception& problem) {
  std::fprintf(stderr, "fs2edit_peer_figures: %s\n", problem.what());
  return 2;
}
