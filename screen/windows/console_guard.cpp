// SPDX-License-Identifier: MIT
// The console guard: the saved state, the control handler, the crash paths
// and the one restore; what may run where is in console_guard.h.
#include "screen/windows/console_guard.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>

namespace fs2edit {

namespace {

// What the run changed and how to put it back, written before the run
// begins and only read afterwards, from whichever thread restores.
struct SavedConsole {
  HANDLE input = nullptr;
  HANDLE output = nullptr;  // the buffer that was active before the run
  HANDLE screen = nullptr;  // the editor's own
  DWORD inputMode = 0;
  CONSOLE_CURSOR_INFO cursor{};
  LPTOP_LEVEL_EXCEPTION_FILTER formerFilter = nullptr;
};

SavedConsole saved;
std::atomic<bool> running{false};  // a guard has started and not yet restored
std::atomic<bool> restored{true};  // the restore has been done for this run
// The run's number (high half) and its ending's status (low half, 0 for
// none), set by the control handler, the first ending of a run winning. One
// value, so that an event is the ending of the run it came in alone: a
// handler late for a run that has ended, another begun since, changes
// nothing of the next (start() numbers each run).
std::atomic<std::uint64_t> runEnding{0};
constexpr std::uint64_t kStatusBits = 0xFFFFFFFFu;
HANDLE wake = nullptr;      // manual-reset: an ending is waiting
HANDLE finished = nullptr;  // manual-reset: the run's way out is done

// The input modes of the run: key events one at a time as they come, size
// changes reported, no line editing, no echo, no Ctrl+C signal, no mouse and
// no VT input, and quick edit off: with it, a click in the window starts a
// selection that holds the program's output and takes the next Escape or
// Enter for itself. The user's insert setting is kept. The quick-edit and
// insert settings are read only with ENABLE_EXTENDED_FLAGS.
DWORD runInputMode(DWORD former) {
  return (former & ENABLE_INSERT_MODE) | ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT;
}

// The user's input modes, as they were: with ENABLE_EXTENDED_FLAGS when
// quick edit or insert was on, without which the console would leave both as
// the run set them.
DWORD formerInputMode(DWORD former) {
  return (former & (ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE)) != 0 ? former | ENABLE_EXTENDED_FLAGS
                                                                       : former;
}

// The one restore: the user's screen buffer active again with its cursor,
// and the input modes as they were. At most once per run.
void restoreConsole() {
  if (restored.exchange(true)) return;
  // Each on its own, whatever the others did: the way out has no one to
  // tell of a failure, and nothing else to try.
  (void)::SetConsoleActiveScreenBuffer(saved.output);
  (void)::SetConsoleCursorInfo(saved.output, &saved.cursor);
  (void)::SetConsoleMode(saved.input, formerInputMode(saved.inputMode));
}

int statusOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return kInterruptStatus;
    case CTRL_CLOSE_EVENT:
      return kClosedStatus;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return kShutDownStatus;
    default:
      return 0;
  }
}

// Windows ends the process about 5 s after a closed window, a log-off or a
// shut-down, whatever the handler does: the handler waits this long at most.
constexpr DWORD kEndingWaitMilliseconds = 4000;

// How often a handler that waits for the run's way out looks at whether it is over.
constexpr DWORD kRunEndLookMilliseconds = 50;

// Whether `run` (its number, as runEnding holds it) has finished its way out
// within `milliseconds`. Told by the state, the event only waking the wait
// sooner: start() resets the event for the next run, and a reset that closely
// follows the set can hide the set from a thread that waits.
bool waitForRunEnd(std::uint64_t run, DWORD milliseconds) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  for (;;) {
    if (!running.load() || (runEnding.load() & ~kStatusBits) != run) return true;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    // A timeout or the event: either way the state is looked at again.
    (void)::WaitForSingleObject(
        finished, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kRunEndLookMilliseconds)));
  }
}

