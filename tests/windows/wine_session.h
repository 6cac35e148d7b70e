// SPDX-License-Identifier: MIT
// What the end-to-end checks under wine share: starting a cross-built
// program as `wine PROGRAM` in a pseudo-terminal through the harness of
// tests/e2e/, and the waits for its screen.
//
// wine's process does not sleep the way the harness's idle probe recognises
// (wine has threads of its own, and writes cursor sequences after every
// update), so every wait here is for the screen to show what it must and for
// a quiet period on the terminal after it, always with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pty_session.h"

namespace fs2edit::e2e {

// wine writes cursor sequences for a while after each update.
inline constexpr milliseconds kQuietPeriod{300};
// The first start in a prefix that wineboot has made still takes a few seconds.
inline constexpr milliseconds kStartTimeout{60'000};

// The value of an environment variable, empty when it is not set.
std::string fromEnvironment(const char* name);

// The path of wine, empty when it is not installed.
std::string wineProgram();

// `wine PROGRAM ARGS...` in the prefix of WINEPREFIX, without a display;
// empty when wine or the prefix is missing (the caller fails then).
SessionOptions wineOptions(const std::string& program, std::vector<std::string> args = {}, int rows = 25,
                           int cols = 80);

// Takes in wine's output until `ready` holds and the terminal has been quiet
// for `quiet` since the call and since wine last wrote, or the deadline passes.
testing::AssertionResult settle(PtySession& session, const std::function<bool()>& ready,
                                const std::string& what, milliseconds timeout = kWaitTimeout,
                                milliseconds quiet = kQuietPeriod);

// wine draws the console's default attribute, grey on black, in the
// terminal's default colours, and every other colour as SGR 30-37, 90-97 and
// 40-47: the ANSI index of the PC colour. `consoleDefault` is the PC colour
// that the default stands for: 7 for a foreground, 0 for a background.
bool showsColour(const CellColour& shown, int pcColour, int consoleDefault);

}  // namespace fs2edit::e2e
