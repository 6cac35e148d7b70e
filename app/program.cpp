// SPDX-License-Identifier: MIT
#include "app/program.h"

#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <ostream>

#include "app/command_line.h"
#ifdef FS2EDIT_HAVE_PNG
#include "app/tools/map_picture.h"
#endif
#include "app/run_editor.h"
#include "app/tools/map_tools.h"
#include "app/tools/tool_output.h"
#include "app/tools/tool_streams.h"

namespace fs2edit {

namespace {

int runRequest(const CommandLine& line) {
  if (line.mode == Mode::Edit) {
    if (line.mapName.empty()) return runEditor();
    return runEditor(line.directory, line.mapName, std::cerr);
  }

  // The tools: whatever they print must have arrived for the run to succeed.
  const ToolErrorLines errorLines(std::cerr);
  ToolOutput output(standardOutputStream());
  std::ostream out(&output);
  int status = 0;
  switch (line.mode) {
    case Mode::Print:
      status = line.asText ? printMapsAsText(line.files, printColours(line.colour), out, std::cerr)
                           : printMaps(line.files, printColours(line.colour), out, std::cerr);
      break;
    case Mode::Check:
      status = checkMaps(line.files, out, std::cerr);
      break;
    case Mode::Png: {
#ifdef FS2EDIT_HAVE_PNG
      const std::optional<MapGrid> grid = loadToolMap(line.files.front(), out, std::cerr);
      if (grid) out << mapPng(*grid, line.scale);
      out.flush();
      status = grid ? 0 : 1;
#endif
      break;
    }
    case Mode::Edit:
    case Mode::Help:
    case Mode::Version:
    case Mode::Usage:
      status = reportCommandLine(line, out, std::cerr);
      break;
  }
  return finishToolOutput(output, status, std::cerr);
}

}  // namespace

// What no layer below acts on (no memory, a picture that cannot be
// compressed) ends the run here, once the objects of the run (the terminal
// guard among them) have been unwound: one line, and the status of a
// failure.
int runProgram(const std::vector<std::string_view>& arguments) {
  const CommandLine line = parseCommandLine(arguments);
  try {
    return runRequest(line);
  } catch (const std::bad_alloc&) {
    std::cerr << "fs2edit: out of memory\n";
  } catch (const std::exception& failure) {
    std::cerr << "fs2edit: " << shownArgument(failure.what()) << '\n';
  }
  return line.mode == Mode::Check ? kCheckTrouble : 1;
}

}  // namespace fs2edit
