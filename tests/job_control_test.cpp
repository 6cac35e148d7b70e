// SPDX-License-Identifier: MIT
// The job-control probe: whether a stop can happen, in the process trees that a shell, a script
// and a terminal's own command make, each built of forked children on a pseudo-terminal that the
// first of them takes as its controlling terminal.
#include "screen/posix/job_control.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "child_wait.h"

namespace fs2edit {
namespace {

using testing_support::waitForChild;

enum class Tree {
  // The process leads the terminal's session itself (xterm -e, ssh -t, a tmux pane): its group
  // is orphaned.
  TerminalsOwnCommand,
  // The foreground job of a shell that leads the session.
  JobUnderAShell,
  // A child of the job's first process, in the job's group (sh -c 'fs2edit').
  ScriptInAJob,
  // A job of the shell that does not have the terminal.
  BackgroundJob,
};

// A child's answer, or why it has none.
constexpr int kNo = 0;
constexpr int kYes = 1;
constexpr int kSetUpFailed = 2;

struct ProbeCase {
  const char* name;
  Tree tree;
  bool stoppable;
};
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

// Whether the parent of a process other than this one can be read here: only then is a script's
// child known to have the shell above it.
bool parentsOfOthersKnown() {
  return FS2EDIT_HAVE_KINFO_KI_PPID || FS2EDIT_HAVE_KINFO_KP_EPROC ||
         (FS2EDIT_HAVE_PROC_FILES && ::access("/proc/self/stat", R_OK) == 0);
}

// Forks a child that runs `body` and ends with its status; the status the child ended with, or
// kSetUpFailed.
template <typename Body>
int inChild(const Body& body) {
  const pid_t child = ::fork();
  if (child < 0) return kSetUpFailed;
  if (child == 0) ::_exit(body());
  const std::optional<int> status = waitForChild(child, std::chrono::seconds(10));
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : kSetUpFailed;
}

int ask(int terminal) { return inStoppableJob(terminal) ? kYes : kNo; }

// A job: a process group of its own, given the terminal when `foreground`.
int job(int terminal, bool foreground, bool script) {
  if (::setpgid(0, 0) != 0) return kSetUpFailed;
  if (foreground && ::tcsetpgrp(terminal, ::getpgrp()) != 0) return kSetUpFailed;
  return script ? inChild([terminal] { return ask(terminal); }) : ask(terminal);
}

// The tree, under a first child that leads a new session on the terminal; its answer.
int answerIn(Tree tree, int terminal) {
  return inChild([tree, terminal] {
    if (::setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) return kSetUpFailed;
    ::signal(SIGTTOU, SIG_IGN);  // a job takes the terminal from the background, as a shell's child does
    switch (tree) {
      case Tree::TerminalsOwnCommand:
        return ask(terminal);
      case Tree::JobUnderAShell:
        return inChild([terminal] { return job(terminal, true, false); });
      case Tree::ScriptInAJob:
        return inChild([terminal] { return job(terminal, true, true); });
      case Tree::BackgroundJob:
        return inChild([terminal] { return job(terminal, false, false); });
    }
    return kSetUpFailed;
  });
}

class JobControlTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(JobControlTest, AStopCanHappenOnlyInAForegroundJobWithAShellAboveIt) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int answer = answerIn(GetParam().tree, slave);
  ::close(master);
  ::close(slave);
  ASSERT_NE(answer, kSetUpFailed);
  EXPECT_EQ(answer == kYes, GetParam().stoppable);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, JobControlTest,
    testing::Values(ProbeCase{"TerminalsOwnCommand", Tree::TerminalsOwnCommand, false},
                    ProbeCase{"JobUnderAShell", Tree::JobUnderAShell, true},
                    // Known only where the system tells the parent of another process.
                    ProbeCase{"ScriptInAJob", Tree::ScriptInAJob, parentsOfOthersKnown()},
                    ProbeCase{"BackgroundJob", Tree::BackgroundJob, false}),
    [](const testing::TestParamInfo<ProbeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace fs2edit
