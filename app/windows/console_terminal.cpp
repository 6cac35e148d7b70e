// On Windows the terminal of standard input and output is the console of the
// process: the editor's wiring (app/run_editor.cpp), written for a terminal
// by its descriptors, runs on the console through runOnConsole, and the
// descriptors, which can only name the console there, say nothing more.
#include "screen/console_session.h"
#include "screen/terminal.h"

namespace fs2edit {

int runOnTerminal(int /*inputFd*/, int /*outputFd*/, const std::function<int(ConsoleBackend&)>& body) {
  return runOnConsole(body);
}

}  // namespace fs2edit
