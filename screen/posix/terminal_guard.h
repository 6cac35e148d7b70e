// SPDX-License-Identifier: MIT
// The terminal guard: the one object that owns "the terminal must be put back".
//
// Owns: the process-wide side of running on a terminal. The modes the terminal had before the run
// and the raw mode of the run, the bytes that enter and leave the editor's screen modes, the
// handlers of the signals that end, stop, continue or resize the run and of the crashes, the pipe
// through which a handler wakes the run, the way out of a run ended from outside (its deadline
// and the signals held meanwhile), the one write loop of the terminal's output, and the one
// restore routine, used by every way out: the guard's destructor (a normal return, an exception),
// a stop, the deadline of the way out, and a crash. No way out blocks for good: the restore
// sequence is given up after a short deadline when the terminal takes nothing, a frame that the
// terminal will not take is cut short by an ending signal, and the whole way out is bounded by
// its own deadline (guard_timers.h). Whether a stop can happen at all is job_control.h's.
// May touch: termios, signal dispositions, the signal mask, the guard's timers, the sentry thread
// and the alternate signal stack of the process, and the terminal's output for the enter and restore bytes
// and the frames the backend hands it. Those are written through a non-blocking description of the terminal
// of the guard's own where it can be opened, else through the one it was given, which it shares with the
// shell and never makes non-blocking (the write timer bounds each write there instead). It reads no input,
// decodes no keys and renders nothing: that is the backend's (terminal.cpp).
//
// Signals and threads: while the run works on files (fileWork), its thread blocks the
// asynchronous signals, and a thread of the guard's own, the sentry, takes the ending ones and the
// timers' signal; beyond that it only watches the terminal's input for a hang-up, which begins the
// way out as SIGHUP does (for a terminal closed with no SIGHUP sent, under nohup say). So a handler
// runs, and the deadline ends the process, even while the run's thread is stuck in a system call
// that a file system never answers. The stops,
// continues and resizes wait until the file work is over, and the crashes stay with the thread
// that faults.
// Async-signal-safe: restore(), write(), markGone(), gone() and signalPending(), and the handlers
// in the .cpp, which restore through the same routine as restore(). They touch only lock-free
// atomic flags and data set before the handlers were installed, and call only write, read,
// poll, clock_gettime, tcsetattr, sigaction, sigprocmask, raise, getpid, _exit and the timers'
// calls (guard_timers.h), which POSIX lists as async-signal-safe. A handler may cut a frame off
// half-way, which is why the restore bytes also end synchronized output and reset the colours.
// Everything else here (start, enterModes, takeSignals, takeEndingSignal, beginWayOut,
// endWayOut, canStop, stop, the constructor and destructor) is called from the run alone, never
// from a handler.
#pragma once

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace fs2edit {

// The bytes sent when the run starts and when the terminal is put back. The
// restore sequence also ends synchronized output and resets the colours, so
// it is right after an interrupted frame as well.
std::string_view terminalEnterSequence();
std::string_view terminalRestoreSequence();

// How long the way out of a run ended from outside may take, from the first
// ending signal (or the terminal found gone) to the end of the process: time
// to keep the map and put the terminal back on a file system or a terminal
// that is slow, and no longer than a user waits for a closed window.
inline constexpr std::chrono::milliseconds kWayOutLimit{2000};

// What the signal handlers have seen since the run last looked.
struct NoticedSignals {
  // A signal whose default action ends the process (SIGTERM, SIGHUP, SIGINT,
  // SIGQUIT, SIGUSR1, a real-time signal, ...; SIGALRM unless it is the
  // guard's timer signal), and a crash's signal (SIGSEGV, SIGABRT, SIGSYS,
  // ...) that another process sent; 0 for none.
  int ending = 0;
  bool stop = false;       // SIGTSTP
  bool continued = false;  // SIGCONT, after a stop the run did not make itself
  bool resized = false;    // SIGWINCH
};

// Why a guard could not start: the step that failed, in the words of a
// message ("cannot create a pipe"), and the system's errno value.
struct GuardFailure {
  const char* what;
  int error;
};

// Whom a stop stops: Ctrl+Z typed stops the whole job, as the terminal would
// in cooked mode; a SIGTSTP sent to the process stops the process.
enum class StopScope { Process, WholeJob };

// The guard's state is the process's, since the handlers are: every value of
// it is kept once, in the .cpp, where the handlers find it, and there can be
// only one guard at a time. Its member functions act on that state.
class TerminalGuard {
 public:
  // `saved` are the modes to put back; nothing of the process is changed until
  // start(). `wayOutLimit` bounds the way out of a run ended from outside.
  // Throws std::logic_error while another guard exists.
  TerminalGuard(int inputFd, int outputFd, const struct termios& saved,
                std::chrono::milliseconds wayOutLimit = kWayOutLimit);
  // Restores the terminal and the former signal handling, if start succeeded.
  // On the way out (see takeSignals) the ending signals and the stops stay
  // held, the deadline keeps running, and so do the handlers of the crashes
  // and of the deadline: what the process does after the run (telling where
  // the map went) is not cut short either, and the deadline still bounds it.
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
  TerminalGuard(TerminalGuard&&) = delete;
  TerminalGuard& operator=(TerminalGuard&&) = delete;

  // Whether a started guard exists.
  static bool active();

  // Installs the handlers and enters the modes, with `firstWords` (the
  // start-up question) in the same write as the enter sequence, so that the
  // terminal's answer is on its way while the rest of the start is done;
  // what failed when that failed (with everything undone). The way out of an
  // earlier run, if any, ends first (endWayOut).
  [[nodiscard]] std::optional<GuardFailure> start(std::string_view firstWords = {});

  // Raw mode, the terminal's output started again (a Ctrl+S typed while the
  // terminal was in its own modes would hold every frame), then the enter
  // sequence, followed by `after` in the same write. 0, or the errno value of
  // the refusal, with the modes as they were, when the terminal would not
  // take them.
  [[nodiscard]] int enterModes(std::string_view after = {});
  // The one restore routine: the saved modes and the restore sequence, once
  // per enterModes. The restore sequence is left out when the terminal is
  // gone. Async-signal-safe.
  void restore();

  // Writes all of `bytes` to the terminal. While the terminal takes nothing
  // (its output stopped, or full) it sleeps in poll(), and an ending signal
  // cuts the write short: it then returns true with the rest unwritten, and
  // the run learns of the signal from takeSignals. False, and the terminal
  // counted as gone, when the write fails. The bytes of the wake pipe it
  // reads meanwhile leave signalPending() set.
  bool write(std::string_view bytes);
  // The terminal is gone (its output failed, or its input ended): nothing is
  // written to it any more, the restore sequence included.
  void markGone();
  [[nodiscard]] bool gone() const;

  // Readable when a handler has seen a signal; for the run's poll(). A run
  // never sleeps while signalPending(): the pipe may have been emptied by
  // write() with the signal not yet taken.
  [[nodiscard]] int wakeFd() const;
  [[nodiscard]] bool signalPending() const;
  // Takes what the handlers have seen, and empties the wake pipe.
  //
  // The first ending signal puts the run on its way out, and starts its
  // deadline (wayOutLimit) in the handler itself, so that a run stuck where
  // it never looks is bounded too. Every later ending signal is held: while
  // the guard lives its handler drops it (and SIGTSTP stops nothing), and
  // from its destructor on the ending signals and the stops (SIGTSTP,
  // SIGTTIN, SIGTTOU) are blocked until the process ends. So nothing but
  // SIGKILL cuts short the way out (the map kept, the terminal restored, the
  // run's last words), and no stop stretches it past its deadline. When the
  // deadline passes, the handler restores the terminal and ends the process
  // with 128 + the first ending signal.
  NoticedSignals takeSignals();
  // Takes an ending signal that has arrived, leaving every other signal for
  // takeSignals; 0 for none. Cheap enough to ask often during long work.
  [[nodiscard]] int takeEndingSignal();
  // Puts the run on its way out for another reason (the terminal is gone, or
  // will not take the run's modes): ending signals are held from now on, and
  // the deadline runs from now unless an ending signal began the way out
  // already. Returns the status to end with: 128 + that signal, else
  // 128 + SIGHUP.
  static int beginWayOut();
  // A line for standard error that the deadline writes before it ends the
  // process: what the way out was doing (keeping the map, say) and may not
  // have finished. Empty for none; at most 1 KiB is kept.
  static void setLastWords(std::string_view line);
  // Begins (true) or ends (false) work on files, which may block for good in
  // a system call: meanwhile the sentry takes the signals (see above). Pairs
  // nest. Not for a handler.
  static void fileWork(bool begins);
  // Ends the way out for a process that goes on after a run ended from
  // outside (a test): the deadline is stopped, the ending signals that came
  // meanwhile are dropped, and the signal mask and handling are as before the
  // run. A program that ends after the run never calls it.
  static void endWayOut();

  // Whether a stop would really stop the process: SIGTSTP was not ignored as
  // the run began, and the process is in a job that a stop stops
  // (inStoppableJob: the terminal's foreground job, in a process group that
  // is not orphaned; a terminal's own command, `ssh -t`, a tmux pane are
  // orphaned, and the kernel drops a stop there). When it is false, Ctrl+Z is
  // an ordinary key and SIGTSTP changes nothing: leaving raw mode for a stop
  // that never comes would only let the bytes typed meanwhile act as the
  // terminal's own controls (Ctrl+S stopping the output, Ctrl+C a signal).
  [[nodiscard]] bool canStop() const;
  // Restores the terminal and stops as the default SIGTSTP would; returns
  // once continued, with the modes not yet set again (enterModes). In an
  // orphaned process group the kernel drops the stop and it returns at once.
  void stop(StopScope scope);
};

}  // namespace fs2edit
