// SPDX-License-Identifier: MIT
// The terminal guard's process-wide state, its signal handlers, the one write
// loop and the one restore routine. The file reads in three parts: the state
// the handlers share, what runs inside them (async-signal-safe, see
// terminal_guard.h), and what the run alone calls.
#include "screen/posix/terminal_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "screen/console_session.h"
#include "screen/posix/descriptor.h"
#include "screen/posix/guard_timers.h"
#include "screen/posix/job_control.h"
#include "screen/posix/retry_on_interrupt.h"
#include "screen/vt/vt_sequences.h"

namespace fs2edit {

namespace {

// The bytes that enter the editor's modes, the parts named in
// screen/vt/vt_sequences.h.
constexpr auto kEnterSequence =
    vt::joinedSequences(vt::kAlternateScreenEnter,  // the editor's own screen, the cursor saved
                        vt::kAltSendsEscapeSave,    // Alt sends ESC: the former setting saved,
                        vt::kAltSendsEscapeOn,      // then on
                        vt::kAutowrapSave,          // autowrap: the former setting saved,
                        vt::kAutowrapOff,           // then off
                        vt::kCursorHide);           // the cursor hidden
// Each undone: 1036 and autowrap are first set to the usual default and then
// their saved settings restored, so a terminal that cannot restore them is
// left with the default. The cursor goes home before the alternate screen is
// left: where there is one, leaving it puts back the cursor of before the
// run; where there is none (GNU screen's default), the shell's prompt then
// starts at the top of the cleared screen, not where the editor last wrote.
constexpr auto kRestoreSequence =
    vt::joinedSequences(vt::kSynchronizedEnd,        // a frame cut short shows what it had
                        vt::kAttributesReset,        // the colours of a frame cut short gone
                        vt::kAltSendsEscapeOff,      // the usual default,
                        vt::kAltSendsEscapeRestore,  // then the setting of before the run
                        vt::kAutowrapOn,             // the default,
                        vt::kAutowrapRestore,        // then the setting of before the run
                        vt::kCursorShow,             // the cursor back
                        vt::kCursorHome,  // where the shell's prompt starts without an alternate screen
                        vt::kAlternateScreenLeave);

// Every signal whose default action ends the process, apart from the crashes
// below, SIGKILL (which cannot be caught) and SIGPIPE (ignored during the
// run): each asks the run to end, and the run ends with 128 + n. Linux's own
// are there where the system has them. SIGALRM is none where it is the
// guard's timer signal (guard_timers.h). The real-time signals, whose numbers
// are known only at run time, are ending signals too (see isEnding).
constexpr std::array kEndingSignals = {
    SIGTERM,   SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#if FS2EDIT_HAVE_SIGPOLL
    SIGPOLL,
#endif
#if FS2EDIT_HAVE_SIGPWR
    SIGPWR,
#endif
#if FS2EDIT_HAVE_SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr std::array<int, 3> kLifeSignals = {SIGWINCH, SIGTSTP, SIGCONT};
// Held with the ending signals on the way out, so that no stop stretches it.
constexpr std::array<int, 3> kStopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};
// The signals of a fault or of a program that cannot go on (an abort, a bad
// system call, a trap): they restore the terminal in the handler and take
// their former course at once. The same signals sent by another process
// (kill, sigqueue) are an ending like SIGTERM.
constexpr std::array kCrashSignals = {
    SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP,
#if FS2EDIT_HAVE_SIGEMT
    SIGEMT,
#endif
};

// However stuck the terminal's output, the way out gives up writing the
// restore sequence after this long.
constexpr long long kRestoreDeadlineNanoseconds = 200'000'000;
// A blocking write is interrupted this often while the terminal takes
// nothing: an ending signal restarts it (SA_RESTART), so this bounds how long
// one goes unnoticed, and it lets a restore give up on time.
constexpr long long kWriteSliceNanoseconds = 50'000'000;
constexpr long long kNanosecondsPerMillisecond = 1'000'000;

// ---------------------------------------------------------------------------
// The guard's state, one per process. What the handlers read of it is set
// before they are installed and stays as it is while they are, apart from the
// flags. While no modes are set (gModesSet == 0) the
// handlers that outlive a guard (see GuardState::wayOutOutlivesGuard) read
// none of it.

struct GuardState {
  int input = -1;   // the terminal whose modes are set and restored
  int output = -1;  // the description the run was given, shared with the shell
  // A non-blocking description of the terminal of the run's own, where it
  // could be opened: frames and the restore bytes are written there.
  Descriptor ownOutput;
  struct termios saved {};  // the modes to put back
  // A handler writes a byte into the wake pipe; the run polls its read end.
  Descriptor wakeRead;
  Descriptor wakeWrite;
  long long wayOutLimitNanoseconds = 1;
  // SIGRTMIN and SIGRTMAX, read before the handlers are installed (they are
  // function calls in the C library); none where the system has no
  // real-time signals.
  int firstRealTime = NSIG;
  int lastRealTime = 0;
  struct sigaction formerActions[NSIG] {};

