// SPDX-License-Identifier: MIT
// How the platform's file systems compare names and how its paths are
// spelt, declared once and implemented in each platform's room
// (mapfile/posix/file_name_rules.cpp, mapfile/windows/file_name_rules.cpp):
// the rules above them (which argument names a map file, which entry is a
// temporary file of a save, which version of a file this run has seen, how a
// path in a message is joined) ask here instead of asking which platform
// they are on.
#pragma once

#include <string_view>

namespace fs2edit {

// Whether `a` and `b` name the same entry of a directory by the rule of the
// platform's file systems: byte for byte on POSIX; on Windows regardless of
// the case of letters, of any alphabet, as NTFS and FAT compare names
// (CompareStringOrdinal ignoring case). A text that is no UTF-8 is compared
// byte for byte there.
bool sameFileName(std::string_view a, std::string_view b);

// An order of names in which two names that sameFileName() takes for one are
// equivalent: the key order of a map from file names.
struct FileNameOrder {
  // NOLINTNEXTLINE(readability-identifier-naming): the standard library's own name
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// The characters that end a directory part of a path, the one the platform
// writes first: "/" on POSIX, "\\/" on Windows.
std::string_view pathSeparators();

}  // namespace fs2edit
