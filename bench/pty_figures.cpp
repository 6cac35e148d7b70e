// Figures of the real program under a pseudo-terminal: the bytes it writes to
// the terminal for each kind of key, the time from start to the first complete
// frame, the processor time it uses while idle, and its peak memory.
//
//   fs2edit_pty_figures [PROGRAM]
//
// The program runs in a fresh temporary directory that holds one map file,
// BENCH.dat. What it draws is fed to libvterm, and each step checks the screen
// shows what the key should have done, so a figure never describes a key that
// went astray. It prints figures only; it fails (status 1) when a check of the
// screen fails or the program does not behave, never on a figure's value.
//
// "Idle" means: the program has read every key (nothing left in the slave's
// input queue), it is asleep in a read of the terminal or in a poll without a
// time-out, and one more read of the master brings nothing. This holds only for
// a single-threaded program that blocks without a time-out while idle, which is
// what the editor does.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "editor/map_grid.h"
#include "mapfile/map_format.h"

#ifndef FS2EDIT_BINARY
#define FS2EDIT_BINARY "fs2edit"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::milliseconds;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr milliseconds kIdleTimeout{10'000};

bool checksFailed = false;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

void check(bool holds, const std::string& what) {
  if (!holds) {
    std::printf("CHECK FAILED: %s\n", what.c_str());
    checksFailed = true;
  }
}

double millisecondsSince(Clock::time_point start, Clock::time_point end) {
  return duration<double, std::milli>(end - start).count();
}

std::string makeTemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fs2edit-pty-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp: " + std::string(std::strerror(errno)));
  return pattern;
}

