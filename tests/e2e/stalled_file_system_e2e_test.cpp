// SPDX-License-Identifier: MIT
// The editor on a file system that stops answering (an NFS server gone, a
// stalled FUSE daemon, a dying disk): a pass-through FUSE file system whose
// daemon is stopped with SIGSTOP under the editor. However long the file
// system takes, a signal ends the run within its way out's deadline, with the
// terminal put back and a line that says what may not have been kept; once
// the file system answers again, no copy it holds is torn.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "../child_wait.h"
#include "editor_screen.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

using std::chrono::milliseconds;

constexpr long kFuseMagic = 0x65735546;
// The way out's deadline is 2 s: the run is over well within this, even on a loaded machine.
constexpr milliseconds kEndedWithin{4000};
constexpr char kNotKept[] =
    "fs2edit: ended while the map's file system did not answer: the changes to cave1 may not have been "
    "kept\n";

// A pass-through mount of `back/` at `mnt/`, in a directory of its own, served
// by a daemon that the test can stop and continue.
class StalledFileSystemE2e : public testing::Test {
 protected:
  void SetUp() override {
#ifndef FS2EDIT_STALL_FS
    GTEST_SKIP() << "built without fuse3 (libfuse3-dev): no file system to stall";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: no file system to stall";
    std::string scratch = (std::filesystem::temp_directory_path() / "fs2edit-stall-XXXXXX").string();
    ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
    root_ = scratch;
    back_ = root_ + "/back";
    mount_ = root_ + "/mnt";
    ASSERT_EQ(::mkdir(back_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
    daemon_ = ::fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::execl(FS2EDIT_STALL_FS, FS2EDIT_STALL_FS, back_.c_str(), mount_.c_str(), nullptr);
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      struct statfs status {};
      if (::statfs(mount_.c_str(), &status) == 0 && status.f_type == kFuseMagic) break;
      int ended = 0;
      if (::waitpid(daemon_, &ended, WNOHANG) == daemon_) {
        daemon_ = -1;
        GTEST_SKIP() << "the FUSE file system could not be mounted here (" << describeWaitStatus(ended)
                     << ")";
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the FUSE file system was not mounted in 10 s";
      std::this_thread::sleep_for(milliseconds{10});
    }
    mounted_ = true;
#endif
  }

  void TearDown() override {
    if (daemon_ > 0) ::kill(daemon_, SIGCONT);
    if (mounted_ && ::umount2(mount_.c_str(), MNT_DETACH) != 0) {
      const std::string command = "fusermount3 -u -z '" + mount_ + "' 2>/dev/null";
      [[maybe_unused]] const int ignored = std::system(command.c_str());
    }
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      EXPECT_TRUE(testing_support::waitForChild(daemon_, std::chrono::seconds(10)))
          << "the file system's daemon did not end";
    }
    if (!root_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
  }

  [[nodiscard]] SessionOptions options() const {
    SessionOptions options = editorOptions();
    options.args = {mount_ + "/cave1"};
    options.stderrFile = "stderr.txt";
    return options;
  }
  // Stops the daemon, and waits until it is stopped: a request that it took
  // before the stop would hold the editor in the kernel until answered, out
  // of every program's reach (SIGKILL included), which is not what this tests.
  void stall() const {
    ASSERT_EQ(::kill(daemon_, SIGSTOP), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::string stat = readFile("/proc/" + std::to_string(daemon_) + "/stat");
      const std::size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the daemon did not stop in 10 s";
      std::this_thread::sleep_for(milliseconds{1});
    }
  }
  void answerAgain() const { ASSERT_EQ(::kill(daemon_, SIGCONT), 0); }

  // Every emergency copy in the backing directory once the file system has
  // answered again: whole, with the map's bytes, or absent.
  void expectNoTornCopy(const std::string& mapBytes) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The requests the editor left are answered now; give them a moment.
    while (std::chrono::steady_clock::now() < deadline) {
      struct stat ignored {};
      if (::stat((mount_ + "/.").c_str(), &ignored) == 0) break;
    }
    for (const auto& entry : std::filesystem::directory_iterator(back_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".save") == std::string::npos) continue;
      EXPECT_EQ(readFile(entry.path().string()), mapBytes) << name << " is torn";
    }
  }

  std::string root_;
  std::string back_;
  std::string mount_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
};

void expectEndedInTime(PtySession& session, Clock::time_point signalled) {
  ASSERT_TRUE(session.waitExit(kEndedWithin)) << "still running 4 s after SIGTERM";
  EXPECT_LE(Clock::now() - signalled, kEndedWithin);
  EXPECT_EQ(shellStatus(*session.waitStatus()), 128 + SIGTERM) << describeWaitStatus(*session.waitStatus());
  EXPECT_TRUE(terminalRestored(session));
}

// Ended while idle, with changes: the terminal comes back before the copy is
// written, and the copy, stuck, cannot hold the way out past its deadline.
TEST_F(StalledFileSystemE2e, SignalWithUnsavedWorkEndsTheRunOnTime) {
  PtySession session(options());
  ASSERT_TRUE(session.waitIdle());
  ASSERT_TRUE(session.type("++ "));
  ExpectedScreen expected;
  expected.setCurrentTile(2);
  expected.setTile(1, 1, 2);
  stall();
  const auto signalled = Clock::now();
  session.signal(SIGTERM);
  expectEndedInTime(session, signalled);
  EXPECT_EQ(readFile(session.directory() + "/stderr.txt"), kNotKept);
  answerAgain();
  expectNoTornCopy(expected.mapFileBytes());
}

// A save that the file system never answers: the screen is frozen on the
// question, and a signal, or the terminal closed, must still end the run (and
// put the terminal back, where there is one).
class StalledSaveE2e : public StalledFileSystemE2e, public testing::WithParamInterface<bool> {};

TEST_P(StalledSaveE2e, EndsTheRunOnTime) {
  const bool hangUp = GetParam();
  PtySession session(options());
  ASSERT_TRUE(session.waitIdle());
  ASSERT_TRUE(session.type("++ s"));
  EXPECT_EQ(session.text(21, 35, 11), "Save? (Y/N)") << session.dump();
  stall();
  session.send("y");
  std::this_thread::sleep_for(milliseconds{200});  // into the save, which waits on the file system
  const auto ended = Clock::now();
  if (hangUp) {
    session.hangUp();
    ASSERT_TRUE(session.waitExit(kEndedWithin)) << "still running 4 s after the terminal closed";
    EXPECT_LE(Clock::now() - ended, kEndedWithin);
    EXPECT_EQ(shellStatus(*session.waitStatus()), 128 + SIGHUP) << describeWaitStatus(*session.waitStatus());
  } else {
    session.signal(SIGTERM);
    expectEndedInTime(session, ended);
  }
  EXPECT_EQ(readFile(session.directory() + "/stderr.txt"), kNotKept);
  answerAgain();
  EXPECT_EQ(readFile(back_ + "/cave1.dat").size() % 510, 0U) << "the map whole, or not there";
}

INSTANTIATE_TEST_SUITE_P(Endings, StalledSaveE2e, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "TerminalClosed" : "Sigterm";
                         });

}  // namespace
}  // namespace fs2edit::e2e
