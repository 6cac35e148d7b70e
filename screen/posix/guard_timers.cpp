// SPDX-License-Identifier: MIT
// The guard's timers; see guard_timers.h.
#include "screen/posix/guard_timers.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

namespace fs2edit {

namespace {

constexpr long long kNanosecondsPerSecond = 1'000'000'000;

std::size_t indexOf(GuardTimer timer) { return static_cast<std::size_t>(timer); }

}  // namespace

long long monotonicNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

#if FS2EDIT_HAVE_TIMER_CREATE

// Two timers of the process's own, told apart by the value their signal carries.

namespace {

std::array<timer_t, 2> gTimers{};
bool gTimersMade = false;

struct timespec timespecOf(long long nanoseconds) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
  time.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
  return time;
}

}  // namespace

bool makeGuardTimers() {
  for (const GuardTimer timer : {GuardTimer::Deadline, GuardTimer::Write}) {
    struct sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = kGuardTimerSignal;
    event.sigev_value.sival_int = static_cast<int>(timer);
    if (::timer_create(CLOCK_MONOTONIC, &event, &gTimers[indexOf(timer)]) != 0) {
      if (timer == GuardTimer::Write) ::timer_delete(gTimers[indexOf(GuardTimer::Deadline)]);
      return false;
    }
  }
  gTimersMade = true;
  return true;
}

void deleteGuardTimers() {
  if (!gTimersMade) return;
  for (const timer_t timer : gTimers) ::timer_delete(timer);
  gTimersMade = false;
}

void setGuardTimer(GuardTimer timer, long long first, long long interval) {
  if (!gTimersMade) return;
  struct itimerspec spec {};
  spec.it_value = timespecOf(first > 0 ? first : 0);
  spec.it_interval = timespecOf(interval);
  ::timer_settime(gTimers[indexOf(timer)], 0, &spec, nullptr);
}

bool deadlineWentOff(const siginfo_t* info) {
  return info != nullptr && info->si_code == SI_TIMER &&
         info->si_value.sival_int == static_cast<int>(GuardTimer::Deadline);
}

#else

// The one interval timer for both: each timer's next time (0: stopped) and
// interval are kept here, and the interval timer is set for the earlier of
// the two. Each change is made with every signal blocked, so that a handler
// that sets a timer meanwhile cannot have its change undone.

namespace {

static_assert(std::atomic<long long>::is_always_lock_free, "the timers' times are read in handlers");
std::array<std::atomic<long long>, 2> gDue{};
std::array<std::atomic<long long>, 2> gInterval{};
bool gTimersMade = false;

// Sets the interval timer for the earlier of the two times; stops it when
// neither timer runs.
void setIntervalTimer() {
  long long next = 0;
  for (const auto& due : gDue) {
    const long long time = due.load();
    if (time != 0 && (next == 0 || time < next)) next = time;
  }
  struct itimerval value {};
  if (next != 0) {
    // In microseconds, rounded up: going off early would only set it again.
    const long long left = std::max<long long>((next - monotonicNanoseconds() + 999) / 1000, 1);
    value.it_value.tv_sec = static_cast<time_t>(left / 1'000'000);
    value.it_value.tv_usec = static_cast<suseconds_t>(left % 1'000'000);
  }
  ::setitimer(ITIMER_REAL, &value, nullptr);
}

template <typename Change>
void withSignalsBlocked(const Change& change) {
  sigset_t all;
  sigset_t former;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &former);
  change();
  setIntervalTimer();
  ::sigprocmask(SIG_SETMASK, &former, nullptr);
}

}  // namespace

bool makeGuardTimers() {
  withSignalsBlocked([] {
    for (auto& due : gDue) due = 0;
  });
  gTimersMade = true;
  return true;
}

void deleteGuardTimers() {
  if (!gTimersMade) return;
  withSignalsBlocked([] {
    for (auto& due : gDue) due = 0;
  });
  gTimersMade = false;
}

void setGuardTimer(GuardTimer timer, long long first, long long interval) {
  if (!gTimersMade) return;
  withSignalsBlocked([timer, first, interval] {
    gDue[indexOf(timer)] = first > 0 ? monotonicNanoseconds() + first : 0;
    gInterval[indexOf(timer)] = interval;
  });
}

// A time that has come is taken: the deadline stops, the write timer's next
// time is an interval later.
bool deadlineWentOff(const siginfo_t* /*info*/) {
  bool wentOff = false;
  withSignalsBlocked([&wentOff] {
    const long long now = monotonicNanoseconds();
    auto& deadline = gDue[indexOf(GuardTimer::Deadline)];
    if (deadline != 0 && now >= deadline) {
      deadline = 0;
      wentOff = true;
    }
    auto& write = gDue[indexOf(GuardTimer::Write)];
    if (write != 0 && now >= write) {
      const long long interval = gInterval[indexOf(GuardTimer::Write)];
      write = interval > 0 ? now + interval : 0;
    }
  });
  return wentOff;
}

#endif

}  // namespace fs2edit
