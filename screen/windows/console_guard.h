// SPDX-License-Identifier: MIT
// The console guard: the process-wide room of everything that runs outside
// the editor's own thread or on its way out: the console's saved modes, the
// editor's screen buffer and the console cursor, the control handler that
// Windows calls on a thread of its own, the crash paths, and the one restore
// routine that every way out goes through.
//
// Owns: the input mode, the active screen buffer and the cursor's shape, the
// control handler and what it leaves for the editor's thread (the ending
// status and the wake event), the unhandled-exception filter and the SIGABRT
// handler. May touch: the console through its own handles only.
//
// What runs off the editor's thread, and why it is safe there:
// - The control handler (a thread Windows starts for Ctrl+C, Ctrl+Break, a
//   closed window, a log-off or a shut-down; installed on the first run and
//   kept, as it passes every event on while no run is active, and cannot be
//   removed while it waits) only stores the ending status
//   in an atomic, sets the wake event and waits on the finished event: it
//   never draws, never restores and touches no editor state. The editor's
//   thread sees the event in its wait, or the status in throwIfEnding, and
//   ends the run through ConsoleClosed like any other ending, with its
//   emergency copy, then restores the console and sets the finished event.
//   For the endings after which Windows ends the process as soon as the
//   handler returns (a closed window, a log-off, a shut-down), the handler
//   waits up to 4 s from the event (Windows gives about 5 s): the process
//   ends through its own way out within that time; when the editor's thread
//   has not finished by then, the handler restores the console itself and
//   returns, and Windows ends the process.
// - The crash paths (an exception nothing handles, abort) call the restore
//   routine from the crashing thread, then let the crash take its course.
//   The restore is three console calls on handles saved before the run
//   began, done at most once, whoever comes first.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "screen/console_session.h"

namespace fs2edit {

// Exit statuses of the endings from outside, as a POSIX shell would report
// the signal that asks for the same: Ctrl+C and Ctrl+Break as SIGINT, a closed
// window as SIGHUP (the terminal went away), a log-off or a shut-down as SIGTERM.
// (Windows has no SIGHUP: the POSIX numbers are written here.)
inline constexpr int kInterruptStatus = endingStatusOf(2);  // SIGINT
inline constexpr int kClosedStatus = endingStatusOf(1);     // SIGHUP
inline constexpr int kShutDownStatus = endingStatusOf(15);  // SIGTERM

class ConsoleGuard {
 public:
  // `input` and `output` are the process's console handles; nothing is
  // changed before start().
  ConsoleGuard(HANDLE input, HANDLE output);
  // Restores the console (if start() changed it) and lets a waiting
  // control handler go on.
  ~ConsoleGuard();
  ConsoleGuard(const ConsoleGuard&) = delete;
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;

  // Saves the modes and the cursor, makes the editor's own screen buffer
  // active with the cursor hidden, takes keys raw (no line input, no echo,
  // Ctrl+C a key, size changes reported), and installs the control handler
  // and the crash paths. On failure nothing stays changed and the reason is
  // returned.
  std::optional<std::string> start();

  // The editor's screen buffer.
  [[nodiscard]] HANDLE screen() const;
  // Set by the control handler when the run must end; stays set.
  [[nodiscard]] HANDLE wakeEvent() const;
  // The exit status of the ending the control handler was asked for in this
  // run, or 0.
  [[nodiscard]] static int endingStatus();
  // After the wake event ended a wait: resets it when no ending is pending
  // (a late handler's of an earlier run set it), so that the next wait sleeps.
  static void settleWake();
  // Whether a guard has started and not been destroyed.
  [[nodiscard]] static bool active();

 private:
  bool started_ = false;
};

// The console's own words for a Win32 error code, without the line end.
std::string systemMessage(DWORD error);

}  // namespace fs2edit
