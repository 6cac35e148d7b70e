// SPDX-License-Identifier: MIT
// Figures of the real program under a pseudo-terminal: the bytes it writes to
// the terminal for each kind of key, the time from start to the first complete
// frame, the processor time it uses while idle, its peak memory, the time to
// handle a paste of 1 MB of each kind of key, its peak memory while a large
// paste is handled, the time a load of a sparse 1 GiB
// file takes beside a plain read of it, the time a load of a 1 GiB file of
// one row takes, and how soon a signal ends that load.
//
//   fs2edit_pty_figures [PROGRAM [pastes | paste-speeds]]
//
// With "pastes" it gives the figures of the pastes alone, with "paste-speeds"
// only the time to handle a paste of each kind of key.
//
// The program runs under the harness of the end-to-end tests, in a fresh
// temporary directory that holds one map file, BENCH.dat. What it draws is fed
// to libvterm, and each step checks the screen shows what the key should have
// done, so a figure never describes a key that went astray. It prints figures
// only; it fails (status 1) when a check of the screen fails or the program
// does not behave, never on a figure's value.
//
// "Idle" is the harness's: the program has read every key, it sleeps in a
// read of the terminal or in a poll without a time-out, and one more read of
// the master brings nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench_map.h"
#include "figure_checks.h"
#include "paste_payloads.h"
#include "pty_session.h"

#ifndef FS2EDIT_BINARY
#define FS2EDIT_BINARY "fs2edit"
#endif

