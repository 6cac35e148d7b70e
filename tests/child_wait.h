// SPDX-License-Identifier: MIT
// Waiting for a child process in a test, for the unit tests, the end-to-end harness and the
// benchmarks alike: always with a deadline, and a kill when it runs out, so that a child that hangs
// fails the test that started it (and is not left behind) instead of hanging the whole run.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

namespace fs2edit::testing_support {

// Waits up to `timeout` for the child `pid` to end, and reaps it: its wait status. A child still
// running then is killed with SIGKILL and reaped, and the result is empty.
inline std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;  // not our child, or reaped already
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught or ignored: this wait is short.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

}  // namespace fs2edit::testing_support
