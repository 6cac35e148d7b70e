// SPDX-License-Identifier: MIT
// Whether a program under a pty is idle, asked of the kernel rather than guessed from a quiet
// period: its terminal's input queue is empty, and /proc/PID/syscall shows it asleep in a read of
// the terminal or in a poll without a time-out. That holds under load, and needs the program to
// stay single-threaded and to sleep without a timer while idle.
#pragma once

#include <sys/types.h>

#include <string>

namespace fs2edit::e2e {

// Bytes sent to the slave that the program has not read yet.
int unreadInput(int slaveFd);

// True when `pid` sleeps in the kernel waiting for input from the terminal `terminalPath`, with no
// timer running; else false, with `why` saying what it does instead. A read elsewhere (a file, a
// pipe) or a poll with a timeout (a pending Escape, say) is not idle.
bool asleepWithoutTimer(pid_t pid, const std::string& terminalPath, std::string& why);

// The process's state, system call and unread input, for a failure message.
std::string processReport(pid_t pid, int slaveFd);

}  // namespace fs2edit::e2e
