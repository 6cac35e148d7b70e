// SPDX-License-Identifier: MIT
// The waits of a session: for the program to settle, to end, to stop. Each has a deadline and
// fails with a description of the program's state when it runs out.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "idle_probe.h"
#include "pty_session.h"

namespace fs2edit::e2e {

// Runs polling loops over the pseudo-terminal: pump() takes in what the program wrote, a
// condition, the program's end and the deadline are checked, and a brief poll() gives the program
// time before the next round. Whether the program still lives is decided by running(), from
// waitpid() on the child, from statuses sent through reportPipe_ under job control, or from /proc
// once followForegroundJob() has pointed programPid_ at a shell's job. exitStatus_ and jobEvents_
// carry what one wait learnt over to the next.
testing::AssertionResult PtySession::waitSettled(milliseconds timeout, bool requireInputRead) {
  const auto deadline = Clock::now() + timeout;
  flushInput();
  std::string why;
  for (;;) {
    pump();
    if (!running()) {
      return testing::AssertionFailure()
             << "the program " << (exitStatus_ ? describeWaitStatus(*exitStatus_) : std::string("ended"))
             << " while the test waited for it to settle; screen:\n"
             << dump();
    }
    // Keys still queued in the terminal mean work ahead, even if the program is asleep at this
    // instant. waitQuiet() skips this test, so it can succeed with keys unread.
    if (requireInputRead && unreadInput(slave_) > 0) {
      why = "it has not read all keys sent";
    } else if (asleepWithoutTimer(programPid_, slaveName_, why) && pump() == 0 && pendingInput_.empty()) {
      // The order of the tests matters: the program is found asleep first, and only then does a
      // second pump() confirm that nothing more came out. Output written between the first pump()
      // and the sleep check thus sends the loop round again.
      return testing::AssertionSuccess();
    }
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure()
             << "the program did not settle within " << timeout.count() << " ms: " << why << "\n"
             << processReport(programPid_, slave_) << "screen:\n"
             << dump();
    }
    // With master_ closed the descriptor count is 0 and poll() is a plain 1 ms sleep. The timeout
    // is short because a program falling asleep makes nothing readable here, so that state has to
    // be looked for again.
    pollfd ready{master_, POLLIN, 0};
    ::poll(&ready, master_ >= 0 ? 1 : 0, 1);
  }
}

testing::AssertionResult PtySession::waitIdle(milliseconds timeout) { return waitSettled(timeout, true); }

testing::AssertionResult PtySession::waitQuiet(milliseconds timeout) { return waitSettled(timeout, false); }

testing::AssertionResult PtySession::waitForScreen(const std::function<bool(const PtySession&)>& shows,
                                                   milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  flushInput();
  for (;;) {
    pump();
    // Tested before running(), so a program that drew the awaited screen and then ended still
    // counts as a success.
    if (shows(*this)) return testing::AssertionSuccess();
    if (!running()) {
      return testing::AssertionFailure()
             << "the program " << (exitStatus_ ? describeWaitStatus(*exitStatus_) : std::string("ended"))
             << " before the screen showed what the test waited for; screen:\n"
             << dump();
    }
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure() << "the screen did not show what the test waited for within "
                                         << timeout.count() << " ms; screen:\n"
                                         << dump();
    }
    pollfd ready{master_, POLLIN, 0};
    ::poll(&ready, master_ >= 0 ? 1 : 0, 2);
  }
}

// Keeps reading output for the whole duration, so the program is not held up by a full terminal
// buffer. It reports nothing, not even that the program ended.
void PtySession::pause(milliseconds duration) {
  const auto until = Clock::now() + duration;
  flushInput();
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    pump();
    pollfd ready{master_, POLLIN, 0};
    // The cast drops fractions: with 0.4 ms left it gives 0, which the max() below raises to 1, so
    // the last stretch sleeps instead of spinning on zero timeouts.
    const auto left = std::chrono::duration_cast<milliseconds>(until - now).count();
    ::poll(&ready, master_ >= 0 ? 1 : 0, static_cast<int>(std::max<long long>(1, left)));
  }
  pump();
}

// Waits up to the timeout for a first status, then takes all that are queued, one int per read.
// The loop ends on a read that yields no whole int, so it relies on reportPipe_ being
// non-blocking: otherwise an open but empty pipe would hold it here.
void PtySession::collectEvents(milliseconds timeout) {
  if (reportPipe_ < 0) return;
  pollfd ready{reportPipe_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return;
  int status = 0;
  while (::read(reportPipe_, &status, sizeof status) == static_cast<ssize_t>(sizeof status)) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      exitStatus_ = status;
    } else {
      // Stops and continuations are queued in order of arrival for waitStopped(); an end goes to
      // exitStatus_ instead, where running() finds it.
      jobEvents_.push_back(status);
    }
  }
}

