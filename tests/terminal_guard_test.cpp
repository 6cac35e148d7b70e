// The terminal guard: the modes, the handlers and the one restore routine, on a pseudo-terminal.
#include "screen/terminal_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "child_wait.h"
#include "pty_fixture.h"

namespace fs2edit {
namespace {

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
    ASSERT_TRUE(guard.enterModes());
    EXPECT_EQ(output(), terminalEnterSequence());
    guard.markGone();
    EXPECT_FALSE(guard.write("x"));
  }
  EXPECT_EQ(output(), "") << "nothing written to a terminal that is gone";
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

// A crash, or a run stuck where it never looks at signals: the child restores
// the terminal from the signal handler, then the signal takes its former course.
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
  // The stuck case hangs here when the second signal is not forced through.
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
                    CrashCase{"SentFpe", SIGFPE, [](TerminalGuard&) { raise(SIGFPE); }},
                    // A breakpoint is not repeated when the handler returns: the trap is raised again.
                    CrashCase{"Breakpoint", SIGTRAP, [](TerminalGuard&) { breakpoint(); }},
                    // Stuck where it never looks at signals: the second one ends it.
                    CrashCase{"StuckRunSecondTerm", SIGTERM,
                              [](TerminalGuard&) {
                                raise(SIGTERM);
                                raise(SIGTERM);
                                for (;;) pause();
                              }},
                    // On its way out after an ending signal it has noticed (keeping the map, say), and still
                    // busy: any ending signal ends it at once.
                    CrashCase{"OnItsWayOutAnotherSignal", SIGINT,
                              [](TerminalGuard& guard) {
                                raise(SIGTERM);
                                if (guard.takeSignals().ending != SIGTERM) _exit(4);
                                raise(SIGINT);
                                for (;;) pause();
                              }},
                    // On its way out because the terminal is gone: the first ending signal ends it.
                    CrashCase{"TerminalGoneThenHup", SIGHUP,
                              [](TerminalGuard&) {
                                TerminalGuard::endingNoticed();
                                raise(SIGHUP);
                                for (;;) pause();
                              }}),
    [](const testing::TestParamInfo<CrashCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace fs2edit
