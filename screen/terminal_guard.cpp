// The terminal guard's process-wide state, its signal handlers and the one
// restore routine. The file reads in three parts: what the handlers share,
// what runs inside them (async-signal-safe, see terminal_guard.h), and what
// the run alone calls.
#include "screen/terminal_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace fs2edit {

namespace {

// Alternate screen (with the cursor saved), Alt sends ESC and autowrap off
// (the former setting of each saved first), cursor hidden.
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?1036s\x1b[?1036h\x1b[?7s\x1b[?7l\x1b[?25l";
// Each undone: 1036 and autowrap are first set to the usual default and then
// their saved settings restored, so a terminal that cannot restore them is
// left with the default. The cursor goes home before the alternate screen is
// left: where there is one, leaving it puts back the cursor of before the
// run; where there is none (GNU screen's default), the shell's prompt then
// starts at the top of the cleared screen, not where the editor last wrote.
constexpr char kRestoreSequence[] =
    "\x1b[?2026l\x1b[0m\x1b[?1036l\x1b[?1036r\x1b[?7h\x1b[?7r\x1b[?25h\x1b[H\x1b[?1049l";

constexpr std::array<int, 4> kEndingSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr std::array<int, 3> kLifeSignals = {SIGWINCH, SIGTSTP, SIGCONT};
constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// ---------------------------------------------------------------------------
// Shared with the handlers. Set before the handlers are installed, or
// `volatile sig_atomic_t`. Only one guard is started at a time.

volatile sig_atomic_t gSignalSeen[NSIG];
// Set with any entry of gSignalSeen, before the byte that wakes the run is
// written, so that while it is 0 the wake pipe is empty and need not be read.
volatile sig_atomic_t gSignalPending = 0;
// The run's modes are set, and the terminal must be restored.
volatile sig_atomic_t gModesSet = 0;
// A write failed or the input ended: the restore sequence is not sent.
volatile sig_atomic_t gTerminalGone = 0;
int gWakeWrite = -1;
int gTerminalInput = -1;
int gTerminalOutput = -1;
struct termios gSavedModes;
struct sigaction gFormerActions[NSIG];
bool gGuardActive = false;

// ---------------------------------------------------------------------------
// Async-signal-safe: called from the handlers.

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

bool setModes(int fd, const struct termios& modes) {
  while (::tcsetattr(fd, TCSANOW, &modes) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The one way back, for every way out.
void restoreTerminal() {
  if (gModesSet == 0) return;
  gModesSet = 0;
  if (gTerminalGone == 0 && !writeAll(gTerminalOutput, kRestoreSequence, sizeof kRestoreSequence - 1)) {
    gTerminalGone = 1;
  }
  setModes(gTerminalInput, gSavedModes);
}

bool isEnding(int signal) {
  return std::find(kEndingSignals.begin(), kEndingSignals.end(), signal) != kEndingSignals.end();
}

void onSignal(int signal) {
  const int savedErrno = errno;
  if (isEnding(signal) && gSignalSeen[signal] != 0) {
    // The run has not noticed the first one: it may be stuck. The signal,
    // blocked while this handler runs, ends the process on its return.
    restoreTerminal();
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
  restoreTerminal();
  // Hand the signal to whoever had it before (normally the default action).
  ::sigaction(signal, &gFormerActions[signal], nullptr);
  // A fault repeats by itself when the instruction runs again; a sent signal
  // (abort, kill) must be raised again.
  const bool fault = signal != SIGABRT && info != nullptr && info->si_code > 0;
  if (!fault) ::raise(signal);
}

// ---------------------------------------------------------------------------
// Called from the run only.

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

// Takes the flag of `signal`: whether a handler had set it.
bool take(int signal) {
  if (gSignalSeen[signal] == 0) return false;
  gSignalSeen[signal] = 0;
  return true;
}

}  // namespace

std::string_view terminalEnterSequence() { return {kEnterSequence, sizeof kEnterSequence - 1}; }
std::string_view terminalRestoreSequence() { return {kRestoreSequence, sizeof kRestoreSequence - 1}; }

TerminalGuard::TerminalGuard(int inputFd, int outputFd, const struct termios& saved)
    : input_(inputFd), output_(outputFd), saved_(saved) {}

bool TerminalGuard::active() { return gGuardActive; }

std::optional<std::string> TerminalGuard::start() {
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
  gTerminalGone = 0;
  installHandlers();
  if (!enterModes()) {
    const int error = errno;
    removeHandlers();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    return std::string("cannot set the terminal's modes: ") + std::strerror(error);
  }
  started_ = true;
  gGuardActive = true;
  return std::nullopt;
}

TerminalGuard::~TerminalGuard() {
  if (!started_) return;
  restore();
  removeHandlers();
  ::close(wakeRead_);
  ::close(wakeWrite_);
  gWakeWrite = -1;
  gGuardActive = false;
}

void TerminalGuard::installHandlers() {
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

  // No write of the run raises SIGPIPE: one to a terminal whose far end has
  // closed fails with EIO, and the wake pipe's read end stays open. It is
  // ignored all the same, because its default action would end the process
  // with the terminal left raw.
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

void TerminalGuard::removeHandlers() {
  for (const int signal : kCrashSignals) ::sigaction(signal, &gFormerActions[signal], nullptr);
  for (const int signal : kEndingSignals) ::sigaction(signal, &gFormerActions[signal], nullptr);
  for (const int signal : kLifeSignals) ::sigaction(signal, &gFormerActions[signal], nullptr);
  ::sigaction(SIGPIPE, &gFormerActions[SIGPIPE], nullptr);
  if (altStackSet_) {
    ::sigaltstack(&formerAltStack_, nullptr);
    altStackSet_ = false;
  }
}

bool TerminalGuard::enterModes() {
  if (!setModes(input_, rawModes(saved_))) return false;
  gModesSet = 1;
  write(terminalEnterSequence());
  return true;
}

void TerminalGuard::restore() { restoreTerminal(); }

bool TerminalGuard::write(std::string_view bytes) const {
  if (gTerminalGone != 0) return false;
  if (writeAll(output_, bytes.data(), bytes.size())) return true;
  gTerminalGone = 1;
  return false;
}

void TerminalGuard::markGone() { gTerminalGone = 1; }

bool TerminalGuard::gone() const { return gTerminalGone != 0; }

NoticedSignals TerminalGuard::takeSignals() const {
  NoticedSignals noticed;
  if (gSignalPending == 0) return noticed;
  gSignalPending = 0;
  std::array<char, 64> drain{};
  while (::read(wakeRead_, drain.data(), drain.size()) > 0) {
  }
  for (const int signal : kEndingSignals) {
    if (take(signal)) {
      noticed.ending = signal;
      break;
    }
  }
  noticed.stop = take(SIGTSTP);
  noticed.continued = take(SIGCONT);
  noticed.resized = take(SIGWINCH);
  return noticed;
}

void TerminalGuard::stop(StopScope scope) {
  restore();
  struct sigaction stopAction {};
  sigemptyset(&stopAction.sa_mask);
  stopAction.sa_handler = SIG_DFL;
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &stopAction, &ours);
  if (scope == StopScope::WholeJob) {
    ::kill(0, SIGTSTP);
  } else {
    ::raise(SIGTSTP);
  }
  ::sigaction(SIGTSTP, &ours, nullptr);
  // The stop and the continue that ended it are this stop's own.
  gSignalSeen[SIGTSTP] = 0;
  gSignalSeen[SIGCONT] = 0;
}

}  // namespace fs2edit
