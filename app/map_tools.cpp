#include "app/map_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <span>

#include "app/command_line.h"
#include "mapfile/map_check.h"
#include "mapfile/map_files.h"
#include "mapfile/map_format.h"
#include "screen/cp437.h"

namespace fs2edit {

namespace {

// A failure to open or read a file named on the command line, with the
// reason in a user's words as what().
[[noreturn]] void fail(int errorNumber, const char* reason = nullptr) {
  throw MapFileError(reason == nullptr ? std::strerror(errorNumber) : reason, errorNumber);
}

// `path` open for reading, if it is a regular file. O_NONBLOCK keeps the
// open of a FIFO from waiting for a writer; such a file is then refused like
// every non-regular one.
int openRegularFile(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) fail(errno);
  int error = 0;
  const char* reason = nullptr;
  struct stat status {};
  if (::fstat(descriptor, &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      error = EISDIR;
      reason = "a directory, not a map file";
    } else if (!S_ISREG(status.st_mode)) {
      error = EINVAL;
      reason = "not a regular file";
    } else if (const int flags = ::fcntl(descriptor, F_GETFL);
               flags >= 0 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0) {
      return descriptor;
    }
  }
  if (reason == nullptr) error = errno;
  ::close(descriptor);
  fail(error, reason);
}

// A map file named by a path, open for reading, its bytes read in blocks of
// the size Load reads, so that the memory the reader needs does not grow with
// the file. Every failure throws MapFileError.
class NamedMapFile final : public MapByteSource {
 public:
  explicit NamedMapFile(const std::string& path) : descriptor_(openRegularFile(path)) {}
  NamedMapFile(const NamedMapFile&) = delete;
  NamedMapFile& operator=(const NamedMapFile&) = delete;
  NamedMapFile(NamedMapFile&&) = delete;
  NamedMapFile& operator=(NamedMapFile&&) = delete;
  ~NamedMapFile() override { ::close(descriptor_); }

  // Every byte from here to the end of the file, 0x1A and what follows it
  // included: the checker looks at all of them.
  std::string readAll() {
    std::string bytes;
    for (std::span<const unsigned char> block = fetchBlock(); !block.empty(); block = fetchBlock()) {
      bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
    }
    return bytes;
  }

 protected:
  std::span<const unsigned char> fetchBlock() override {
    ssize_t count = 0;
    do {
      count = ::read(descriptor_, buffer_.get(), MapInputFile::kBlockSize);
    } while (count < 0 && errno == EINTR);
    if (count < 0) fail(errno);
    return {buffer_.get(), static_cast<std::size_t>(count)};
  }

 private:
  int descriptor_;
  std::unique_ptr<unsigned char[]> buffer_ =
      std::make_unique_for_overwrite<unsigned char[]>(MapInputFile::kBlockSize);
};

// The grid Load makes of `path` over an empty map, or none when the file
// holds fewer than 15 items.
std::optional<MapGrid> loadGrid(const std::string& path) {
  NamedMapFile file(path);
  MapGrid grid;
  try {
    for (int row = 1; row <= kMapRows; ++row) decodeMapRow(grid, row, readMapItem(file));
  } catch (const MapFileEnd&) {
    return std::nullopt;
  }
  return grid;
}

// What went to `out` before comes first when both streams are one terminal.
void reportFailure(std::ostream& out, std::ostream& err, const std::string& file, const std::string& reason) {
  out.flush();
  err << "fs2edit: " << shownArgument(file) << ": " << reason << '\n';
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
    std::optional<MapGrid> grid;
    try {
      grid = loadGrid(file);
    } catch (const MapFileError& error) {
      reportFailure(out, err, file, error.what());
      status = 1;
      continue;
    }
    if (!grid) {
      reportFailure(out, err, file, "fewer than 15 rows, the editor does not load it");
      status = 1;
      continue;
    }
    if (files.size() > 1) {
      if (!first) out << '\n';
      out << shownArgument(file) << ":\n";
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
    std::vector<MapFinding> findings;
    try {
      findings = checkMapFile(NamedMapFile(file).readAll());
    } catch (const MapFileError& error) {
      reportFailure(out, err, file, error.what());
      status = 1;
      continue;
    } catch (const std::bad_alloc&) {
      // A file far larger than any map, and more than memory holds.
      reportFailure(out, err, file, std::strerror(ENOMEM));
      status = 1;
      continue;
    }
    const std::string shown = shownArgument(file);
    for (const MapFinding& finding : findings) {
      out << shown << ':' << finding.line << ": " << finding.message << '\n';
      status = 1;
    }
  }
  out.flush();
  return status;
}

}  // namespace fs2edit
