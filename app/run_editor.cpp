// SPDX-License-Identifier: MIT
#include "app/run_editor.h"

#include <cerrno>
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "editor/main_loop.h"
#include "mapfile/map_commands.h"
#include "mapfile/map_files.h"
#include "mapfile/map_format.h"
#include "screen/console_session.h"

namespace fs2edit {

namespace {

// The editor on the console of the process (runOnConsole: on POSIX systems
// the terminal of standard input and output, on Windows the console window).
// A console that cannot be taken over is told in one line, and the status is
// 1. A run ended from outside tells what became of the map's changes, once
// the console is back in its own modes and on its main screen; the process
// is still on its way out then, so no further ending (a signal, a control
// event of the console) cuts the line short, and it ends right after.
int runOnTheConsole(MapFiles& files, const StartMap* start) {
  std::vector<std::string> notes;
  int status = 0;
  try {
    status = runOnConsole([&files, start, &notes](ConsoleBackend& backend) {
      TextConsole console(backend);
      Editor editor(console, files);
      const int runStatus = start == nullptr ? runEditor(editor) : runEditor(editor, *start);
      notes = std::move(editor.exitNotes);
      return runStatus;
    });
  } catch (const ConsoleUnavailable& unavailable) {
    // It may quote the environment (TERM), whose control bytes are shown as '?' too.
    std::cerr << "fs2edit: " << shownArgument(unavailable.what()) << '\n';
    return 1;
  }
  // A path in a note may hold any byte but NUL; control bytes are shown as '?'
  // so that none can split or colour the line.
  for (const std::string& note : notes) std::cerr << "fs2edit: " << shownArgument(note) << '\n';
  return status;
}

}  // namespace

int runEditor() {
  MapFiles files(".");
  return runOnTheConsole(files, nullptr);
}

int runEditor(const std::string& directory, const std::string& name, std::ostream& err) {
  MapFiles files(directory);
  if (const int error = files.directoryError(); error != 0) {
    err << "fs2edit: " << shownArgument(directory) << ": " << errorText(error, ErrorSubject::MapDirectory)
        << '\n';
    return 1;
  }
  const std::string fileName = mapFileName(name);
  const std::string shown = shownArgument(files.shownPath(fileName));
  StartMap start{name, MapGrid{}};
  try {
    readMapFile(files, name, start.grid);
  } catch (const MapFileRefused& refused) {
    err << "fs2edit: " << shown << ": " << refused.reason() << '\n';
    return 1;
  } catch (const MapFileError& error) {
    // No file yet: the map starts empty, and S creates it.
    if (error.errorNumber != ENOENT) {
      err << "fs2edit: " << shown << ": " << errorText(error.errorNumber, ErrorSubject::MapFile) << '\n';
      return 1;
    }
  }
  return runOnTheConsole(files, &start);
}

}  // namespace fs2edit
