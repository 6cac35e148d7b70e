// SPDX-License-Identifier: MIT
// What the figure programs under a pseudo-terminal share: the checks that a
// step did what it should (a figure is printed only for a program that
// behaved), the one time difference and the median they report. Figures
// never pass or fail on a number; a failed check fails the program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "pty_session.h"

namespace fs2edit::bench {

// Whether any check has failed so far; the program's status says so at the end.
inline bool& checksFailed() {
  static bool failed = false;
  return failed;
}

inline void check(bool holds, const std::string& what) {
  if (!holds) {
    std::printf("CHECK FAILED: %s\n", what.c_str());
    checksFailed() = true;
  }
}

// A step the program must take; the harness's report when it did not.
inline void require(const testing::AssertionResult& done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + done.message());
}

inline double millisecondsSince(e2e::Clock::time_point start, e2e::Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace fs2edit::bench
