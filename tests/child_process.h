// SPDX-License-Identifier: MIT
// A piece of a test run in a forked child: under a resource limit, or as the
// account nobody, without changing the test process itself. The wait has a
// deadline, after which the child is killed.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "child_wait.h"

namespace fs2edit::testing_support {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Exit statuses of the child that are not the body's own.
inline constexpr int kChildCannotBecomeNobody = 125;
inline constexpr int kChildThrew = 126;

enum class ChildAccount {
  Same,
  // nobody, with no supplementary groups, when the tests run as root; the
  // same account otherwise (permissions are then enforced already).
  NobodyWhenRoot,
};

inline bool runningAsRoot() { return ::geteuid() == 0; }

// The exit status of `body` run in a forked child, or -1 after a failure the
// test has already been told of: the child ended by a signal, or it was still
// running at the deadline and has been killed.
inline int runInChild(const std::function<int()>& body, ChildAccount account = ChildAccount::Same,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return -1;
  }
  if (child == 0) {
    if (account == ChildAccount::NobodyWhenRoot && runningAsRoot() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(kChildCannotBecomeNobody);
    }
    int status = kChildThrew;
    try {
      status = body();
    } catch (...) {  // reported through the exit status
    }
    ::_exit(status);
  }
  const std::optional<int> ended = waitForChild(child, deadline);
  if (!ended) {
    ADD_FAILURE() << "the child was still running at its deadline and was killed";
    return -1;
  }
  const int status = *ended;
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the child ended by signal " << WTERMSIG(status);
    return -1;
  }
  EXPECT_NE(WEXITSTATUS(status), kChildCannotBecomeNobody) << "the child could not become nobody";
  EXPECT_NE(WEXITSTATUS(status), kChildThrew) << "the child threw";
  return WEXITSTATUS(status);
}

}  // namespace fs2edit::testing_support
