// SPDX-License-Identifier: MIT
// Where the directory part of a map argument ends on Windows: at the last
// '\' or '/', both of which the system takes. The separator stays with a
// directory that is a root, which without it would name another directory or
// none: "\" of the current drive, "C:\", a network share "\\server\share\",
// and those roots in the "\\?\" form ("\\?\C:\", "\\?\UNC\server\share\").
// "C:cave1" is cave1 in drive C's current directory, "C:".
#include <algorithm>
#include <cctype>

#include "app/command_line.h"

namespace fs2edit {

namespace {

bool isSeparator(char character) { return character == '\\' || character == '/'; }

// Where the next separator at or after `from` is, or the end.
std::size_t nextSeparator(std::string_view text, std::size_t from) {
  const std::size_t found = text.find_first_of("\\/", from);
  return found == std::string_view::npos ? text.size() : found;
}

// Past the separator that ends the component at `from`, or the end.
std::size_t pastComponent(std::string_view text, std::size_t from) {
  return std::min(nextSeparator(text, from) + 1, text.size());
}

bool isDrive(std::string_view text, std::size_t at) {
  return text.size() >= at + 2 && std::isalpha(static_cast<unsigned char>(text[at])) != 0 &&
         text[at + 1] == ':';
}

// The length of the root that `path` starts with, its separator included:
// 0 for a relative path.
std::size_t rootLength(std::string_view path) {
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    const bool local = path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isSeparator(path[3]);
    if (!local) return pastComponent(path, pastComponent(path, 2));  // \\server\share\ .
    constexpr std::size_t kPrefix = 4;                               // \\?\ .
    if (path.size() >= kPrefix + 4 && isSeparator(path[kPrefix + 3]) &&
        std::toupper(static_cast<unsigned char>(path[kPrefix])) == 'U' &&
        std::toupper(static_cast<unsigned char>(path[kPrefix + 1])) == 'N' &&
        std::toupper(static_cast<unsigned char>(path[kPrefix + 2])) == 'C') {
      return pastComponent(path, pastComponent(path, kPrefix + 4));  // \\?\UNC\server\share\ .
    }
    return pastComponent(path, kPrefix);  // \\?\C:\, \\?\Volume{...}\ .
  }
  if (isDrive(path, 0)) return path.size() > 2 && isSeparator(path[2]) ? 3 : 2;
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

}  // namespace

MapArgument splitMapArgument(std::string_view argument) {
  const std::size_t root = rootLength(argument);
  const std::size_t separator = argument.find_last_of("\\/");
  if (separator == std::string_view::npos || separator < root) {
    // No separator, or one inside the root: the root is the directory.
    if (root == 0) return {".", argument};
    return {argument.substr(0, root), argument.substr(root)};
  }
  const bool endsTheRoot = separator + 1 == root;
  return {argument.substr(0, endsTheRoot ? separator + 1 : separator), argument.substr(separator + 1)};
}

}  // namespace fs2edit