  // The run's alone.
  // Which signals the run takes as its end (the ending ones and the crashes),
  // by number: filled in once the real-time signals are known.
  std::array<bool, NSIG> endsTheRun{};
  bool exists = false;  // a guard has been constructed and not yet destroyed
  bool started = false;
  bool canSuspend = true;  // SIGTSTP was not ignored as the run began
  // The ending signals and the stops, blocked on the way out.
  sigset_t heldSignals{};
  bool holding = false;
  sigset_t maskBeforeHold{};
  // The guard is gone but its way out goes on: the handlers of the crashes
  // and of the timers, the timers and the crash stack are still the guard's.
  bool wayOutOutlivesGuard = false;
  stack_t formerAltStack{};
  bool altStackSet = false;
};
GuardState gState;

// The sentry: a thread that does nothing but take the asynchronous signals
// (see startSentry). Closing the write end of its pipe ends it. The run's
// alone, as the handlers read none of it.
struct SentryState {
  pthread_t thread{};
  Descriptor wake;
  Descriptor stop;
  // The signals the run's thread leaves to the sentry during file work: the
  // ending signals, the stops, continues and resizes, and the timers' signal;
  // and the run's mask before the file work began.
  sigset_t signals{};
  sigset_t maskBeforeFileWork{};
  int fileWorkDepth = 0;
  bool running = false;
};
SentryState gSentry;

// The flags the handlers share with the run. A handler may run on the run's
// thread or on the sentry (see startSentry), so they are lock-free atomics,
// which are safe in a handler and between threads alike.
using Flag = std::atomic<int>;
static_assert(Flag::is_always_lock_free, "the flags are set in signal handlers");

// Set by the handlers too.
Flag gSignalSeen[NSIG];
// Set with any entry of gSignalSeen, before the byte that wakes the run is
// written, so that while it is 0 the wake pipe is empty and need not be read.
Flag gSignalPending = 0;
// The run's modes are set, and the terminal must be restored. Cleared only
// once the modes are back, so that a handler that interrupts a restore (the
// deadline, a crash) does the restore itself instead of leaving it half done,
// and a restore that could not set them leaves the next one to try again.
Flag gModesSet = 0;
// Counts the restores begun: one that a handler's restore interrupted and
// finished stops where it is.
Flag gRestoreRound = 0;
// A write failed or the input ended: the restore sequence is not sent.
Flag gTerminalGone = 0;
// From the first ending signal (or the terminal found gone) on, the run is
// on its way out: later ending signals are held, and the deadline runs. It
// holds what the run ends with (128 + the first ending signal, never 0), set
// in the one exchange that starts the way out, so that whoever loses the race
// to start it (a handler, the sentry, the run's own thread) reads the
// winner's status, never one not yet written.
Flag gWayOut = 0;
// The run's own description is written to (else the shared one). Cleared
// before that description is closed.
Flag gWritingOwn = 0;
// A line the run leaves for standard error in case the deadline ends the
// process: what the way out was doing and could not finish. Its length is 0
// while the run writes it.
std::array<char, 1024> gLastWords{};
std::atomic<std::size_t> gLastWordsLength{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "the deadline reads the length");

// ---------------------------------------------------------------------------
// Async-signal-safe: called from the handlers.

void drainWakePipe() {
  std::array<char, 64> drain{};
  while (::read(gState.wakeRead.get(), drain.data(), drain.size()) > 0) {
  }
}

// How the one write loop ends.
enum class WriteEnd { Written, GivenUp, Failed };

// The one write loop of the terminal's output, for the frames and for the
// restore sequence alike. It writes `bytes` to the description the guard
// writes to. Whenever the terminal takes nothing, `wait.forRoom(fd)` decides:
// it sleeps until the terminal may take more and returns true, or returns
// false to give up the rest. The run's own description is non-blocking, so a
// write there returns at once. The description shared with the shell stays
// blocking (a run killed in the middle of a write must not leave it
// non-blocking for every program after it): there the write timer interrupts
// a write the terminal does not take, first after `wait.slice()` nanoseconds
// and then every kWriteSliceNanoseconds.
template <typename Wait>
WriteEnd writeSlices(int fd, bool shared, std::string_view bytes, const Wait& wait) {
  while (!bytes.empty()) {
    if (shared) setGuardTimer(GuardTimer::Write, std::max(wait.slice(), 1LL), kWriteSliceNanoseconds);
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    const int error = errno;
    if (shared) setGuardTimer(GuardTimer::Write, 0, 0);
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (count < 0 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)) {
      // Not made again at once: an interrupted write (the write timer, an
      // ending signal) is how the wait gets to decide whether to go on.
      if (!wait.forRoom(fd)) return WriteEnd::GivenUp;
    } else {
      return WriteEnd::Failed;
    }
  }
  return WriteEnd::Written;
}

template <typename Wait>
WriteEnd writeToTerminal(std::string_view bytes, const Wait& wait) {
  const bool shared = gWritingOwn == 0;
  return writeSlices(shared ? gState.output : gState.ownOutput.get(), shared, bytes, wait);
}

// A frame waits as long as the terminal takes nothing (its output stopped, or
// full), until more fits or a signal comes; once an ending signal has come,
// the rest of the frame is given up, and the run notices the signal next.
struct FrameWait {
  [[nodiscard]] static long long slice() { return kWriteSliceNanoseconds; }
  [[nodiscard]] static bool forRoom(int fd) {
    if (gWayOut != 0) return false;
    std::array<pollfd, 2> watched{{{fd, POLLOUT, 0}, {gState.wakeRead.get(), POLLIN, 0}}};
    // A failure or an interruption only goes round: the write is tried again.
    (void)::poll(watched.data(), watched.size(), -1);
    // Only the bytes: the flags stay for takeSignals, and gSignalPending with them.
    if ((watched[1].revents & POLLIN) != 0) drainWakePipe();
    return true;
  }
};

// The restore sequence waits until `deadline` (of monotonicNanoseconds) at
// most, and not at all once a later restore (another `round`) has taken over.
struct RestoreWait {
  long long deadline;
  int round;
  [[nodiscard]] long long slice() const { return deadline - monotonicNanoseconds(); }
  [[nodiscard]] bool forRoom(int fd) const {
    const long long left = deadline - monotonicNanoseconds();
    if (left <= 0 || gRestoreRound != round) return false;
    pollfd ready{fd, POLLOUT, 0};
    // However it ends, the deadline is looked at again before the next write.
    (void)::poll(&ready, 1, static_cast<int>(left / kNanosecondsPerMillisecond + 1));
    return true;
  }
};

bool setModes(int fd, const struct termios& modes) {
  return retryOnInterrupt([fd, &modes] { return ::tcsetattr(fd, TCSANOW, &modes); }) == 0;
}

// The one way back, for every way out. A handler may run it in the middle of
// the run's own call; the handler's then does the whole work, and the run's
// stops where it is.
void restoreTerminal() {
  if (gModesSet == 0) return;
  const int round = gRestoreRound + 1;
  gRestoreRound = round;
  if (gTerminalGone == 0) {
    const WriteEnd end = writeToTerminal(
        terminalRestoreSequence(), RestoreWait{monotonicNanoseconds() + kRestoreDeadlineNanoseconds, round});
    if (end != WriteEnd::Written && gRestoreRound == round) gTerminalGone = 1;
  }
  if (gRestoreRound != round) return;
  if (setModes(gState.input, gState.saved) && gRestoreRound == round) gModesSet = 0;
}

bool isEnding(int signal) {
  if (signal == kGuardTimerSignal) return false;
  return std::find(kEndingSignals.begin(), kEndingSignals.end(), signal) != kEndingSignals.end() ||
         (signal >= gState.firstRealTime && signal <= gState.lastRealTime);
}

bool isCrash(int signal) {
  return std::find(kCrashSignals.begin(), kCrashSignals.end(), signal) != kCrashSignals.end();
}

// Puts the run on its way out, to end with `status`, and starts the deadline.
// Only the first call counts, and says so: two handlers may run at once, one
// on each thread.
bool startWayOut(int status) {
  int before = 0;
  if (!gWayOut.compare_exchange_strong(before, status)) return false;
  setGuardTimer(GuardTimer::Deadline, gState.wayOutLimitNanoseconds, 0);
  return true;
}

void wakeTheRun(int signal) {
  gSignalSeen[signal] = 1;
  gSignalPending = 1;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t ignored = ::write(gState.wakeWrite.get(), &byte, 1);
}

// An ending signal: the first begins the way out and wakes the run; any
// later one is held, and the run ends with the status of the first.
void onEnding(int signal) {
  if (startWayOut(endingStatusOf(signal))) wakeTheRun(signal);
}

void onSignal(int signal) {
  const int savedErrno = errno;
  if (isEnding(signal)) {
    onEnding(signal);
  } else {
    wakeTheRun(signal);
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
  // It cannot fail for a signal the guard could take; in a crash there is no
  // one to tell either.
  (void)::sigaction(signal, &gState.formerActions[signal], nullptr);
  // A fault repeats by itself when the instruction runs again; a sent signal
  // (abort, raise) must be raised again, and so must a trap, a refused system
  // call or anything else, which the instruction does not repeat.
  const bool repeats = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
  const bool fault = repeats && info != nullptr && info->si_code > 0;
  if (!fault) (void)::raise(signal);  // to this thread, which exists
}

// The write timer's only work is to interrupt the write (no SA_RESTART). The
// deadline ends the process as the first ending signal asked, with the
// terminal put back, however far the way out has come.
void onTimer(int /*signal*/, siginfo_t* info, void* /*context*/) {
  const int savedErrno = errno;
  if (deadlineWentOff(info)) {
    restoreTerminal();
    if (const std::size_t length = gLastWordsLength; length > 0) {
      [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, gLastWords.data(), length);
    }
    ::_exit(gWayOut);
  }
  errno = savedErrno;
}

// ---------------------------------------------------------------------------
// Called from the run only.

template <typename Action>
void forEachEnding(const Action& action) {
  for (const int signal : kEndingSignals) {
    if (signal != kGuardTimerSignal) action(signal);
  }
  for (int signal = gState.firstRealTime; signal <= gState.lastRealTime; ++signal) action(signal);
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
  if (gState.holding) return;
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_BLOCK, &gState.heldSignals, &gState.maskBeforeHold);
  gState.holding = true;
}

// Takes the flag of the ending signal that has arrived (a handler records
// only the first); 0 for none.
int takeEnding() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (gState.endsTheRun[static_cast<std::size_t>(signal)] && take(signal)) return signal;
  }
  return 0;
}

