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
// message of the map files. `path` is as the user would type it; REASON is
// errorText(error).
[[noreturn]] void failFileOperation(std::string_view what, const std::string& path, int error);

// What an errno value is about, for the words that explain it.
enum class ErrorSubject {
  Any,           // the system's own text
  MapFile,       // a file named as a map, which could not be read as one
  MapDirectory,  // a directory named to hold the maps
};

// The one home of the texts that explain an errno value to the user: the messages of the map files, of the
// tools and of the program's start take their reason from here, on every platform (the Windows rooms
// translate their system's codes to errno values first). Of a map file, EISDIR is "a directory, not a map
// file" and EINVAL, which the map files and the tools' streams give any other file that is no regular file (a
// FIFO, a device), "not a regular file"; of a map directory, ENOTDIR is "not a directory"; everything else is
// strerror's.
[[nodiscard]] std::string errorText(int error, ErrorSubject subject = ErrorSubject::Any);

}  // namespace fs2edit
