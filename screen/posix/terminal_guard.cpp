// The terminal guard's process-wide state, its signal handlers and the one
// restore routine. The file reads in three parts: what the handlers share,
// what runs inside them (async-signal-safe, see terminal_guard.h), and what
// the run alone calls.
#include "screen/posix/terminal_guard.h"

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
// Held with the ending signals on the way out, so that no stop stretches it.
constexpr std::array<int, 3> kStopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};
// The signals of a fault or of a program that cannot go on (an abort, a bad
// system call, a trap): they restore the terminal in the handler and take
// their former course at once. The same signals sent by another process
// (kill, sigqueue) are an ending like SIGTERM.
constexpr std::array<int, 7> kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

// The signal of the guard's two timers: the deadline of the way out, and the
// one that interrupts a blocking write to the shared description. Nothing
// else in the process uses it, and its default action is to be ignored, so
// one sent from outside, or one that comes after its handler is gone,
// changes nothing.
constexpr int kTimerSignal = SIGURG;
enum class Timer : int { Deadline, Write };

// However stuck the terminal's output, the way out gives up writing the
// restore sequence after this long.
constexpr long long kRestoreDeadlineNanoseconds = 200'000'000;
// A blocking write is interrupted this often while the terminal takes
// nothing: an ending signal restarts it (SA_RESTART), so this bounds how long
// one goes unnoticed, and it lets a restore give up on time.
constexpr long long kWriteSliceNanoseconds = 50'000'000;
constexpr long long kNanosecondsPerSecond = 1'000'000'000;

// ---------------------------------------------------------------------------
// Shared with the handlers. Set before the handlers are installed, or
// `volatile sig_atomic_t`. Only one guard is started at a time.

volatile sig_atomic_t gSignalSeen[NSIG];
// Set with any entry of gSignalSeen, before the byte that wakes the run is
// written, so that while it is 0 the wake pipe is empty and need not be read.
volatile sig_atomic_t gSignalPending = 0;
// The run's modes are set, and the terminal must be restored. Cleared only
// once the modes are back, so that a handler that interrupts a restore (the
// deadline, a crash) does the restore itself instead of leaving it half done.
volatile sig_atomic_t gModesSet = 0;
// Counts the restores begun: one that a handler's restore interrupted and
// finished stops where it is.
volatile sig_atomic_t gRestoreRound = 0;
// A write failed or the input ended: the restore sequence is not sent.
volatile sig_atomic_t gTerminalGone = 0;
// From the first ending signal (or the terminal found gone) on, the run is
// on its way out: later ending signals are held, and the deadline runs.
volatile sig_atomic_t gWayOut = 0;
// What the deadline ends the process with: 128 + the first ending signal.
volatile sig_atomic_t gWayOutStatus = 0;
// Where the restore bytes go, and whether that is the description the run
// was given (blocking, shared with the shell) rather than one of its own.
volatile sig_atomic_t gTerminalOutput = -1;
volatile sig_atomic_t gOutputShared = 0;
// The real-time signals: SIGRTMIN and SIGRTMAX, read before the handlers are
// installed (they are function calls in the C library).
int gFirstRealTime = NSIG;
int gLastRealTime = 0;
int gWakeWrite = -1;
int gTerminalInput = -1;
long long gWayOutLimitNanoseconds = 0;
std::array<timer_t, 2> gTimers{};
struct termios gSavedModes;
struct sigaction gFormerActions[NSIG];

// Run only.
bool gGuardActive = false;
bool gTimersMade = false;
// The ending signals and the stops, blocked on the way out.
sigset_t gHeldSignals;
bool gHolding = false;
sigset_t gMaskBeforeHold;
// The guard is gone but its way out goes on: the handlers of the crashes and
// of the timers, the timers and the crash stack are still the guard's.
bool gWayOutOutlivesGuard = false;
stack_t gFormerAltStack{};
bool gAltStackSet = false;

// ---------------------------------------------------------------------------
// Async-signal-safe: called from the handlers.

long long monotonicNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

struct timespec timespecOf(long long nanoseconds) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
  time.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
  return time;
}

timer_t& timerOf(Timer timer) { return gTimers[static_cast<std::size_t>(timer)]; }

// Starts `timer` to go off in `first` nanoseconds (at least 1) and then every
// `interval` (0: once); `first` 0 stops it.
void setTimer(Timer timer, long long first, long long interval) {
  struct itimerspec spec {};
  spec.it_value = timespecOf(first);
  spec.it_interval = timespecOf(interval);
  ::timer_settime(timerOf(timer), 0, &spec, nullptr);
}

