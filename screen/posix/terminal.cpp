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
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "screen/console_session.h"
#include "screen/console_size.h"
#include "screen/held_presses.h"
#include "screen/posix/terminal_environment.h"
#include "screen/posix/terminal_guard.h"
#include "screen/vt/frame_renderer.h"
#include "screen/vt/key_decoder.h"
#include "screen/vt/terminal_profile.h"
#include "screen/vt/terminal_query.h"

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
  // `probedWidths`: whether the start-up question that went out with the
  // modes (runOnTerminal) tried the pictures' widths.
  TerminalBackend(int inputFd, int outputFd, TerminalGuard& guard, const TerminalEnvironment& environment,
                  bool probedWidths)
      : input_(inputFd),
        output_(outputFd),
        guard_(guard),
        renderer_(rendererFor(environment, chooseGlyphs(environment))),
        decoder_(insideMultiplexer(environment) ? KeyDecoder::Source::Multiplexer
                                                : KeyDecoder::Source::Terminal),
        multiplexed_(insideMultiplexer(environment)),
        probeWidths_(probedWidths),
        environment_(environment) {
    updateSize();
    awaitAnswers();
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
  static FrameRenderer rendererFor(const TerminalEnvironment& environment, Glyphs glyphs) {
    return FrameRenderer(
        choosePalette(environment), glyphs,
        insideGnuScreen(environment) ? FrameRenderer::Erase::Painted : FrameRenderer::Erase::InBackground);
  }
  void awaitAnswers();
  void takeAnswers(std::size_t queued);
  [[noreturn]] void endRun(int status) const;
  void updateSize();
  [[nodiscard]] bool usable() const { return screenFits(rows_, columns_); }
  void send(const std::string& bytes);
  void show();
  void showCells(const CellGrid& cells);
  void serviceSignals();
  void suspend(StopScope scope);
  void resume();
  void gatherInput(std::size_t queued, std::size_t wanted = 0);
  // How many more presses may be made with `queued` presses in the caller's
  // queue: the room of the held presses, less what the decoder's unfinished
  // sequence may still give.
  [[nodiscard]] std::size_t room(std::size_t queued) const {
    return held_.room(queued + afterEscape_.size(),
                      UnfinishedInput{decoder_.heldPresses(), decoder_.heldBytes()});
  }
  void takeInput(std::size_t queued, std::size_t wanted);
  bool readTerminal();
  void decodeUnread(std::size_t queued, std::size_t wanted);
  [[nodiscard]] bool haveUnread() const { return unreadStart_ < unreadEnd_; }
  void decode(std::string_view bytes);
  void holdPresses(KeyQueue& presses);
  void holdOrKeepAfterEscape(KeyQueue& presses);
  void releaseAfterEscape();
  void deliverHeld(KeyQueue& keys);
  void expireEscape();
  int pollTimeout() const;
  void checkOpen() const;
  void sleepUntil(WaitEnd end, const CellGrid& cells, KeyQueue& keys);

  int input_;
  int output_;
  TerminalGuard& guard_;
  FrameRenderer renderer_;
  KeyDecoder decoder_;
  // Inside a multiplexer, the presses that came after an Escape in one read,
  // and all that came after them: the multiplexer held the Escape and sent
  // the keys typed after it along with it, so they count as pressed after
  // it, at the first wait after the Escape is handed out (Escape, then Y at
  // the exit question).
  bool multiplexed_;
  KeyQueue afterEscape_;
  bool afterEscapeDue_ = false;  // the Escape has been handed out
  int rows_ = kFallbackRows;
  int columns_ = kFallbackColumns;
  TooSmallNotice notice_;
  bool haveCells_ = false;
  bool framed_ = false;  // the terminal shows cells_, drawn since the last change of size
  CellGrid cells_{};
  HeldPresses held_;  // decoded presses not yet handed out
  // Bytes read from the terminal and not yet decoded, from unreadStart_ to
  // unreadEnd_: they wait here while the held presses are at their bound.
  std::array<char, kReadSize> unread_{};
  std::size_t unreadStart_ = 0;
  std::size_t unreadEnd_ = 0;
  std::optional<std::chrono::steady_clock::time_point> escapeDeadline_;
  // The start-up question, not yet answered: until when its answers are
  // awaited, whether it tried the pictures, and the terminal's environment,
  // for the ASCII form when they are drawn two cells wide.
  std::optional<std::chrono::steady_clock::time_point> answersDeadline_;
  bool probeWidths_ = false;
  TerminalEnvironment environment_;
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
  notice_.forget();
  framed_ = false;
}

