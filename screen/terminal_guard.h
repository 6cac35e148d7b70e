// The terminal guard: the one object that owns "the terminal must be put back".
//
// Owns: the process-wide side of running on a terminal. The modes the terminal had before the run
// and the raw mode of the run, the bytes that enter and leave the editor's screen modes, the
// handlers of the signals that end, stop, continue or resize the run and of the crashes, the pipe
// through which a handler wakes the run, and the one routine that restores the terminal, used by
// every way out: the guard's destructor (a normal return, an exception), a stop, a second ending
// signal that the run has not noticed or that comes while the run is on its way out, and a crash.
// No way out blocks for good: the restore sequence is written without blocking and given up after
// a short deadline when the terminal takes nothing, and a frame that the terminal will not take is
// cut short by an ending signal.
// May touch: termios, signal dispositions and the alternate signal stack of the process, and the
// terminal's output for the enter and restore bytes and the frames the backend hands it, written
// through a non-blocking description of the terminal of its own (the one it was given, shared
// with the shell, is never left non-blocking). It reads no input, decodes no keys and renders
// nothing: that is the backend's (terminal.cpp).
//
// Async-signal-safe: restore(), write(), markGone() and gone(), and the handlers in the .cpp, which
// restore through the same routine as restore(). They touch only `volatile sig_atomic_t` flags and
// data set before the handlers were installed, and call only write, read, poll, fcntl,
// clock_gettime, tcsetattr, sigaction and raise, which POSIX lists as async-signal-safe. A handler
// may cut a frame off half-way, which is why the restore bytes also end synchronized output and
// reset the colours. Everything else here (start, enterModes, takeSignals, takeEndingSignal,
// canStop, stop, the constructor and destructor) is called from the run alone, never from a
// handler.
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
  // A signal whose default action ends the process (SIGTERM, SIGHUP, SIGINT,
  // SIGQUIT, SIGUSR1, SIGALRM, a real-time signal, ...), apart from the
  // crashes; 0 for none.
  int ending = 0;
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

  // Writes all of `bytes` to the terminal. While the terminal takes nothing
  // (its output stopped, or full) it sleeps in poll(), and an ending signal
  // cuts the write short: it then returns true with the rest unwritten, and
  // the run learns of the signal from takeSignals. False, and the terminal
  // counted as gone, when the write fails.
  bool write(std::string_view bytes) const;
  // The terminal is gone (its output failed, or its input ended): nothing is
  // written to it any more, the restore sequence included.
  void markGone();
  [[nodiscard]] bool gone() const;

  // Readable when a handler has seen a signal; for the run's poll().
  [[nodiscard]] int wakeFd() const { return wakeRead_; }
  // Takes what the handlers have seen, and empties the wake pipe. Of several
  // ending signals one is reported at a time. Once one has been, the run is on
  // its way out, and any further ending signal ends the process at once with
  // the terminal restored.
  NoticedSignals takeSignals() const;
  // Takes an ending signal that has arrived, leaving every other signal for
  // takeSignals; 0 for none. Cheap enough to ask often during long work.
  [[nodiscard]] int takeEndingSignal() const;
  // The run is on its way out for another reason (the terminal is gone):
  // from now on any ending signal ends the process at once.
  static void endingNoticed();

  // Whether a stop would really stop the process: SIGTSTP was not ignored as
  // the run began, the process is in the terminal's foreground job, and its
  // process group is not orphaned (a terminal's own command, `ssh -t`, a
  // tmux pane: the kernel drops a stop there). When it is false, Ctrl+Z is an
  // ordinary key and SIGTSTP changes nothing: leaving raw mode for a stop
  // that never comes would only let the bytes typed meanwhile act as the
  // terminal's own controls (Ctrl+S stopping the output, Ctrl+C a signal).
  [[nodiscard]] bool canStop() const;
  // Restores the terminal and stops as the default SIGTSTP would; returns
  // once continued, with the modes not yet set again (enterModes). In an
  // orphaned process group the kernel drops the stop and it returns at once.
  void stop(StopScope scope);

 private:
  void installHandlers();
  void removeHandlers();
  void drainWakePipe() const;
  void closeOwnOutput();

  int input_;
  int output_;
  // Where frames and the restore bytes are written: a non-blocking
  // description of the terminal of the run's own when it could be opened
  // (ownOutput_), else output_, made non-blocking only for each write.
  int ownOutput_ = -1;
  int writeOutput_;
  struct termios saved_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool started_ = false;
  bool canSuspend_ = true;
  stack_t formerAltStack_{};
  bool altStackSet_ = false;
};

}  // namespace fs2edit
