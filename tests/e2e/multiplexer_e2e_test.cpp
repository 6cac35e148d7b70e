// SPDX-License-Identifier: MIT
// The editor inside a terminal multiplexer, tmux or GNU screen, whose client runs in the test's
// pty with its server's socket in a directory of the test's own: the multiplexer holds a lone
// Escape for an escape time of its own and sends it with the next key, and the editor still takes
// Escape and then that key.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../child_wait.h"
#include "editor_screen.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

// A person's pause between two keys: shorter than either multiplexer's hold of a lone Escape
// (tmux's escape-time 500 ms, GNU screen's maptimeout 300 ms), so both keys come in one write.
constexpr milliseconds kTypingPause{150};

// The program's full path from PATH, or empty when it is not installed.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= directories.size()) {
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    const std::string candidate = directories.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// How a multiplexer is started with its client in the test's pty and a command in its one window,
// and how its server is ended; `directory` holds its socket (and is the test's own).
struct Multiplexer {
  const char* name;
  const char* program;
  std::function<std::vector<std::string>(const std::string& directory, const std::string& command)> start;
  std::function<std::vector<std::string>(const std::string& directory)> stop;
  std::function<std::vector<std::string>(const std::string& directory)> environment;
};

void PrintTo(const Multiplexer& multiplexer, std::ostream* out) { *out << multiplexer.name; }

const Multiplexer kMultiplexers[] = {
    {"tmux", "tmux",
     [](const std::string& directory, const std::string& command) {
       // No status line, so that the window is the whole 80x25, and 256 colours inside;
       // escape-time stays at its default.
       std::ofstream(directory + "/tmux.conf")
           << "set -g status off\nset -g default-terminal tmux-256color\n";
       return std::vector<std::string>{
           "-S", directory + "/socket", "-f", directory + "/tmux.conf", "new-session", command};
     },
     [](const std::string& directory) {
       return std::vector<std::string>{"-S", directory + "/socket", "kill-server"};
     },
     [](const std::string&) { return std::vector<std::string>{"TMUX"}; }},
    {"GNU_screen", "screen",
     [](const std::string& directory, const std::string& command) {
       // No startup message, and 256 colours inside; maptimeout stays at its default.
       std::ofstream(directory + "/screenrc") << "startup_message off\nterm screen-256color\n";
       return std::vector<std::string>{"-S",      "fs2edit", "-c",   directory + "/screenrc",
                                       "/bin/sh", "-c",      command};
     },
     [](const std::string&) {
       return std::vector<std::string>{"-S", "fs2edit", "-X", "quit"};
     },
     [](const std::string& directory) {
       return std::vector<std::string>{"SCREENDIR=" + directory, "STY"};
     }},
};

// Runs a command to its end, its output thrown away, within a deadline.
void runToEnd(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
  const pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    for (const std::string& setting : environment) {
      const std::size_t equals = setting.find('=');
      if (equals == std::string::npos) {
        ::unsetenv(setting.c_str());
      } else {
        ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
      }
    }
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  testing_support::waitForChild(pid, std::chrono::seconds(5));
}

// The editor in a multiplexer's window, the multiplexer's client in a PtySession, and its status,
// written by the shell in the window, in statusFile(). The server is ended and its directory
// removed at the end, whatever the test did.
class MultiplexerE2e : public testing::TestWithParam<Multiplexer> {
 protected:
  void SetUp() override {
    const Multiplexer& multiplexer = GetParam();
    program_ = onPath(multiplexer.program);
    if (program_.empty()) GTEST_SKIP() << multiplexer.program << " is not installed (not on PATH)";
    std::string pattern = "/tmp/fs2edit-multiplexer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::string editor;
    for (const std::string& part : theEditor().command()) editor += quoted(part) + " ";
    const std::string command = editor + "; echo $? > " + quoted(statusFile());
    SessionOptions options;
    options.program = program_;
    options.args = multiplexer.start(directory_, command);
    options.environment = multiplexer.environment(directory_);
    session_ = std::make_unique<PtySession>(options);
    ASSERT_TRUE(session_->waitForScreen([](const PtySession& shown) {
      return shown.text(1, 29, 22) == "Fernshade 2 Map Editor";
    })) << "the editor did not start in "
        << multiplexer.name;
  }

  void TearDown() override {
    if (!directory_.empty()) {
      if (session_) session_->hangUp();
      std::vector<std::string> command{program_};
      for (std::string& part : GetParam().stop(directory_)) command.push_back(std::move(part));
      runToEnd(command, GetParam().environment(directory_));
      session_.reset();
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
    }
  }

  [[nodiscard]] std::string statusFile() const { return directory_ + "/status"; }

  // Escape, a person's pause, and Y: the editor ends with status 0.
  void quitAtTypingSpeed() {
    session_->send("\x1b");
    session_->pause(kTypingPause);
    session_->send("y");
    ASSERT_TRUE(session_->waitExit(std::chrono::seconds(5)))
        << "Escape and then Y, " << kTypingPause.count() << " ms apart, did not end the editor";
    EXPECT_EQ(readFile(statusFile()), "0\n");
  }

  PtySession& session() { return *session_; }

 private:
  std::string program_;
  std::string directory_;
  std::unique_ptr<PtySession> session_;
};

TEST_P(MultiplexerE2e, EscapeThenYAtTypingSpeedEndsTheEditor) { quitAtTypingSpeed(); }

// ESC and a key sequence in one write stay Alt with that key, as from a terminal: Escape and then
// Right, typed while the multiplexer holds the Escape, move the cursor and ask nothing.
TEST_P(MultiplexerE2e, EscapeThenAnArrowAtTypingSpeedIsAltWithTheArrowAndMoves) {
  session().send("\x1b");
  session().pause(kTypingPause);
  session().queueKey(VTERM_KEY_RIGHT);
  session().flushInput();
  ExpectedScreen expected;
  expected.setCursor(2, 1);
  ASSERT_TRUE(session().waitForScreen([&expected](const PtySession& shown) {
    return static_cast<bool>(expected.matches(shown));
  })) << expected.matches(session()).message();
  EXPECT_NE(session().text(21, 30, 19), "Exit FS2Edit? (Y/N)");
  quitAtTypingSpeed();
}

INSTANTIATE_TEST_SUITE_P(Multiplexers, MultiplexerE2e, testing::ValuesIn(kMultiplexers),
                         [](const testing::TestParamInfo<Multiplexer>& param) { return param.param.name; });

}  // namespace
}  // namespace fs2edit::e2e
