// The terminal guard's process-wide state, its signal handlers and the one
// restore routine. The file reads in three parts: what the handlers share,
// what runs inside them (async-signal-safe, see terminal_guard.h), and what
// the run alone calls.
#include "screen/terminal_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Every signal whose default action ends the process, apart from the crashes
// below, SIGKILL (which cannot be caught) and SIGPIPE (ignored during the
// run): each asks the run to end, and the run ends with 128 + n. The
// real-time signals, whose numbers are known only at run time, are ending
// signals too (see isEnding).
constexpr std::array kEndingSignals = {
    SIGTERM,   SIGHUP,  SIGQUIT, SIGINT,  SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,  SIGSTKFLT,
};
constexpr std::array<int, 3> kLifeSignals = {SIGWINCH, SIGTSTP, SIGCONT};
// The signals of a fault or of a program that cannot go on (an abort, a bad
// system call, a trap): they restore the terminal in the handler and take
// their former course at once.
constexpr std::array<int, 7> kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

// However stuck the terminal's output, the way out gives up writing the
// restore sequence after this long.
constexpr long long kRestoreDeadlineNanoseconds = 200'000'000;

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
// The run has noticed that it must end and is on its way out (writing the
// map's emergency copy, say): any further ending signal ends the process at once.
volatile sig_atomic_t gEndingNoticed = 0;
// The real-time signals: SIGRTMIN and SIGRTMAX, read before the handlers are
// installed (they are function calls in the C library).
int gFirstRealTime = NSIG;
int gLastRealTime = 0;
int gWakeWrite = -1;
int gTerminalInput = -1;
int gTerminalOutput = -1;
struct termios gSavedModes;
struct sigaction gFormerActions[NSIG];
bool gGuardActive = false;

// ---------------------------------------------------------------------------
// Async-signal-safe: called from the handlers.

long long monotonicNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Writes all of `data`, or as much as the terminal takes before `deadline`
// (of monotonicNanoseconds): the output is non-blocking for the time of the
// write, so a terminal whose output is stopped or full cannot hold it. False
// when it failed or gave up.
bool writeWithin(int fd, const char* data, std::size_t size, long long deadline) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const bool madeNonBlocking = (flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  bool written = true;
  while (size > 0) {
    const ssize_t count = ::write(fd, data, size);
    if (count > 0) {
      data += count;
      size -= static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const long long left = deadline - monotonicNanoseconds();
      if (left <= 0) {
        written = false;
        break;
      }
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, static_cast<int>(left / 1'000'000 + 1));
    } else {
      written = false;
      break;
    }
  }
  if (madeNonBlocking) ::fcntl(fd, F_SETFL, flags);
  return written;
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
  if (gTerminalGone == 0 && !writeWithin(gTerminalOutput, kRestoreSequence, sizeof kRestoreSequence - 1,
                                         monotonicNanoseconds() + kRestoreDeadlineNanoseconds)) {
    gTerminalGone = 1;
  }
  setModes(gTerminalInput, gSavedModes);
}

bool isEnding(int signal) {
  return std::find(kEndingSignals.begin(), kEndingSignals.end(), signal) != kEndingSignals.end() ||
         (signal >= gFirstRealTime && signal <= gLastRealTime);
}

void onSignal(int signal) {
  const int savedErrno = errno;
  if (isEnding(signal) && (gSignalSeen[signal] != 0 || gEndingNoticed != 0)) {
    // The run has not noticed the first one, and may be stuck; or it is
    // already on its way out and is told to hurry. The signal, blocked while
    // this handler runs, ends the process on its return.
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
  // (abort, kill) must be raised again, and so must a trap or a refused
  // system call, which the instruction does not repeat.
  const bool repeats = signal != SIGABRT && signal != SIGSYS && signal != SIGTRAP;
  const bool fault = repeats && info != nullptr && info->si_code > 0;
  if (!fault) ::raise(signal);
}

// ---------------------------------------------------------------------------
// Called from the run only.

template <typename Action>
void forEachEnding(const Action& action) {
  for (const int signal : kEndingSignals) action(signal);
  for (int signal = gFirstRealTime; signal <= gLastRealTime; ++signal) action(signal);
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

// Takes the flag of `signal`: whether a handler had set it.
bool take(int signal) {
  if (gSignalSeen[signal] == 0) return false;
  gSignalSeen[signal] = 0;
  return true;
}

// Takes the flag of one ending signal that has arrived, the lowest first; 0
// for none. From then on the run is on its way out.
int takeEnding() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (isEnding(signal) && take(signal)) {
      gEndingNoticed = 1;
      return signal;
    }
  }
  return 0;
}

bool endingArrived() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (isEnding(signal) && gSignalSeen[signal] != 0) return true;
  }
  return false;
}

// The parent of `pid`, from /proc for a process other than this one; 0 when
// it cannot be read.
pid_t parentOf(pid_t pid) {
  if (pid == ::getpid()) return ::getppid();
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return 0;
  std::array<char, 512> text{};
  const ssize_t count = ::read(descriptor, text.data(), text.size() - 1);
  ::close(descriptor);
  if (count <= 0) return 0;
  // "PID (COMMAND) STATE PPID ...": the command may hold anything, ')' too.
  const std::string_view stat(text.data(), static_cast<std::size_t>(count));
  const std::size_t end = stat.rfind(')');
  if (end == std::string_view::npos || end + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::strtol(stat.data() + end + 4, nullptr, 10));
}

