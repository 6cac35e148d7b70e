// SPDX-License-Identifier: MIT
// The terminal guard: the modes, the handlers and the one restore routine, on a pseudo-terminal.
#include "screen/posix/terminal_guard.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "child_process.h"
#include "child_wait.h"
#include "ending_signals.h"
#include "pty_fixture.h"
#include "screen/posix/guard_timers.h"

namespace fs2edit {
namespace {

// The bytes themselves, built from named parts: a part lost, doubled or out
// of order (the cursor home after the alternate screen is left, say) shows here.
TEST(RestoreSequenceTest, EnterAndRestoreAreTheseBytesInThisOrder) {
  EXPECT_EQ(terminalEnterSequence(), "\x1b[?1049h\x1b[?1036s\x1b[?1036h\x1b[?7s\x1b[?7l\x1b[?25l");
  EXPECT_EQ(terminalRestoreSequence(),
            "\x1b[?2026l\x1b[0m\x1b[?1036l\x1b[?1036r\x1b[?7h\x1b[?7r\x1b[?25h\x1b[H\x1b[?1049l");
}

TEST(RestoreSequenceTest, UndoesEveryModeTheRunSets) {
  const std::string_view enter = terminalEnterSequence();
  const std::string_view restore = terminalRestoreSequence();
  int modes = 0;
  for (std::size_t at = enter.find("\x1b[?"); at != std::string_view::npos;
       at = enter.find("\x1b[?", at + 1)) {
    const std::size_t end = enter.find_first_not_of("0123456789", at + 3);
    ASSERT_NE(end, std::string_view::npos);
    const std::string mode(enter.substr(at + 3, end - at - 3));
    const char set = enter[end];
    if (set == 's') continue;  // saving a setting changes nothing
    ASSERT_TRUE(set == 'h' || set == 'l') << mode;
    SCOPED_TRACE(mode);
    ++modes;
    const std::string undo = "\x1b[?" + mode + (set == 'h' ? "l" : "h");
    EXPECT_NE(restore.find(undo), std::string_view::npos);
    EXPECT_EQ(restore.find("\x1b[?" + mode + set), std::string_view::npos);
  }
  EXPECT_EQ(modes, 4) << "alternate screen, Alt sends ESC, autowrap, cursor";
  EXPECT_NE(restore.find("\x1b[0m"), std::string_view::npos);
  EXPECT_NE(restore.find("\x1b[?2026l"), std::string_view::npos);
  EXPECT_NE(restore.find("\x1b[?25h"), std::string_view::npos);
  EXPECT_NE(restore.find("\x1b[?1049l"), std::string_view::npos);
}

class TerminalGuardTest : public PtyTest {
 protected:
  [[nodiscard]] bool wakeReadable(const TerminalGuard& guard) const {
    pollfd ready{guard.wakeFd(), POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
  }
};

// Every way out goes through one routine: it puts the modes back once per
// entering, and sends nothing to a terminal that is gone.
TEST_F(TerminalGuardTest, RestoresOnceAndSendsNothingToATerminalThatIsGone) {
  {
    TerminalGuard guard(slave, slave, before);
    ASSERT_EQ(guard.start(), std::nullopt);
    EXPECT_EQ(output(), terminalEnterSequence());
    guard.restore();
    guard.restore();
    EXPECT_EQ(output(), terminalRestoreSequence()) << "restored once";
    expectModesAsBefore();
    ASSERT_EQ(guard.enterModes(), 0);
    EXPECT_EQ(output(), terminalEnterSequence());
    guard.markGone();
    EXPECT_FALSE(guard.write("x"));
  }
  EXPECT_EQ(output(), "") << "nothing written to a terminal that is gone";
  expectModesAsBefore();
}

// The modes are set only with the terminal's output started again: an output that cannot be started
// (here not a terminal at all) refuses the start, with the modes as they were.
TEST_F(TerminalGuardTest, StartIsRefusedWithTheModesAsTheyWereWhenTheOutputCannotBeStarted) {
  std::array<int, 2> pipeEnds{};
  ASSERT_EQ(pipe(pipeEnds.data()), 0);
  {
    TerminalGuard guard(slave, pipeEnds[1], before);
    const std::optional<GuardFailure> failure = guard.start();
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->what, "cannot set the terminal's modes");
    EXPECT_EQ(failure->error, ENOTTY);
    expectModesAsBefore();
    EXPECT_FALSE(TerminalGuard::active());
  }
  EXPECT_EQ(output(), "");
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

// The descriptors the guard opens: the wake pipe, non-blocking (a handler never waits on it, nor
// does the run that empties it) and closed on exec; and a description of the terminal of its own,
// opened again, which is closed with the guard.
TEST_F(TerminalGuardTest, WakePipeNeverBlocksAndTheTerminalIsOpenedAgainForItsOwnWrites) {
  struct stat terminal {};
  ASSERT_EQ(fstat(slave, &terminal), 0);
  const auto descriptionsOfTheTerminal = [&terminal] {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
      struct stat status {};
      if (fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == terminal.st_rdev) ++count;
    }
    return count;
  };
  const int opened = descriptionsOfTheTerminal();
  {
    TerminalGuard guard(slave, slave, before);
    ASSERT_EQ(guard.start(), std::nullopt);
    EXPECT_NE(fcntl(guard.wakeFd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(guard.wakeFd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(descriptionsOfTheTerminal(), opened + 1);
    EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0) << "the given description stays blocking";
  }
  EXPECT_EQ(descriptionsOfTheTerminal(), opened);
}

// The signal of the guard's timers (SIGURG, or SIGALRM where a thread of their own
// keeps them) sent from outside ends nothing, and its former handling comes back after the run.
TEST_F(TerminalGuardTest, TimerSignalFromOutsideChangesNothing) {
  struct sigaction former {};
  ASSERT_EQ(sigaction(kGuardTimerSignal, nullptr, &former), 0);
  {
    TerminalGuard guard(slave, slave, before);
    ASSERT_EQ(guard.start(), std::nullopt);
    raise(kGuardTimerSignal);
    kill(getpid(), kGuardTimerSignal);
    EXPECT_EQ(guard.takeSignals().ending, 0);
    EXPECT_EQ(guard.takeEndingSignal(), 0);
    EXPECT_TRUE(guard.write("x"));
  }
  struct sigaction after {};
  ASSERT_EQ(sigaction(kGuardTimerSignal, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, former.sa_handler) << "the former handling is back";
  expectModesAsBefore();
}

// A handler wakes the run through the pipe; the run takes each signal once.
TEST_F(TerminalGuardTest, SignalsWakeTheRunAndAreTakenOnce) {
  TerminalGuard guard(slave, slave, before);
  ASSERT_EQ(guard.start(), std::nullopt);
  EXPECT_FALSE(wakeReadable(guard));
  raise(SIGWINCH);
  raise(SIGINT);
  EXPECT_TRUE(wakeReadable(guard));
  const NoticedSignals noticed = guard.takeSignals();
  EXPECT_EQ(noticed.ending, SIGINT);
  EXPECT_TRUE(noticed.resized);
  EXPECT_FALSE(noticed.stop);
  EXPECT_FALSE(noticed.continued);
  EXPECT_FALSE(wakeReadable(guard)) << "the pipe is emptied";
  const NoticedSignals again = guard.takeSignals();
  EXPECT_EQ(again.ending, 0);
  EXPECT_FALSE(again.resized);
}

// A signal ignored when the run begins (nohup, a background job's stops) stays ignored through the
// run, one sent then ends nothing, and the mask and every action are back as they were after it.
TEST_F(TerminalGuardTest, SignalsIgnoredBeforeTheRunStayIgnoredAndTheMaskIsKept) {
  const std::array ignored = {SIGHUP, SIGRTMIN + 3, SIGTSTP};
  // The last ending signal of this build: the last real-time one where the build takes them.
  const std::array handled = {SIGUSR1, testing_support::endingSignals().back(), SIGWINCH};
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  struct sigaction byDefault = ignore;
  byDefault.sa_handler = SIG_DFL;
  std::array<struct sigaction, ignored.size()> formerIgnored{};
  std::array<struct sigaction, handled.size()> formerHandled{};
  for (std::size_t index = 0; index < ignored.size(); ++index) {
    ASSERT_EQ(sigaction(ignored[index], &ignore, &formerIgnored[index]), 0);
    ASSERT_EQ(sigaction(handled[index], &byDefault, &formerHandled[index]), 0);
  }
  sigset_t blocked{};
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigset_t maskBefore{};
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &maskBefore), 0);
  const auto expectMask = [&maskBefore](const char* when) {
    sigset_t mask{};
    ASSERT_EQ(sigprocmask(SIG_BLOCK, nullptr, &mask), 0);
    for (int signal = 1; signal < NSIG; ++signal) {
      EXPECT_EQ(sigismember(&mask, signal), signal == SIGUSR2 ? 1 : sigismember(&maskBefore, signal))
          << when << ", signal " << signal;
    }
  };
  const auto actionOf = [](int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
  };
  {
    TerminalGuard guard(slave, slave, before);
    ASSERT_EQ(guard.start(), std::nullopt);
    expectMask("during the run");
    for (const int signal : ignored) {
      SCOPED_TRACE(signal);
      EXPECT_EQ(actionOf(signal), SIG_IGN);
      kill(getpid(), signal);
    }
    for (const int signal : handled) EXPECT_NE(actionOf(signal), SIG_DFL) << signal;
    EXPECT_FALSE(wakeReadable(guard));
    EXPECT_EQ(guard.takeSignals().ending, 0);
  }
  expectMask("after the run");
  for (const int signal : ignored) EXPECT_EQ(actionOf(signal), SIG_IGN) << signal;
  for (const int signal : handled) EXPECT_EQ(actionOf(signal), SIG_DFL) << signal;
  for (std::size_t index = 0; index < ignored.size(); ++index) {
    ASSERT_EQ(sigaction(ignored[index], &formerIgnored[index], nullptr), 0);
    ASSERT_EQ(sigaction(handled[index], &formerHandled[index], nullptr), 0);
  }
  ASSERT_EQ(sigprocmask(SIG_SETMASK, &maskBefore, nullptr), 0);
  expectModesAsBefore();
}

// A crash: the child restores the terminal from the signal handler, then the
// signal takes its former course.
struct CrashCase {
  const char* name;
  int signal;
  void (*crash)(TerminalGuard& guard);
};
void PrintTo(const CrashCase& c, std::ostream* out) {
  *out << c.name << " (" << sigabbrev_np(c.signal) << ")";
}

// A breakpoint instruction where there is one to hand, else a trap sent.
void breakpoint() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("int3");
#else
  raise(SIGTRAP);
#endif
}

class TerminalGuardCrashTest : public PtyTest, public testing::WithParamInterface<CrashCase> {};

TEST_P(TerminalGuardCrashTest, RestoresTheTerminalThenTheSignalTakesItsCourse) {
  const CrashCase& c = GetParam();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit noCore {};
    setrlimit(RLIMIT_CORE, &noCore);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    TerminalGuard guard(slave, slave, before);
    if (guard.start()) _exit(3);
    c.crash(guard);
    _exit(0);
  }
  const std::optional<int> status = testing_support::waitForChild(child, std::chrono::seconds(10));
  ASSERT_TRUE(status) << "the child was still running after 10 s, and was killed";
  // The signal goes on to whoever handled it before the run: the default
  // action kills, a sanitizer's handler reports and exits.
  struct sigaction former {};
  ASSERT_EQ(sigaction(c.signal, nullptr, &former), 0);
  if (former.sa_handler == SIG_DFL) {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "status " << *status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(*status) || (WIFEXITED(*status) && WEXITSTATUS(*status) != 0))
        << "status " << *status;
  }
  expectModesAsBefore();
  const std::string written = output();
  ASSERT_GE(written.size(), terminalRestoreSequence().size());
  EXPECT_EQ(written.substr(written.size() - terminalRestoreSequence().size()), terminalRestoreSequence());
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, TerminalGuardCrashTest,
    testing::Values(CrashCase{"Abort", SIGABRT, [](TerminalGuard&) { std::abort(); }},
                    CrashCase{"Fault", SIGSEGV,
                              [](TerminalGuard&) {
                                void* page =
                                    mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                                *static_cast<volatile int*>(page) = 1;
                              }},
                    // raise() and abort() in the process itself are no signals from outside.
                    CrashCase{"RaisedFpe", SIGFPE, [](TerminalGuard&) { raise(SIGFPE); }},
                    // A breakpoint is not repeated when the handler returns: the trap is raised again.
                    CrashCase{"Breakpoint", SIGTRAP, [](TerminalGuard&) { breakpoint(); }},
                    // sigqueue to itself is no signal from outside: still a crash.
                    CrashCase{"QueuedToItself", SIGBUS,
                              [](TerminalGuard&) {
                                const union sigval value {};
                                sigqueue(getpid(), SIGBUS, value);
                              }}),
    [](const testing::TestParamInfo<CrashCase>& param) { return std::string(param.param.name); });

