#include "mapfile/map_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { closeQuietly(descriptor_); }

  [[nodiscard]] int get() const { return descriptor_; }
  [[nodiscard]] bool valid() const { return descriptor_ >= 0; }
  // Closes now, reporting the failure a deferred write may show only here.
  void close(const std::string& path) {
    if (::close(std::exchange(descriptor_, -1)) != 0) failWithErrno("cannot close", path);
  }

 private:
  int descriptor_;
};

void writeAll(int descriptor, std::string_view bytes, const std::string& path) {
  const FileSizeSignalIgnored guard;
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      failWithErrno("cannot write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

void flushToDisk(int descriptor, const std::string& path) {
  if (::fsync(descriptor) != 0) failWithErrno("cannot flush", path);
}

// Makes a new or renamed entry of `directory` durable sooner. The file itself
// is already complete, so a failure here is not one of the save.
void flushDirectory(const std::string& directory) {
  const Descriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.valid()) ::fsync(handle.get());
}

// "dir/name" splits into "dir" and "name", "name" into "." and "name", "/name"
// into "/" and "name"; a path ending in '/' has an empty name.
std::string directoryPart(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string namePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- symbolic links ----

// As many links as the system itself follows in one path before it gives up
// with ELOOP.
constexpr int kMaxLinksFollowed = 40;

std::string readLink(const std::string& path, std::size_t sizeHint) {
  std::string target(sizeHint + 1, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) failWithErrno("cannot read the link", path);
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);  // the link changed and grew since it was examined
  }
}

// The end of the chain of symbolic links that starts at `path`, and the status
// of what is there (none when nothing is: a missing file or a dangling link).
// A relative link is taken from the directory of the link itself, as the
// system takes it.
struct ChainEnd {
  std::string path;
  std::optional<struct stat> status;
};

ChainEnd followLinks(std::string path) {
  for (int followed = 0;; ++followed) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return {std::move(path), std::nullopt};
      failWithErrno("cannot examine", path);
    }
    if (!S_ISLNK(status.st_mode)) return {std::move(path), status};
    if (followed == kMaxLinksFollowed) fail("too many links, or a loop, at", path, ELOOP);
    std::string link = readLink(path, static_cast<std::size_t>(status.st_size));
    if (link.empty() || link.front() != '/') {
      std::string relative = directoryPart(path);
      relative += '/';
      relative += link;
      link = std::move(relative);
    }
    path = std::move(link);
  }
}

// ---- temporary files ----

// ".NAME.pid.counter.tmp": hidden, unique within the run, and naming the
// process that made it, so that one left behind by a process that died during
// a save can be told from one a running save is writing.
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string temporaryName(std::string_view targetName) {
  static unsigned counter = 0;
  std::string name = ".";
  name += targetName;
  name += '.';
  name += std::to_string(::getpid());
  name += '.';
  name += std::to_string(++counter);
  name += kTemporarySuffix;
  return name;
}

// The process named by `entry` when it is a temporary file of `targetName`.
std::optional<pid_t> temporaryOwner(std::string_view entry, std::string_view targetName) {
  if (entry.size() < targetName.size() + 2 || entry[0] != '.' ||
      entry.substr(1, targetName.size()) != targetName || entry[targetName.size() + 1] != '.') {
    return std::nullopt;
  }
  entry.remove_prefix(targetName.size() + 2);
  pid_t pid = 0;
  const auto [pidEnd, pidError] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
  if (pidError != std::errc() || pid <= 0 || pidEnd == entry.data() || *pidEnd != '.') return std::nullopt;
  entry.remove_prefix(static_cast<std::size_t>(pidEnd - entry.data()) + 1);
  unsigned counter = 0;
  const auto [counterEnd, counterError] = std::from_chars(entry.data(), entry.data() + entry.size(), counter);
  if (counterError != std::errc() || counterEnd == entry.data()) return std::nullopt;
  entry.remove_prefix(static_cast<std::size_t>(counterEnd - entry.data()));
  if (entry != kTemporarySuffix) return std::nullopt;
  return pid;
}

