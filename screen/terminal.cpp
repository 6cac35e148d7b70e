#include "screen/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "screen/frame_renderer.h"
#include "screen/key_decoder.h"

namespace fs2edit {

namespace {

// Alternate screen (with the cursor saved), Alt sends ESC and autowrap off
// (the former setting of each saved first), cursor hidden.
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?1036s\x1b[?1036h\x1b[?7s\x1b[?7l\x1b[?25l";
// Each undone: 1036 and autowrap are first set to the usual default and then
// their saved settings restored, so a terminal that cannot restore them is
// left with the default.
constexpr char kRestoreSequence[] =
    "\x1b[?2026l\x1b[0m\x1b[?1036l\x1b[?1036r\x1b[?7h\x1b[?7r\x1b[?25h\x1b[?1049l";

constexpr int kHangUpStatus = 128 + SIGHUP;
constexpr int kFallbackRows = 24;
constexpr int kFallbackColumns = kScreenColumns;
constexpr int kNeededRows = kScreenRows - 1;  // the editor never writes row 25

constexpr std::array<int, 4> kEndingSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr std::array<int, 3> kLifeSignals = {SIGWINCH, SIGTSTP, SIGCONT};
constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// What the signal handlers share with the run. Only one run is active.
volatile sig_atomic_t gSignalSeen[NSIG];
// Set with any entry of gSignalSeen, before the byte that wakes the run is
// written, so that while it is 0 the wake pipe is empty and need not be read.
volatile sig_atomic_t gSignalPending = 0;
int gWakeWrite = -1;
int gTerminalInput = -1;
int gTerminalOutput = -1;
struct termios gSavedModes;
volatile sig_atomic_t gModesSet = 0;
struct sigaction gFormerActions[NSIG];
bool gRunActive = false;

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

// Async-signal-safe: write, tcsetattr and sigaction only.
void restoreFromHandler() {
  if (gModesSet == 0) return;
  gModesSet = 0;
  writeAll(gTerminalOutput, kRestoreSequence, sizeof kRestoreSequence - 1);
  ::tcsetattr(gTerminalInput, TCSANOW, &gSavedModes);
}

void onSignal(int signal) {
  const int savedErrno = errno;
  const bool ending = std::find(kEndingSignals.begin(), kEndingSignals.end(), signal) != kEndingSignals.end();
  if (ending && gSignalSeen[signal] != 0) {
    // The run has not noticed the first one: it may be stuck. The signal,
    // blocked while this handler runs, ends the process on its return.
    restoreFromHandler();
    ::sigaction(signal, &gFormerActions[signal], nullptr);
    ::raise(signal);
    errno = savedErrno;
    return;
  }
  gSignalSeen[signal] = 1;
  gSignalPending = 1;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t ignored = ::write(gWakeWrite, &byte, 1);
  errno = savedErrno;
}

void onCrash(int signal, siginfo_t* info, void* /*context*/) {
  restoreFromHandler();
  // Hand the signal to whoever had it before (normally the default action).
  ::sigaction(signal, &gFormerActions[signal], nullptr);
  // A fault repeats by itself when the instruction runs again; a sent signal
  // (abort, kill) must be raised again.
  const bool fault = signal != SIGABRT && info != nullptr && info->si_code > 0;
  if (!fault) ::raise(signal);
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGINT:
      return "SIGINT";
    default:
      return "a signal";
  }
}

std::string describeFd(int fd) {
  if (fd == STDIN_FILENO) return "standard input";
  if (fd == STDOUT_FILENO) return "standard output";
  return "file descriptor " + std::to_string(fd);
}

bool setModes(int fd, const struct termios& modes) {
  while (::tcsetattr(fd, TCSANOW, &modes) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

struct termios rawModes(const struct termios& saved) {
  struct termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // read() returns as soon as one byte is there; it is called only after
  // poll() has seen input, and 0 from it then means the terminal is gone.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

class TerminalBackend : public ConsoleBackend {
 public:
  TerminalBackend(int inputFd, int outputFd, const struct termios& saved)
      : input_(inputFd), output_(outputFd), saved_(saved), renderer_(paletteFromEnvironment()) {}

  // Puts the terminal and the signal handlers back, if start succeeded.
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;
  TerminalBackend(TerminalBackend&&) = delete;
  TerminalBackend& operator=(TerminalBackend&&) = delete;

  // Installs the signal handlers and enters the modes; an error text when
  // that failed (with everything undone).
  std::optional<std::string> start();

  void collectKeys(KeyQueue& keys) override;
  void waitForPress(const CellGrid& cells, KeyQueue& keys) override;
  void waitForInput(const CellGrid& cells, KeyQueue& keys) override;
  void present(const CellGrid& cells) override;

 private:
  static Palette paletteFromEnvironment();

  bool enterModes();
  void leaveModes();
  void installHandlers();
  void removeHandlers();
  void updateSize();
  [[nodiscard]] bool usable() const { return columns_ >= kScreenColumns && rows_ >= kNeededRows; }
  void send(const std::string& bytes);
  void show();
  void serviceSignals();
  void suspend(bool wholeGroup);
  void resume();
  void gatherInput();
  void readAvailable();
  void decode(std::string_view bytes);
  void accept(KeyQueue& presses);
  void expireEscape();
  int pollTimeout() const;
  void checkOpen() const;
  void deliver(KeyQueue& keys);
  void waitUntilPressed(const CellGrid& cells, KeyQueue& keys, bool waitingPressesCount);

  int input_;
  int output_;
  struct termios saved_;
  FrameRenderer renderer_;
  KeyDecoder decoder_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int rows_ = kFallbackRows;
  int columns_ = kFallbackColumns;
  bool started_ = false;
  bool canSuspend_ = true;
  bool hungUp_ = false;
  bool noticeShown_ = false;
  bool haveCells_ = false;
  CellGrid cells_{};
  KeyQueue held_;                // decoded keys not yet handed out
  std::size_t heldPresses_ = 0;  // presses among them, keyless ones included
  std::optional<std::chrono::steady_clock::time_point> escapeDeadline_;
  stack_t formerAltStack_{};
  bool altStackSet_ = false;
};

Palette TerminalBackend::paletteFromEnvironment() {
  const char* term = std::getenv("TERM");
  const char* colourTerm = std::getenv("COLORTERM");
  return choosePalette(term != nullptr ? term : "", colourTerm != nullptr ? colourTerm : "");
}

std::optional<std::string> TerminalBackend::start() {
  std::array<int, 2> pipeEnds{};
  if (::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::string("cannot create a pipe: ") + std::strerror(errno);
  }
  wakeRead_ = pipeEnds[0];
  wakeWrite_ = pipeEnds[1];
  gWakeWrite = wakeWrite_;
  gTerminalInput = input_;
  gTerminalOutput = output_;
  gSavedModes = saved_;
  installHandlers();
  if (!enterModes()) {
    const int error = errno;
    removeHandlers();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    return std::string("cannot set the terminal's modes: ") + std::strerror(error);
  }
  updateSize();
  started_ = true;
  gRunActive = true;
  return std::nullopt;
}

TerminalBackend::~TerminalBackend() {
  if (!started_) return;
  leaveModes();
  removeHandlers();
  ::close(wakeRead_);
  ::close(wakeWrite_);
  gWakeWrite = -1;
  gRunActive = false;
}

void TerminalBackend::installHandlers() {
  for (auto& seen : gSignalSeen) seen = 0;
  gSignalPending = 0;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onSignal;
  for (const int signal : kEndingSignals) {
    ::sigaction(signal, nullptr, &gFormerActions[signal]);
    // A signal ignored when the run began (nohup, a background job) stays ignored.
    if (gFormerActions[signal].sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
  }
  for (const int signal : kLifeSignals) {
    ::sigaction(signal, &action, &gFormerActions[signal]);
  }
  canSuspend_ = gFormerActions[SIGTSTP].sa_handler != SIG_IGN;
  if (!canSuspend_) ::sigaction(SIGTSTP, &gFormerActions[SIGTSTP], nullptr);

  // The terminal is written to only here; a write to a dead one fails with
  // an error instead of killing the process.
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &gFormerActions[SIGPIPE]);

  // Crashes restore the terminal on a stack of their own, so that a stack
  // overflow is covered too. An alternate stack someone else set stays.
  static std::array<char, 64 * 1024> crashStack;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = crashStack.data();
    own.ss_size = crashStack.size();
    altStackSet_ = ::sigaltstack(&own, &formerAltStack_) == 0;
  }
  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  crash.sa_sigaction = onCrash;
  for (const int signal : kCrashSignals) ::sigaction(signal, &crash, &gFormerActions[signal]);
}

void TerminalBackend::removeHandlers() {
  for (const int signal : kCrashSignals) ::sigaction(signal, &gFormerActions[signal], nullptr);
  for (const int signal : kEndingSignals) ::sigaction(signal, &gFormerActions[signal], nullptr);
  for (const int signal : kLifeSignals) ::sigaction(signal, &gFormerActions[signal], nullptr);
  ::sigaction(SIGPIPE, &gFormerActions[SIGPIPE], nullptr);
  if (altStackSet_) {
    ::sigaltstack(&formerAltStack_, nullptr);
    altStackSet_ = false;
  }
}

bool TerminalBackend::enterModes() {
  if (!setModes(input_, rawModes(saved_))) return false;
  gModesSet = 1;
  if (!writeAll(output_, kEnterSequence, sizeof kEnterSequence - 1)) hungUp_ = true;
  return true;
}

void TerminalBackend::leaveModes() {
  if (gModesSet == 0) return;
  gModesSet = 0;
  if (!hungUp_) writeAll(output_, kRestoreSequence, sizeof kRestoreSequence - 1);
  setModes(input_, saved_);
}

void TerminalBackend::updateSize() {
  struct winsize size {};
  if ((::ioctl(output_, TIOCGWINSZ, &size) == 0 || ::ioctl(input_, TIOCGWINSZ, &size) == 0) &&
      size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  } else {
    // A terminal that does not know its size is taken to be the standard one.
    rows_ = kFallbackRows;
    columns_ = kFallbackColumns;
  }
  renderer_.setTerminalSize(rows_, columns_);
  noticeShown_ = false;
}

void TerminalBackend::send(const std::string& bytes) {
  if (bytes.empty() || hungUp_) return;
  if (!writeAll(output_, bytes.data(), bytes.size())) hungUp_ = true;
}

void TerminalBackend::show() {
  if (!usable()) {
    if (!noticeShown_) send(renderer_.tooSmallNotice());
    noticeShown_ = true;
    return;
  }
  noticeShown_ = false;
  if (haveCells_) send(renderer_.frame(cells_));
}

void TerminalBackend::checkOpen() const {
  if (hungUp_) throw ConsoleClosed("the terminal has gone away", kHangUpStatus);
}

void TerminalBackend::serviceSignals() {
  if (gSignalPending == 0) return;
  gSignalPending = 0;
  std::array<char, 64> drain{};
  while (::read(wakeRead_, drain.data(), drain.size()) > 0) {
  }
  for (const int signal : kEndingSignals) {
    if (gSignalSeen[signal] != 0) {
      gSignalSeen[signal] = 0;
      throw ConsoleClosed(std::string("ended by ") + signalName(signal), 128 + signal);
    }
  }
  if (gSignalSeen[SIGTSTP] != 0) {
    gSignalSeen[SIGTSTP] = 0;
    suspend(false);
  }
  if (gSignalSeen[SIGCONT] != 0) {
    // Continued after a stop we did not ask for: the shell may have reset
    // the terminal meanwhile, or not. Undoing the modes first keeps the
    // saved settings those of before the run.
    gSignalSeen[SIGCONT] = 0;
    leaveModes();
    resume();
  }
  if (gSignalSeen[SIGWINCH] != 0) {
    gSignalSeen[SIGWINCH] = 0;
    updateSize();
    show();
  }
}

void TerminalBackend::suspend(bool wholeGroup) {
  leaveModes();
  struct sigaction stopAction {};
  sigemptyset(&stopAction.sa_mask);
  stopAction.sa_handler = SIG_DFL;
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &stopAction, &ours);
  // Ctrl+Z stops the whole job, as the terminal would have in cooked mode. In
  // an orphaned process group the kernel drops the stop and the run goes on.
  if (wholeGroup) {
    ::kill(0, SIGTSTP);
  } else {
    ::raise(SIGTSTP);
  }
  ::sigaction(SIGTSTP, &ours, nullptr);
  gSignalSeen[SIGTSTP] = 0;
  gSignalSeen[SIGCONT] = 0;
  resume();
}

// Back from a stop: every mode set again and the screen repainted whole, at
// the size the terminal has now.
void TerminalBackend::resume() {
  enterModes();
  updateSize();
  show();
}

// Takes in whatever has happened since the last look: signals, the bytes
// the terminal has sent, a held Escape whose time is up, a hang-up.
void TerminalBackend::gatherInput() {
  serviceSignals();
  readAvailable();
  expireEscape();
  checkOpen();
}

void TerminalBackend::readAvailable() {
  std::array<char, 4096> buffer{};
  // Bounded, so that a flood of input cannot keep the editor from drawing.
  for (int round = 0; round < 16 && !hungUp_; ++round) {
    pollfd ready{input_, POLLIN, 0};
    const int count = ::poll(&ready, 1, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      hungUp_ = true;
      return;
    }
    if (count == 0) return;
    if ((ready.revents & POLLIN) != 0) {
      const ssize_t got = ::read(input_, buffer.data(), buffer.size());
      if (got > 0) {
        decode(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        continue;
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      hungUp_ = true;  // end of input, or EIO: the terminal is gone
      return;
    }
    if ((ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hungUp_ = true;
    return;
  }
}

void TerminalBackend::decode(std::string_view bytes) {
  KeyQueue presses;
  decoder_.feed(bytes, presses);
  if (decoder_.pending()) {
    escapeDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEscapeWaitMilliseconds);
  } else {
    escapeDeadline_.reset();
  }
  accept(presses);
}

void TerminalBackend::expireEscape() {
  if (!escapeDeadline_ || std::chrono::steady_clock::now() < *escapeDeadline_) return;
  escapeDeadline_.reset();
  KeyQueue presses;
  decoder_.flush(presses);
  accept(presses);
}

void TerminalBackend::accept(KeyQueue& presses) {
  for (auto& press : presses) {
    if (press == "\x1a" && canSuspend_) {
      suspend(true);
      continue;
    }
    ++heldPresses_;
    if (!press.empty()) held_.push_back(std::move(press));
  }
}

int TerminalBackend::pollTimeout() const {
  if (!escapeDeadline_) return -1;
  const auto left = *escapeDeadline_ - std::chrono::steady_clock::now();
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<decltype(milliseconds)>(milliseconds, 0, kEscapeWaitMilliseconds));
}

void TerminalBackend::deliver(KeyQueue& keys) {
  for (auto& key : held_) keys.push_back(std::move(key));
  held_.clear();
  heldPresses_ = 0;
}

void TerminalBackend::collectKeys(KeyQueue& keys) {
  gatherInput();
  if (usable()) deliver(keys);
}

void TerminalBackend::waitForPress(const CellGrid& cells, KeyQueue& keys) {
  waitUntilPressed(cells, keys, false);
}

void TerminalBackend::waitForInput(const CellGrid& cells, KeyQueue& keys) {
  waitUntilPressed(cells, keys, true);
}

// Presses already in the terminal's queue when the wait begins are waiting
// keys: they end the wait only when `waitingPressesCount`, else it lasts
// until a further press arrives.
void TerminalBackend::waitUntilPressed(const CellGrid& cells, KeyQueue& keys, bool waitingPressesCount) {
  cells_ = cells;
  haveCells_ = true;
  show();
  std::optional<std::size_t> waiting;
  for (;;) {
    gatherInput();
    if (!waiting) waiting = waitingPressesCount ? 0 : heldPresses_;
    if (usable() && heldPresses_ > *waiting) {
      deliver(keys);
      return;
    }
    std::array<pollfd, 2> watched{{{input_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
    // Whatever poll() saw, the next round reads it; EINTR just goes round.
    ::poll(watched.data(), watched.size(), pollTimeout());
  }
}

void TerminalBackend::present(const CellGrid& cells) {
  cells_ = cells;
  haveCells_ = true;
  show();
}

}  // namespace

std::string_view terminalEnterSequence() { return {kEnterSequence, sizeof kEnterSequence - 1}; }
std::string_view terminalRestoreSequence() { return {kRestoreSequence, sizeof kRestoreSequence - 1}; }

int runOnTerminal(int inputFd, int outputFd, const std::function<int(ConsoleBackend&)>& body) {
  for (const int fd : {inputFd, outputFd}) {
    if (::isatty(fd) == 0) {
      std::fprintf(stderr, "fs2edit: needs a terminal: %s is not a tty\n", describeFd(fd).c_str());
      return 1;
    }
  }
  struct termios saved {};
  if (::tcgetattr(inputFd, &saved) != 0) {
    std::fprintf(stderr, "fs2edit: cannot read the terminal's modes: %s\n", std::strerror(errno));
    return 1;
  }
  if (gRunActive) throw std::logic_error("runOnTerminal is already running");

  TerminalBackend backend(inputFd, outputFd, saved);
  if (const auto error = backend.start()) {
    std::fprintf(stderr, "fs2edit: %s\n", error->c_str());
    return 1;
  }
  try {
    return body(backend);
  } catch (const ConsoleClosed& closed) {
    return closed.exitStatus;
  }
}

}  // namespace fs2edit