// The start-up question (terminal_query.h) went out with the modes. Its
// answers are awaited only when the run first draws or reads the input, so
// the round trip to the terminal overlaps the run's own start (the guard's
// sentry made, a start map read, the first screen built) and still comes
// before the first frame.
void TerminalBackend::awaitAnswers() {
  decoder_.awaitCursorReports(answersAwaited(probeWidths_));
  answersDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMilliseconds);
}

// The answers, awaited until kAnswerWaitMilliseconds after the question at
// most; the keys typed meanwhile are decoded and held as at any other time,
// with `queued` presses in the caller's queue (none, for the first frame).
// A signal ends the wait early, and is taken by the run's first look at the
// input; an answer that comes later is dropped by the decoder.
void TerminalBackend::takeAnswers(std::size_t queued) {
  if (!answersDeadline_) return;
  const auto deadline = *answersDeadline_;
  answersDeadline_.reset();
  while (decoder_.awaitedCursorReports() > 0 && !guard_.gone() && !guard_.signalPending()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::array<pollfd, 2> watched{{{input_, POLLIN, 0}, {guard_.wakeFd(), POLLIN, 0}}};
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (watched[1].revents & POLLIN) != 0) break;
    if (ready > 0) takeInput(queued, 0);
  }
  decoder_.awaitCursorReports(0);
  const StartupAnswers answers = readAnswers(decoder_.takeCursorReports(), probeWidths_);
  if (answers.narrowPictures) {
    renderer_ = rendererFor(environment_, Glyphs::Ascii);
    updateSize();
  }
  renderer_.setParkRow(answers.shellRow);
}

// A write that fails counts the terminal as gone, which ends the run at the
// next look at the input (checkOpen).
void TerminalBackend::send(const std::string& bytes) {
  if (!bytes.empty()) (void)guard_.write(bytes);
}

void TerminalBackend::show() {
  const bool fits = usable();
  if (notice_.due(fits)) send(renderer_.tooSmallNotice());
  if (!fits) {
    framed_ = false;
    return;
  }
  if (!haveCells_) return;
  send(renderer_.frame(cells_));
  framed_ = true;
}

// Cells the terminal shows already cost no frame: a wait that each press of a
// paste ends (at a question, in the name field) then only compares them.
void TerminalBackend::showCells(const CellGrid& cells) {
  static_assert(sizeof(Cell) == 3, "cells compare as bytes");
  if (framed_ && std::memcmp(cells.data(), cells_.data(), sizeof(CellGrid)) == 0) return;
  cells_ = cells;
  haveCells_ = true;
  show();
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
  if (const int signal = guard_.takeEndingSignal(); signal != 0) endRun(endingStatusOf(signal));
}

void TerminalBackend::serviceSignals() {
  const NoticedSignals noticed = guard_.takeSignals();
  if (noticed.ending != 0) endRun(endingStatusOf(noticed.ending));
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
    renderer_.hideCursorAgain();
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
  if (guard_.enterModes() != 0) endRun(TerminalGuard::beginWayOut());
  updateSize();
  renderer_.hideCursorAgain();
  show();
}

// Takes in whatever has happened since the last look: signals, the bytes
// the terminal has sent, a held Escape whose time is up, a hang-up. `queued`
// presses are already waiting in the caller's queue. A wait that needs a
// press beyond the bound (`wanted` held presses, more than the room allows)
// makes it from the input a byte at a time.
void TerminalBackend::gatherInput(std::size_t queued, std::size_t wanted) {
  serviceSignals();
  takeInput(queued, wanted);
  expireEscape();
  checkOpen();
}

