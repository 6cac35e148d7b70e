// SPDX-License-Identifier: MIT
// The terminal backend: ordinary I/O on the terminal a run was given.
//
// Owns: reading the terminal's bytes, decoding them into key presses, holding
// presses until they may be handed out, the size of the terminal, sending
// frames and the too-small notice, and the waits in poll(). What a signal
// asks for (an end, a stop, a resize) it learns from the guard and acts on
// outside any handler.
// May touch: the terminal's file descriptors through read, poll and ioctl.
// What the environment says about the terminal comes from terminal_profile.*,
// read once as the run starts. Modes, signal handlers and the restore belong to
// the terminal guard (terminal_guard.*); nothing here runs in a handler. It
// prints nothing: a run that cannot start is thrown as ConsoleUnavailable.
#include "screen/posix/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "screen/console_session.h"
#include "screen/console_size.h"
#include "screen/held_presses.h"
#include "screen/posix/frame_renderer.h"
#include "screen/posix/key_decoder.h"
#include "screen/posix/terminal_guard.h"
#include "screen/posix/terminal_profile.h"

namespace fs2edit {

namespace {

// A terminal that does not know its size is taken to be the standard one.
constexpr int kFallbackRows = kNeededRows;
constexpr int kFallbackColumns = kNeededColumns;
constexpr char kSuspendKey = '\x1a';  // Ctrl+Z
constexpr std::size_t kReadSize = 4096;

std::string describeFd(int fd) {
  if (fd == STDIN_FILENO) return "standard input";
  if (fd == STDOUT_FILENO) return "standard output";
  return "file descriptor " + std::to_string(fd);
}

class TerminalBackend : public ConsoleBackend {
 public:
  TerminalBackend(int inputFd, int outputFd, TerminalGuard& guard, const TerminalEnvironment& environment)
      : input_(inputFd),
        output_(outputFd),
        guard_(guard),
        renderer_(choosePalette(environment), chooseGlyphs(environment),
                  insideGnuScreen(environment) ? FrameRenderer::Erase::Painted
                                               : FrameRenderer::Erase::InBackground) {
    updateSize();
  }

  void collectKeys(KeyQueue& keys) override;
  void waitKeystroke(const CellGrid& cells, KeyQueue& keys) override;
  void waitUntilKeyWaiting(const CellGrid& cells, KeyQueue& keys) override;
  void present(const CellGrid& cells) override;
  void throwIfEnding() override;
  void beginFileWork(std::string_view lastWords) override {
    TerminalGuard::setLastWords(lastWords);
    TerminalGuard::fileWork(true);
  }
  void endFileWork() override {
    TerminalGuard::fileWork(false);
    TerminalGuard::setLastWords({});
  }

 private:
  [[noreturn]] void endRun(int status) const;
  void updateSize();
  [[nodiscard]] bool usable() const { return screenFits(rows_, columns_); }
  void send(const std::string& bytes);
  void show();
  void serviceSignals();
  void suspend(StopScope scope);
  void resume();
  void gatherInput(std::size_t queued, bool oneMorePress = false);
  // Whether more input may be read with `queued` presses in the caller's
  // queue. A sequence begun is always read on, so that the limit never cuts
  // one in two that the Escape wait would then take apart.
  [[nodiscard]] bool roomFor(std::size_t queued) const {
    return decoder_.pending() || held_.room(queued) > 0;
  }
  void readAvailable(std::size_t queued, bool oneMorePress);
  void decode(std::string_view bytes);
  void holdPresses(KeyQueue& presses);
  void expireEscape();
  int pollTimeout() const;
  void checkOpen() const;
  void sleepUntil(WaitEnd end, const CellGrid& cells, KeyQueue& keys);