// The write timer goes off in `first` nanoseconds and then every slice,
// until stopped: a write begun just after it went off is interrupted too.
void startWriteTimer(long long first) {
  setTimer(Timer::Write, std::max(first, 1LL), kWriteSliceNanoseconds);
}
void stopWriteTimer() { setTimer(Timer::Write, 0, 0); }

// Writes all of the restore sequence, or as much as the terminal takes before
// `deadline` (of monotonicNanoseconds); stops as soon as a later restore
// (another `round`) has taken over. Our own description is non-blocking; on
// the shared one the write timer interrupts a write that the terminal does
// not take. False when it failed or gave up.
bool writeRestoreSequence(long long deadline, sig_atomic_t round) {
  const int fd = gTerminalOutput;
  const bool shared = gOutputShared != 0;
  const char* data = kRestoreSequence;
  std::size_t size = sizeof kRestoreSequence - 1;
  if (shared) startWriteTimer(deadline - monotonicNanoseconds());
  bool written = true;
  while (size > 0 && gRestoreRound == round) {
    const ssize_t count = ::write(fd, data, size);
    const int error = errno;
    if (count > 0) {
      data += count;
      size -= static_cast<std::size_t>(count);
      continue;
    }
    const long long left = deadline - monotonicNanoseconds();
    if (count == 0 || (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) || left <= 0) {
      written = false;
      break;
    }
    if (error != EINTR) {
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, static_cast<int>(left / 1'000'000 + 1));
    }
  }
  if (shared) stopWriteTimer();
  return written;
}

bool setModes(int fd, const struct termios& modes) {
  while (::tcsetattr(fd, TCSANOW, &modes) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The one way back, for every way out. A handler may run it in the middle of
// the run's own call; the handler's then does the whole work, and the run's
// stops where it is.
void restoreTerminal() {
  if (gModesSet == 0) return;
  const sig_atomic_t round = gRestoreRound + 1;
  gRestoreRound = round;
  if (gTerminalGone == 0 &&
      !writeRestoreSequence(monotonicNanoseconds() + kRestoreDeadlineNanoseconds, round) &&
      gRestoreRound == round) {
    gTerminalGone = 1;
  }
  if (gRestoreRound != round) return;
  setModes(gTerminalInput, gSavedModes);
  if (gRestoreRound == round) gModesSet = 0;
}

bool isEnding(int signal) {
  return std::find(kEndingSignals.begin(), kEndingSignals.end(), signal) != kEndingSignals.end() ||
         (signal >= gFirstRealTime && signal <= gLastRealTime);
}

bool isCrash(int signal) {
  return std::find(kCrashSignals.begin(), kCrashSignals.end(), signal) != kCrashSignals.end();
}

// Puts the run on its way out, to end with `status`, and starts the deadline.
// Only the first call counts.
void beginWayOut(int status) {
  if (gWayOut != 0) return;
  gWayOut = 1;
  gWayOutStatus = status;
  setTimer(Timer::Deadline, gWayOutLimitNanoseconds, 0);
}

// An ending signal: the first begins the way out and wakes the run; any
// later one is held, and the run ends with the status of the first.
void onEnding(int signal) {
  if (gWayOut != 0) return;
  beginWayOut(128 + signal);
  gSignalSeen[signal] = 1;
  gSignalPending = 1;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t ignored = ::write(gWakeWrite, &byte, 1);
}

void onSignal(int signal) {
  const int savedErrno = errno;
  if (isEnding(signal)) {
    onEnding(signal);
  } else {
    gSignalSeen[signal] = 1;
    gSignalPending = 1;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(gWakeWrite, &byte, 1);
  }
  errno = savedErrno;
}

// Sent by another process with kill or sigqueue. abort() and raise() in this
// process send theirs with tgkill (SI_TKILL), and stay crashes.
bool sentFromOutside(const siginfo_t* info) {
  return info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE) &&
         info->si_pid != ::getpid();
}

void onCrash(int signal, siginfo_t* info, void* /*context*/) {
  if (sentFromOutside(info)) {
    const int savedErrno = errno;
    onEnding(signal);
    errno = savedErrno;
    return;
  }
  restoreTerminal();
  // Hand the signal to whoever had it before (normally the default action).
  ::sigaction(signal, &gFormerActions[signal], nullptr);
  // A fault repeats by itself when the instruction runs again; a sent signal
  // (abort, raise) must be raised again, and so must a trap or a refused
  // system call, which the instruction does not repeat.
  const bool repeats = signal != SIGABRT && signal != SIGSYS && signal != SIGTRAP;
  const bool fault = repeats && info != nullptr && info->si_code > 0;
  if (!fault) ::raise(signal);
}

// The write timer's only work is to interrupt the write (no SA_RESTART). The
// deadline ends the process as the first ending signal asked, with the
// terminal put back, however far the way out has come.
void onTimer(int /*signal*/, siginfo_t* info, void* /*context*/) {
  if (info == nullptr || info->si_code != SI_TIMER ||
      info->si_value.sival_int != static_cast<int>(Timer::Deadline)) {
    return;
  }
  restoreTerminal();
  ::_exit(gWayOutStatus);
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

// Blocks the held signals, once per way out: from when the guard's handlers,
// which drop them, are gone.
void holdSignals() {
  if (gHolding) return;
  ::sigprocmask(SIG_BLOCK, &gHeldSignals, &gMaskBeforeHold);
  gHolding = true;
}

// Takes the flag of the ending signal that has arrived (a handler records
// only the first); 0 for none.
int takeEnding() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if ((isEnding(signal) || isCrash(signal)) && take(signal)) return signal;
  }
  return 0;
}

