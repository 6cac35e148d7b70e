// SPDX-License-Identifier: MIT
// The one error of the map files, below everything else of mapfile/: the
// reader, the rules of map_files.* and the platforms' file operations all
// throw it, and every message of it has one form.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace fs2edit {

// A file operation failed; `errorNumber` is the system's reason (an errno value).
class MapFileError : public std::runtime_error {
 public:
  MapFileError(const std::string& what, int error) : std::runtime_error(what), errorNumber(error) {}
  int errorNumber;
};

// Throws MapFileError("WHAT PATH: REASON", error): the one form of every
// message of the map files. `path` is as the user would type it.
[[noreturn]] void failFileOperation(std::string_view what, const std::string& path, int error);

}  // namespace fs2edit