namespace {

using fs2edit::bench::check;
using fs2edit::bench::median;
using fs2edit::bench::millisecondsSince;
using fs2edit::bench::require;
using fs2edit::e2e::Clock;
using fs2edit::e2e::procStatusNumber;
using fs2edit::e2e::PtySession;
using fs2edit::e2e::readFile;

// The program under a pty of 80x25, with BENCH.dat in its directory.
std::unique_ptr<PtySession> startSession(const std::string& program) {
  fs2edit::e2e::SessionOptions options;
  options.program = program;
  auto session = std::make_unique<PtySession>(options);
  std::ofstream(session->directory() + "/BENCH.dat", std::ios::binary) << fs2edit::busyMapFile();
  return session;
}

void expectText(const PtySession& session, int row, int column, std::string_view expected,
                const std::string& when) {
  const std::string shown = session.text(row, column, static_cast<int>(expected.size()));
  check(shown == expected, when + ": row " + std::to_string(row) + " column " + std::to_string(column) +
                               " shows \"" + shown + "\", expected \"" + std::string(expected) + "\"");
}

// CPU time used so far, in clock ticks (user + system).
long long cpuTicks(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  // Fields after the command name start at the state, field 3; utime is 14, stime 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoll(field);
    if (number == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// Time spent on the processor so far, in nanoseconds, when the kernel keeps it.
long long runNanoseconds(pid_t pid) {
  std::istringstream schedstat(readFile("/proc/" + std::to_string(pid) + "/schedstat"));
  long long nanoseconds = -1;
  schedstat >> nanoseconds;
  return nanoseconds;
}

const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";

struct Step {
  std::size_t bytes;
  double latencyMs;  // from the key sent to the last byte the program wrote for it
};

Step press(PtySession& session, std::string_view key) {
  const std::uint64_t before = session.outputBytes();
  const auto sentAt = Clock::now();
  session.send(key);
  require(session.waitIdle(), "after the key " + std::string(key));
  const auto bytes = static_cast<std::size_t>(session.outputBytes() - before);
  return {bytes, bytes == 0 ? 0.0 : millisecondsSince(sentAt, session.lastOutput())};
}

void printKeyFigure(const char* what, const std::vector<Step>& steps) {
  std::size_t least = steps.front().bytes;
  std::size_t most = least;
  std::vector<double> latencies;
  for (const Step& step : steps) {
    least = std::min(least, step.bytes);
    most = std::max(most, step.bytes);
    latencies.push_back(step.latencyMs);
  }
  if (least == most) {
    std::printf("  %-36s %7zu bytes        key to last byte %.3f ms (median of %zu)\n", what, least,
                median(latencies), steps.size());
  } else {
    std::printf("  %-36s %7zu..%zu bytes  key to last byte %.3f ms (median of %zu)\n", what, least, most,
                median(latencies), steps.size());
  }
}

void measureStartUp(const std::string& program) {
  constexpr int kRuns = 10;
  std::vector<double> toLastByte;
  std::vector<double> toIdle;
  std::vector<double> frameBytes;
  for (int run = 0; run < kRuns; ++run) {
    const auto started = Clock::now();
    const auto session = startSession(program);
    require(session->waitIdle(), "start-up");
    const auto idleAt = Clock::now();
    expectText(*session, 11, 58, "Map Name = noname", "first frame");
    expectText(*session, 1, 29, "Fernshade 2 Map Editor", "first frame");
    toLastByte.push_back(millisecondsSince(started, session->lastOutput()));
    toIdle.push_back(millisecondsSince(started, idleAt));
    frameBytes.push_back(static_cast<double>(session->outputBytes()));
    session->signal(SIGTERM);
    require(session->waitExit(), "after SIGTERM");
    const int status = fs2edit::e2e::shellStatus(*session->waitStatus());
    check(status == 128 + SIGTERM, "SIGTERM ends the program with status 143, got " + std::to_string(status));
  }
  std::printf("Start-up through the pty (%d runs, fork to the first complete frame):\n", kRuns);
  std::printf("  last byte of the first frame: median %.2f ms, min %.2f ms, max %.2f ms\n",
              median(toLastByte), *std::min_element(toLastByte.begin(), toLastByte.end()),
              *std::max_element(toLastByte.begin(), toLastByte.end()));
  std::printf("  idle after the first frame:   median %.2f ms\n", median(toIdle));
  std::printf("  bytes of the first frame:     %.0f\n", median(frameBytes));
}

void measureSession(const std::string& program) {
  const auto owned = startSession(program);
  PtySession& session = *owned;
  require(session.waitIdle(), "start-up");
  expectText(session, 11, 58, "Map Name = noname", "start-up");

  constexpr int kRepeats = 20;
  std::vector<Step> moves;
  std::vector<Step> steps;
  std::vector<Step> tabs;
  for (int i = 0; i < kRepeats; ++i) {
    moves.push_back(press(session, kRight));
    moves.push_back(press(session, kLeft));
    steps.push_back(press(session, "+"));
    steps.push_back(press(session, "-"));
    tabs.push_back(press(session, "\t"));
    tabs.push_back(press(session, "\t"));
  }
  expectText(session, 13, 60, "Nothing", "after the tile steps");
  expectText(session, 9, 74, "Map  ", "after an even number of Tabs");

  // Moves across a painted map: every cell the cursor leaves holds a tile.
  std::vector<Step> paintedMoves;
  press(session, "+");
  press(session, "+");  // Tree
  press(session, "p");
  for (int i = 0; i < 10; ++i) press(session, kRight);
  press(session, "p");
  for (int i = 0; i < kRepeats; ++i) {
    paintedMoves.push_back(press(session, kLeft));
    paintedMoves.push_back(press(session, kRight));
  }
  press(session, "-");
  press(session, "-");

  // New map: the question, Y, and the key that dismisses "Data cleared. ".
  const Step newQuestion = press(session, "n");
  expectText(session, 21, 33, "New Map? (Y/N)", "after N");
  const Step newYes = press(session, "y");
  expectText(session, 21, 33, "Data cleared.", "after N, Y");
  const Step newDismiss = press(session, "x");
  expectText(session, 21, 33, "              ", "after the New map notice");

  // Load: the question, Y, the name key by key, Enter.
  const Step loadQuestion = press(session, "l");
  expectText(session, 21, 35, "Load? (Y/N)", "after L");
  const Step loadYes = press(session, "y");
  expectText(session, 21, 33, "Input map name:", "after L, Y");
  std::vector<Step> nameKeys;
  for (const char* key : {"B", "E", "N", "C", "H"}) nameKeys.push_back(press(session, key));
  const Step loadEnter = press(session, "\r");
  expectText(session, 11, 58, "Map Name = BENCH", "after loading BENCH");

  std::printf("Bytes written to the terminal per key (%d of each, alternating):\n", 2 * kRepeats);
  printKeyFigure("cursor move, empty map (Right/Left)", moves);
  printKeyFigure("cursor move, painted cells", paintedMoves);
  printKeyFigure("tile step (+/-)", steps);
  printKeyFigure("Tab", tabs);
  std::printf("  New map: N %zu, Y %zu, dismiss %zu; whole command %zu bytes\n", newQuestion.bytes,
              newYes.bytes, newDismiss.bytes, newQuestion.bytes + newYes.bytes + newDismiss.bytes);
  std::size_t nameBytes = 0;
  for (const Step& step : nameKeys) nameBytes += step.bytes;
  std::printf("  Load:    L %zu, Y %zu, 5 name keys %zu, Enter %zu; whole command %zu bytes\n",
              loadQuestion.bytes, loadYes.bytes, nameBytes, loadEnter.bytes,
              loadQuestion.bytes + loadYes.bytes + nameBytes + loadEnter.bytes);
  std::printf("  Load, Enter to the last byte of the loaded map: %.3f ms\n", loadEnter.latencyMs);

  // Idle: no key for a few seconds. Wake-ups are the voluntary context
  // switches: each return from a sleep adds one.
  constexpr int kIdleSeconds = 3;
  const long long ticksBefore = cpuTicks(session.pid());
  const long long runBefore = runNanoseconds(session.pid());
  const long switchesBefore = procStatusNumber(session.pid(), "voluntary_ctxt_switches");
  const std::uint64_t bytesBefore = session.outputBytes();
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  require(session.waitIdle(std::chrono::milliseconds(0)), "after the idle seconds");
  const long long idleTicks = cpuTicks(session.pid()) - ticksBefore;
  const long long idleRun = runNanoseconds(session.pid()) - runBefore;
  const long wakeUps = procStatusNumber(session.pid(), "voluntary_ctxt_switches") - switchesBefore;
  std::printf(
      "Idle for %d s: %lld clock ticks of CPU (utime+stime), %lld ns on the processor, "
      "%ld wake-ups, %llu bytes written\n",
      kIdleSeconds, idleTicks, idleRun, wakeUps,
      static_cast<unsigned long long>(session.outputBytes() - bytesBefore));

  std::printf("Memory: peak resident (VmHWM) %ld kB, resident now (VmRSS) %ld kB\n",
              procStatusNumber(session.pid(), "VmHWM"), procStatusNumber(session.pid(), "VmRSS"));
  std::printf("Processor time of the whole session so far: %.3f ms\n",
              static_cast<double>(runNanoseconds(session.pid())) / 1e6);

  // Leave through the exit question. A lone Escape is told from the start of a
  // key sequence by a short wait, which waitIdle sits out.
  press(session, "\x1b");
  expectText(session, 21, 30, "Exit FS2Edit? (Y/N)", "after Escape");
  session.send("y");
  require(session.waitExit(), "after Escape, Y");
  const int status = fs2edit::e2e::shellStatus(*session.waitStatus());
  check(status == 0, "Escape and Y end the program with status 0, got " + std::to_string(status));
  std::printf("Exit after Escape, Y: status %d\n", status);
}

// A paste of `size` bytes of keys in one go: mostly keys that are no command
// (no frame to draw, so the figure is the queue's, not the terminal's), with a
// tile step up and down every 1 KiB, and one step up at the end, so that the
// end state shows that every key was handled and in order.
void measurePaste(const std::string& program, std::size_t size) {
  const auto owned = startSession(program);
  PtySession& session = *owned;
  require(session.waitIdle(), "start-up");
  std::string block(1024, 'z');
  block.replace(block.size() - 2, 2, "+-");
  const long before = procStatusNumber(session.pid(), "VmHWM");
  const auto started = Clock::now();
  // In blocks, so that the harness's deadline for the program to read its
  // input applies to each block, not to the whole paste.
  std::string chunk;
  for (int i = 0; i < 64; ++i) chunk += block;
  for (std::size_t sent = 0; sent < size; sent += chunk.size()) session.send(chunk);
  session.send("+");
  require(session.waitIdle(std::chrono::minutes(5)), "after the paste");
  const auto done = Clock::now();
  expectText(session, 13, 60, "Start Location", "after the paste");
  std::printf("  paste of %5.1f MB: peak resident (VmHWM) %ld kB (%ld kB before it), handled in %.2f s\n",
              static_cast<double>(size) / 1e6, procStatusNumber(session.pid(), "VmHWM"), before,
              millisecondsSince(started, done) / 1000);
  session.signal(SIGTERM);
  require(session.waitExit(), "after SIGTERM");
}

// The time to handle a paste of 1 MB of one kind of key, from its first byte
// sent to the last byte of the frame drawn after it: keys that are no command
// (as measurePaste sends them), and keys that each change the screen: tile
// steps, cursor moves as the terminal sends them (ESC [ C and ESC [ D), and a
// mix of both with Tab. Each ends where it began, and a last "+" shows that
// every key was handled: the current tile is then the start location.
void measurePasteSpeeds(const std::string& program) {
  struct Kind {
    const char* what;
    std::string unit;
  };
  std::string noCommand(1024, 'z');
  noCommand.replace(noCommand.size() - 2, 2, "+-");
  const std::vector<Kind> kinds = {
      {"no command (z, \"+-\" every 1 KiB)", noCommand},
      {"tile steps (+, -)", "+-"},
      {"cursor moves (Right, Left)", kRight + kLeft},
      {"mix (+ Right Down - Left Up Tab Tab)", "+" + kRight + kDown + "-" + kLeft + kUp + "\t\t"},
  };
  constexpr std::size_t kSize = 1'000'000;
  constexpr int kRuns = 3;
  std::vector<std::vector<double>> times(kinds.size());
  std::vector<std::size_t> keyCounts(kinds.size());
  std::vector<std::size_t> byteCounts(kinds.size());
  // Interleaved, so that the machine's load falls on every kind alike.
  for (int run = 0; run < kRuns; ++run) {
    for (std::size_t index = 0; index < kinds.size(); ++index) {
      const Kind& kind = kinds[index];
      std::string bytes;
      while (bytes.size() + kind.unit.size() <= kSize) bytes += kind.unit;
      // Each ESC starts a key of three bytes; every other byte is a key.
      const auto sequences = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\x1b'));
      keyCounts[index] = bytes.size() - 2 * sequences;
      byteCounts[index] = bytes.size();
      const auto owned = startSession(program);
      PtySession& session = *owned;
      require(session.waitIdle(), "start-up");
      const auto started = Clock::now();
      fs2edit::e2e::sendAsFastAsTaken(session, bytes);
      session.send("+");
      require(session.waitIdle(std::chrono::minutes(5)), std::string("after the paste of ") + kind.what);
      times[index].push_back(millisecondsSince(started, session.lastOutput()));
      expectText(session, 13, 60, "Start Location", std::string("after the paste of ") + kind.what);
      expectText(session, 9, 74, "Map  ", std::string("after the paste of ") + kind.what);
      session.signal(SIGTERM);
      require(session.waitExit(), "after SIGTERM");
    }
  }
  std::printf("Paste of 1 MB of one kind of key, first byte sent to the last byte drawn (median of %d):\n",
              kRuns);
  for (std::size_t index = 0; index < kinds.size(); ++index) {
    const double milliseconds = median(times[index]);
    std::printf("  %-40s %8.1f ms per MB, %6.3f us per key\n", kinds[index].what,
                milliseconds * 1e6 / static_cast<double>(byteCounts[index]),
                milliseconds * 1000 / static_cast<double>(keyCounts[index]));
  }
}

// Pastes of `size` bytes of each kind at each place (paste_payloads.h): the main loop, the
// question "Save? (Y/N)" and the name field; after each the editor must still be there and answer.
void measurePastesAtEachPlace(const std::string& program, std::size_t size) {
  for (const auto place : fs2edit::e2e::kPastePlaces) {
    for (const auto kind : fs2edit::e2e::kPasteKinds) {
      const std::string bytes = fs2edit::e2e::pastePayload(kind, place, size);
      const auto owned = startSession(program);
      PtySession& session = *owned;
      require(session.waitIdle(), "start-up");
      session.send(fs2edit::e2e::keysToReach(place));
      require(session.waitIdle(), "on the way to the paste's place");
      const long before = procStatusNumber(session.pid(), "VmHWM");
      const auto started = Clock::now();
      fs2edit::e2e::sendAsFastAsTaken(session, bytes);
      require(session.waitIdle(std::chrono::minutes(5)), "after the paste");
      const auto done = Clock::now();
      const long peak = procStatusNumber(session.pid(), "VmHWM");
      const std::string where =
          std::string(fs2edit::e2e::describe(kind)) + " at " + std::string(fs2edit::e2e::describe(place));
      const testing::AssertionResult answered = fs2edit::e2e::answersAt(session, place);
      check(static_cast<bool>(answered), "the editor answers after " + where + ": " + answered.message());
      std::printf("  %5.1f MB of %-14s at %-15s: peak resident (VmHWM) %6ld kB (%ld kB before it), %.2f s\n",
                  static_cast<double>(bytes.size()) / 1e6, std::string(fs2edit::e2e::describe(kind)).c_str(),
                  std::string(fs2edit::e2e::describe(place)).c_str(), peak, before,
                  millisecondsSince(started, done) / 1000);
      session.signal(SIGTERM);
      require(session.waitExit(), "after SIGTERM");
    }
  }
}

// The paste that once froze the editor where it runs without job control (as
// here: it leads its session): 300 rounds of 1500 "+-", a Ctrl+Z and twenty
// Ctrl+S, each round written when the last has been taken in. Every key must
// be handled, the editor must still answer, and Escape and Y end it with 0.
void measureControlPaste(const std::string& program) {
  const auto owned = startSession(program);
  PtySession& session = *owned;
  require(session.waitIdle(), "start-up");
  std::string round;
  for (int i = 0; i < 1500; ++i) round += "+-";
  round += "\x1a";
  round += std::string(20, '\x13');
  const auto started = Clock::now();
  for (int i = 0; i < 300; ++i) session.send(round);
  require(session.waitIdle(std::chrono::minutes(2)), "after the paste of Ctrl+Z and Ctrl+S");
  const double handled = millisecondsSince(started, Clock::now());
  const long peak = procStatusNumber(session.pid(), "VmHWM");
  press(session, "+");
  expectText(session, 13, 60, "Start Location", "a key after the paste of Ctrl+Z and Ctrl+S");
  press(session, "\x1b");
  session.send("y");
  require(session.waitExit(), "after Escape, Y");
  const int status = fs2edit::e2e::shellStatus(*session.waitStatus());
  check(status == 0, "Escape and Y after the paste end with status 0, got " + std::to_string(status));
  std::printf(
      "Paste of 300 x (1500 \"+-\", Ctrl+Z, 20 Ctrl+S) without job control: handled in %.2f s, "
      "status %d after Escape, Y; peak resident %ld kB\n",
      handled / 1000, status, peak);
}

constexpr std::size_t kHugeFileSize = std::size_t{1} << 30;

// A map file of 1 GiB of NUL bytes, which takes no room on disk; the reader's
// rules read such a file to its end.
std::string makeHugeFile(const std::string& directory) {
  const std::string path = directory + "/HUGE.dat";
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0 || ::ftruncate(descriptor, static_cast<off_t>(kHugeFileSize)) != 0) {
    throw std::runtime_error("cannot make " + path);
  }
  ::close(descriptor);
  return path;
}

// What the file system alone needs: what the minimal reader of the map tools'
// figures does (fs2edit_min_reader), the file opened, fstat'ed as Load does,
// its `size` bytes read in 64 KiB blocks and closed.
double plainReadMilliseconds(const std::string& path, std::size_t size) {
  std::vector<char> buffer(64 * 1024);
  const auto started = Clock::now();
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw std::runtime_error("cannot open " + path);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    throw std::runtime_error("cannot examine " + path);
  }
  std::size_t total = 0;
  for (ssize_t count = 0; total < static_cast<std::size_t>(status.st_size) &&
                          (count = ::read(descriptor, buffer.data(), buffer.size())) > 0;) {
    total += static_cast<std::size_t>(count);
  }
  ::close(descriptor);
  check(total == size, "the plain read got all of " + path);
  return millisecondsSince(started, Clock::now());
}

constexpr std::size_t kDenseFileSize = std::size_t{1} << 30;

// A map file of 1 GiB that the reader must read through: one row opened by
// a double quote and never closed, all tile letters.
void makeDenseFile(const std::string& directory) {
  const std::string path = directory + "/DENSE.dat";
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) throw std::runtime_error("cannot make " + path);
  std::string block(std::size_t{1} << 20, 'T');
  block.front() = '"';
  for (std::size_t written = 0; written < kDenseFileSize; written += block.size()) {
    if (::write(descriptor, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      ::close(descriptor);
      throw std::runtime_error("cannot write " + path);
    }
    block.front() = 'T';
  }
  // On disk before either side reads it: a write-back of the 1 GiB still
  // going on while the editor reads would be counted against the editor.
  const bool synced = ::fsync(descriptor) == 0;
  ::close(descriptor);
  if (!synced) throw std::runtime_error("cannot sync " + path);
}

// Load of NAME.dat up to the Enter key, which starts the read.
void startLoad(PtySession& session, std::string_view name) {
  press(session, "l");
  press(session, "y");
  for (std::size_t at = 0; at < name.size(); ++at) press(session, name.substr(at, 1));
  session.send("\r");
}

void measureHugeLoad(const std::string& program) {
  std::vector<double> loads;
  std::vector<double> plain;
  std::vector<double> endings;
  std::vector<double> denseLoads;
  std::vector<double> densePlain;
  constexpr int kRuns = 5;
  for (int run = 0; run < kRuns; ++run) {
    const auto owned = startSession(program);
    PtySession& session = *owned;
    const std::string path = makeHugeFile(session.directory());
    plain.push_back(plainReadMilliseconds(path, kHugeFileSize));
    require(session.waitIdle(), "start-up");
    const auto started = Clock::now();
    startLoad(session, "HUGE");
    require(session.waitIdle(std::chrono::minutes(2)), "after loading HUGE");
    loads.push_back(millisecondsSince(started, session.lastOutput()));
    // Fifteen items cannot be read from NUL bytes alone: the load fails.
    expectText(session, 21, 33, "Map not found.", "after loading HUGE");
    press(session, "x");

    // A load of the dense file, whole, then again, ended by SIGTERM a little
    // after it began: while its bytes are still being read.
    makeDenseFile(session.directory());
    densePlain.push_back(plainReadMilliseconds(session.directory() + "/DENSE.dat", kDenseFileSize));
    const auto denseStarted = Clock::now();
    startLoad(session, "DENSE");
    require(session.waitIdle(std::chrono::minutes(2)), "after loading DENSE");
    denseLoads.push_back(millisecondsSince(denseStarted, session.lastOutput()));
    expectText(session, 21, 33, "Map not found.", "after loading DENSE");
    press(session, "x");
    startLoad(session, "DENSE");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto signalled = Clock::now();
    session.signal(SIGTERM);
    require(session.waitExit(std::chrono::minutes(2)), "after SIGTERM during the load");
    endings.push_back(millisecondsSince(signalled, Clock::now()));
    const int status = fs2edit::e2e::shellStatus(*session.waitStatus());
    check(status == 128 + SIGTERM, "SIGTERM ends a load with status 143, got " + std::to_string(status));
  }
  const double load = median(loads);
  const double read = median(plain);
  std::printf("Load of a 1 GiB map file of NUL bytes (sparse; median of %d):\n", kRuns);
  // The load skips the file's holes, so it is far quicker than reading them.
  std::printf("  Enter to \"Map not found.\": %.2f ms; plain read in 64 KiB blocks: %.1f ms; ratio %.4f\n",
              load, read, read > 0 ? load / read : 0.0);
  std::printf("Load of a 1 GiB map file of one unclosed row (read to its end; median of %d):\n", kRuns);
  const double denseRead = median(densePlain);
  std::printf("  Enter to \"Map not found.\": %.1f ms; plain read in 64 KiB blocks: %.1f ms; ratio %.2f\n",
              median(denseLoads), denseRead, denseRead > 0 ? median(denseLoads) / denseRead : 0.0);
  check(median(denseLoads) > 60, "the dense load lasts well past the 50 ms before its SIGTERM");
  std::printf(
      "  SIGTERM 50 ms after Enter, during that load, to the end of the process: %.1f ms (max %.1f ms)\n",
      median(endings), *std::max_element(endings.begin(), endings.end()));
}

}  // namespace