// ---- the way out ----

constexpr std::chrono::milliseconds kShortWayOut{300};
constexpr int kWorkDone = 42;

// A run ended from outside, in a child whose way out may take kShortWayOut: what the run does
// after the first ending signal, what the process does once the guard is gone (the program tells
// where the map went), and how the child ends.
struct WayOutCase {
  const char* name;
  void (*during)(TerminalGuard& guard);
  void (*after)();
  int status;          // the child's exit status: kWorkDone when its work was not cut short
  bool byTheDeadline;  // ended by the deadline
};
void PrintTo(const WayOutCase& c, std::ostream* out) { *out << c.name; }

void nothing() {}
void stuck() {
  for (;;) pause();
}
void work() { usleep(100'000); }  // keeping the map on a slow disk, say

class TerminalGuardWayOutTest : public PtyTest, public testing::WithParamInterface<WayOutCase> {};

TEST_P(TerminalGuardWayOutTest, NoSecondSignalCutsItShortAndTheDeadlineBoundsIt) {
  const WayOutCase& c = GetParam();
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      TerminalGuard guard(slave, slave, before, kShortWayOut);
      if (guard.start()) _exit(3);
      c.during(guard);
    }
    c.after();
    _exit(kWorkDone);
  }
  const std::optional<int> status = testing_support::waitForChild(child, std::chrono::seconds(10));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status) << "the child was still running after 10 s, and was killed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << "status " << *status;
  if (c.byTheDeadline) {
    EXPECT_GE(took, kShortWayOut);
  }
  expectModesAsBefore();
  const std::string written = output();
  ASSERT_GE(written.size(), terminalRestoreSequence().size());
  EXPECT_EQ(written.substr(written.size() - terminalRestoreSequence().size()), terminalRestoreSequence());
}

