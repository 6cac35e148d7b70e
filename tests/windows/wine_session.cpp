// SPDX-License-Identifier: MIT
#include "wine_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "screen/palette.h"  // ansiColour

namespace fs2edit::e2e {

namespace {

// The longest one pass of settle waits before it tests the screen and the deadline again.
constexpr milliseconds kPumpStep{20};

}  // namespace

std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // A std::string must not be built from a null pointer; a variable set to nothing reads the same
  // as one not set.
  return value == nullptr ? std::string() : std::string(value);
}

std::string wineProgram() {
  // PATH is not searched: the first of these directories that holds the name wins.
  for (const char* directory : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(directory) + "/wine";
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return path;
  }
  return {};
}

SessionOptions wineOptions(const std::string& program, std::vector<std::string> args, int rows, int cols) {
  SessionOptions options;
  options.program = wineProgram();
  options.args = std::move(args);
  // wine takes the program to run as its first argument, so {"--version"} becomes {program,
  // "--version"}.
  options.args.insert(options.args.begin(), program);
  options.rows = rows;
  options.cols = cols;
  options.environment = {"WINEPREFIX=" + fromEnvironment("WINEPREFIX"), "WINEDEBUG=-all", "DISPLAY",
                         "WAYLAND_DISPLAY"};
  return options;
}

testing::AssertionResult settle(PtySession& session, const std::function<bool()>& ready,
                                const std::string& what, milliseconds timeout, milliseconds quiet) {
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  for (;;) {
    // waitExit takes in the program's output while it waits.
    if (session.waitExit(kPumpStep)) {
      // An exit fails the wait even if the last screen would satisfy `ready`; a run that is meant
      // to end needs waitExit instead.
      return testing::AssertionFailure() << "the program " << describeWaitStatus(*session.waitStatus())
                                         << " while the test waited for " << what << "; screen:\n"
                                         << session.dump();
    }
    // Counting from `start` too keeps a screen that was quiet long before the call from passing at
    // once, before wine has answered the key just sent.
    if (ready() && Clock::now() - std::max(start, session.lastOutput()) >= quiet) {
      return testing::AssertionSuccess();
    }
    // Also reached when `ready` holds but the output never pauses for `quiet`.
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure()
             << what << " did not show within " << timeout.count() << " ms; screen:\n"
             << session.dump();
    }
  }
}

bool showsColour(const CellColour& shown, int pcColour, int consoleDefault) {
  if (shown.kind == CellColour::Kind::Default) return pcColour == consoleDefault;
  // PC and ANSI order swap red and blue: PC 1, blue, must show as index 4.
  return shown.kind == CellColour::Kind::Indexed && shown.index == ansiColour(pcColour);
}

}  // namespace fs2edit::e2e