// Runs on a thread Windows starts for the event; see console_guard.h.
BOOL WINAPI onControlEvent(DWORD event) {
  const int status = statusOf(event);
  if (status == 0 || !running.load()) return FALSE;  // not ours: the next handler, or Windows' own
  std::uint64_t none = runEnding.load() & ~kStatusBits;
  const std::uint64_t run = none;
  // Only the run's first ending counts; one of a run gone already is dropped.
  if (!runEnding.compare_exchange_strong(none, run | static_cast<std::uint64_t>(status)) &&
      (none & ~kStatusBits) != run) {
    return TRUE;
  }
  (void)::SetEvent(wake);  // should it fail, the run still sees the ending at its next look
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    // The process goes on after this returns: the wait for the run's way out
    // is bounded all the same, so that a run that never looks again cannot
    // hold this thread for good. The ending stays pending for the run.
    (void)waitForRunEnd(run, kEndingWaitMilliseconds);
    return TRUE;
  }
  // Windows ends the process when this returns; the editor's thread ends it
  // first, through its own way out, within the wait. When it has not
  // finished by then, the console is put back from here.
  const ULONGLONG deadline = ::GetTickCount64() + kEndingWaitMilliseconds;
  if (!waitForRunEnd(run, kEndingWaitMilliseconds)) restoreConsole();
  const ULONGLONG now = ::GetTickCount64();
  if (now < deadline) ::Sleep(static_cast<DWORD>(deadline - now));
  return TRUE;
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* exception) {
  restoreConsole();
  return saved.formerFilter != nullptr ? saved.formerFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

void onAbort(int signalNumber) {
  restoreConsole();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

std::string systemMessage(DWORD error) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is where the message's address goes.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): that is the API's own form
  auto* const address = reinterpret_cast<char*>(&text);
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, address, 0, nullptr);
  std::string message =
      length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) (void)::LocalFree(text);  // the system's own buffer: nothing to tell
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

ConsoleGuard::ConsoleGuard(HANDLE input, HANDLE output) {
  saved.input = input;
  saved.output = output;
}

ConsoleGuard::~ConsoleGuard() {
  if (!started_) return;
  restoreConsole();
  running.store(false);
  // The control handler stays installed: removing it would wait for a
  // handler still running, and that one waits for this.
  (void)::SetEvent(finished);                               // a handler that waits also looks at `running`
  (void)::SetUnhandledExceptionFilter(saved.formerFilter);  // returns the filter it replaces
  std::signal(SIGABRT, SIG_DFL);
  (void)::CloseHandle(saved.screen);  // the run's own, no longer active: nothing to lose
  saved.screen = nullptr;
}

std::optional<std::string> ConsoleGuard::start() {
  // The events live as long as the process: a handler thread may still wait
  // on them after the guard is gone.
  if (wake == nullptr) wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (finished == nullptr) finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr || finished == nullptr)
    return "cannot create an event: " + systemMessage(::GetLastError());
  if (::GetConsoleMode(saved.input, &saved.inputMode) == 0 ||
      ::GetConsoleCursorInfo(saved.output, &saved.cursor) == 0) {
    return "cannot read the console's modes: " + systemMessage(::GetLastError());
  }
  saved.screen = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (saved.screen == INVALID_HANDLE_VALUE) {
    saved.screen = nullptr;
    return "cannot make a screen buffer: " + systemMessage(::GetLastError());
  }
  const CONSOLE_CURSOR_INFO hidden{saved.cursor.dwSize, FALSE};
  // Events made above: a reset cannot fail.
  (void)::ResetEvent(wake);
  (void)::ResetEvent(finished);
  runEnding.store(((runEnding.load() >> 32) + 1) << 32);
  restored.store(false);
  if (::SetConsoleMode(saved.input, runInputMode(saved.inputMode)) == 0 ||
      ::SetConsoleCursorInfo(saved.screen, &hidden) == 0 ||
      ::SetConsoleActiveScreenBuffer(saved.screen) == 0) {
    const std::string reason = systemMessage(::GetLastError());
    restoreConsole();
    (void)::CloseHandle(saved.screen);  // never active: nothing to lose
    saved.screen = nullptr;
    return "cannot set the console's modes: " + reason;
  }
  started_ = true;
  running.store(true);
  // Once per process; outside a run it leaves every event to Windows.
  static const bool handlerInstalled = ::SetConsoleCtrlHandler(onControlEvent, TRUE) != 0;
  (void)handlerInstalled;
  saved.formerFilter = ::SetUnhandledExceptionFilter(onCrash);
  std::signal(SIGABRT, onAbort);
  return std::nullopt;
}

HANDLE ConsoleGuard::screen() const { return saved.screen; }

HANDLE ConsoleGuard::wakeEvent() const { return wake; }

int ConsoleGuard::endingStatus() { return static_cast<int>(runEnding.load() & kStatusBits); }

void ConsoleGuard::settleWake() {
  // A handler sets the ending before the event, so a wake without an ending
  // is a late one of an earlier run's handler. An ending that comes after
  // this look is seen at the next (endingStatus), whether or not its event
  // is reset here.
  if (endingStatus() == 0) (void)::ResetEvent(wake);
}

bool ConsoleGuard::active() { return running.load(); }

}  // namespace fs2edit