INSTANTIATE_TEST_SUITE_P(
    WayOut, TerminalGuardWayOutTest,
    testing::Values(
        // Stuck where it never looks at signals: the deadline ends it, with the first one's status.
        WayOutCase{"StuckAfterOneSignal", [](TerminalGuard&) { raise(SIGTERM); }, stuck, 128 + SIGTERM, true},
        WayOutCase{"StuckAfterSignalsItNeverTook",
                   [](TerminalGuard&) {
                     raise(SIGTERM);
                     raise(SIGINT);
                     raise(SIGHUP);
                   },
                   stuck, 128 + SIGTERM, true},
        // On its way out and busy: more ending signals and a stop change nothing.
        WayOutCase{"MoreSignalsWhileItWorks",
                   [](TerminalGuard& guard) {
                     raise(SIGTERM);
                     if (guard.takeSignals().ending != SIGTERM) _exit(4);
                     raise(SIGINT);
                     kill(getpid(), SIGHUP);
                     raise(SIGTSTP);
                     work();
                   },
                   nothing, kWorkDone, false},
        // Still held once the terminal is back and the former handling with it.
        WayOutCase{"SignalsOnceTheTerminalIsBack",
                   [](TerminalGuard& guard) {
                     raise(SIGTERM);
                     if (guard.takeSignals().ending != SIGTERM) _exit(4);
                   },
                   [] {
                     raise(SIGHUP);
                     raise(SIGTSTP);
                     raise(SIGQUIT);
                     work();
                   },
                   kWorkDone, false},
        WayOutCase{"StuckOnceTheTerminalIsBack",
                   [](TerminalGuard& guard) {
                     raise(SIGTERM);
                     if (guard.takeSignals().ending != SIGTERM) _exit(4);
                   },
                   stuck, 128 + SIGTERM, true},
        // On its way out because the terminal is gone: signals are held from then on.
        WayOutCase{"TerminalGoneThenSignals",
                   [](TerminalGuard&) {
                     if (TerminalGuard::beginWayOut() != 128 + SIGHUP) _exit(4);
                     raise(SIGTERM);
                     raise(SIGHUP);
                   },
                   stuck, 128 + SIGHUP, true}),
    [](const testing::TestParamInfo<WayOutCase>& param) { return std::string(param.param.name); });

