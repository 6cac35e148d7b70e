// SPDX-License-Identifier: MIT
// The program on Windows. The command line arrives as UTF-16 and is held as
// UTF-8, as every name is inside the program (the map files and the map
// tools hand UTF-16 to the system again), so a map or a directory named in
// any alphabet reaches them unchanged; a lone surrogate, which no UTF-8
// holds, becomes U+FFFD. Standard error goes through the tools' own stream
// (app/tools/tool_streams.h) rather than the C runtime's, which would write the
// UTF-8 bytes in the console's code page: on a console it is given UTF-16
// (WriteConsoleW), into a pipe or a file the UTF-8 bytes and line feeds as on
// POSIX. Then the program as on every platform.
#include <windows.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "app/tools/tool_output.h"
#include "mapfile/windows/windows_text.h"

int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> held;
  for (int index = 1; index < argc; ++index) held.push_back(fs2edit::utf8Of(argv[index]));
  // Never closed: the process's handle, which the system closes at the end.
  fs2edit::ToolOutput errors(reinterpret_cast<fs2edit::ToolStream>(::GetStdHandle(STD_ERROR_HANDLE)));
  std::streambuf* const former = std::cerr.rdbuf(&errors);
  const int status = fs2edit::runProgram(std::vector<std::string_view>(held.begin(), held.end()));
  std::cerr.flush();
  std::cerr.rdbuf(former);
  return status;
}
