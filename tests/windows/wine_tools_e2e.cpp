// SPDX-License-Identifier: MIT
// The map tools and the command line's reports of fs2edit.exe under wine,
// beside the Linux build of this tree: into a pipe the same bytes (the
// pictures, the findings, the version), "-" read from a pipe, and a file that
// cannot be read told as on Linux with the same status; on wine's console,
// the pictures of --print drawn on the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "../child_wait.h"
#include "pty_session.h"
#include "wine_session.h"

namespace fs2edit::e2e {
namespace {

// The start location, walls, and a row of each kind of floor the pictures draw.
std::string sampleMap() {
  std::string map;
  for (int row = 1; row <= 15; ++row) {
    std::string line(30, row % 3 == 0 ? 'W' : ' ');
    if (row == 1) line = "S" + std::string(29, 'T');
    if (row == 2) line = "ttTTwwWW  SS" + std::string(18, 'W');
    map += line + "\r\n";
  }
  return map;
}

struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};

// PROGRAM ARGS... in `directory`, standard output and error in pipes, and
// standard input a pipe that holds `input` and then ends (/dev/null without
// one); with a deadline for the output and for the end, and a kill. wineserver
// holds a program's standard handles for a few seconds after it has ended, so
// the output is complete when the program has ended (its pidfd is readable)
// and the pipes hold no more, not when they close.
Captured runPiped(const std::vector<std::string>& command, const std::string& directory,
                  const std::optional<std::string>& input = std::nullopt) {
  Captured result;
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  std::array<int, 2> in{-1, -1};
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) return result;
  if (input) {
    if (::pipe2(in.data(), O_CLOEXEC) != 0) return result;
    const bool written = ::write(in[1], input->data(), input->size()) == static_cast<ssize_t>(input->size());
    ::close(in[1]);
    if (!written) {
      ADD_FAILURE() << "the input does not fit in a pipe";
      return result;
    }
  }
  std::vector<std::string> all = command;
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int source = input ? in[0] : ::open("/dev/null", O_RDONLY);
    if (source < 0 || ::dup2(source, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (in[0] >= 0) ::close(in[0]);
  const auto deadline = Clock::now() + kStartTimeout;
  const int ended = ::pidfd_open(pid, 0);
  std::array<pollfd, 3> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {ended, POLLIN, 0}}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  int open = 2;
  bool exited = ended < 0;
  while (open > 0 && Clock::now() < deadline) {
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      exited = true;
      fds[2].fd = -1;
    }
    bool drained = true;
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0) continue;
      std::array<char, 4096> buffer{};
      const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (count > 0) {
        into[i]->append(buffer.data(), static_cast<std::size_t>(count));
        drained = false;
      } else if (count == 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    if (exited && drained) break;
  }
  if (ended >= 0) ::close(ended);
  const auto left =
      std::chrono::duration_cast<milliseconds>(std::max(deadline - Clock::now(), Clock::duration{}));
  const std::optional<int> status =
      testing_support::waitForChild(pid, exited || open == 0 ? left : milliseconds{0});
  for (std::size_t i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
  if (!status) ADD_FAILURE() << command.front() << " still ran at the deadline";
  result.status = status ? shellStatus(*status) : -1;
  return result;
}

class WineToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (wineProgram().empty() || fromEnvironment("WINEPREFIX").empty() || editor_.empty()) {
      GTEST_FAIL() << "needs wine, WINEPREFIX and FS2EDIT_WINDOWS_EDITOR (the cross-built fs2edit.exe)";
    }
    directory_ = ::mkdtemp(template_.data()) == nullptr ? std::string() : template_;
    ASSERT_FALSE(directory_.empty());
    put("cave1.dat", sampleMap());
    put("bad.dat", "\"t\"\n");
  }
  void TearDown() override {
    for (const char* name : {"cave1.dat", "bad.dat"}) ::unlink((directory_ + "/" + name).c_str());
    ::rmdir((directory_ + "/sub").c_str());
    ::rmdir((directory_ + "/sub dir/lfmap.dat").c_str());
    ::rmdir((directory_ + "/sub dir").c_str());
    ::rmdir(directory_.c_str());
  }
  void put(const std::string& name, const std::string& bytes) const {
    const int file =
        ::open((directory_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
  }

  Captured wine(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt) {
    args.insert(args.begin(), {wineProgram(), editor_});
    return runPiped(args, directory_, input);
  }
  Captured native(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt) {
    args.insert(args.begin(), FS2EDIT_BINARY);
    return runPiped(args, directory_, input);
  }

  std::string editor_ = fromEnvironment("FS2EDIT_WINDOWS_EDITOR");
  std::string template_ = "/tmp/fs2edit-wine-tools-XXXXXX";
  std::string directory_;
};

struct ToolRun {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> input;
};

TEST_F(WineToolsTest, IntoAPipeTheSameBytesAndStatusAsOnLinux) {
  const std::vector<ToolRun> runs = {
      {"print", {"--print", "cave1.dat"}, std::nullopt},
      {"print several", {"--print", "cave1.dat", "cave1.dat"}, std::nullopt},
      {"print always in colour", {"--color=always", "--print", "cave1.dat"}, std::nullopt},
      {"print a dash from a pipe", {"--print", "-"}, sampleMap()},
      {"check", {"--check", "cave1.dat", "bad.dat"}, std::nullopt},
      {"check a dash from a pipe", {"--check", "-", "cave1.dat"}, std::string("\"t\"\n")},
      {"version", {"--version"}, std::nullopt},
      {"a missing file, a directory", {"--print", "missing.dat", ".", "cave1.dat"}, std::nullopt},
      {"check a missing file", {"--check", "missing.dat"}, std::nullopt},
      {"a missing file named beyond ASCII", {"--print", "n\xc3\xb6pe.dat"}, std::nullopt},
  };
  for (const ToolRun& run : runs) {
    SCOPED_TRACE(run.name);
    const Captured onLinux = native(run.args, run.input);
    const Captured windows = wine(run.args, run.input);
    EXPECT_EQ(windows.status, onLinux.status);
    EXPECT_EQ(windows.out, onLinux.out);
    EXPECT_EQ(windows.err, onLinux.err);
  }
  // What the table compares against holds what it must.
  EXPECT_EQ(native({"--print", "missing.dat"}).err, "fs2edit: missing.dat: No such file or directory\n");
}

// On wine's console the pictures are UTF-16 for the console, which wine
// draws on the terminal: the rows of the Linux build's pictures.
TEST_F(WineToolsTest, OnTheConsoleThePicturesShow) {
  const Captured onLinux = native({"--print", "cave1.dat"});
  ASSERT_EQ(onLinux.status, 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < onLinux.out.size();) {
    const std::size_t end = onLinux.out.find('\n', at);
    lines.push_back(onLinux.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 15U);
  SessionOptions options = wineOptions(editor_, {"--print", "--color=never", "cave1.dat"});
  options.files = {{"cave1.dat", sampleMap()}};
  PtySession session(options);
  ASSERT_TRUE(session.waitExit(kStartTimeout)) << session.dump();
  EXPECT_EQ(shellStatus(*session.waitStatus()), 0);
  int first = 0;
  for (int row = 1; row <= 10 && first == 0; ++row) {
    if (session.text(row, 1, 30) == lines[0]) first = row;
  }
  ASSERT_NE(first, 0) << session.dump();
  for (int row = 0; row < 15; ++row)
    EXPECT_EQ(session.text(first + row, 1, 30), lines[static_cast<std::size_t>(row)]);
}

// A path in a message is joined with the system's separator, whichever the
// argument used: the Linux build's message with '\' for '/'.
TEST_F(WineToolsTest, PathInAMessageIsJoinedWithBackslash) {
  ASSERT_EQ(::mkdir((directory_ + "/sub dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((directory_ + "/sub dir/lfmap.dat").c_str(), 0755), 0);
  const Captured onLinux = native({"sub dir/lfmap"});
  EXPECT_EQ(onLinux.err, "fs2edit: sub dir/lfmap.dat: a directory, not a map file\n");
  for (const char* argument : {"sub dir\\lfmap", "sub dir/lfmap"}) {
    SCOPED_TRACE(argument);
    const Captured windows = wine({argument});
    EXPECT_EQ(windows.status, onLinux.status);
    EXPECT_EQ(windows.err, "fs2edit: sub dir\\lfmap.dat: a directory, not a map file\n");
  }
}

// A message on wine's console: UTF-16 for the console, so a name beyond ASCII
// shows as its own characters whatever the console's code page.
TEST_F(WineToolsTest, OnTheConsoleAMessageShowsANameBeyondAscii) {
  PtySession session(wineOptions(editor_, {"--print", "n\xc3\xb6pe.dat"}));
  ASSERT_TRUE(session.waitExit(kStartTimeout)) << session.dump();
  EXPECT_EQ(shellStatus(*session.waitStatus()), 1);
  const std::string message = "fs2edit: n\xc3\xb6pe.dat: No such file or directory";
  bool shown = false;
  for (int row = 1; row <= 25 && !shown; ++row)
    shown = session.text(row, 1, static_cast<int>(message.size()) - 1) == message;
  EXPECT_TRUE(shown) << session.dump();
}

}  // namespace
}  // namespace fs2edit::e2e