// Only ESRCH says that no such process runs; EPERM is a live process of
// another account.
bool processHasEnded(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Best effort: a directory that cannot be read, or a file that cannot be
// removed, is left as it is.
void removeStaleTemporaries(const std::string& target) {
  const std::string directory = directoryPart(target);
  const std::string targetName = namePart(target);
  DIR* entries = ::opendir(directory.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = ::readdir(entries)) {
    const auto owner = temporaryOwner(entry->d_name, targetName);
    if (owner && *owner != ::getpid() && processHasEnded(*owner)) {
      ::unlinkat(::dirfd(entries), entry->d_name, 0);
    }
  }
  ::closedir(entries);
}

// A temporary file beside the target, removed when it goes out of scope
// unless it was renamed over the target.
class TemporaryFile {
 public:
  // Invalid when the file could not be created; error() then tells why.
  explicit TemporaryFile(const std::string& target) {
    const std::string directory = directoryPart(target) + '/';
    const std::string targetName = namePart(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = directory + temporaryName(targetName);
      // 0666 here lets the umask decide the mode of a new map file.
      descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
      if (descriptor_ >= 0) return;
      error_ = errno;
      if (error_ != EEXIST) break;
    }
    path_.clear();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    closeQuietly(descriptor_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  [[nodiscard]] bool created() const { return descriptor_ >= 0; }
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] int descriptor() const { return descriptor_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  void close() {
    if (::close(std::exchange(descriptor_, -1)) != 0) failWithErrno("cannot close", path_);
  }
  // After this the file is the target, and no longer removed.
  void renamedOver() { path_.clear(); }

 private:
  std::string path_;
  int descriptor_ = -1;
  int error_ = 0;
};

// The system's refusals that writing in place may get past: what an open of
// the existing file for writing never needs. A full disk is not one of them:
// truncating the only copy then is how a map is lost.
bool refusedForPermission(int error) { return error == EACCES || error == EPERM; }

enum class Replacement { Done, Refused };

// Refused is returned only when the target exists (writing in place needs a
// file to write); every other failure throws, and leaves the target as it was.
Replacement replaceAtomically(const SavePlan& plan, std::string_view bytes) {
  const bool canFallBack = plan.existing.has_value();
  TemporaryFile temporary(plan.target);
  if (!temporary.created()) {
    // A name too long for the temporary file is no obstacle to the target's own.
    if (canFallBack && (refusedForPermission(temporary.error()) || temporary.error() == ENAMETOOLONG)) {
      return Replacement::Refused;
    }
    fail("cannot create a temporary file for", plan.target, temporary.error());
  }
  const int descriptor = temporary.descriptor();
  if (plan.existing) {
    // The owner first: changing it clears the set-id bits that the mode then restores.
    if (::fchown(descriptor, plan.existing->owner, plan.existing->group) != 0) {
      if (errno == EPERM) return Replacement::Refused;
      failWithErrno("cannot keep the owner of", plan.target);
    }
    if (::fchmod(descriptor, plan.existing->mode) != 0) failWithErrno("cannot keep the mode of", plan.target);
  }
  writeAll(descriptor, bytes, plan.target);
  flushToDisk(descriptor, plan.target);
  temporary.close();
  if (::rename(temporary.path().c_str(), plan.target.c_str()) != 0) {
    if (canFallBack && refusedForPermission(errno)) return Replacement::Refused;
    failWithErrno("cannot replace", plan.target);
  }
  temporary.renamedOver();
  flushDirectory(directoryPart(plan.target));
  return Replacement::Done;
}

// Never creates the target. Should a FIFO have taken its place since the plan
// was made, O_NONBLOCK keeps the open from waiting for a reader, and the FIFO
// is refused right after.
void writeInPlace(const std::string& target, std::string_view bytes) {
  Descriptor file(::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) failWithErrno("cannot open", target);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) failWithErrno("cannot examine", target);
  if (!S_ISREG(status.st_mode)) fail("not a regular file:", target, EINVAL);
  writeAll(file.get(), bytes, target);
  flushToDisk(file.get(), target);
  file.close(target);
}

}  // namespace

// ---- reading ----

MapInputFile::MapInputFile(int descriptor, std::string path)
    : descriptor_(descriptor),
      path_(std::move(path)),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(kBlockSize)) {}