// A map that uses every tile kind, written as the editor writes it.
void writeBenchMap(const std::string& path) {
  fs2edit::MapGrid grid;
  for (int row = 1; row <= fs2edit::kMapRows; ++row) {
    for (int column = 1; column <= fs2edit::kMapColumns; ++column) {
      grid.set(column, row,
               static_cast<fs2edit::TileCode>((row * fs2edit::kMapColumns + column) % fs2edit::kTileCount));
    }
  }
  fs2edit::MemoryByteSink sink;
  for (int row = 1; row <= fs2edit::kMapRows; ++row) {
    fs2edit::writeMapLine(sink, fs2edit::encodeMapRow(grid, row));
  }
  std::ofstream(path, std::ios::binary) << sink.bytes();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What /proc says about the program: whether it sleeps in a wait that only a
// key (or a signal) can end.
bool blockedOnKeyboard(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = readFile(proc + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;

  std::istringstream syscall(readFile(proc + "/syscall"));
  long number = -1;
  if (!(syscall >> number)) return false;  // "running"
  unsigned long long args[6] = {};
  for (auto& arg : args) {
    std::string word;
    if (!(syscall >> word)) return false;
    arg = std::stoull(word, nullptr, 16);
  }
  const auto asInt = [](unsigned long long value) { return static_cast<int>(static_cast<unsigned>(value)); };
  if (number == SYS_read) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(proc + "/fd/" + std::to_string(args[0]), error);
    return !error && target.string().rfind("/dev/pts/", 0) == 0;
  }
#ifdef SYS_poll
  if (number == SYS_poll) return asInt(args[2]) < 0;
#endif
#ifdef SYS_select
  if (number == SYS_select) return args[4] == 0;
#endif
#ifdef SYS_epoll_wait
  if (number == SYS_epoll_wait) return asInt(args[3]) < 0;
#endif
  if (number == SYS_ppoll) return args[2] == 0;
  if (number == SYS_pselect6) return args[4] == 0;
  if (number == SYS_epoll_pwait) return asInt(args[3]) < 0;
  return false;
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

// The number on a line of /proc/PID/status, such as "VmHWM" (in kB).
long statusNumber(pid_t pid, std::string_view key) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(std::string(key) + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// One run of the program under a pty whose screen libvterm keeps.
class Session {
 public:
  Session(const std::string& program, const std::string& directory) : started_(Clock::now()) {
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) fail("openpty failed");
    pid_ = fork();
    if (pid_ < 0) fail("fork failed");
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave_) != 0) _exit(126);
      if (chdir(directory.c_str()) != 0) _exit(126);
      char term[] = "TERM=xterm-256color";
      char lang[] = "LANG=C.UTF-8";
      char path[] = "PATH=/usr/bin:/bin";
      char* environment[] = {term, lang, path, nullptr};
      char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
      execve(program.c_str(), arguments, environment);
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    vterm_ = vterm_new(kRows, kColumns);
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &Session::answer, this);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    vterm_free(vterm_);
    close(master_);
    close(slave_);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] Clock::time_point started() const { return started_; }
  [[nodiscard]] Clock::time_point lastByte() const { return lastByte_; }
  [[nodiscard]] unsigned long long bytesRead() const { return bytesRead_; }

  void send(std::string_view bytes) {
    sent_ = Clock::now();
    while (!bytes.empty()) {
      const ssize_t written = write(master_, bytes.data(), bytes.size());
      if (written < 0 && errno != EAGAIN && errno != EINTR) fail("write to the pty failed");
      if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  [[nodiscard]] Clock::time_point sent() const { return sent_; }

  // Reads what the program has written so far; the number of bytes.
  std::size_t drain() {
    std::size_t total = 0;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got > 0) {
        vterm_input_write(vterm_, buffer, static_cast<std::size_t>(got));
        total += static_cast<std::size_t>(got);
        lastByte_ = Clock::now();
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    bytesRead_ += total;
    return total;
  }

  // Waits until the program is idle; the number of bytes it wrote meanwhile.
  std::size_t waitIdle() {
    const auto deadline = Clock::now() + kIdleTimeout;
    std::size_t total = drain();
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
        fail("the program ended while a key was expected to be handled");
      }
      pollfd slave{slave_, POLLIN, 0};
      poll(&slave, 1, 0);
      int queued = 0;
      ioctl(slave_, FIONREAD, &queued);
      if (queued == 0 && blockedOnKeyboard(pid_)) {
        const std::size_t late = drain();
        total += late;
        if (late == 0) return total;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      total += drain();
    }
    fail("the program did not become idle within 10 s");
  }

  // Waits for the program to end; its status as a shell reports it.
  int waitExit() {
    const auto deadline = Clock::now() + kIdleTimeout;
    while (!reaped_ && Clock::now() < deadline) {
      drain();
      if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    drain();
    if (!reaped_) fail("the program did not end");
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
  }

  // The characters of `length` cells from (row, column), both from 1, as
  // ASCII; any other character reads as '?'.
  [[nodiscard]] std::string text(int row, int column, int length) const {
    std::string result;
    for (int i = 0; i < length; ++i) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1 + i}, &cell);
      const uint32_t ch = cell.chars[0];
      result.push_back(ch == 0 ? ' ' : (ch < 128 ? static_cast<char>(ch) : '?'));
    }
    return result;
  }

  void expectText(int row, int column, std::string_view expected, const std::string& when) const {
    const std::string shown = text(row, column, static_cast<int>(expected.size()));
    check(shown == expected, when + ": row " + std::to_string(row) + " column " + std::to_string(column) +
                                 " shows \"" + shown + "\", expected \"" + std::string(expected) + "\"");
  }

 private:
  static void answer(const char* bytes, std::size_t length, void* self) {
    static_cast<Session*>(self)->send(std::string_view(bytes, length));
  }

  Clock::time_point started_;
  Clock::time_point sent_{};
  Clock::time_point lastByte_{};
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  unsigned long long bytesRead_ = 0;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";

struct Step {
  std::size_t bytes;
  double latencyMs;  // from the key sent to the last byte the program wrote for it
};