int main(int argc, char** argv) try {
  const std::string program = argc > 1 ? argv[1] : FS2EDIT_BINARY;
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(program, error).string();
  if (access(absolute.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "fs2edit_pty_figures: %s is not an executable program\n", absolute.c_str());
    return 2;
  }
  int status = 0;
  try {
    const std::string_view only = argc > 2 ? argv[2] : "";
    const bool all = only != "pastes" && only != "paste-speeds";
    std::printf("Program: %s\n", absolute.c_str());
    if (all) {
      measureStartUp(absolute);
      measureSession(absolute);
    }
    measurePasteSpeeds(absolute);
    if (only == "paste-speeds") return fs2edit::bench::checksFailed() ? 1 : 0;
    std::printf("Peak memory while a paste is handled:\n");
    measurePaste(absolute, 1'000'000);
    measurePaste(absolute, 10'000'000);
    measurePastesAtEachPlace(absolute, 10'000'000);
    if (all) measureHugeLoad(absolute);
    // Last: with a program that freezes, it ends the figures.
    measureControlPaste(absolute);
  } catch (const std::exception& problem) {
    std::printf("ERROR: %s\n", problem.what());
    status = 1;
  }
  if (fs2edit::bench::checksFailed()) status = 1;
  return status;
} catch (const std::exception& problem) {
  std::fprintf(stderr, "fs2edit_pty_figures: %s\n", problem.what());
  return 2;
}
