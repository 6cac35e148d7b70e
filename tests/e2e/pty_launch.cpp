// SPDX-License-Identifier: MIT
// Starting the program under the pty, directly or as a job under a session leader that acts as a
// job-control shell, and ending it when the session is released.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "../child_wait.h"
#include "pty_internal.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

// A child must start from a clean slate: nothing the test binary ignores or blocks carries over.
void resetSignalsForExec() {
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Read once, before any fork.
const bool kHideProc = [] {
  const char* value = std::getenv("FS2EDIT_TEST_HIDE_PROC");
  return value != nullptr && std::strcmp(value, "1") == 0;
}();

}  // namespace

std::vector<std::string> ProgramUnderTest::command() const {
  if (!emulated()) return {program};
  return {emulator, program};
}

const ProgramUnderTest& programUnderTest(const std::string& built) {
  static const ProgramUnderTest chosen = [&built] {
    ProgramUnderTest under{built, ""};
    const char* program = std::getenv("FS2EDIT_TEST_PROGRAM");
    if (program == nullptr || *program == '\0') return under;
    under.program = program;
    if (const char* emulator = std::getenv("FS2EDIT_TEST_EMULATOR")) under.emulator = emulator;
    return under;
  }();
  return chosen;
}

void hideProcForProgram() {
  if (!kHideProc) return;
  // Private, so that the empty /proc stays in the child's namespace.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("fs2edit-no-proc", "/proc", "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") !=
          0) {
    const char message[] = "cannot hide /proc from the program (FS2EDIT_TEST_HIDE_PROC needs root)\r\n";
    (void)!::write(2, message, sizeof message - 1);
    ::_exit(126);
  }
}

// In the child between fork and exec: only async-signal-safe calls.
void PtySession::ignoreSignals() const {
  for (const int signalNumber : options_.ignoredSignals) ::signal(signalNumber, SIG_IGN);
}

void PtySession::redirectStderr() const {
  if (stderrPath_.empty()) return;
  const int descriptor = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0 || ::dup2(descriptor, 2) < 0) ::_exit(126);
  ::close(descriptor);
}

void PtySession::startDirect(std::vector<char*>& argv, std::vector<char*>& envp) {
  const pid_t pid = ::fork();
  if (pid < 0) throw systemError("fork");
  if (pid == 0) {
    ::close(master_);
    if (::login_tty(slave_) != 0) ::_exit(126);
    resetSignalsForExec();
    ignoreSignals();
    if (::chdir(directory_.c_str()) != 0) ::_exit(126);
    redirectStderr();
    hideProcForProgram();
    ::execve(argv[0], argv.data(), envp.data());
    const char message[] = "exec of the program failed\r\n";
    (void)!::write(2, message, sizeof message - 1);
    ::_exit(127);
  }
  childPid_ = pid;
  programPid_ = pid;
}

// The leader plays the part of a job-control shell: it owns the session, runs the program as a
// foreground job in a process group of its own, and reports every change of the job's state.
void PtySession::startUnderLeader(std::vector<char*>& argv, std::vector<char*>& envp) {
  int report[2];
  int command[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw systemError("pipe2");
  if (::pipe2(command, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw systemError("pipe2");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw systemError("fork");
  if (pid == 0) {
    ::close(master_);
    ::close(report[0]);
    ::close(command[1]);
    if (::login_tty(slave_) != 0) ::_exit(126);
    resetSignalsForExec();
    ::signal(SIGTTOU, SIG_IGN);  // the leader moves the terminal between groups from the background
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTSTP, SIG_IGN);
    if (options_.leaderIgnoresHangUp) ::signal(SIGHUP, SIG_IGN);
    const pid_t job = ::fork();
    if (job < 0) ::_exit(125);
    if (job == 0) {
      ::setpgid(0, 0);
      ::tcsetpgrp(0, ::getpid());  // a shell's child takes the terminal too, so no order matters
      resetSignalsForExec();
      ignoreSignals();
      if (::chdir(directory_.c_str()) != 0) ::_exit(126);
      redirectStderr();
      hideProcForProgram();
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    const int jobId = job;
    if (!writeAll(report[1], &jobId, sizeof jobId)) ::_exit(124);
    // The leader's own wait has no deadline: it is the shell's wait for its job, and the session
    // kills the job and then the leader when it is released, waiting for the leader with one.
    for (;;) {
      int status = 0;
      if (::waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) {
        if (errno == EINTR) continue;
        ::_exit(123);
      }
      if (WIFSTOPPED(status)) ::tcsetpgrp(0, ::getpgrp());  // the shell takes the terminal back
      if (!writeAll(report[1], &status, sizeof status)) ::_exit(124);
      if (WIFEXITED(status) || WIFSIGNALED(status)) ::_exit(0);
      if (WIFSTOPPED(status)) {
        char request = 0;
        ssize_t n;
        do {
          n = ::read(command[0], &request, 1);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
          ::kill(job, SIGKILL);
          continue;
        }
        ::tcsetpgrp(0, job);  // "fg": the job gets the terminal back before it continues
        ::kill(-job, SIGCONT);
      }
    }
  }
  childPid_ = pid;
  ::close(report[1]);
  ::close(command[0]);
  reportPipe_ = report[0];
  commandPipe_ = command[1];

  pollfd ready{reportPipe_, POLLIN, 0};
  int jobId = -1;
  if (::poll(&ready, 1, static_cast<int>(kWaitTimeout.count())) != 1 ||
      ::read(reportPipe_, &jobId, sizeof jobId) != static_cast<ssize_t>(sizeof jobId)) {
    throw std::runtime_error("the session leader did not report the job's process id");
  }
  programPid_ = jobId;
  ::fcntl(reportPipe_, F_SETFL, ::fcntl(reportPipe_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() { release(); }

void PtySession::release() {
  if (programPid_ > 0 && !exitStatus_ && !jobEnded_) ::kill(programPid_, SIGKILL);
  if (childPid_ > 0 && !childReaped_) {
    if (options_.jobControl || followingJob_) ::kill(childPid_, SIGKILL);
    // Ended or killed by now: the wait is short, and a child that still lingers is killed again.
    testing_support::waitForChild(childPid_, kWaitTimeout);
    childReaped_ = true;
  }
  for (int* fd : {&master_, &slave_, &reportPipe_, &commandPipe_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (vterm_ != nullptr) vterm_free(vterm_);
  vterm_ = nullptr;
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
}

void PtySession::continueJob() {
  if (commandPipe_ < 0) throw std::runtime_error("not a job-control session");
  const char request = 'c';
  if (!writeAll(commandPipe_, &request, 1)) throw systemError("continue request to the leader");
}

}  // namespace fs2edit::e2e
