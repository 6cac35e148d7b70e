#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs2edit::e2e {
namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

CellColour convertColour(const VTermColor& colour, bool foreground) {
  const bool isDefault = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
  if (isDefault) return {};
  if (VTERM_COLOR_IS_INDEXED(&colour)) return CellColour::palette(colour.indexed.idx);
  return {CellColour::Kind::Rgb, -1,
          (std::uint32_t{colour.rgb.red} << 16) | (std::uint32_t{colour.rgb.green} << 8) |
              std::uint32_t{colour.rgb.blue}};
}

// The number of bytes at the end that begin a UTF-8 character without completing it.
std::size_t incompleteUtf8Tail(const std::string& bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back for the lead
    if (byte < 0xC0) return 0;            // ASCII: nothing is cut off
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return length > back ? back : 0;
  }
  return 0;
}

// A child must start from a clean slate: nothing the test binary ignores or blocks carries over.
void resetSignalsForExec() {
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool writeAll(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string utf8(char32_t ch) {
  std::string out;
  const auto c = static_cast<std::uint32_t>(ch);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string describe(const CellColour& colour) {
  switch (colour.kind) {
    case CellColour::Kind::Default:
      return "default";
    case CellColour::Kind::Indexed:
      return "index " + std::to_string(colour.index);
    case CellColour::Kind::Rgb: {
      char text[16];
      std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour.rgb));
      return text;
    }
  }
  return "?";
}

std::string describe(const Cell& cell) {
  std::string text = "'";
  text += utf8(cell.ch);
  char code[16];
  std::snprintf(code, sizeof code, "' U+%04X", static_cast<unsigned>(cell.ch));
  text += code;
  text += " fg " + describe(cell.fg) + " bg " + describe(cell.bg);
  if (cell.reverse) text += " reverse";
  if (cell.bold) text += " bold";
  return text;
}

const Cell& ScreenImage::at(int row, int col) const {
  return cells.at(static_cast<std::size_t>((row - 1) * cols + (col - 1)));
}

testing::AssertionResult sameScreen(const ScreenImage& expected, const ScreenImage& actual) {
  if (expected.rows != actual.rows || expected.cols != actual.cols) {
    return testing::AssertionFailure() << "screen size " << actual.cols << "x" << actual.rows << ", expected "
                                       << expected.cols << "x" << expected.rows;
  }
  int differences = 0;
  std::ostringstream report;
  for (int row = 1; row <= expected.rows; ++row) {
    for (int col = 1; col <= expected.cols; ++col) {
      if (expected.at(row, col) == actual.at(row, col)) continue;
      if (++differences <= 12) {
        report << "\n  row " << row << " col " << col << ": " << describe(actual.at(row, col))
               << ", expected " << describe(expected.at(row, col));
      }
    }
  }
  if (differences == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences << " cells differ:" << report.str();
}

testing::AssertionResult sameTermios(const termios& before, const termios& after) {
  std::ostringstream report;
  auto field = [&](const char* name, unsigned long a, unsigned long b) {
    if (a != b) report << "\n  " << name << " " << std::hex << b << ", was " << a << std::dec;
  };
  field("c_iflag", before.c_iflag, after.c_iflag);
  field("c_oflag", before.c_oflag, after.c_oflag);
  field("c_cflag", before.c_cflag, after.c_cflag);
  field("c_lflag", before.c_lflag, after.c_lflag);
  field("input speed", cfgetispeed(&before), cfgetispeed(&after));
  field("output speed", cfgetospeed(&before), cfgetospeed(&after));
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i]) {
      report << "\n  c_cc[" << i << "] " << int{after.c_cc[i]} << ", was " << int{before.c_cc[i]};
    }
  }
  const std::string differences = report.str();
  if (differences.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "terminal modes differ:" << differences;
}

std::string describeWaitStatus(int status) {
  std::ostringstream text;
  if (WIFEXITED(status)) {
    text << "exited with status " << WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    text << "killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")";
  } else if (WIFSTOPPED(status)) {
    text << "stopped by signal " << WSTOPSIG(status) << " (" << strsignal(WSTOPSIG(status)) << ")";
  } else {
    text << "wait status " << status;
  }
  return text.str();
}

int shellStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

