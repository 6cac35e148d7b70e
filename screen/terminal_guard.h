// The terminal guard: the one object that owns "the terminal must be put back".
//
// Owns: the process-wide side of running on a terminal. The modes the terminal had before the run
// and the raw mode of the run, the bytes that enter and leave the editor's screen modes, the
// handlers of the signals that end, stop, continue or resize the run and of the crashes, the pipe
// through which a handler wakes the run, and the one routine that restores the terminal, used by
// every way out: the guard's destructor (a normal return, an exception), a stop, a second ending
// signal that the run has not noticed, and a crash.
// May touch: termios, signal dispositions and the alternate signal stack of the process, and the
// terminal's output for the enter and restore bytes and the frames the backend hands it. It reads
// no input, decodes no keys and renders nothing: that is the backend's (terminal.cpp).
//
// Async-signal-safe: restore(), write(), markGone() and gone(), and the handlers in the .cpp, which
// restore through the same routine as restore(). They touch only `volatile sig_atomic_t` flags and
// data set before the handlers were installed, and call only write, poll, tcsetattr, sigaction and
// raise, which POSIX lists as async-signal-safe. A handler may cut a frame off half-way, which is
// why the restore bytes also end synchronized output and reset the colours. Everything else here
// (start, enterModes, takeSignals, stop, the constructor and destructor) is called from the run
// alone, never from a handler.
#pragma once

#include <signal.h>
#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

namespace fs2edit {

// The bytes sent when the run starts and when the terminal is put back. The
// restore sequence also ends synchronized output and resets the colours, so
// it is right after an interrupted frame as well.
std::string_view terminalEnterSequence();
std::string_view terminalRestoreSequence();

// What the signal handlers have seen since the run last looked.
struct NoticedSignals {
  int ending = 0;          // SIGTERM, SIGHUP, SIGQUIT or SIGINT; 0 for none
  bool stop = false;       // SIGTSTP
  bool continued = false;  // SIGCONT, after a stop the run did not make itself
  bool resized = false;    // SIGWINCH
};

// Whom a stop stops: Ctrl+Z typed stops the whole job, as the terminal would
// in cooked mode; a SIGTSTP sent to the process stops the process.
enum class StopScope { Process, WholeJob };

class TerminalGuard {
 public:
  // `saved` are the modes to put back; nothing is changed until start().
  TerminalGuard(int inputFd, int outputFd, const struct termios& saved);
  // Restores the terminal and the former signal handling, if start succeeded.
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
  TerminalGuard(TerminalGuard&&) = delete;
  TerminalGuard& operator=(TerminalGuard&&) = delete;

  // Whether a started guard exists: there can be only one per process, since
  // the handlers are process-wide.
  static bool active();

  // Installs the handlers and enters the modes; an error text when that
  // failed (with everything undone).
  std::optional<std::string> start();

  // Raw mode, then the enter sequence. False when the modes could not be set.
  bool enterModes();
  // The one restore routine: the saved modes and the restore sequence, once
  // per enterModes. The restore sequence is left out when the terminal is
  // gone. Async-signal-safe.
  void restore();

  // Writes all of `bytes` to the terminal. False, and the terminal counted as
  // gone, when that fails.
  bool write(std::string_view bytes) const;
  // The terminal is gone (its output failed, or its input ended): nothing is
  // written to it any more, the restore sequence included.
  void markGone();
  [[nodiscard]] bool gone() const;

  // Readable when a handler has seen a signal; for the run's poll().
  [[nodiscard]] int wakeFd() const { return wakeRead_; }
  // Takes what the handlers have seen, and empties the wake pipe. Of several
  // ending signals one is reported at a time.
  NoticedSignals takeSignals() const;

  // False when SIGTSTP was ignored as the run began (a job that must not stop):
  // Ctrl+Z is then an ordinary key.
  [[nodiscard]] bool canSuspend() const { return canSuspend_; }
  // Restores the terminal and stops as the default SIGTSTP would; returns
  // once continued, with the modes not yet set again (enterModes). In an
  // orphaned process group the kernel drops the stop and it returns at once.
  void stop(StopScope scope);

 private:
  void installHandlers();
  void removeHandlers();

  int input_;
  int output_;
  struct termios saved_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool started_ = false;
  bool canSuspend_ = true;
  stack_t formerAltStack_{};
  bool altStackSet_ = false;
};

}  // namespace fs2edit
