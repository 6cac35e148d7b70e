// SPDX-License-Identifier: MIT
// The program on Windows. The command line arrives as UTF-16 and is held as
// UTF-8, as every name is inside the program (the map files hand UTF-16 to
// the system again), so a map or a directory named in any alphabet reaches
// them unchanged; a lone surrogate, which no UTF-8 holds, becomes U+FFFD.
// Then the same requests as on POSIX: the editor, with or without a map to
// start with, --help, --version and the usage errors. The map tools
// (--print, --check) read and write through POSIX descriptors
// (app/map_tools.*, app/tool_output.*) and are not built for Windows yet.
#include <windows.h>

#include <climits>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/run_editor.h"

namespace {

std::string utf8Of(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string bytes(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), count, nullptr, nullptr);
  return bytes;
}

// Help, version and usage errors; what they print must have arrived.
int report(const fs2edit::CommandLine& line) {
  const int status = fs2edit::reportCommandLine(line, std::cout, std::cerr);
  if (std::cout.flush()) return status;
  std::cerr << "fs2edit: write error on standard output\n";
  return status == 0 ? 1 : status;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  using namespace fs2edit;
  std::vector<std::string> held;
  for (int index = 1; index < argc; ++index) held.push_back(utf8Of(argv[index]));
  const CommandLine line = parseCommandLine(std::vector<std::string_view>(held.begin(), held.end()));
  switch (line.mode) {
    case Mode::Edit:
      if (line.mapName.empty()) return runEditor();
      return runEditor(line.directory, line.mapName, std::cerr);
    case Mode::Print:
    case Mode::Check:
      std::cerr << "fs2edit: --print and --check are not built for Windows yet\n";
      return 1;
    case Mode::Help:
    case Mode::Version:
    case Mode::Usage:
      break;
  }
  return report(line);
}