// The handlers of the crashes and of the timers, and the crash stack, put back
// as they were before the run. Each call puts back what an earlier one of the
// same arguments took: none can fail.
void removeLastHandlers() {
  for (const int signal : kCrashSignals) (void)::sigaction(signal, &gState.formerActions[signal], nullptr);
  (void)::sigaction(kGuardTimerSignal, &gState.formerActions[kGuardTimerSignal], nullptr);
  if (gState.altStackSet) {
    (void)::sigaltstack(&gState.formerAltStack, nullptr);
    gState.altStackSet = false;
  }
}

void installHandlers() {
  for (auto& seen : gSignalSeen) seen = 0;
  gSignalPending = 0;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onSignal;
  // A signal ignored when the run began (nohup, a background job) stays
  // ignored, and so does SIGTSTP. Each handler is set with one call that
  // gives the former action too, and the ignored ones are then put back, so
  // that start-up costs one call a signal, not a question and an answer.
  // Meanwhile these signals are blocked: the run has one thread here (the
  // sentry starts after), so no handler runs for one that was ignored, and
  // putting SIG_IGN back discards one that came meanwhile, as the kernel
  // discards a pending signal that is ignored. One that was not ignored
  // waits for the unblocking and meets the handler, as it would a moment
  // later.
  sigset_t installed{};
  sigemptyset(&installed);
  forEachEnding([&installed](int signal) { sigaddset(&installed, signal); });
  for (const int signal : kLifeSignals) sigaddset(&installed, signal);
  sigset_t maskBefore{};
  ::sigprocmask(SIG_BLOCK, &installed, &maskBefore);
  const auto install = [&action](int signal) {
    struct sigaction& former = gState.formerActions[signal];
    ::sigaction(signal, &action, &former);
    if (former.sa_handler == SIG_IGN) ::sigaction(signal, &former, nullptr);
  };
  forEachEnding(install);
  for (const int signal : kLifeSignals) {
    // Resizes and continues are the run's, whatever they were before.
    if (signal == SIGTSTP) {
      install(signal);
    } else {
      ::sigaction(signal, &action, &gState.formerActions[signal]);
    }
  }
  gState.canSuspend = gState.formerActions[SIGTSTP].sa_handler != SIG_IGN;
  ::sigprocmask(SIG_SETMASK, &maskBefore, nullptr);

  // No write of the run raises SIGPIPE: one to a terminal whose far end has
  // closed fails with EIO, and the wake pipe's read end stays open. It is
  // ignored all the same, because its default action would end the process
  // with the terminal left raw.
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &gState.formerActions[SIGPIPE]);

  // Without SA_RESTART, so that the write timer interrupts a blocking write;
  // SA_NODEFER, so that it still does during the deadline's own restore.
  struct sigaction timer {};
  sigemptyset(&timer.sa_mask);
  timer.sa_flags = SA_SIGINFO | SA_NODEFER;
  timer.sa_sigaction = onTimer;
  ::sigaction(kGuardTimerSignal, &timer, &gState.formerActions[kGuardTimerSignal]);

  // Crashes restore the terminal on a stack of their own, so that a stack
  // overflow is covered too. An alternate stack someone else set stays.
  static std::array<char, 64 * 1024> crashStack;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = crashStack.data();
    own.ss_size = crashStack.size();
    gState.altStackSet = ::sigaltstack(&own, &gState.formerAltStack) == 0;
  }
  // Every crash signal is blocked while the handler runs: a fault inside it
  // (in the restore, say) then ends the process at once with that signal's
  // default action, instead of entering the handler again and again until the
  // stack of its own overflows.
  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  for (const int signal : kCrashSignals) sigaddset(&crash.sa_mask, signal);
  crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
  crash.sa_sigaction = onCrash;
  for (const int signal : kCrashSignals) ::sigaction(signal, &crash, &gState.formerActions[signal]);
}

