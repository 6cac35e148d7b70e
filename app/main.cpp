// SPDX-License-Identifier: MIT
// The program: reads the command line, then runs the editor or a map tool.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/map_tools.h"
#include "app/run_editor.h"
#include "app/tool_output.h"
#include "screen/palette.h"
#include "screen/posix/terminal_profile.h"

namespace {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// The colours of --print, if it uses any.
std::optional<fs2edit::Palette> printColours(fs2edit::ColourChoice choice) {
  if (!fs2edit::printInColour(choice, ::isatty(STDOUT_FILENO) == 1, environment("NO_COLOR"),
                              environment("TERM"))) {
    return std::nullopt;
  }
  return fs2edit::choosePalette(fs2edit::readTerminalEnvironment());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fs2edit;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine line = parseCommandLine(arguments);
  if (line.mode == Mode::Edit) {
    if (line.mapName.empty()) return runEditor();
    return runEditor(line.directory, line.mapName, std::cerr);
  }

  // The tools: whatever they print must have arrived for the run to succeed.
  ToolOutput output(STDOUT_FILENO);
  std::ostream out(&output);
  int status = 0;
  switch (line.mode) {
    case Mode::Print:
      status = printMaps(line.files, printColours(line.colour), out, std::cerr);
      break;
    case Mode::Check:
      status = checkMaps(line.files, out, std::cerr);
      break;
    case Mode::Edit:
    case Mode::Help:
    case Mode::Version:
    case Mode::Usage:
      status = reportCommandLine(line, out, std::cerr);
      break;
  }
  return finishToolOutput(output, status, std::cerr);
}
