// SPDX-License-Identifier: MIT
// A pseudo-terminal for the unit tests of the terminal guard and the terminal backend: the test
// holds the master, as a terminal emulator would, and runs the code under test on the slave.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/posix/terminal.h"
#include "screen/posix/terminal_guard.h"
#include "screen/text_console.h"
#include "screen_model.h"

namespace fs2edit {

// Blocks in a system call that runs no signal handler until it returns, as work on a file system
// that stopped answering does: vfork() returns only when the child execs or ends, and this child
// never does (it is killed when its parent is gone). For a test's forked child, which then ends.
inline void stallInASystemCall() {
  if (vfork() == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
}

class PtyTest : public testing::Test {
 protected:
  void SetUp() override {
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
  }
  void TearDown() override {
    // A test that ended a run from outside goes on, which a program never does.
    TerminalGuard::endWayOut();
    if (master >= 0) close(master);
    close(slave);
  }

  void type(std::string_view bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything the program has written so far.
  std::string output() {
    std::string out;
    std::array<char, 4096> buffer{};
    for (;;) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) break;
      const ssize_t got = read(master, buffer.data(), buffer.size());
      if (got <= 0) break;
      out.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return out;
  }

  void resize(int rows, int columns) const {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    raise(SIGWINCH);  // the pty is not our controlling terminal, so the kernel sends none
  }

  void expectModesAsBefore() const {
    struct termios now {};
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    EXPECT_EQ(now.c_cflag, before.c_cflag);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(now.c_cc[i], before.c_cc[i]) << "c_cc " << i;
  }

  static std::vector<KeyText> keysOf(const KeyQueue& keys) { return {keys.begin(), keys.end()}; }

  // Runs `body` on the pty; a ConsoleClosed, which leaves runOnTerminal with
  // the terminal put back, gives its status, as runEditor makes of it. The
  // test then goes on, which a program never does: the way out ends.
  int runUntilClosed(const std::function<int(ConsoleBackend&)>& body) const {
    try {
      return runOnTerminal(slave, slave, body);
    } catch (const ConsoleClosed& closed) {
      TerminalGuard::endWayOut();
      return closed.exitStatus;
    }
  }

  int master = -1;
  int slave = -1;
  struct termios before {};
  CellGrid cells = blankGrid();
};

}  // namespace fs2edit
