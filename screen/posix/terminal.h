// SPDX-License-Identifier: MIT
// The console on a real terminal: the entry point of the terminal backend.
//
// Owns: the one function that runs the editor on a terminal, the POSIX
// runOnConsole (the terminal of standard input and output), and the wait
// that tells a lone Escape from a sequence. The backend's I/O is in
// terminal.cpp; the modes, the signal handlers and the restore are the
// terminal guard's (terminal_guard.h).
#pragma once

#include <functional>

#include "screen/console_session.h"
#include "screen/text_console.h"

namespace fs2edit {

// Runs `body` with a ConsoleBackend on the terminal of `inputFd` (keys) and
// `outputFd` (screen), and returns what body returns.
//
// When either is not a terminal, or TERM names one that cannot be driven
// full-screen (refusalOf), or the guard cannot start, it throws
// ConsoleUnavailable (console_session.h), touching nothing. The colours and
// glyphs follow TERM, COLORTERM, the GNU screen and tmux sessions and the
// locale's character set (terminal_profile.h), read once here. Otherwise it
// saves the terminal's state, puts it in raw mode on the alternate screen
// (cursor hidden, autowrap off, Alt sending ESC), asks the terminal where the
// shell's cursor is and how wide it draws the pictures (terminal_query.h;
// kAnswerWaitMilliseconds at most, the keys typed meanwhile kept), and puts
// it all back on every way out: a normal return, an exception, a signal that ends the run, a crash
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP raised in the
// process itself, which then take their former course). No way out waits for
// good on a terminal that takes no output.
//
// The backend ends the run by throwing ConsoleClosed from collectKeys, a wait
// or throwIfEnding (which a long load calls between blocks): with status
// 128 + n when signal n asks it to (any signal whose default action ends the
// process, and a crash's signal that another process sent), and 128 + SIGHUP
// when the terminal goes away or will not take the run's modes again after a
// stop.
// The terminal is put back as it is thrown, before the editor keeps its map,
// so that nothing the way out then waits for (a file system that does not
// answer) can keep the user from the shell's screen; it leaves runOnTerminal
// like any exception, and runEditor is the one place that turns it into the
// exit status. From the first ending signal (or the
// terminal found gone) the process is on its way out, and stays so after
// runOnTerminal: later ending signals and stops are held, and once
// kWayOutLimit has passed the process ends with the terminal put back and
// the status of the first, whatever it is doing (TerminalGuard::takeSignals;
// a caller that goes on calls TerminalGuard::endWayOut).
//
// Meanwhile: a resize repaints the whole screen; while the terminal is
// smaller than 80x24 a notice replaces the screen and no key is handed out
// (they wait, in order, until it is big enough again); Ctrl+Z and SIGTSTP
// restore the terminal and stop the process where a stop can happen
// (TerminalGuard::canStop; elsewhere Ctrl+Z is a key and SIGTSTP changes
// nothing), and on SIGCONT the modes are set again and the screen repainted.
// Presses wait in a queue bounded in presses and in bytes, a sequence begun
// counted (held_presses.h); beyond it one block of bytes waits unread and the
// kernel holds the rest, in order, until the queue has room. The waits sleep
// in poll() with no timeout, except for the short wait that tells a lone
// Escape from a sequence; a poll() that fails other than by EINTR, or cannot
// watch a descriptor, ends the run as a terminal gone. A
// sequence the decoder does not know counts as a press without a key. Only
// one run can be active at a time, on the process's main thread (the guard
// adds one thread of its own, which only takes signals during file work:
// see ConsoleBackend::beginFileWork and TerminalGuard::fileWork).
int runOnTerminal(int inputFd, int outputFd, const std::function<int(ConsoleBackend&)>& body);

// How long a held ESC (or partial sequence) waits for more bytes before it is
// taken as it stands.
inline constexpr int kEscapeWaitMilliseconds = 25;

}  // namespace fs2edit
