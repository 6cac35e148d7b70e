// SPDX-License-Identifier: MIT
// Where the directory part of a map argument ends on POSIX systems: at the
// last slash.
#include "app/command_line.h"

namespace fs2edit {

MapArgument splitMapArgument(std::string_view argument) {
  const std::size_t slash = argument.rfind('/');
  if (slash == std::string_view::npos) return {".", argument};
  return {slash == 0 ? argument.substr(0, 1) : argument.substr(0, slash), argument.substr(slash + 1)};
}

}  // namespace fs2edit