// Whether the process group of this process has a member whose parent is in
// another group of the same session: a shell that can take the terminal back
// and continue the job. A group without one is orphaned, and the kernel drops
// every stop sent to it. The members looked at are this process and its
// ancestors in the same group, which is where a shell, a script or a
// terminal's own command puts them; when the answer cannot be read it is no.
bool groupHasShell() {
  const pid_t group = ::getpgrp();
  const pid_t session = ::getsid(0);
  pid_t member = ::getpid();
  for (int depth = 0; depth < 64; ++depth) {
    const pid_t parent = parentOf(member);
    if (parent <= 0) return false;
    const pid_t parentGroup = ::getpgid(parent);
    if (parentGroup < 0) return false;
    if (parentGroup != group) return ::getsid(parent) == session;
    member = parent;
  }
  return false;
}

// A description of the terminal of the run's own, opened anew, for writing:
// frames and the restore bytes must be able to give up on a terminal that
// takes nothing, which needs O_NONBLOCK, and on the description the run was
// given (shared with the shell and every program after it) that flag would
// outlive a run killed in the middle of a write. -1 when the terminal cannot
// be opened again (another account's terminal, say).
int openOwnOutput(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat given {};
  struct stat opened {};
  if (::fstat(fd, &given) != 0 || ::fstat(own, &opened) != 0 || given.st_rdev != opened.st_rdev ||
      ::isatty(own) == 0) {
    ::close(own);
    return -1;
  }
  return own;
}

}  // namespace

std::string_view terminalEnterSequence() { return {kEnterSequence, sizeof kEnterSequence - 1}; }
std::string_view terminalRestoreSequence() { return {kRestoreSequence, sizeof kRestoreSequence - 1}; }

TerminalGuard::TerminalGuard(int inputFd, int outputFd, const struct termios& saved)
    : input_(inputFd), output_(outputFd), writeOutput_(outputFd), saved_(saved) {}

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
  ownOutput_ = openOwnOutput(output_);
  writeOutput_ = ownOutput_ >= 0 ? ownOutput_ : output_;
  gTerminalOutput = writeOutput_;
  gSavedModes = saved_;
  gTerminalGone = 0;
  gEndingNoticed = 0;
  gFirstRealTime = SIGRTMIN;
  gLastRealTime = SIGRTMAX;
  installHandlers();
  if (!enterModes()) {
    const int error = errno;
    removeHandlers();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    closeOwnOutput();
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
  closeOwnOutput();
  gGuardActive = false;
}

void TerminalGuard::installHandlers() {
  for (auto& seen : gSignalSeen) seen = 0;
  gSignalPending = 0;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onSignal;
  forEachEnding([&action](int signal) {
    ::sigaction(signal, nullptr, &gFormerActions[signal]);
    // A signal ignored when the run began (nohup, a background job) stays ignored.
    if (gFormerActions[signal].sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
  });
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
  forEachEnding([](int signal) { ::sigaction(signal, &gFormerActions[signal], nullptr); });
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
  // Output stopped by flow control (a Ctrl+S typed while the terminal was in
  // its own modes, say) would hold every frame: it is started again.
  ::tcflow(output_, TCOON);
  write(terminalEnterSequence());
  return true;
}

void TerminalGuard::restore() { restoreTerminal(); }

bool TerminalGuard::write(std::string_view bytes) const {
  if (gTerminalGone != 0) return false;
  // Our own description is non-blocking from the start; only the shared one
  // is made so for the write.
  const int flags = ownOutput_ >= 0 ? O_NONBLOCK : ::fcntl(writeOutput_, F_GETFL);
  const bool madeNonBlocking =
      flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(writeOutput_, F_SETFL, flags | O_NONBLOCK) == 0;
  bool failed = false;
  while (!bytes.empty()) {
    const ssize_t count = ::write(writeOutput_, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The terminal takes nothing now (its output is stopped, or full). An
      // ending signal cuts the write short, and the run notices it next.
      if (endingArrived()) break;
      std::array<pollfd, 2> watched{{{writeOutput_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}}};
      ::poll(watched.data(), watched.size(), -1);
      // Only the bytes: the flags stay for takeSignals, and gSignalPending with them.
      if ((watched[1].revents & POLLIN) != 0) drainWakePipe();
    } else {
      failed = true;
      break;
    }
  }
  if (madeNonBlocking) ::fcntl(writeOutput_, F_SETFL, flags);
  if (failed) gTerminalGone = 1;
  return !failed;
}

void TerminalGuard::closeOwnOutput() {
  if (ownOutput_ >= 0) ::close(ownOutput_);
  ownOutput_ = -1;
  writeOutput_ = output_;
  gTerminalOutput = output_;
}

void TerminalGuard::drainWakePipe() const {
  std::array<char, 64> drain{};
  while (::read(wakeRead_, drain.data(), drain.size()) > 0) {
  }
}

void TerminalGuard::markGone() { gTerminalGone = 1; }

bool TerminalGuard::gone() const { return gTerminalGone != 0; }

NoticedSignals TerminalGuard::takeSignals() const {
  NoticedSignals noticed;
  if (gSignalPending == 0) return noticed;
  gSignalPending = 0;
  drainWakePipe();
  noticed.ending = takeEnding();
  noticed.stop = take(SIGTSTP);
  noticed.continued = take(SIGCONT);
  noticed.resized = take(SIGWINCH);
  return noticed;
}

int TerminalGuard::takeEndingSignal() const { return takeEnding(); }

void TerminalGuard::endingNoticed() { gEndingNoticed = 1; }

bool TerminalGuard::canStop() const {
  if (!canSuspend_) return false;
  // Only the terminal's foreground job can be stopped and given the terminal back.
  if (::tcgetpgrp(input_) != ::getpgrp()) return false;
  return groupHasShell();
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