// On the way out the handlers of the crashes and of the deadline stay, until
// endWayOut or the end of the process.
// Each call puts back what installHandlers took for the same signal: none can
// fail.
void removeHandlers(bool onTheWayOut) {
  if (!onTheWayOut) removeLastHandlers();
  forEachEnding([](int signal) { (void)::sigaction(signal, &gState.formerActions[signal], nullptr); });
  for (const int signal : kLifeSignals) (void)::sigaction(signal, &gState.formerActions[signal], nullptr);
  (void)::sigaction(SIGPIPE, &gState.formerActions[SIGPIPE], nullptr);
}

// The wake pipe, both ends non-blocking and closed on exec.
bool makeWakePipe(Descriptor& readEnd, Descriptor& writeEnd) {
  std::array<int, 2> ends{};
#if FS2EDIT_HAVE_PIPE2
  if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
#else
  // The process has one thread, so no exec can come between pipe and fcntl.
  if (::pipe(ends.data()) != 0) return false;
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
  for (const int end : ends) {
    const int flags = ::fcntl(end, F_GETFL);
    if (flags < 0 || ::fcntl(end, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
      return false;
    }
  }
#endif
  return true;
}

// A description of the terminal of the run's own, opened anew, for writing:
// frames and the restore bytes must be able to give up on a terminal that
// takes nothing, which needs O_NONBLOCK, and on the description the run was
// given (shared with the shell and every program after it) that flag would
// outlive a run killed in the middle of a write. It is opened through
// /proc/self/fd where the system has it (that works even where the
// terminal's name is not in this file system, as in a container), else
// through the terminal's name (ttyname). None when the terminal cannot be
// opened again (another account's terminal, say).
Descriptor openOwnOutput(int fd) {
  struct stat given {};
  if (::fstat(fd, &given) != 0) return {};
  const auto openAgain = [&given](const std::string& path) {
    Descriptor own(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (own.valid() && ::fstat(own.get(), &opened) == 0 && opened.st_rdev == given.st_rdev &&
        ::isatty(own.get()) != 0) {
      return own;
    }
    return Descriptor();
  };
#if FS2EDIT_HAVE_PROC_FILES
  if (Descriptor own = openAgain("/proc/self/fd/" + std::to_string(fd)); own.valid()) return own;
#endif
  // Only now: ttyname costs a few calls of its own (in /proc, else a search of /dev).
  if (const char* name = ::ttyname(fd)) return openAgain(name);
  return {};
}

// The sentry. A handler runs on a thread that does not block its signal, and
// a thread inside a system call that never returns (a read or write on a file
// system that stopped answering: an NFS server gone, a stalled FUSE daemon, a
// dying disk) runs none. So while the run works on files (fileWork), its
// thread blocks the asynchronous signals (gSentry.signals), and this thread,
// which does nothing but wait for its pipe to close, takes the ending ones
// and the timers' signal (the stops, continues and resizes wait): the handlers
// run whatever the run's thread is doing, the first ending signal starts the
// deadline, and the deadline ends the process on time even while the run is
// stuck. The run still learns of each signal from the flags and the wake pipe.
// Outside file work the kernel hands a signal to the run's own thread, as it
// prefers the main thread, and the sentry only waits. The crashes stay with
// the thread that faults.
// It also watches the terminal's input for a hang-up (asking for no event, so
// that bytes typed never wake it): a terminal closed with no SIGHUP sent (the
// editor under nohup, or a job whose shell keeps the hang-up) tells of it only
// there, and a run stuck in file work reads nothing. The hang-up puts the run
// on its way out as SIGHUP would, so that the deadline bounds that run too;
// the run learns of it from its own next look at the terminal.
void* sentryMain(void* /*unused*/) {
  const int fd = gSentry.wake.get();
  int terminal = gState.input;
  for (;;) {
    std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {terminal, 0, 0}}};
    const int count = retryOnInterrupt([&watched] { return ::poll(watched.data(), watched.size(), -1); });
    if (count < 0) break;
    if (count == 0) continue;
    if (watched[1].revents != 0) {
      terminal = -1;  // told once; a hung-up terminal stays so
      if ((watched[1].revents & (POLLHUP | POLLERR)) != 0) startWayOut(endingStatusOf(SIGHUP));
    }
    std::array<char, 16> bytes{};
    if (watched[0].revents != 0 && ::read(fd, bytes.data(), bytes.size()) <= 0) break;
  }
  return nullptr;
}

