// SPDX-License-Identifier: MIT
// The file names of POSIX systems (mapfile/file_name_rules.h): a name is its
// bytes, and '/' is the one separator.
#include "mapfile/file_name_rules.h"

namespace fs2edit {

bool sameFileName(std::string_view a, std::string_view b) { return a == b; }

bool FileNameOrder::operator()(std::string_view a, std::string_view b) const { return a < b; }

std::string_view pathSeparators() { return "/"; }

}  // namespace fs2edit