// A process that goes on after a run ended from outside (a test) ends the way out: the ending signals
// held meanwhile are dropped, not let through, and the signal mask is as before the run.
TEST_F(TerminalGuardTest, EndingTheWayOutDropsTheSignalsHeldMeanwhile) {
  const int status = testing_support::runInChild([this] {
    {
      TerminalGuard guard(slave, slave, before);
      if (guard.start()) return 3;
      raise(SIGTERM);
      if (guard.takeSignals().ending != SIGTERM) return 4;
    }
    raise(SIGINT);
    raise(SIGHUP);
    TerminalGuard::endWayOut();
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    if (sigismember(&blocked, SIGINT) == 1 || sigismember(&blocked, SIGTSTP) == 1) return 5;
    return kWorkDone;
  });
  EXPECT_EQ(status, kWorkDone);
  expectModesAsBefore();
}

// The deadline comes while the run's own restore waits for a terminal whose output is stopped:
// the deadline's restore, which interrupts it, still puts the modes back.
TEST_F(TerminalGuardTest, DeadlineDuringAHeldRestoreStillPutsTheModesBack) {
  std::array<int, 2> began{};
  ASSERT_EQ(pipe(began.data()), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TerminalGuard guard(slave, slave, before, std::chrono::milliseconds{200});
    if (guard.start()) _exit(3);
    tcflow(slave, TCOOFF);
    raise(SIGTERM);
    if (guard.takeSignals().ending != SIGTERM) _exit(4);
    work();
    if (write(began[1], "r", 1) != 1) _exit(5);
    guard.restore();  // gives up on the restore sequence only after the deadline has come
    _exit(6);
  }
  const std::optional<int> status = testing_support::waitForChild(child, std::chrono::seconds(10));
  tcflow(slave, TCOON);
  ASSERT_TRUE(status) << "the child was still running after 10 s, and was killed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << "status " << *status;
  char byte = 0;
  EXPECT_EQ(read(began[0], &byte, 1), 1) << "the deadline came before the restore began";
  expectModesAsBefore();
  close(began[0]);
  close(began[1]);
}