// Decodes what has been read as far as the bounds allow, and reads more only
// once all of it is decoded, a block at most: the rest of a paste stays in
// the terminal, and what has been read costs no more than one block. Bounded
// in rounds, so that a flood of input cannot keep the editor from drawing.
void TerminalBackend::takeInput(std::size_t queued, std::size_t wanted) {
  for (int round = 0; round < kInputRounds && !guard_.gone(); ++round) {
    decodeUnread(queued, wanted);
    if (haveUnread() || !readTerminal()) return;
  }
}

// One read of the terminal into the empty unread bytes, when it has any:
// false when it had none, or has gone.
bool TerminalBackend::readTerminal() {
  unreadStart_ = 0;
  unreadEnd_ = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    pollfd ready{input_, POLLIN, 0};
    const int count = ::poll(&ready, 1, 0);
    if (count < 0) {
      // Not retryOnInterrupt: an interrupted poll counts as an attempt, so
      // that a flood of signals cannot keep the run from serving them.
      if (errno == EINTR) continue;
      guard_.markGone();
      return false;
    }
    if (count == 0) return false;
    if ((ready.revents & POLLIN) != 0) {
      const ssize_t got = ::read(input_, unread_.data(), unread_.size());
      if (got > 0) {
        unreadEnd_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      guard_.markGone();  // end of input, or EIO: the terminal is gone
      return false;
    }
    if ((ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) guard_.markGone();
    return false;
  }
  return false;
}

// Feeds the decoder no more bytes than there is room for presses: n bytes
// give at most n presses beyond those the unfinished sequence may still give,
// which the room has kept already. So the bound holds at every byte, a
// sequence cut by it included, whose rest waits, unread, until the queue
// empties. Beyond the bound only a wait's `wanted` press is made.
void TerminalBackend::decodeUnread(std::size_t queued, std::size_t wanted) {
  while (haveUnread()) {
    std::size_t size = std::min(unreadEnd_ - unreadStart_, room(queued));
    if (size == 0) {
      if (held_.count() >= wanted) return;
      size = 1;
    }
    const std::string_view bytes(unread_.data() + unreadStart_, size);
    unreadStart_ += size;
    decode(bytes);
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
  holdOrKeepAfterEscape(presses);
}

// Bytes still unread follow the held sequence, which they may finish: it is
// not ended while there are any, however long the queue keeps them there.
void TerminalBackend::expireEscape() {
  if (!escapeDeadline_ || haveUnread() || std::chrono::steady_clock::now() < *escapeDeadline_) return;
  escapeDeadline_.reset();
  KeyQueue presses;
  decoder_.flush(presses);
  holdOrKeepAfterEscape(presses);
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

// Inside a multiplexer, what follows an Escape in the presses of one read,
// and all after it while any are kept, waits in afterEscape_.
void TerminalBackend::holdOrKeepAfterEscape(KeyQueue& presses) {
  if (multiplexed_) {
    auto kept = presses.begin();
    if (afterEscape_.empty()) {
      kept = std::find(presses.begin(), presses.end(), plainKey(pc::kEscape));
      if (kept != presses.end()) ++kept;
    }
    std::move(kept, presses.end(), std::back_inserter(afterEscape_));
    presses.erase(kept, presses.end());
  }
  holdPresses(presses);
}

// The presses kept after an Escape arrive now.
void TerminalBackend::releaseAfterEscape() {
  KeyQueue presses;
  presses.swap(afterEscape_);
  afterEscapeDue_ = false;
  holdPresses(presses);
}

// Hands out the held presses; the ones kept after an Escape are due at the
// next wait.
void TerminalBackend::deliverHeld(KeyQueue& keys) {
  held_.deliverTo(keys);
  afterEscapeDue_ = !afterEscape_.empty();
}

int TerminalBackend::pollTimeout() const {
  if (!escapeDeadline_ || haveUnread()) return -1;
  const auto left = *escapeDeadline_ - std::chrono::steady_clock::now();
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<decltype(milliseconds)>(milliseconds, 0, kEscapeWaitMilliseconds));
}

void TerminalBackend::collectKeys(KeyQueue& keys) {
  takeAnswers(keys.size());
  gatherInput(keys.size());
  if (usable()) deliverHeld(keys);
}

void TerminalBackend::waitKeystroke(const CellGrid& cells, KeyQueue& keys) {
  sleepUntil(WaitEnd::NextPress, cells, keys);
}

void TerminalBackend::waitUntilKeyWaiting(const CellGrid& cells, KeyQueue& keys) {
  sleepUntil(WaitEnd::WaitingPress, cells, keys);
}

// Presses already in the terminal's queue when the wait begins are waiting
// presses, as far as the queue has room for them: they end a WaitingPress
// wait at once, and a NextPress wait lasts until a further press arrives.
// Input the queue had no room for counts as arriving during the wait.
void TerminalBackend::sleepUntil(WaitEnd end, const CellGrid& cells, KeyQueue& keys) {
  takeAnswers(keys.size());
  gatherInput(keys.size());
  // Kept after an Escape handed out, presses arrive now, during the wait.
  // Kept after an Escape that this wait is to hand out, they came before it
  // as the Escape did: a wait for the next press then needs a further one.
  const bool arriveNow = afterEscapeDue_;
  if (!arriveNow && end == WaitEnd::NextPress) releaseAfterEscape();
  const std::size_t waiting = held_.notEndingWait(end);
  if (arriveNow) releaseAfterEscape();
  // The screen the wait is for goes out only once the presses made before it
  // are counted: a press made after it shows counts as made during the wait,
  // however long the editor takes between writing the screen and reading the
  // terminal (a loaded machine, or a typist as quick as a test).
  showCells(cells);
  for (;;) {
    // With the queue full the wait still needs its press: it makes that one
    // beyond the bound, from the bytes read or, next round, the terminal's.
    if (usable()) decodeUnread(keys.size(), waiting + 1);
    if (held_.endWait(waiting, usable())) {
      deliverHeld(keys);
      return;
    }
    // The terminal's input is watched only when it would be read: bytes
    // still unread wait for the terminal to be big enough again, and then
    // the terminal is watched only for a hang-up.
    const bool reading = !haveUnread();
    std::array<pollfd, 2> watched{
        {{input_, static_cast<short>(reading ? POLLIN : 0), 0}, {guard_.wakeFd(), POLLIN, 0}}};
    // A signal whose byte a held frame took from the wake pipe is taken next
    // round, without sleeping. EINTR just goes round (not retryOnInterrupt:
    // the signal must be served before the wait sleeps again); any other failure, or a
    // descriptor that poll() cannot watch, would fail again at once: the
    // terminal counts as gone, and the next round ends the run.
    const int ready = ::poll(watched.data(), watched.size(), guard_.signalPending() ? 0 : pollTimeout());
    if (ready < 0 && errno != EINTR) guard_.markGone();
    if (ready > 0) {
      const auto failed = [](const pollfd& watch) { return (watch.revents & (POLLERR | POLLNVAL)) != 0; };
      if (failed(watched[0]) || failed(watched[1])) guard_.markGone();
      if (!reading && (watched[0].revents & POLLHUP) != 0) guard_.markGone();
    }
    gatherInput(keys.size(), usable() ? waiting + 1 : 0);
  }
}

void TerminalBackend::present(const CellGrid& cells) {
  takeAnswers(0);
  showCells(cells);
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
  const bool probeWidths = chooseGlyphs(environment) == Glyphs::Utf8;
  if (const std::optional<GuardFailure> failure = guard.start(startupQuestion(probeWidths))) {
    throw ConsoleUnavailable(std::string(failure->what) + ": " + std::strerror(failure->error));
  }
  TerminalBackend backend(inputFd, outputFd, guard, environment, probeWidths);
  return body(backend);
}

int runOnConsole(const std::function<int(ConsoleBackend&)>& body) {
  return runOnTerminal(STDIN_FILENO, STDOUT_FILENO, body);
}

}  // namespace fs2edit
