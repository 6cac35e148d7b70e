// SPDX-License-Identifier: MIT
// The guard's timers; see guard_timers.h.
#include "screen/posix/guard_timers.h"

#include <time.h>
#if !FS2EDIT_HAVE_TIMER_CREATE
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "screen/posix/descriptor.h"
#include "screen/posix/retry_on_interrupt.h"
#endif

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
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);  // every system has CLOCK_MONOTONIC: it cannot fail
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
      // The one made before goes again; deleting a timer made cannot fail.
      if (timer == GuardTimer::Write) (void)::timer_delete(gTimers[indexOf(GuardTimer::Deadline)]);
      return false;
    }
  }
  gTimersMade = true;
  return true;
}

void deleteGuardTimers() {
  if (!gTimersMade) return;
  for (const timer_t timer : gTimers) (void)::timer_delete(timer);  // each made: cannot fail
  gTimersMade = false;
}

void setGuardTimer(GuardTimer timer, long long first, long long interval) {
  if (!gTimersMade) return;
  struct itimerspec spec {};
  spec.it_value = timespecOf(first > 0 ? first : 0);
  spec.it_interval = timespecOf(interval);
  (void)::timer_settime(gTimers[indexOf(timer)], 0, &spec,
                        nullptr);  // a timer made, valid times: cannot fail
}

bool deadlineWentOff(const siginfo_t* info) {
  return info != nullptr && info->si_code == SI_TIMER &&
         info->si_value.sival_int == static_cast<int>(GuardTimer::Deadline);
}

#else

// Both timers on one clock, kept by a thread of their own: each timer's next
// time (0: stopped) and interval are lock-free atomics, and the timer thread
// sleeps in poll() until the earlier of the two times, then sends the process
// kGuardTimerSignal, as the one interval timer would, so that a write on any
// thread that does not block it is interrupted. A change of a time is two
// stores and a byte into the thread's pipe, which wakes it to look again:
// nothing a handler may not call (setitimer, which would be the interval
// timer's, is not on POSIX's list). The thread blocks every signal, so no
// handler ever runs on it.

namespace {

static_assert(std::atomic<long long>::is_always_lock_free, "the timers' times are set in handlers");
std::array<std::atomic<long long>, 2> gDue{};
std::array<std::atomic<long long>, 2> gInterval{};
std::atomic<bool> gTimersMade{false};
// The timer thread's pipe: a byte wakes it, closing the write end ends it.
Descriptor gWakeRead;
Descriptor gWakeWrite;
pthread_t gThread{};
// The process that made the thread: a child forked since has none (as it
// would have no interval timer running).
pid_t gMaker = 0;

constexpr long long kNanosecondsPerMillisecond = 1'000'000;

void wakeTimerThread() {
  const char byte = 0;
  // A full pipe wakes the thread all the same: the byte is not needed then.
  (void)::write(gWakeWrite.get(), &byte, 1);
}

// Whether the write timer's time has come: it is then set an interval later
// (or stopped), and the signal is due. A change by the run meanwhile wins.
bool takeWriteTime(long long now) {
  auto& due = gDue[indexOf(GuardTimer::Write)];
  long long time = due.load();
  if (time == 0 || now < time) return false;
  const long long interval = gInterval[indexOf(GuardTimer::Write)].load();
  return due.compare_exchange_strong(time, interval > 0 ? now + interval : 0);
}

void* timerMain(void* /*unused*/) {
  const int fd = gWakeRead.get();
  long long deadlineSignalled = 0;  // the deadline's time the signal went for
  for (;;) {
    const long long now = monotonicNanoseconds();
    const long long deadline = gDue[indexOf(GuardTimer::Deadline)].load();
    bool due = false;
    if (deadline != 0 && now >= deadline && deadline != deadlineSignalled) {
      deadlineSignalled = deadline;
      due = true;
    }
    due = takeWriteTime(now) || due;
    if (due) (void)::kill(::getpid(), kGuardTimerSignal);  // to this process, which exists
    long long next = 0;
    const auto consider = [&next](long long time) {
      if (time != 0 && (next == 0 || time < next)) next = time;
    };
    if (deadline != deadlineSignalled) consider(deadline);
    consider(gDue[indexOf(GuardTimer::Write)].load());
    // In milliseconds, rounded up: waking early would only sleep again.
    int timeout = -1;
    if (next != 0) {
      const long long left = std::max<long long>(next - monotonicNanoseconds(), 0);
      timeout = static_cast<int>(
          std::min<long long>((left + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond,
                              std::numeric_limits<int>::max()));
    }
    pollfd woken{fd, POLLIN, 0};
    const int count = retryOnInterrupt([&woken, timeout] { return ::poll(&woken, 1, timeout); });
    if (count < 0) return nullptr;  // cannot wait: the timers stop
    if (count > 0) {
      std::array<char, 64> bytes{};
      ssize_t got = 0;
      while ((got = ::read(fd, bytes.data(), bytes.size())) > 0) {
      }
      if (got == 0) return nullptr;  // the write end closed: the timers are deleted
    }
  }
}

}  // namespace

bool makeGuardTimers() {
  deleteGuardTimers();
  for (auto& due : gDue) due = 0;
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) return false;
  gWakeRead.reset(ends[0]);
  gWakeWrite.reset(ends[1]);
  for (const int end : ends) {
    const int flags = ::fcntl(end, F_GETFL);
    if (flags < 0 || ::fcntl(end, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      gWakeRead.reset();
      gWakeWrite.reset();
      errno = error;
      return false;
    }
  }
  // Made with every signal blocked, which it inherits.
  sigset_t all;
  sigset_t former;
  sigfillset(&all);
  (void)::pthread_sigmask(SIG_BLOCK, &all, &former);  // valid arguments: cannot fail
  const int made = ::pthread_create(&gThread, nullptr, timerMain, nullptr);
  (void)::pthread_sigmask(SIG_SETMASK, &former, nullptr);
  if (made != 0) {
    gWakeRead.reset();
    gWakeWrite.reset();
    errno = made;
    return false;
  }
  gMaker = ::getpid();
  gTimersMade = true;
  return true;
}

void deleteGuardTimers() {
  if (!gTimersMade) return;
  gTimersMade = false;
  for (auto& due : gDue) due = 0;
  gWakeWrite.reset();
  if (gMaker == ::getpid()) (void)::pthread_join(gThread, nullptr);  // it ends as its pipe closes
  gWakeRead.reset();
}

void setGuardTimer(GuardTimer timer, long long first, long long interval) {
  if (!gTimersMade) return;
  gInterval[indexOf(timer)] = interval;
  gDue[indexOf(timer)] = first > 0 ? monotonicNanoseconds() + first : 0;
  wakeTimerThread();
}

// A deadline whose time has come is taken, and stops. A signal sent from
// outside only has the clock looked at.
bool deadlineWentOff(const siginfo_t* /*info*/) {
  auto& deadline = gDue[indexOf(GuardTimer::Deadline)];
  long long time = deadline.load();
  return time != 0 && monotonicNanoseconds() >= time && deadline.compare_exchange_strong(time, 0);
}

#endif

}  // namespace fs2edit