// Starts the sentry. Without it (no thread could be made) the run's thread
// takes every signal itself, as before, file work or not.
void startSentry() {
  sigemptyset(&gSentry.signals);
  forEachEnding([](int signal) { sigaddset(&gSentry.signals, signal); });
  for (const int signal : kLifeSignals) sigaddset(&gSentry.signals, signal);
  sigaddset(&gSentry.signals, kGuardTimerSignal);
  if (!makeWakePipe(gSentry.wake, gSentry.stop)) return;
  // The sentry inherits the run's mask as it was before the run, with the
  // stops, continues and resizes blocked, and the crashes' signals: those
  // only ever reach the run's thread, as before there was a sentry. A stop
  // the run makes itself must be followed by its own continue on that thread
  // (see stop()), nothing of them is urgent while the run is stuck, and a
  // crash's signal that the process sends itself must end it before the
  // call that sent it returns.
  sigset_t theRunsAlone{};
  sigemptyset(&theRunsAlone);
  for (const int signal : kLifeSignals) sigaddset(&theRunsAlone, signal);
  for (const int signal : kCrashSignals) sigaddset(&theRunsAlone, signal);
  sigset_t runMask{};
  // Valid arguments: the masks cannot fail to be set.
  (void)::pthread_sigmask(SIG_BLOCK, &theRunsAlone, &runMask);
  const int made = ::pthread_create(&gSentry.thread, nullptr, sentryMain, nullptr);
  (void)::pthread_sigmask(SIG_SETMASK, &runMask, nullptr);
  if (made != 0) {
    gSentry.wake.reset();
    gSentry.stop.reset();
    return;
  }
  gSentry.running = true;
}

