// SPDX-License-Identifier: MIT
// The program on POSIX systems: the arguments are the bytes the user typed.
#include <string_view>
#include <vector>

#include "app/program.h"

int main(int argc, char** argv) {
  return fs2edit::runProgram(std::vector<std::string_view>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
