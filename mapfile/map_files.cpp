#include "mapfile/map_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fs2edit {

namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw MapFileError(std::string(what) + " " + path + ": " + std::strerror(error), error);
}

// Takes the reason from errno before anything can change it.
[[noreturn]] void failWithErrno(const char* what, const std::string& path) {
  const int error = errno;
  fail(what, path, error);
}

// A map file name is a plain name in the directory: not empty, no directory
// part, and not hidden (which also keeps the bare ".dat" and the temporary
// files of a save out of reach).
bool namesMapFile(std::string_view fileName) {
  return !fileName.empty() && fileName.front() != '.' && fileName.find('/') == std::string_view::npos &&
         fileName.find('\0') == std::string_view::npos;
}

// While it lives, a write past the file size limit fails with EFBIG instead of
// ending the process with SIGXFSZ.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    installed_ = sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;
  ~FileSizeSignalIgnored() {
    if (installed_) sigaction(SIGXFSZ, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

void closeQuietly(int descriptor) {
  if (descriptor >= 0) ::close(descriptor);
}

// Unique within the run (pid and a counter); O_EXCL refuses any name that is taken.
std::string temporaryName(std::string_view fileName) {
  static unsigned counter = 0;
  std::string name = ".";
  name += fileName;
  name += '.';
  name += std::to_string(::getpid());
  name += '.';
  name += std::to_string(++counter);
  name += ".tmp";
  return name;
}

}  // namespace

// ---- reading ----

MapInputFile::MapInputFile(int descriptor, std::string path)
    : descriptor_(descriptor), path_(std::move(path)) {}

MapInputFile::MapInputFile(MapInputFile&& other) noexcept
    : MapByteSource(std::move(other)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      buffer_(other.buffer_),
      filled_(other.filled_),
      position_(other.position_) {}

MapInputFile::~MapInputFile() { closeQuietly(descriptor_); }

void MapInputFile::close() {
  const int descriptor = std::exchange(descriptor_, -1);
  if (descriptor >= 0 && ::close(descriptor) != 0) failWithErrno("cannot close", path_);
}

int MapInputFile::fetch() {
  if (position_ == filled_) {
    if (descriptor_ < 0) return kEnd;
    ssize_t count = 0;
    do {
      count = ::read(descriptor_, buffer_.data(), buffer_.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) failWithErrno("cannot read", path_);
    if (count == 0) return kEnd;
    filled_ = static_cast<std::size_t>(count);
    position_ = 0;
  }
  return buffer_[position_++];
}

// ---- writing ----

MapOutputFile::MapOutputFile(int descriptor, std::string temporaryPath, std::string path,
                             std::string directory)
    : descriptor_(descriptor),
      temporaryPath_(std::move(temporaryPath)),
      path_(std::move(path)),
      directory_(std::move(directory)) {}

MapOutputFile::MapOutputFile(MapOutputFile&& other) noexcept
    : MapByteSink(std::move(other)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      temporaryPath_(std::exchange(other.temporaryPath_, std::string())),
      path_(std::move(other.path_)),
      directory_(std::move(other.directory_)),
      committed_(other.committed_) {}

MapOutputFile::~MapOutputFile() { discard(); }

void MapOutputFile::discard() noexcept {
  closeQuietly(std::exchange(descriptor_, -1));
  if (!committed_ && !temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

void MapOutputFile::write(std::string_view bytes) {
  if (descriptor_ < 0) fail("cannot write", path_, EBADF);
  const FileSizeSignalIgnored guard;
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      failWithErrno("cannot write", path_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

void MapOutputFile::commit() {
  if (descriptor_ < 0) fail("cannot save", path_, EBADF);
  if (::fsync(descriptor_) != 0) failWithErrno("cannot flush", path_);
  if (::close(std::exchange(descriptor_, -1)) != 0) failWithErrno("cannot close", path_);
  if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) failWithErrno("cannot replace", path_);
  committed_ = true;
  // The new content is in place and complete; flushing the directory only
  // makes the rename itself durable sooner, so a failure there is not one of
  // the save.
  const int directory = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
}

// ---- the directory ----

MapFiles::MapFiles(std::string directory) : directory_(std::move(directory)) {}

std::string MapFiles::pathOf(std::string_view fileName) const {
  if (!namesMapFile(fileName)) fail("no map file is named", std::string(fileName), ENOENT);
  std::string path = directory_;
  path += '/';
  path += fileName;
  return path;
}

MapInputFile MapFiles::openForReading(std::string_view fileName) const {
  std::string path = pathOf(fileName);
  // O_NONBLOCK so that opening a FIFO cannot wait for a writer; it is refused
  // right after, like every other file that is not a regular one.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) failWithErrno("cannot open", path);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    closeQuietly(descriptor);
    fail("cannot examine", path, error);
  }
  if (!S_ISREG(status.st_mode)) {
    closeQuietly(descriptor);
    fail("not a regular file:", path, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  }
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    closeQuietly(descriptor);
    fail("cannot set up", path, error);
  }
  return MapInputFile(descriptor, std::move(path));
}

MapOutputFile MapFiles::openForReplacing(std::string_view fileName) const {
  std::string path = pathOf(fileName);
  bool keepMode = false;
  mode_t mode = 0;
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) fail("a directory is in the way:", path, EISDIR);
    if (!S_ISREG(status.st_mode)) fail("not a regular file:", path, EINVAL);
    // Renaming needs only the directory's permission; a map file that may not
    // be written is not replaced behind its owner's back.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) failWithErrno("may not write", path);
    keepMode = true;
    mode = status.st_mode & 07777;
  } else if (errno != ENOENT) {
    failWithErrno("cannot examine", path);
  }

  std::string temporaryPath;
  int descriptor = -1;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    temporaryPath = directory_ + '/' + temporaryName(fileName);
    // 0666 here lets the umask decide the mode of a new map file.
    descriptor = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) failWithErrno("cannot create a temporary file for", path);

  MapOutputFile file(descriptor, std::move(temporaryPath), std::move(path), directory_);
  if (keepMode && ::fchmod(descriptor, mode) != 0) failWithErrno("cannot keep the mode of", file.path_);
  return file;
}

}  // namespace fs2edit
