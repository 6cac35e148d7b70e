// SPDX-License-Identifier: MIT
#include "mapfile/map_file_system.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "mapfile/file_name_rules.h"

namespace fs2edit {

// Builds the texts and names that the map files' file operations share, and touches no file
// itself. Failures become one exception whose message ends in the text chosen for the errno value.
// Paths are joined and split with the platform's separators. Temporary names are built from a
// target's name, a process number and a counter, and parsed back to that process, with both
// directions cutting long names through the same helper so that they agree.
void failFileOperation(std::string_view what, const std::string& path, int error) {
  std::string message(what);
  message += ' ';
  message += path;
  message += ": ";
  message += errorText(error);
  throw MapFileError(message, error);
}

// The special texts need a matching subject; failFileOperation passes none, so its EISDIR message
// carries strerror's text.
std::string errorText(int error, ErrorSubject subject) {
  if (subject == ErrorSubject::MapFile && error == EISDIR) return "a directory, not a map file";
  if (subject == ErrorSubject::MapFile && error == EINVAL) return "not a regular file";
  if (subject == ErrorSubject::MapDirectory && error == ENOTDIR) return "not a directory";
  return std::strerror(error);
}

std::string joinedPath(const std::string& directory, std::string_view name) {
  if (directory == ".") return std::string(name);
  const std::string_view separators = pathSeparators();
  std::string path = directory;
  // A separator is added only where the directory does not already end in one, so "/" and "a.dat"
  // give "/a.dat".
  if (path.empty() || separators.find(path.back()) == std::string_view::npos) path += separators.front();
  path += name;
  return path;
}

std::string directoryPartOf(const std::string& path) {
  const auto slash = path.find_last_of(pathSeparators());
  if (slash == std::string::npos) return ".";
  // A separator at index 0 is the root itself and is kept: "/a.dat" gives "/", not an empty path.
  return path.substr(0, slash == 0 ? 1 : slash);
}

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

// The part of a target's name that its temporary files' names hold.
std::string_view temporaryStem(std::string_view targetName) {
  if (targetName.size() <= kTemporaryStemLimit) return targetName;
  // This indexes the first byte to be dropped, which exists because the name is longer than the
  // limit. If a three-byte character fills bytes 127 to 129, the loop steps back to 127 and drops
  // the character whole.
  std::size_t end = kTemporaryStemLimit;
  // Never between the bytes of a character: Windows takes the name as UTF-8.
  while (end > 0 && (static_cast<unsigned char>(targetName[end]) & 0xC0U) == 0x80U) --end;
  return targetName.substr(0, end);
}

// The mode bits of the rule of shared directories, as POSIX numbers them.
constexpr std::uint32_t kStickyBit = 01000;
constexpr std::uint32_t kOthersMayWrite = 0002;

}  // namespace

bool sharedDirectoryTrusts(std::uint64_t owner, std::uint64_t directoryOwner, std::uint32_t directoryMode,
                           std::uint64_t runningUser) {
  // Both bits are needed: mode 01777 counts as shared, 0777 and 01755 do not.
  const bool shared = (directoryMode & kStickyBit) != 0 && (directoryMode & kOthersMayWrite) != 0;
  return !shared || owner == runningUser || owner == directoryOwner;
}

std::string temporaryName(std::string_view targetName, std::int64_t process, unsigned counter) {
  std::string name = ".";
  name += temporaryStem(targetName);
  name += '.';
  name += std::to_string(process);
  name += '.';
  name += std::to_string(counter);
  name += kTemporarySuffix;
  return name;
}

std::optional<std::int64_t> temporaryOwner(std::string_view entry, std::string_view targetName) {
  targetName = temporaryStem(targetName);
  // The 2 covers the dots around the stem, so the indexing that follows stays in range. For
  // "a.dat", ".a.dat.42.0.tmp" passes and leaves "42.0.tmp" to parse.
  if (entry.size() < targetName.size() + 2 || entry[0] != '.' ||
      !sameFileName(entry.substr(1, targetName.size()), targetName) || entry[targetName.size() + 1] != '.') {
    return std::nullopt;
  }
  entry.remove_prefix(targetName.size() + 2);
  std::int64_t process = 0;
  const auto [processEnd, processError] = std::from_chars(entry.data(), entry.data() + entry.size(), process);
  if (processError != std::errc() || process <= 0 || processEnd == entry.data() || *processEnd != '.') {
    return std::nullopt;
  }
  entry.remove_prefix(static_cast<std::size_t>(processEnd - entry.data()) + 1);
  unsigned counter = 0;
  const auto [counterEnd, counterError] = std::from_chars(entry.data(), entry.data() + entry.size(), counter);
  if (counterError != std::errc() || counterEnd == entry.data()) return std::nullopt;
  entry.remove_prefix(static_cast<std::size_t>(counterEnd - entry.data()));
  // The suffix must be all that remains, so "42.0.tmp.bak" is not taken for a temporary file.
  if (entry != kTemporarySuffix) return std::nullopt;
  return process;
}

}  // namespace fs2edit