// Ends the sentry, after the file work is over.
void stopSentry() {
  if (!gSentry.running) return;
  gSentry.stop.reset();
  (void)::pthread_join(gSentry.thread, nullptr);  // it ends as its pipe closes: nothing to tell
  gSentry.wake.reset();
  gSentry.running = false;
}

// Everything start() opened, closed: the own description (no longer written
// to before it is), and the wake pipe.
void closeDescriptors() {
  gWritingOwn = 0;
  gState.ownOutput.reset();
  gState.wakeRead.reset();
  gState.wakeWrite.reset();
}

}  // namespace

std::string_view terminalEnterSequence() { return {kEnterSequence.data(), kEnterSequence.size() - 1}; }
std::string_view terminalRestoreSequence() { return {kRestoreSequence.data(), kRestoreSequence.size() - 1}; }

// The way out of an earlier guard may still have its handlers installed; with
// no modes set (see the destructor) they read nothing of what is replaced here.
TerminalGuard::TerminalGuard(int inputFd, int outputFd, const struct termios& saved,
                             std::chrono::milliseconds wayOutLimit) {
  if (gState.exists) throw std::logic_error("only one terminal guard can exist at a time");
  gState.exists = true;
  gState.input = inputFd;
  gState.output = outputFd;
  gState.saved = saved;
  gState.wayOutLimitNanoseconds =
      std::max<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wayOutLimit).count(), 1);
}