// Where the guard cannot open the terminal again (another account's terminal), the deadline's
// restore writes to the description shared with the shell, which stays blocking: with the output
// stopped, the write timer still interrupts that write inside the deadline's handler, and the
// process ends on time with the modes back and the description as blocking as before.
TEST_F(TerminalGuardTest, DeadlineRestoresThroughTheSharedDescriptionWithoutBlocking) {
  constexpr int kCouldOpenAgain = 7;
  ASSERT_EQ(fchmod(slave, 0), 0);  // its owner may not open it again; root may, so the child is nobody
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (testing_support::runningAsRoot() &&
        (setgroups(0, nullptr) != 0 || setgid(testing_support::kNogroup) != 0 ||
         setuid(testing_support::kNobody) != 0)) {
      _exit(testing_support::kChildCannotBecomeNobody);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(slave);
    if (open(path.c_str(), O_WRONLY | O_NOCTTY) >= 0) _exit(kCouldOpenAgain);
    TerminalGuard guard(slave, slave, before, kShortWayOut);
    if (guard.start()) _exit(3);
    tcflow(slave, TCOOFF);
    raise(SIGTERM);
    stuck();
  }
  const std::optional<int> status = testing_support::waitForChild(child, std::chrono::seconds(10));
  tcflow(slave, TCOON);
  ASSERT_TRUE(status) << "the child was still running after 10 s, and was killed";
  ASSERT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == kCouldOpenAgain) << "it could open the terminal";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << "status " << *status;
  EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
  expectModesAsBefore();
}