Step press(Session& session, std::string_view key) {
  session.send(key);
  const auto sentAt = session.sent();
  const std::size_t bytes = session.waitIdle();
  return {bytes, bytes == 0 ? 0.0 : millisecondsSince(sentAt, session.lastByte())};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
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

void measureStartUp(const std::string& program, const std::string& directory) {
  constexpr int kRuns = 10;
  std::vector<double> toLastByte;
  std::vector<double> toIdle;
  std::vector<double> frameBytes;
  for (int run = 0; run < kRuns; ++run) {
    Session session(program, directory);
    const std::size_t bytes = session.waitIdle();
    const auto idleAt = Clock::now();
    session.expectText(11, 58, "Map Name = noname", "first frame");
    session.expectText(1, 29, "Fernshade 2 Map Editor", "first frame");
    toLastByte.push_back(millisecondsSince(session.started(), session.lastByte()));
    toIdle.push_back(millisecondsSince(session.started(), idleAt));
    frameBytes.push_back(static_cast<double>(bytes));
    kill(session.pid(), SIGTERM);
    const int status = session.waitExit();
    check(status == 128 + SIGTERM, "SIGTERM ends the program with status 143, got " + std::to_string(status));
  }
  std::printf("Start-up through the pty (%d runs, fork to the first complete frame):\n", kRuns);
  std::printf("  last byte of the first frame: median %.2f ms, min %.2f ms, max %.2f ms\n",
              median(toLastByte), *std::min_element(toLastByte.begin(), toLastByte.end()),
              *std::max_element(toLastByte.begin(), toLastByte.end()));
  std::printf("  idle after the first frame:   median %.2f ms\n", median(toIdle));
  std::printf("  bytes of the first frame:     %.0f\n", median(frameBytes));
}

void measureSession(const std::string& program, const std::string& directory) {
  Session session(program, directory);
  session.waitIdle();
  session.expectText(11, 58, "Map Name = noname", "start-up");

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
  session.expectText(13, 60, "Nothing", "after the tile steps");
  session.expectText(9, 74, "Map  ", "after an even number of Tabs");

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
  session.expectText(21, 33, "New Map? (Y/N)", "after N");
  const Step newYes = press(session, "y");
  session.expectText(21, 33, "Data cleared.", "after N, Y");
  const Step newDismiss = press(session, "x");
  session.expectText(21, 33, "              ", "after the New map notice");

  // Load: the question, Y, the name key by key, Enter.
  const Step loadQuestion = press(session, "l");
  session.expectText(21, 35, "Load? (Y/N)", "after L");
  const Step loadYes = press(session, "y");
  session.expectText(21, 33, "Input map name:", "after L, Y");
  std::vector<Step> nameKeys;
  for (const char* key : {"B", "E", "N", "C", "H"}) nameKeys.push_back(press(session, key));
  const Step loadEnter = press(session, "\r");
  session.expectText(11, 58, "Map Name = BENCH", "after loading BENCH");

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
  const long switchesBefore = statusNumber(session.pid(), "voluntary_ctxt_switches");
  const unsigned long long bytesBefore = session.bytesRead();
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  session.drain();
  const long long idleTicks = cpuTicks(session.pid()) - ticksBefore;
  const long long idleRun = runNanoseconds(session.pid()) - runBefore;
  const long wakeUps = statusNumber(session.pid(), "voluntary_ctxt_switches") - switchesBefore;
  std::printf(
      "Idle for %d s: %lld clock ticks of CPU (utime+stime), %lld ns on the processor, "
      "%ld wake-ups, %llu bytes written\n",
      kIdleSeconds, idleTicks, idleRun, wakeUps, session.bytesRead() - bytesBefore);
  check(blockedOnKeyboard(session.pid()), "the idle program sleeps in a wait without a time-out");

  std::printf("Memory: peak resident (VmHWM) %ld kB, resident now (VmRSS) %ld kB\n",
              statusNumber(session.pid(), "VmHWM"), statusNumber(session.pid(), "VmRSS"));
  std::printf("Processor time of the whole session so far: %.3f ms\n",
              static_cast<double>(runNanoseconds(session.pid())) / 1e6);

  // Leave through the exit question. A lone Escape is told from the start of a
  // key sequence by a short wait, which waitIdle sits out.
  press(session, "\x1b");
  session.expectText(21, 30, "Exit FS2Edit? (Y/N)", "after Escape");
  session.send("y");
  const int status = session.waitExit();
  check(status == 0, "Escape and Y end the program with status 0, got " + std::to_string(status));
  std::printf("Exit after Escape, Y: status %d\n", status);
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
  signal(SIGPIPE, SIG_IGN);
  const std::string directory = makeTemporaryDirectory();
  writeBenchMap(directory + "/BENCH.dat");
  int status = 0;
  try {
    std::printf("Program: %s\n", absolute.c_str());
    measureStartUp(absolute, directory);
    measureSession(absolute, directory);
  } catch (const std::exception& problem) {
    std::printf("ERROR: %s\n", problem.what());
    status = 1;
  }
  std::filesystem::remove_all(directory, error);
  if (checksFailed) status = 1;
  return status;
} catch (const std::exception& problem) {
  std::fprintf(stderr, "fs2edit_pty_figures: %s\n", problem.what());
  return 2;
}