bool TerminalGuard::active() { return gState.started; }

std::optional<GuardFailure> TerminalGuard::start(std::string_view firstWords) {
  endWayOut();
  if (!makeGuardTimers()) return GuardFailure{"cannot create a timer", errno};
  if (!makeWakePipe(gState.wakeRead, gState.wakeWrite)) {
    const int error = errno;
    closeDescriptors();
    deleteGuardTimers();
    return GuardFailure{"cannot create a pipe", error};
  }
  gState.ownOutput = openOwnOutput(gState.output);
  gWritingOwn = gState.ownOutput.valid() ? 1 : 0;
  gTerminalGone = 0;
  gWayOut = 0;
#if FS2EDIT_HAVE_REALTIME_SIGNALS
  gState.firstRealTime = SIGRTMIN;
  gState.lastRealTime = SIGRTMAX;
#endif
  for (int signal = 1; signal < NSIG; ++signal) {
    gState.endsTheRun[static_cast<std::size_t>(signal)] = isEnding(signal) || isCrash(signal);
  }
  sigemptyset(&gState.heldSignals);
  forEachEnding([](int signal) { sigaddset(&gState.heldSignals, signal); });
  for (const int signal : kStopSignals) sigaddset(&gState.heldSignals, signal);
  installHandlers();
  if (const int error = enterModes(firstWords); error != 0) {
    removeHandlers(false);
    closeDescriptors();
    deleteGuardTimers();
    return GuardFailure{"cannot set the terminal's modes", error};
  }
  // Made while the terminal answers the first words. Until it runs, the
  // run's thread takes every signal itself, as it does where no thread
  // could be made.
  startSentry();
  gState.started = true;
  return std::nullopt;
}

TerminalGuard::~TerminalGuard() {
  gState.exists = false;
  if (!gState.started) return;
  // Held before the restore too: SIGTTOU would stop a process that restores
  // its terminal from the background.
  const bool onTheWayOut = gWayOut != 0;
  stopSentry();
  if (onTheWayOut) holdSignals();
  restore();
  // The last try: what it could not put back stays so, and the handlers that
  // outlive the guard touch the terminal no more.
  gModesSet = 0;
  removeHandlers(onTheWayOut);
  closeDescriptors();
  if (onTheWayOut) {
    gState.wayOutOutlivesGuard = true;
  } else {
    deleteGuardTimers();
  }
  gState.started = false;
}

