// SPDX-License-Identifier: MIT
// The program on Windows. The command line arrives as UTF-16 and is held as
// UTF-8, as every name is inside the program (the map files and the map
// tools hand UTF-16 to the system again), so a map or a directory named in
// any alphabet reaches them unchanged; a lone surrogate, which no UTF-8
// holds, becomes U+FFFD. Then the program as on every platform.
#include <windows.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"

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

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> held;
  for (int index = 1; index < argc; ++index) held.push_back(utf8Of(argv[index]));
  return fs2edit::runProgram(std::vector<std::string_view>(held.begin(), held.end()));
}