PtySession::PtySession(SessionOptions options)
    : options_(std::move(options)), rows_(options_.rows), cols_(options_.cols) {
  // Writing to a pipe of a leader that has gone must fail, not kill the test binary.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    std::string pattern = (std::filesystem::temp_directory_path() / "fs2edit-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw systemError("mkdtemp");
    directory_ = pattern;

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw systemError("openpty");
    const char* name = ::ttyname(slave_);
    if (name == nullptr) throw systemError("ttyname");
    slaveName_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (::tcgetattr(slave_, &initialTermios_) != 0) throw systemError("tcgetattr");

    vterm_ = vterm_new(rows_, cols_);
    if (vterm_ == nullptr) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &PtySession::onOutput, this);
    screen_ = vterm_obtain_screen(vterm_);
    callbacks_.settermprop = &PtySession::onTermProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    // Everything the child needs is built before fork: after it, the child only execs.
    std::vector<std::string> env = {"TERM=xterm-256color", "PATH=/usr/local/bin:/usr/bin:/bin",
                                    "HOME=" + directory_, "LANG=C.UTF-8"};
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(passed)) env.push_back(std::string(passed) + "=" + value);
    }
    env.insert(env.end(), options_.environment.begin(), options_.environment.end());
    std::vector<std::string> args = {options_.program};
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (options_.jobControl) {
      startUnderLeader(argv, envp);
    } else {
      startDirect(argv, envp);
    }
  } catch (...) {
    release();
    throw;
  }
}