// Work on a file system that stopped answering: the run's thread sits in a
// system call that runs no handler until it returns (stallInASystemCall). A
// signal from outside must still start the deadline, and the deadline must end
// the process with the terminal put back and the run's last words on standard
// error.
TEST_F(TerminalGuardTest, FileWorkThatNeverReturnsCannotHoldOffTheDeadline) {
  std::array<int, 2> ready{};
  std::array<int, 2> errors{};
  ASSERT_EQ(pipe(ready.data()), 0);
  ASSERT_EQ(pipe(errors.data()), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(errors[1], STDERR_FILENO);
    TerminalGuard guard(slave, slave, before, kShortWayOut);
    if (guard.start()) _exit(3);
    TerminalGuard::setLastWords("the map may not have been kept\n");
    TerminalGuard::fileWork(true);
    [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
    stallInASystemCall();
    _exit(4);
  }
  close(ready[1]);
  close(errors[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const auto sent = std::chrono::steady_clock::now();
  kill(child, SIGTERM);
  const std::optional<int> status = testing_support::waitForChild(child, std::chrono::seconds(10));
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(status) << "still running 10 s after SIGTERM, and killed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << "status " << *status;
  EXPECT_GE(took, kShortWayOut);
  std::string words(64, '\0');
  const ssize_t got = read(errors[0], words.data(), words.size());
  words.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(words, "the map may not have been kept\n");
  expectModesAsBefore();
  const std::string written = output();
  ASSERT_GE(written.size(), terminalRestoreSequence().size());
  EXPECT_EQ(written.substr(written.size() - terminalRestoreSequence().size()), terminalRestoreSequence());
  close(ready[0]);
  close(errors[0]);
}

// A fault inside the crash handler (in the restore, say) ends the process at
// once: the crashes are blocked while it runs, so it is never entered again.
TEST_F(TerminalGuardTest, CrashHandlerRunsWithTheCrashesBlocked) {
  TerminalGuard guard(slave, slave, before);
  ASSERT_EQ(guard.start(), std::nullopt);
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP}) {
    SCOPED_TRACE(strsignal(signal));
    struct sigaction action {};
    ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
    EXPECT_EQ(action.sa_flags & SA_NODEFER, 0);
    for (const int other : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
      EXPECT_EQ(sigismember(&action.sa_mask, other), 1) << strsignal(other);
    }
  }
}

}  // namespace
}  // namespace fs2edit
