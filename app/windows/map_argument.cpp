// SPDX-License-Identifier: MIT
// Where the directory part of a map argument ends on Windows: at the last
// '\' or '/', both of which the system takes. The separator stays with a
// directory that is a root ("\" of the current drive, "C:\"), which without
// it would name the current directory instead.
#include "app/command_line.h"

namespace fs2edit {

MapArgument splitMapArgument(std::string_view argument) {
  const std::size_t separator = argument.find_last_of("\\/");
  if (separator == std::string_view::npos) return {".", argument};
  const bool root = separator == 0 || (separator == 2 && argument[1] == ':');
  return {argument.substr(0, root ? separator + 1 : separator), argument.substr(separator + 1)};
}

}  // namespace fs2edit