// Signal-driven timers, which need no thread.
bool makeTimers() {
  for (const Timer timer : {Timer::Deadline, Timer::Write}) {
    struct sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = kTimerSignal;
    event.sigev_value.sival_int = static_cast<int>(timer);
    if (::timer_create(CLOCK_MONOTONIC, &event, &timerOf(timer)) != 0) {
      if (timer == Timer::Write) ::timer_delete(timerOf(Timer::Deadline));
      return false;
    }
  }
  gTimersMade = true;
  return true;
}

void deleteTimers() {
  if (!gTimersMade) return;
  for (const timer_t timer : gTimers) ::timer_delete(timer);
  gTimersMade = false;
}

// The handlers of the crashes and of the timers, and the crash stack, put back
// as they were before the run.
void removeLastHandlers() {
  for (const int signal : kCrashSignals) ::sigaction(signal, &gFormerActions[signal], nullptr);
  ::sigaction(kTimerSignal, &gFormerActions[kTimerSignal], nullptr);
  if (gAltStackSet) {
    ::sigaltstack(&gFormerAltStack, nullptr);
    gAltStackSet = false;
  }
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

TerminalGuard::TerminalGuard(int inputFd, int outputFd, const struct termios& saved,
                             std::chrono::milliseconds wayOutLimit)
    : input_(inputFd), output_(outputFd), writeOutput_(outputFd), saved_(saved), wayOutLimit_(wayOutLimit) {}

bool TerminalGuard::active() { return gGuardActive; }

std::optional<std::string> TerminalGuard::start() {
  endWayOut();
  if (!makeTimers()) return std::string("cannot create a timer: ") + std::strerror(errno);
  std::array<int, 2> pipeEnds{};
  if (::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    deleteTimers();
    return std::string("cannot create a pipe: ") + std::strerror(error);
  }
  wakeRead_ = pipeEnds[0];
  wakeWrite_ = pipeEnds[1];
  gWakeWrite = wakeWrite_;
  gTerminalInput = input_;
  ownOutput_ = openOwnOutput(output_);
  writeOutput_ = ownOutput_ >= 0 ? ownOutput_ : output_;
  gTerminalOutput = writeOutput_;
  gOutputShared = ownOutput_ >= 0 ? 0 : 1;
  gSavedModes = saved_;
  gTerminalGone = 0;
  gWayOut = 0;
  gWayOutLimitNanoseconds =
      std::max<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wayOutLimit_).count(), 1);
  gFirstRealTime = SIGRTMIN;
  gLastRealTime = SIGRTMAX;
  sigemptyset(&gHeldSignals);
  forEachEnding([](int signal) { sigaddset(&gHeldSignals, signal); });
  for (const int signal : kStopSignals) sigaddset(&gHeldSignals, signal);
  installHandlers();
  if (!enterModes()) {
    const int error = errno;
    removeHandlers(false);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    closeOwnOutput();
    deleteTimers();
    return std::string("cannot set the terminal's modes: ") + std::strerror(error);
  }
  started_ = true;
  gGuardActive = true;
  return std::nullopt;
}

