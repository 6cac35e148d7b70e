// SPDX-License-Identifier: MIT
// The signals that end a run with 128 + their number, as this build of the terminal handles them:
// SIGALRM where it is not the guard's own timer signal, Linux's own signals and the real-time
// signals where the system has them (cmake/posix_features.cmake), for the unit and the end-to-end
// tests alike.
#pragma once

#include <signal.h>

#include <vector>

namespace fs2edit::testing_support {

inline std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,
                              SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
#if FS2EDIT_HAVE_TIMER_CREATE
  signals.push_back(SIGALRM);
#endif
#if FS2EDIT_HAVE_SIGPOLL
  signals.push_back(SIGPOLL);
#endif
#if FS2EDIT_HAVE_SIGPWR
  signals.push_back(SIGPWR);
#endif
#if FS2EDIT_HAVE_SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#if FS2EDIT_HAVE_REALTIME_SIGNALS
  signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX});
#endif
  return signals;
}

// The signals of a crash, which end the run in the same way when another process sends them.
inline std::vector<int> crashSignals() { return {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP}; }

}  // namespace fs2edit::testing_support
