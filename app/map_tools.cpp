#include "app/map_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "mapfile/map_check.h"
#include "mapfile/map_format.h"
#include "screen/cp437.h"

namespace fs2edit {

namespace {

// A map file is 510 bytes; anything this large is refused unread.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

struct FileContent {
  std::string bytes;
  std::string error;  // empty when the file was read
};

// The whole of a regular file. O_NONBLOCK keeps the open of a FIFO from
// waiting for a writer; such a file is then refused like every non-regular one.
FileContent readWholeFile(const std::string& path) {
  FileContent content;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    content.error = std::strerror(errno);
    return content;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    content.error = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    content.error = "a directory, not a map file";
  } else if (!S_ISREG(status.st_mode)) {
    content.error = "not a regular file";
  } else {
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        content.error = std::strerror(errno);
        break;
      }
      if (count == 0) break;
      content.bytes.append(buffer.data(), static_cast<std::size_t>(count));
      if (content.bytes.size() > kMaxFileSize) {
        content.error = "larger than 1 MiB, too large for a map file";
        break;
      }
    }
  }
  ::close(descriptor);
  return content;
}

// The grid Load makes of `bytes` over an empty map, or none when the file
// holds fewer than 15 items.
std::optional<MapGrid> loadGrid(std::string_view bytes) {
  MemoryByteSource source(bytes);
  MapGrid grid;
  try {
    for (int row = 1; row <= kMapRows; ++row) decodeMapRow(grid, row, readMapItem(source));
  } catch (const MapFileEnd&) {
    return std::nullopt;
  }
  return grid;
}

// What went to `out` before comes first when both streams are one terminal.
void reportFailure(std::ostream& out, std::ostream& err, const std::string& file, const std::string& reason) {
  out.flush();
  err << "fs2edit: " << file << ": " << reason << '\n';
}

}  // namespace

std::string mapPicture(const MapGrid& grid, std::optional<Palette> colours) {
  std::string text;
  for (int row = 1; row <= kMapRows; ++row) {
    int shown = -1;
    for (int column = 1; column <= kMapColumns; ++column) {
      const TileInfo& info = tileInfo(grid.at(column, row));
      if (colours && info.colour != shown) {
        text += "\x1b[0;" + colourParameters(*colours, info.colour, 0) + "m";
        shown = info.colour;
      }
      text += cp437ToUtf8(info.glyph);
    }
    if (colours) text += "\x1b[0m";
    text += '\n';
  }
  return text;
}

int printMaps(const std::vector<std::string>& files, std::optional<Palette> colours, std::ostream& out,
              std::ostream& err) {
  int status = 0;
  bool first = true;
  for (const std::string& file : files) {
    const FileContent content = readWholeFile(file);
    std::optional<MapGrid> grid;
    if (content.error.empty()) grid = loadGrid(content.bytes);
    if (!grid) {
      reportFailure(
          out, err, file,
          content.error.empty() ? "fewer than 15 rows, the editor does not load it" : content.error);
      status = 1;
      continue;
    }
    if (files.size() > 1) {
      if (!first) out << '\n';
      out << file << ":\n";
    }
    first = false;
    out << mapPicture(*grid, colours);
  }
  out.flush();
  return status;
}

int checkMaps(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  int status = 0;
  for (const std::string& file : files) {
    const FileContent content = readWholeFile(file);
    if (!content.error.empty()) {
      reportFailure(out, err, file, content.error);
      status = 1;
      continue;
    }
    for (const MapFinding& finding : checkMapFile(content.bytes)) {
      out << file << ':' << finding.line << ": " << finding.message << '\n';
      status = 1;
    }
  }
  out.flush();
  return status;
}

}  // namespace fs2edit
