#include "app/run_editor.h"

#include <unistd.h>

#include "editor/main_loop.h"
#include "mapfile/map_files.h"
#include "screen/terminal.h"

namespace fs2edit {

int runEditor() {
  MapFiles files(".");
  return runOnTerminal(STDIN_FILENO, STDOUT_FILENO, [&files](ConsoleBackend& backend) {
    TextConsole console(backend);
    Editor editor(console, files);
    return runEditor(editor);
  });
}

}  // namespace fs2edit
