// SPDX-License-Identifier: MIT
// The program on Windows. The command line arrives as UTF-16 and is held as
// UTF-8, as every name is inside the program (the map files and the map
// tools hand UTF-16 to the system again), so a map or a directory named in
// any alphabet reaches them unchanged; a lone surrogate, which no UTF-8
// holds, becomes U+FFFD. Then the program as on every platform.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "mapfile/windows/windows_text.h"

int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> held;
  for (int index = 1; index < argc; ++index) held.push_back(fs2edit::utf8Of(argv[index]));
  return fs2edit::runProgram(std::vector<std::string_view>(held.begin(), held.end()));
}
