// The Windows console backend on a real console, for the end-to-end check
// under wine (wine_console_e2e.cpp): the key echo of key_echo.h on
// runOnConsole. Escape ends the run with status 0, an ending from outside
// with its own status.
//
// The editor itself (runEditor) needs the map files of the platform, which
// the Windows build does not have yet; this program needs none.
#include "key_echo.h"
#include "screen/console_session.h"

namespace {

int echoKeys(fs2edit::ConsoleBackend& backend) {
  fs2edit::TextConsole console(backend);
  fs2edit::KeyEcho echo(console);
  try {
    for (;;) {
      const fs2edit::KeyText key = console.pollKey();
      if (key.empty()) {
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

}  // namespace

int main() { return fs2edit::runOnConsole(echoKeys); }