bool PtySession::running() {
  if (exitStatus_) return false;
  if (followingJob_) {
    // Gone, or ended and not yet reaped by whoever is its parent now.
    const std::string stat = readFile("/proc/" + std::to_string(programPid_) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ")", hence the search
    // from the end. In "1234 (vi) S 1" the last ")" is at index 8 and the state letter at 10.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') jobEnded_ = true;
    return !jobEnded_;
  }
  if (options_.jobControl) {
    collectEvents(milliseconds{0});
    return !exitStatus_;
  }
  int status = 0;
  if (::waitpid(childPid_, &status, WNOHANG) == childPid_) {
    exitStatus_ = status;
    // Once reaped, the pid may be reused by the system; the exitStatus_ set here keeps later calls
    // from reaching waitpid() again.
    childReaped_ = true;
    return false;
  }
  return true;
}

// Searches all of output_ on each round, so bytes that arrived in two reads are found, and bytes
// already there at the call succeed at once.
testing::AssertionResult PtySession::waitOutput(std::string_view bytes, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pump();
    if (output_.find(bytes) != std::string::npos) return testing::AssertionSuccess();
    if (!running() || Clock::now() >= deadline) {
      return testing::AssertionFailure()
             << "the program did not write the bytes awaited within " << timeout.count() << " ms; screen:\n"
             << dump();
    }
    pollfd ready{master_, POLLIN, 0};
    ::poll(&ready, master_ >= 0 ? 1 : 0, 1);
  }
}

testing::AssertionResult PtySession::waitExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pump();
    if (!running()) {
      pump();  // what it wrote between the last read and its end
      return testing::AssertionSuccess();
    }
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure()
             << "the program was still running after " << timeout.count() << " ms\n"
             << processReport(programPid_, slave_) << "screen:\n"
             << dump();
    }
    // Under job control the end is announced on reportPipe_, so the short sleep is spent there
    // rather than on the terminal.
    if (options_.jobControl) {
      collectEvents(milliseconds{2});
    } else {
      pollfd ready{master_, POLLIN, 0};
      ::poll(&ready, master_ >= 0 ? 1 : 0, 2);
    }
  }
}

testing::AssertionResult PtySession::followForegroundJob(const std::string& program, milliseconds timeout) {
  std::error_code error;
  // The exe link in /proc names the resolved file, so the wanted path must have its symbolic links
  // resolved too before the two can be compared.
  const std::filesystem::path wanted = std::filesystem::canonical(program, error);
  if (error) return testing::AssertionFailure() << program << ": " << error.message();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pump();
    // The shell puts the job in the foreground before it starts the program in it.
    const pid_t group = ::tcgetpgrp(master_);
    // A foreground group equal to childPid_ is the shell itself. A group's id is its leader's pid,
    // and until that process has executed the program its exe link still names the shell, so the
    // loop goes on.
    if (group > 0 && group != childPid_ &&
        std::filesystem::read_symlink("/proc/" + std::to_string(group) + "/exe", error) == wanted) {
      // From here running() judges the job through /proc; before this it reported on the shell.
      programPid_ = group;
      followingJob_ = true;
      return testing::AssertionSuccess();
    }
    if (!running()) return testing::AssertionFailure() << "the shell ended; screen:\n" << dump();
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure()
             << "the shell did not start " << program << " within " << timeout.count() << " ms; screen:\n"
             << dump();
    }
    pollfd ready{master_, POLLIN, 0};
    ::poll(&ready, 1, 1);
  }
}

testing::AssertionResult PtySession::waitStopped(milliseconds timeout) {
  if (!options_.jobControl) return testing::AssertionFailure() << "not a job-control session";
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pump();
    collectEvents(milliseconds{2});
    // Takes events up to and including the first stop, so a later call needs a new one. The queue
    // is read before exitStatus_ is tested: a stop followed by an end still succeeds.
    while (!jobEvents_.empty()) {
      const int status = jobEvents_.front();
      jobEvents_.pop_front();
      if (WIFSTOPPED(status)) {
        pump();  // what it wrote before it stopped
        return testing::AssertionSuccess();
      }
    }
    if (exitStatus_) {
      return testing::AssertionFailure()
             << "the program " << describeWaitStatus(*exitStatus_) << " instead of stopping";
    }
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure() << "the program did not stop within " << timeout.count() << " ms\n"
                                         << processReport(programPid_, slave_);
    }
  }
}

}  // namespace fs2edit::e2e