TerminalGuard::~TerminalGuard() {
  if (!started_) return;
  // Held before the restore too: SIGTTOU would stop a process that restores
  // its terminal from the background.
  const bool onTheWayOut = gWayOut != 0;
  if (onTheWayOut) holdSignals();
  restore();
  removeHandlers(onTheWayOut);
  ::close(wakeRead_);
  ::close(wakeWrite_);
  gWakeWrite = -1;
  closeOwnOutput();
  if (onTheWayOut) {
    gWayOutOutlivesGuard = true;
  } else {
    deleteTimers();
  }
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

  // Without SA_RESTART, so that the write timer interrupts a blocking write;
  // SA_NODEFER, so that it still does during the deadline's own restore.
  struct sigaction timer {};
  sigemptyset(&timer.sa_mask);
  timer.sa_flags = SA_SIGINFO | SA_NODEFER;
  timer.sa_sigaction = onTimer;
  ::sigaction(kTimerSignal, &timer, &gFormerActions[kTimerSignal]);

  // Crashes restore the terminal on a stack of their own, so that a stack
  // overflow is covered too. An alternate stack someone else set stays.
  static std::array<char, 64 * 1024> crashStack;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = crashStack.data();
    own.ss_size = crashStack.size();
    gAltStackSet = ::sigaltstack(&own, &gFormerAltStack) == 0;
  }
  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  crash.sa_sigaction = onCrash;
  for (const int signal : kCrashSignals) ::sigaction(signal, &crash, &gFormerActions[signal]);
}

// On the way out the handlers of the crashes and of the deadline stay, until
// endWayOut or the end of the process.
void TerminalGuard::removeHandlers(bool onTheWayOut) {
  if (!onTheWayOut) removeLastHandlers();
  forEachEnding([](int signal) { ::sigaction(signal, &gFormerActions[signal], nullptr); });
  for (const int signal : kLifeSignals) ::sigaction(signal, &gFormerActions[signal], nullptr);
  ::sigaction(SIGPIPE, &gFormerActions[SIGPIPE], nullptr);
}

void TerminalGuard::endWayOut() {
  if (gTimersMade) setTimer(Timer::Deadline, 0, 0);
  if (gHolding) {
    // Dropped, not let through: the process ends (or goes on) as the first
    // ending signal decided.
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&gHeldSignals, signal) != 1 || sigismember(&pending, signal) != 1 ||
          sigismember(&gMaskBeforeHold, signal) == 1) {
        continue;
      }
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      const struct timespec now {};
      ::sigtimedwait(&one, nullptr, &now);
    }
    ::sigprocmask(SIG_SETMASK, &gMaskBeforeHold, nullptr);
    gHolding = false;
  }
  gWayOut = 0;
  if (gWayOutOutlivesGuard) {
    removeLastHandlers();
    deleteTimers();
    gWayOutOutlivesGuard = false;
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
  const bool written = ownOutput_ >= 0 ? writeOwn(bytes) : writeShared(bytes);
  if (!written) gTerminalGone = 1;
  return written;
}

// Our own description is non-blocking: when the terminal takes nothing, the
// write sleeps in poll() until it takes more, or an ending signal ends it.
bool TerminalGuard::writeOwn(std::string_view& bytes) const {
  while (!bytes.empty()) {
    const ssize_t count = ::write(writeOutput_, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitForRoom()) break;
    } else {
      return false;
    }
  }
  return true;
}

// The description shared with the shell stays blocking: a run killed in the
// middle of a write must not leave it non-blocking for every program after
// it. The write timer interrupts a write the terminal does not take.
bool TerminalGuard::writeShared(std::string_view& bytes) const {
  while (!bytes.empty()) {
    startWriteTimer(kWriteSliceNanoseconds);
    const ssize_t count = ::write(writeOutput_, bytes.data(), bytes.size());
    const int error = errno;
    stopWriteTimer();
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (count < 0 && error == EINTR) {
      if (!waitForRoom()) break;
    } else {
      return false;
    }
  }
  return true;
}

// The terminal takes nothing now (its output is stopped, or full): sleeps
// until it takes more or a signal comes. False once an ending signal has
// come: the rest of the frame is given up, and the run notices the signal next.
bool TerminalGuard::waitForRoom() const {
  if (gWayOut != 0) return false;
  std::array<pollfd, 2> watched{{{writeOutput_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}}};
  ::poll(watched.data(), watched.size(), -1);
  // Only the bytes: the flags stay for takeSignals, and gSignalPending with them.
  if ((watched[1].revents & POLLIN) != 0) drainWakePipe();
  return true;
}

void TerminalGuard::closeOwnOutput() {
  gOutputShared = 1;
  gTerminalOutput = output_;
  writeOutput_ = output_;
  if (ownOutput_ >= 0) ::close(ownOutput_);
  ownOutput_ = -1;
}

void TerminalGuard::drainWakePipe() const {
  std::array<char, 64> drain{};
  while (::read(wakeRead_, drain.data(), drain.size()) > 0) {
  }
}

void TerminalGuard::markGone() { gTerminalGone = 1; }

bool TerminalGuard::gone() const { return gTerminalGone != 0; }

bool TerminalGuard::signalPending() const { return gSignalPending != 0; }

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

int TerminalGuard::endingNoticed() {
  beginWayOut(128 + SIGHUP);
  return gWayOutStatus;
}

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