void TerminalGuard::endWayOut() {
  setGuardTimer(GuardTimer::Deadline, 0, 0);
  if (gState.holding) {
    // Dropped, not let through: the process ends (or goes on) as the first
    // ending signal decided. Ignoring a pending signal discards it.
    sigset_t pending;
    sigemptyset(&pending);
    (void)::sigpending(&pending);  // cannot fail
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&gState.heldSignals, signal) != 1 || sigismember(&pending, signal) != 1 ||
          sigismember(&gState.maskBeforeHold, signal) == 1) {
        continue;
      }
      struct sigaction ignore {};
      sigemptyset(&ignore.sa_mask);
      ignore.sa_handler = SIG_IGN;
      struct sigaction former {};
      // A signal that is held can be handled: neither call can fail.
      (void)::sigaction(signal, &ignore, &former);
      (void)::sigaction(signal, &former, nullptr);
    }
    (void)::sigprocmask(SIG_SETMASK, &gState.maskBeforeHold, nullptr);
    gState.holding = false;
  }
  gWayOut = 0;
  if (gState.wayOutOutlivesGuard) {
    removeLastHandlers();
    deleteGuardTimers();
    gState.wayOutOutlivesGuard = false;
  }
}

int TerminalGuard::enterModes(std::string_view after) {
  if (!setModes(gState.input, rawModes(gState.saved))) return errno;
  gModesSet = 1;
  // Output stopped by flow control would hold every frame.
  if (::tcflow(gState.output, TCOON) != 0) {
    const int error = errno;
    if (setModes(gState.input, gState.saved)) gModesSet = 0;
    return error;
  }
  // A write that fails counts the terminal as gone, which the run sees at
  // its next look.
  (void)write(std::string(terminalEnterSequence()).append(after));
  return 0;
}

void TerminalGuard::restore() { restoreTerminal(); }

bool TerminalGuard::write(std::string_view bytes) {
  if (gTerminalGone != 0) return false;
  if (writeToTerminal(bytes, FrameWait{}) == WriteEnd::Failed) {
    gTerminalGone = 1;
    return false;
  }
  return true;
}

void TerminalGuard::markGone() { gTerminalGone = 1; }

bool TerminalGuard::gone() const { return gTerminalGone != 0; }

int TerminalGuard::wakeFd() const { return gState.wakeRead.get(); }

bool TerminalGuard::signalPending() const { return gSignalPending != 0; }

NoticedSignals TerminalGuard::takeSignals() {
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

// Between the blocks of a long load: while no handler has run since the
// last takeSignals, there is no flag to look for (a handler sets its flag
// before gSignalPending, so one that is running now is seen next time).
int TerminalGuard::takeEndingSignal() { return gSignalPending == 0 ? 0 : takeEnding(); }

int TerminalGuard::beginWayOut() {
  startWayOut(endingStatusOf(SIGHUP));
  return gWayOut;
}

void TerminalGuard::fileWork(bool begins) {
  if (!gSentry.running) return;
  if (begins) {
    if (gSentry.fileWorkDepth++ == 0) {
      (void)::pthread_sigmask(SIG_BLOCK, &gSentry.signals, &gSentry.maskBeforeFileWork);  // cannot fail
    }
  } else if (gSentry.fileWorkDepth > 0 && --gSentry.fileWorkDepth == 0) {
    (void)::pthread_sigmask(SIG_SETMASK, &gSentry.maskBeforeFileWork, nullptr);  // cannot fail
  }
}

void TerminalGuard::setLastWords(std::string_view line) {
  gLastWordsLength = 0;
  const std::size_t length = std::min(line.size(), gLastWords.size());
  std::copy_n(line.data(), length, gLastWords.data());
  gLastWordsLength = length;
}

bool TerminalGuard::canStop() const { return gState.canSuspend && inStoppableJob(gState.input); }

void TerminalGuard::stop(StopScope scope) {
  restore();
  struct sigaction stopAction {};
  sigemptyset(&stopAction.sa_mask);
  stopAction.sa_handler = SIG_DFL;
  struct sigaction ours {};
  // SIGTSTP can be handled, and the process's own group and the process
  // itself exist: none of these can fail.
  (void)::sigaction(SIGTSTP, &stopAction, &ours);
  if (scope == StopScope::WholeJob) {
    (void)::kill(0, SIGTSTP);
  } else {
    (void)::raise(SIGTSTP);
  }
  (void)::sigaction(SIGTSTP, &ours, nullptr);
  // The stop and the continue that ended it are this stop's own.
  gSignalSeen[SIGTSTP] = 0;
  gSignalSeen[SIGCONT] = 0;
}

}  // namespace fs2edit
