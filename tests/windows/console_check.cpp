// SPDX-License-Identifier: MIT
// The Windows console backend on a real console, for the end-to-end check
// under wine (wine_console_e2e.cpp): the key echo of key_echo.h on
// runOnConsole. Escape or q ends the run with status 0, an ending from outside
// with its own status; either way the program then writes its status on the
// user's screen buffer, whether the input modes are back, and whether quick
// edit (turned on before the run) was off during it. The key w makes the
// window narrower than its buffer, as a user can on the console host.
//
// The editor itself (runEditor) needs the map files of the platform, which
// the Windows build does not have yet; this program needs none.
#include <windows.h>

#include <exception>
#include <string>
#include <string_view>

#include "app/tools/tool_streams.h"
#include "key_echo.h"
#include "screen/console_session.h"

namespace {

// Whether quick edit was off while the run went on, as the console said.
bool quickEditOffInTheRun = false;

// As the console host does when its window is made narrower than the
// buffer: the window of the active screen buffer 70 columns wide, the buffer
// as it was, so that no size event comes.
void narrowTheWindow() {
  const HANDLE active = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (active == INVALID_HANDLE_VALUE) return;
  if (::GetConsoleScreenBufferInfo(active, &info) != 0) {
    const SMALL_RECT narrower{0, 0, 69, static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top)};
    ::SetConsoleWindowInfo(active, TRUE, &narrower);
  }
  ::CloseHandle(active);
}

int echoKeys(fs2edit::ConsoleBackend& backend) {
  DWORD mode = 0;
  quickEditOffInTheRun = ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
                         (mode & ENABLE_EXTENDED_FLAGS) != 0 && (mode & ENABLE_QUICK_EDIT_MODE) == 0;
  fs2edit::TextConsole console(backend);
  fs2edit::KeyEcho echo(console);
  try {
    for (;;) {
      const fs2edit::KeyText key = console.pollKey();
      if (key == "w") {
        narrowTheWindow();
      } else if (key.empty()) {
        console.waitUntilKeyWaiting();
      } else if (!echo.handle(key)) {
        console.present();
        return 0;
      }
    }
  } catch (const fs2edit::ConsoleClosed& closed) {
    return closed.exitStatus;
  }
}

// Why the console could not be driven, on standard error, as the editor
// tells it.
void tellTheReason(const std::string& reason) {
  const std::string line = "console_check: " + reason + "\r\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
}

// After the run, on the user's screen buffer (which shows it only if it is
// active again): the status, whether the input modes are those of before,
// and why the first try to drive the console failed, if it did.
void tellAfterwards(int status, DWORD modeBefore, const std::string& firstTry) {
  DWORD modeAfter = 0;
  ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &modeAfter);
  const std::wstring line =
      L"status " + std::to_wstring(status) +
      (modeAfter == modeBefore ? L", modes as before" : L", modes changed") +
      (quickEditOffInTheRun ? L", quick edit off in the run" : L", quick edit on in the run") +
      (firstTry.empty() ? L""
                        : L", driven at the second try: " + std::wstring(firstTry.begin(), firstTry.end())) +
      L"\r\n";
  DWORD written = 0;
  ::WriteConsoleW(::GetStdHandle(STD_OUTPUT_HANDLE), line.c_str(), static_cast<DWORD>(line.size()), &written,
                  nullptr);
}

// Console control handlers run the last installed first: this one,
// installed before --print's, sees the output mode that --print's handler
// left, and tells it on the screen. Then the event goes on to Windows' own
// handler, which ends the process.
BOOL WINAPI tellTheModeAtTheEvent(DWORD /*event*/) {
  DWORD mode = 0;
  ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
  const std::wstring line = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0
                                ? L"at the event: escape sequences still read\r\n"
                                : L"at the event: escape sequences no longer read\r\n";
  DWORD written = 0;
  ::WriteConsoleW(::GetStdHandle(STD_OUTPUT_HANDLE), line.c_str(), static_cast<DWORD>(line.size()), &written,
                  nullptr);
  return FALSE;
}

// What --print does to the console for its colours (printColours), then a
// wait for a control event, up to 30 s.
int printColoursThenWait() {
  ::SetConsoleCtrlHandler(tellTheModeAtTheEvent, TRUE);
  (void)fs2edit::printColours(fs2edit::ColourChoice::Always);
  DWORD mode = 0;
  ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
  const std::wstring line = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0
                                ? L"escape sequences read\r\n"
                                : L"escape sequences not read\r\n";
  DWORD written = 0;
  ::WriteConsoleW(::GetStdHandle(STD_OUTPUT_HANDLE), line.c_str(), static_cast<DWORD>(line.size()), &written,
                  nullptr);
  ::Sleep(30'000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--print-colours") return printColoursThenWait();
  // The user's console with quick edit on, as the console host has it by
  // default: the run turns it off, and the way out turns it on again.
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD modeBefore = 0;
  ::GetConsoleMode(input, &modeBefore);
  ::SetConsoleMode(input, modeBefore | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS);
  ::GetConsoleMode(input, &modeBefore);
  // Under wine on a loaded machine the check program was once seen to end
  // before it drew anything, as an exception nobody handled ends a program
  // (status 3). The one such ending before anything is drawn is a console
  // the run cannot take (ConsoleUnavailable): where wine could not give it
  // at the first try, that is wine's, not the backend's. So the run is tried
  // once more, and the first reason goes on the status line; any other
  // exception is told, status 1.
  int status = 0;
  std::string firstTry;
  for (int attempt = 1;; ++attempt) {
    try {
      status = fs2edit::runOnConsole(echoKeys);
      break;
    } catch (const fs2edit::ConsoleUnavailable& unavailable) {
      if (attempt == 1) {
        firstTry = unavailable.what();
        ::Sleep(200);
        continue;
      }
      tellTheReason(firstTry + "; at the second try: " + unavailable.what());
      return 1;
    } catch (const std::exception& problem) {
      tellTheReason(problem.what());
      return 1;
    }
  }
  tellAfterwards(status, modeBefore, firstTry);
  return status;
}