void PtySession::startDirect(std::vector<char*>& argv, std::vector<char*>& envp) {
  const pid_t pid = ::fork();
  if (pid < 0) throw systemError("fork");
  if (pid == 0) {
    ::close(master_);
    if (::login_tty(slave_) != 0) ::_exit(126);
    resetSignalsForExec();
    if (::chdir(directory_.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    const char message[] = "exec of the program failed\r\n";
    (void)!::write(2, message, sizeof message - 1);
    ::_exit(127);
  }
  childPid_ = pid;
  programPid_ = pid;
}

// The leader plays the part of a job-control shell: it owns the session, runs the program as a
// foreground job in a process group of its own, and reports every change of the job's state.
void PtySession::startUnderLeader(std::vector<char*>& argv, std::vector<char*>& envp) {
  int report[2];
  int command[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw systemError("pipe2");
  if (::pipe2(command, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw systemError("pipe2");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw systemError("fork");
  if (pid == 0) {
    ::close(master_);
    ::close(report[0]);
    ::close(command[1]);
    if (::login_tty(slave_) != 0) ::_exit(126);
    resetSignalsForExec();
    ::signal(SIGTTOU, SIG_IGN);  // the leader moves the terminal between groups from the background
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTSTP, SIG_IGN);
    if (options_.leaderIgnoresHangUp) ::signal(SIGHUP, SIG_IGN);
    const pid_t job = ::fork();
    if (job < 0) ::_exit(125);
    if (job == 0) {
      ::setpgid(0, 0);
      ::tcsetpgrp(0, ::getpid());  // a shell's child takes the terminal too, so no order matters
      resetSignalsForExec();
      if (::chdir(directory_.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    const int jobId = job;
    if (!writeAll(report[1], &jobId, sizeof jobId)) ::_exit(124);
    for (;;) {
      int status = 0;
      if (::waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) {
        if (errno == EINTR) continue;
        ::_exit(123);
      }
      if (WIFSTOPPED(status)) ::tcsetpgrp(0, ::getpgrp());  // the shell takes the terminal back
      if (!writeAll(report[1], &status, sizeof status)) ::_exit(124);
      if (WIFEXITED(status) || WIFSIGNALED(status)) ::_exit(0);
      if (WIFSTOPPED(status)) {
        char request = 0;
        ssize_t n;
        do {
          n = ::read(command[0], &request, 1);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
          ::kill(job, SIGKILL);
          continue;
        }
        ::tcsetpgrp(0, job);  // "fg": the job gets the terminal back before it continues
        ::kill(-job, SIGCONT);
      }
    }
  }
  childPid_ = pid;
  ::close(report[1]);
  ::close(command[0]);
  reportPipe_ = report[0];
  commandPipe_ = command[1];

  pollfd ready{reportPipe_, POLLIN, 0};
  int jobId = -1;
  if (::poll(&ready, 1, static_cast<int>(kWaitTimeout.count())) != 1 ||
      ::read(reportPipe_, &jobId, sizeof jobId) != static_cast<ssize_t>(sizeof jobId)) {
    throw std::runtime_error("the session leader did not report the job's process id");
  }
  programPid_ = jobId;
  ::fcntl(reportPipe_, F_SETFL, ::fcntl(reportPipe_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() { release(); }

void PtySession::release() {
  if (programPid_ > 0 && !exitStatus_) ::kill(programPid_, SIGKILL);
  if (childPid_ > 0 && !childReaped_) {
    if (options_.jobControl) ::kill(childPid_, SIGKILL);
    ::waitpid(childPid_, nullptr, 0);
    childReaped_ = true;
  }
  for (int* fd : {&master_, &slave_, &reportPipe_, &commandPipe_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (vterm_ != nullptr) vterm_free(vterm_);
  vterm_ = nullptr;
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
}

void PtySession::onOutput(const char* bytes, std::size_t length, void* user) {
  static_cast<PtySession*>(user)->pendingInput_.append(bytes, length);
}

int PtySession::onTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* session = static_cast<PtySession*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) session->cursorVisible_ = value->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) session->altScreen_ = value->boolean != 0;
  return 1;
}

std::size_t PtySession::pump() {
  if (master_ < 0) return 0;
  std::size_t total = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      // libvterm 0.1.4 garbles a UTF-8 character split between two writes when text came before
      // it in the first one (two U+FFFD and the row shifted), so a character cut off at the end
      // of a read waits for the rest of it.
      std::string bytes = std::move(partialCharacter_);
      bytes.append(buffer, static_cast<std::size_t>(n));
      const std::size_t incomplete = incompleteUtf8Tail(bytes);
      vterm_input_write(vterm_, bytes.data(), bytes.size() - incomplete);
      partialCharacter_ = bytes.substr(bytes.size() - incomplete);
      total += static_cast<std::size_t>(n);
      outputBytes_ += static_cast<std::uint64_t>(n);
      lastOutput_ = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // nothing more now (EAGAIN), or the slave side has gone (EIO)
  }
  // The emulator's answers to the program's queries go back at once, as a terminal's would.
  while (!pendingInput_.empty()) {
    const ssize_t n = ::write(master_, pendingInput_.data(), pendingInput_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pendingInput_.erase(0, static_cast<std::size_t>(n));
  }
  return total;
}

void PtySession::send(std::string_view bytes) {
  pendingInput_.append(bytes);
  flushInput();
}

void PtySession::queueKey(VTermKey key, VTermModifier modifier) { vterm_keyboard_key(vterm_, key, modifier); }

void PtySession::queueText(std::string_view text) {
  for (const char c : text) {
    vterm_keyboard_unichar(vterm_, static_cast<std::uint32_t>(static_cast<unsigned char>(c)), VTERM_MOD_NONE);
  }
}

void PtySession::flushInput() {
  const auto deadline = Clock::now() + kWaitTimeout;
  while (!pendingInput_.empty()) {
    if (master_ < 0) throw std::runtime_error("input sent after the terminal was closed");
    pump();  // writes what fits, and drains the program's output so that it can go on reading
    if (pendingInput_.empty()) break;
    if (Clock::now() >= deadline) {
      throw std::runtime_error("the program read no input for " + std::to_string(kWaitTimeout.count()) +
                               " ms");
    }
    pollfd ready{master_, POLLOUT | POLLIN, 0};
    ::poll(&ready, 1, 5);
  }
}

testing::AssertionResult PtySession::press(VTermKey key, VTermModifier modifier) {
  queueKey(key, modifier);
  return waitIdle();
}

testing::AssertionResult PtySession::type(std::string_view text) {
  for (const char c : text) {
    queueText(std::string_view(&c, 1));
    if (auto settled = waitIdle(); !settled) {
      return settled << "\n(after typing '" << c << "' of \"" << text << "\")";
    }
  }
  return testing::AssertionSuccess();
}

bool PtySession::inputPending() const {
  // Polling the slave first moves bytes still in flight from the master into its input queue.
  pollfd ready{slave_, POLLIN, 0};
  ::poll(&ready, 1, 0);
  int unread = 0;
  ::ioctl(slave_, FIONREAD, &unread);
  return unread > 0;
}

// True when the program sleeps in the kernel waiting for terminal input with no timer running.
// A read elsewhere (a file, a pipe) or a poll with a timeout (a pending Escape, say) is not idle.
bool PtySession::blockedWithoutTimer(std::string& why) const {
  const std::string proc = "/proc/" + std::to_string(programPid_);
  const std::string stat = readFile(proc + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) {
    why = "no process state";
    return false;
  }
  const char state = stat[close + 2];
  if (state != 'S') {
    why = std::string("process state ") + state;
    return false;
  }
  const std::string syscall = readFile(proc + "/syscall");
  if (syscall.empty()) {
    why = "cannot read " + proc + "/syscall (it needs the right to trace the child)";
    return false;
  }
  std::istringstream line(syscall);
  std::string number;
  line >> number;
  if (number.empty() || number == "running" || number[0] == '-') {
    why = "not in a system call (" + number + ")";
    return false;
  }
  long call = 0;
  unsigned long long arg[6] = {};
  try {
    call = std::stol(number);
    for (auto& a : arg) {
      std::string token;
      line >> token;
      a = std::stoull(token, nullptr, 16);
    }
  } catch (const std::exception&) {
    why = "unreadable /proc/PID/syscall";
    return false;
  }
  auto negative = [](unsigned long long value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu)) < 0;
  };
  auto withoutTimer = [&](bool noTimer, const char* name) {
    if (!noTimer) why = std::string(name) + " with a timeout";
    return noTimer;
  };
  why = "blocked in system call " + number;
  if (call == SYS_read) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(proc + "/fd/" + std::to_string(arg[0]), error);
    if (!error && target == slaveName_) return true;
    why = "blocked in read on " + target.string();
    return false;
  }
#ifdef SYS_poll
  if (call == SYS_poll) return withoutTimer(negative(arg[2]), "poll");
#endif
  if (call == SYS_ppoll) return withoutTimer(arg[2] == 0, "ppoll");
#ifdef SYS_select
  if (call == SYS_select) return withoutTimer(arg[4] == 0, "select");
#endif
  if (call == SYS_pselect6) return withoutTimer(arg[4] == 0, "pselect6");
#ifdef SYS_epoll_wait
  if (call == SYS_epoll_wait) return withoutTimer(negative(arg[3]), "epoll");
#endif
  if (call == SYS_epoll_pwait) return withoutTimer(negative(arg[3]), "epoll");
#ifdef SYS_epoll_pwait2
  if (call == SYS_epoll_pwait2) return withoutTimer(arg[3] == 0, "epoll");
#endif
  return false;
}

std::string PtySession::stateReport() const {
  const std::string proc = "/proc/" + std::to_string(programPid_);
  std::string stat = readFile(proc + "/stat");
  std::string call = readFile(proc + "/syscall");
  int unread = 0;
  ::ioctl(slave_, FIONREAD, &unread);
  std::ostringstream text;
  text << "pid " << programPid_ << ", stat: " << stat.substr(0, 60) << "...\nsyscall: " << call
       << "unread input bytes: " << unread << "\n";
  return text.str();
}

testing::AssertionResult PtySession::waitSettled(milliseconds timeout, bool requireInputRead) {
  const auto deadline = Clock::now() + timeout;
  flushInput();
  std::string why;
  for (;;) {
    pump();
    if (!running()) {
      return testing::AssertionFailure() << "the program " << describeWaitStatus(*exitStatus_)
                                         << " while the test waited for it to settle; screen:\n"
                                         << dump();
    }
    if (requireInputRead && inputPending()) {
      why = "it has not read all keys sent";
    } else if (blockedWithoutTimer(why) && pump() == 0 && pendingInput_.empty()) {
      return testing::AssertionSuccess();
    }
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure()
             << "the program did not settle within " << timeout.count() << " ms: " << why << "\n"
             << stateReport() << "screen:\n"
             << dump();
    }
    pollfd ready{master_, POLLIN, 0};
    ::poll(&ready, master_ >= 0 ? 1 : 0, 1);
  }
}

testing::AssertionResult PtySession::waitIdle(milliseconds timeout) { return waitSettled(timeout, true); }

testing::AssertionResult PtySession::waitQuiet(milliseconds timeout) { return waitSettled(timeout, false); }

void PtySession::collectEvents(milliseconds timeout) {
  if (reportPipe_ < 0) return;
  pollfd ready{reportPipe_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return;
  int status = 0;
  while (::read(reportPipe_, &status, sizeof status) == static_cast<ssize_t>(sizeof status)) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      exitStatus_ = status;
    } else {
      jobEvents_.push_back(status);
    }
  }
}

bool PtySession::running() {
  if (exitStatus_) return false;
  if (options_.jobControl) {
    collectEvents(milliseconds{0});
    return !exitStatus_;
  }
  int status = 0;
  if (::waitpid(childPid_, &status, WNOHANG) == childPid_) {
    exitStatus_ = status;
    childReaped_ = true;
    return false;
  }
  return true;
}

testing::AssertionResult PtySession::waitExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pump();
    if (!running()) return testing::AssertionSuccess();
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure()
             << "the program was still running after " << timeout.count() << " ms\n"
             << stateReport() << "screen:\n"
             << dump();
    }
    if (options_.jobControl) {
      collectEvents(milliseconds{2});
    } else {
      pollfd ready{master_, POLLIN, 0};
      ::poll(&ready, master_ >= 0 ? 1 : 0, 2);
    }
  }
}

testing::AssertionResult PtySession::waitStopped(milliseconds timeout) {
  if (!options_.jobControl) return testing::AssertionFailure() << "not a job-control session";
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pump();
    collectEvents(milliseconds{2});
    while (!jobEvents_.empty()) {
      const int status = jobEvents_.front();
      jobEvents_.pop_front();
      if (WIFSTOPPED(status)) {
        pump();  // what it wrote before it stopped
        return testing::AssertionSuccess();
      }
    }
    if (exitStatus_) {
      return testing::AssertionFailure()
             << "the program " << describeWaitStatus(*exitStatus_) << " instead of stopping";
    }
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure() << "the program did not stop within " << timeout.count() << " ms\n"
                                         << stateReport();
    }
  }
}