  int input_;
  int output_;
  TerminalGuard& guard_;
  FrameRenderer renderer_;
  KeyDecoder decoder_;
  int rows_ = kFallbackRows;
  int columns_ = kFallbackColumns;
  bool noticeShown_ = false;
  bool haveCells_ = false;
  CellGrid cells_{};
  HeldPresses held_;  // decoded presses not yet handed out
  std::optional<std::chrono::steady_clock::time_point> escapeDeadline_;
};

void TerminalBackend::updateSize() {
  struct winsize size {};
  if ((::ioctl(output_, TIOCGWINSZ, &size) == 0 || ::ioctl(input_, TIOCGWINSZ, &size) == 0) &&
      size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  } else {
    rows_ = kFallbackRows;
    columns_ = kFallbackColumns;
  }
  renderer_.setTerminalSize(rows_, columns_);
  noticeShown_ = false;
}

// A write that fails counts the terminal as gone, which ends the run at the
// next look at the input (checkOpen).
void TerminalBackend::send(const std::string& bytes) {
  if (!bytes.empty()) guard_.write(bytes);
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

// The run ends from outside: the terminal is put back first, before the way
// out does anything that could be held up (keeping the map on a file system
// that does not answer), so that whatever happens next the user has the
// shell's screen and modes back.
void TerminalBackend::endRun(int status) const {
  guard_.restore();
  throw ConsoleClosed(status);
}

void TerminalBackend::checkOpen() const {
  if (guard_.gone()) endRun(TerminalGuard::beginWayOut());
}

void TerminalBackend::throwIfEnding() {
  if (const int signal = guard_.takeEndingSignal(); signal != 0) endRun(128 + signal);
}

void TerminalBackend::serviceSignals() {
  const NoticedSignals noticed = guard_.takeSignals();
  if (noticed.ending != 0) endRun(128 + noticed.ending);
  if (noticed.stop) {
    // A stop that cannot happen changes nothing.
    if (guard_.canStop()) suspend(StopScope::Process);
  } else if (noticed.continued) {
    // Continued after a stop we did not ask for: the shell may have reset
    // the terminal meanwhile, or not. Undoing the modes first keeps the
    // saved settings those of before the run.
    guard_.restore();
    resume();
  }
  if (noticed.resized) {
    updateSize();
    show();
  }
}

void TerminalBackend::suspend(StopScope scope) {
  guard_.stop(scope);
  resume();
}

// Back from a stop: every mode set again and the screen repainted whole, at
// the size the terminal has now. A terminal that will not take the modes
// again ends the run, which would otherwise go on in the terminal's own modes
// (the keys echoed, Ctrl+C a signal).
void TerminalBackend::resume() {
  if (!guard_.enterModes()) endRun(TerminalGuard::beginWayOut());
  updateSize();
  show();
}

// Takes in whatever has happened since the last look: signals, the bytes
// the terminal has sent, a held Escape whose time is up, a hang-up. `queued`
// presses are already waiting in the caller's queue. `oneMorePress`: a wait
// needs a press beyond the limit of the queue, and reads it a byte at a time.
void TerminalBackend::gatherInput(std::size_t queued, bool oneMorePress) {
  serviceSignals();
  readAvailable(queued, oneMorePress);
  expireEscape();
  checkOpen();
}

void TerminalBackend::readAvailable(std::size_t queued, bool oneMorePress) {
  std::array<char, kReadSize> buffer{};
  const std::size_t size = oneMorePress ? 1 : buffer.size();
  // Bounded, so that a flood of input cannot keep the editor from drawing.
  for (int round = 0; round < 16 && !guard_.gone() && (oneMorePress || roomFor(queued)); ++round) {
    pollfd ready{input_, POLLIN, 0};
    const int count = ::poll(&ready, 1, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      guard_.markGone();
      return;
    }
    if (count == 0) return;
    if ((ready.revents & POLLIN) != 0) {
      const ssize_t got = ::read(input_, buffer.data(), size);
      if (got > 0) {
        decode(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        if (oneMorePress) return;
        continue;
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      guard_.markGone();  // end of input, or EIO: the terminal is gone
      return;
    }
    if ((ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) guard_.markGone();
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
  holdPresses(presses);
}

void TerminalBackend::expireEscape() {
  if (!escapeDeadline_ || std::chrono::steady_clock::now() < *escapeDeadline_) return;
  escapeDeadline_.reset();
  KeyQueue presses;
  decoder_.flush(presses);
  holdPresses(presses);
}

// Ctrl+Z stops the job at once where it can be stopped; every other press, a
// keyless one included, is held until it may be handed out.
void TerminalBackend::holdPresses(KeyQueue& presses) {
  for (auto& press : presses) {
    if (press == KeyText(1, kSuspendKey) && guard_.canStop()) {
      suspend(StopScope::WholeJob);
      continue;
    }
    held_.hold(std::move(press));
  }
}

int TerminalBackend::pollTimeout() const {
  if (!escapeDeadline_) return -1;
  const auto left = *escapeDeadline_ - std::chrono::steady_clock::now();
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<decltype(milliseconds)>(milliseconds, 0, kEscapeWaitMilliseconds));
}

void TerminalBackend::collectKeys(KeyQueue& keys) {
  gatherInput(keys.size());
  if (usable()) held_.deliverTo(keys);
}

void TerminalBackend::waitKeystroke(const CellGrid& cells, KeyQueue& keys) {
  sleepUntil(WaitEnd::NextPress, cells, keys);
}

void TerminalBackend::waitUntilKeyWaiting(const CellGrid& cells, KeyQueue& keys) {
  sleepUntil(WaitEnd::WaitingPress, cells, keys);
}

// Presses already in the terminal's queue when the wait begins are waiting
// presses: they end a WaitingPress wait at once, and a NextPress wait lasts
// until a further press arrives.
void TerminalBackend::sleepUntil(WaitEnd end, const CellGrid& cells, KeyQueue& keys) {
  cells_ = cells;
  haveCells_ = true;
  show();
  std::optional<std::size_t> waiting;
  bool readable = false;
  for (;;) {
    // A NextPress wait with the queue full still needs its press: it reads
    // that one beyond the limit, a byte at a time.
    const bool oneMorePress = readable && waiting && usable() && !roomFor(keys.size());
    gatherInput(keys.size(), oneMorePress);
    if (!waiting) waiting = end == WaitEnd::WaitingPress ? 0 : held_.count();
    if (usable() && held_.count() > *waiting) {
      held_.deliverTo(keys);
      return;
    }
    // With the queue full the terminal's input is watched only when this
    // wait can read it, and otherwise only for a hang-up.
    const bool reading = roomFor(keys.size()) || usable();
    std::array<pollfd, 2> watched{
        {{input_, static_cast<short>(reading ? POLLIN : 0), 0}, {guard_.wakeFd(), POLLIN, 0}}};
    // Whatever poll() saw, the next round reads it; EINTR just goes round. A
    // signal whose byte a held frame took from the wake pipe is taken next
    // round, without sleeping.
    ::poll(watched.data(), watched.size(), guard_.signalPending() ? 0 : pollTimeout());
    readable = (watched[0].revents & POLLIN) != 0;
    if (!reading && (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) guard_.markGone();
  }
}

void TerminalBackend::present(const CellGrid& cells) {
  cells_ = cells;
  haveCells_ = true;
  show();
}

}  // namespace

int runOnTerminal(int inputFd, int outputFd, const std::function<int(ConsoleBackend&)>& body) {
  for (const int fd : {inputFd, outputFd}) {
    if (::isatty(fd) == 0) throw ConsoleUnavailable("needs a terminal: " + describeFd(fd) + " is not a tty");
  }
  struct termios saved {};
  if (::tcgetattr(inputFd, &saved) != 0) {
    throw ConsoleUnavailable(std::string("cannot read the terminal's modes: ") + std::strerror(errno));
  }
  if (TerminalGuard::active()) throw std::logic_error("runOnTerminal is already running");
  const TerminalEnvironment environment = readTerminalEnvironment();
  if (const auto refusal = refusalOf(environment)) throw ConsoleUnavailable(*refusal);

  TerminalGuard guard(inputFd, outputFd, saved);
  if (const auto error = guard.start()) throw ConsoleUnavailable(*error);
  TerminalBackend backend(inputFd, outputFd, guard, environment);
  return body(backend);
}

int runOnConsole(const std::function<int(ConsoleBackend&)>& body) {
  return runOnTerminal(STDIN_FILENO, STDOUT_FILENO, body);
}

}  // namespace fs2edit