MapInputFile::MapInputFile(MapInputFile&& other) noexcept
    : MapByteSource(std::move(other)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)) {}

MapInputFile::~MapInputFile() { closeQuietly(descriptor_); }

void MapInputFile::close() {
  const int descriptor = std::exchange(descriptor_, -1);
  if (descriptor >= 0 && ::close(descriptor) != 0) failWithErrno("cannot close", path_);
}

std::span<const unsigned char> MapInputFile::fetchBlock() {
  if (descriptor_ < 0) return {};
  ssize_t count = 0;
  do {
    count = ::read(descriptor_, buffer_.get(), kBlockSize);
  } while (count < 0 && errno == EINTR);
  if (count < 0) failWithErrno("cannot read", path_);
  return {buffer_.get(), static_cast<std::size_t>(count)};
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

SavePlan MapFiles::planSave(std::string_view fileName) const {
  ChainEnd end = followLinks(pathOf(fileName));
  SavePlan plan;
  plan.target = std::move(end.path);
  // A link to "somewhere/" names a directory, as it does for open.
  if (namePart(plan.target).empty()) fail("a directory is in the way:", plan.target, EISDIR);
  // Nothing there yet: a new file (whose directory must exist), made by Replace.
  if (!end.status) return plan;
  const struct stat& status = *end.status;
  if (S_ISDIR(status.st_mode)) fail("a directory is in the way:", plan.target, EISDIR);
  if (!S_ISREG(status.st_mode)) fail("not a regular file:", plan.target, EINVAL);
  // Renaming needs only the directory's permission; a map file that may not
  // be written is not replaced behind its owner's back.
  if (::faccessat(AT_FDCWD, plan.target.c_str(), W_OK, AT_EACCESS) != 0) {
    failWithErrno("may not write", plan.target);
  }
  plan.existing = FileAttributes{status.st_uid, status.st_gid, status.st_mode & 07777};
  // A replacement would take this name away from the file's other names.
  if (status.st_nlink > 1) plan.method = SavePlan::Method::InPlace;
  return plan;
}

void MapFiles::save(std::string_view fileName, std::string_view bytes) const {
  const SavePlan plan = planSave(fileName);
  removeStaleTemporaries(plan.target);
  if (plan.method == SavePlan::Method::Replace && replaceAtomically(plan, bytes) == Replacement::Done) return;
  writeInPlace(plan.target, bytes);
}

std::string MapFiles::writeEmergencyCopy(std::string_view fileName, std::string_view bytes) const {
  const std::string mapPath = pathOf(fileName);
  constexpr int kLastNumber = 99;
  for (int number = 0; number <= kLastNumber; ++number) {
    std::string name(fileName);
    name += ".save";
    if (number > 0) name += '.' + std::to_string(number);
    const std::string path = directory_ + '/' + name;
    Descriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file.valid()) {
      if (errno == EEXIST) continue;
      failWithErrno("cannot create", path);
    }
    try {
      writeAll(file.get(), bytes, path);
      flushToDisk(file.get(), path);
      file.close(path);
    } catch (const MapFileError&) {
      ::unlink(path.c_str());  // created by this call, so nobody else's
      throw;
    }
    flushDirectory(directory_);
    return name;
  }
  fail("every name for an emergency copy is taken for", mapPath, EEXIST);
}

}  // namespace fs2edit