void PtySession::continueJob() {
  if (commandPipe_ < 0) throw std::runtime_error("not a job-control session");
  const char request = 'c';
  if (!writeAll(commandPipe_, &request, 1)) throw systemError("continue request to the leader");
}

Cell PtySession::cell(int row, int col) const {
  VTermScreenCell raw{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &raw);
  Cell cell;
  cell.ch = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
  cell.fg = convertColour(raw.fg, true);
  cell.bg = convertColour(raw.bg, false);
  cell.reverse = raw.attrs.reverse != 0;
  cell.bold = raw.attrs.bold != 0;
  return cell;
}

std::string PtySession::text(int row, int col, int length) const {
  std::string out;
  for (int c = col; c < col + length; ++c) out += utf8(cell(row, c).ch);
  return out;
}

ScreenImage PtySession::image() const {
  ScreenImage image{rows_, cols_, {}};
  image.cells.reserve(static_cast<std::size_t>(rows_ * cols_));
  for (int row = 1; row <= rows_; ++row) {
    for (int col = 1; col <= cols_; ++col) image.cells.push_back(cell(row, col));
  }
  return image;
}

std::string PtySession::dump() const {
  std::ostringstream out;
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d|", row);
    out << label << text(row, 1, cols_) << "|\n";
  }
  out << "cursor " << (cursorVisible_ ? "visible" : "hidden") << ", " << (altScreen_ ? "alternate" : "main")
      << " screen\n";
  return out.str();
}

void PtySession::resize(int rows, int cols) {
  pump();  // what was drawn for the old size belongs to the old size
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vterm_, rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) throw systemError("TIOCSWINSZ");
}

void PtySession::signal(int signalNumber) {
  if (::kill(programPid_, signalNumber) != 0) throw systemError("kill");
}

void PtySession::hangUp() {
  pump();
  ::close(master_);
  master_ = -1;
}

termios PtySession::currentTermios() const {
  termios now{};
  if (::tcgetattr(slave_, &now) != 0) throw systemError("tcgetattr");
  return now;
}

}  // namespace fs2edit::e2e
