// SPDX-License-Identifier: MIT
// The program, on every platform: reads the command line, then runs the
// editor or a map tool. The platform's entry point (app/posix/main.cpp,
// app/windows/wmain.cpp) hands it the arguments as UTF-8, argv[1] onwards.
#pragma once

#include <string_view>
#include <vector>

namespace fs2edit {

// The run's exit status.
int runProgram(const std::vector<std::string_view>& arguments);

}  // namespace fs2edit
