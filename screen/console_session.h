// SPDX-License-Identifier: MIT
// The one way to run the editor on the console of the process, whatever the
// platform: the terminal of standard input and output on POSIX systems, the
// console window on Windows. Each platform's backend implements it in its own
// room (screen/posix/ for the terminal, screen/windows/ for the Windows
// console).
#pragma once

#include <functional>
#include <stdexcept>

#include "screen/text_console.h"

namespace fs2edit {

// The console cannot be taken over (it is none, or one the editor cannot
// drive), and nothing of it was touched. what() says why, in one line for
// the user; the program prints it.
class ConsoleUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `body` with a ConsoleBackend on the process's console and returns what
// body returns.
//
// When standard input or output is not a console (or, on POSIX, a terminal
// that cannot be driven full-screen), it throws ConsoleUnavailable, touching
// nothing. Otherwise it takes the console over (raw keys,
// a screen of the editor's own, the cursor hidden) and puts it all back on
// every way out: a normal return, an exception, an ending from outside, a
// crash.
//
// The backend ends the run by throwing ConsoleClosed from collectKeys, a wait
// or throwIfEnding (which a long load calls between blocks), with status
// 128 + n, n the POSIX signal that asks for the same ending: 129 when the
// console goes away (a hang-up, a closed window), 130 for an interrupt
// (SIGINT, Ctrl+Break), 143 for SIGTERM, a log-off or a shut-down. It leaves
// runOnConsole like any exception, and the console is put back only then, so
// the editor can keep its map first; runEditor is the one place that turns it
// into the exit status.
//
// Meanwhile a resize repaints the whole screen; while the console is smaller
// than 80x24 a notice replaces the screen and no key is handed out (they
// wait, in order, until it is big enough again). Presses wait in a queue of
// bounded length; beyond it the system holds them, in order, until the queue
// has room. An idle wait sleeps without a time-out. Only one run can be
// active at a time.
int runOnConsole(const std::function<int(ConsoleBackend&)>& body);

// The exit status of a run ended from outside by, or as if by, the POSIX
// signal `signal`: 128 + its number, as a shell reports it (see above). Every
// backend computes it here.
constexpr int endingStatusOf(int signal) { return 128 + signal; }

}  // namespace fs2edit
