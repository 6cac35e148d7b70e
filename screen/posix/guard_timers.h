// SPDX-License-Identifier: MIT
// The terminal guard's two timers: the deadline of the way out, and the one
// that interrupts a write the terminal does not take.
//
// Owns: the timers and the clock they are set by. Where the system gives a
// process timers of its own (timer_create), each is one of those; elsewhere
// (macOS) both are kept by a thread of their own on the monotonic clock,
// which sends the process SIGALRM at the earlier of the two times, as the
// one interval timer would, and the clock tells which one is due.
// May touch: the process's timers; elsewhere the timer thread, its pipe and
// the signal mask while the thread is made. Nothing else in the process may
// use them.
//
// Async-signal-safe: monotonicNanoseconds, setGuardTimer and deadlineWentOff,
// which call only clock_gettime, timer_settime, and write (a byte that wakes
// the timer thread), and touch lock-free atomics: all on POSIX's list.
// makeGuardTimers and deleteGuardTimers are called from the run alone.
#pragma once

#include <signal.h>

namespace fs2edit {

enum class GuardTimer : int { Deadline, Write };

// The signal of both timers, which the guard handles. SIGURG where each timer
// is the process's own: its default action is to be ignored, so one sent from
// outside, or one that comes after its handler is gone, changes nothing.
// SIGALRM where the timer thread keeps them, the signal of the interval timer
// it stands for: there it ends nothing, and one sent from outside only has
// the clock looked at.
#if FS2EDIT_HAVE_TIMER_CREATE
inline constexpr int kGuardTimerSignal = SIGURG;
#else
inline constexpr int kGuardTimerSignal = SIGALRM;
#endif

// CLOCK_MONOTONIC, in nanoseconds.
long long monotonicNanoseconds();

// Makes the timers, stopped; false (with errno set) when they cannot be made.
bool makeGuardTimers();
void deleteGuardTimers();

// Starts `timer` to go off in `first` nanoseconds (at least 1) and then every
// `interval` (0: once); `first` 0 stops it.
void setGuardTimer(GuardTimer timer, long long first, long long interval);

// For the handler of kGuardTimerSignal: whether the signal is the deadline
// going off. A deadline that has gone off is stopped.
bool deadlineWentOff(const siginfo_t* info);

}  // namespace fs2edit
