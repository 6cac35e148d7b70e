#include "mapfile/map_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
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
// files of a save or an emergency copy out of reach).
bool namesMapFile(std::string_view fileName) {
  return !fileName.empty() && fileName.front() != '.' && fileName.find('/') == std::string_view::npos &&
         fileName.find('\0') == std::string_view::npos;
}

// `name` in `directory` as the user would type it: "." adds nothing.
std::string joined(const std::string& directory, std::string_view name) {
  if (directory == ".") return std::string(name);
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The directory part of a path made by joined(): "." when there is none.
std::string directoryShownOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

FileStamp stampOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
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

// Writes `bytes` at `offset`; `written` counts the bytes that reached the
// file, also when a later write fails.
void writeAllAt(int descriptor, std::string_view bytes, off_t offset, const std::string& path,
                std::size_t& written) {
  const FileSizeSignalIgnored guard;
  written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::pwrite(descriptor, bytes.data() + written, bytes.size() - written,
                                   offset + static_cast<off_t>(written));
    if (count < 0) {
      if (errno == EINTR) continue;
      failWithErrno("cannot write", path);
    }
    written += static_cast<std::size_t>(count);
  }
}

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

// Up to `limit` bytes of the file from `offset` on: fewer only at its end.
std::string readAt(int descriptor, off_t offset, std::size_t limit, const std::string& path) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t count =
        ::pread(descriptor, bytes.data() + got, limit - got, offset + static_cast<off_t>(got));
    if (count < 0) {
      if (errno == EINTR) continue;
      failWithErrno("cannot read", path);
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  bytes.resize(got);
  return bytes;
}

void flushToDisk(int descriptor, const std::string& path) {
  if (::fsync(descriptor) != 0) failWithErrno("cannot flush", path);
}

// Makes the new or renamed entries of `directory` durable sooner. The files
// themselves are already complete, so a failure here is not one of the save.
void flushDirectory(int directory) {
  const Descriptor handle(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.valid()) ::fsync(handle.get());
}

// ---- symbolic links ----

// As many links as the system itself follows in one path before it gives up
// with ELOOP.
constexpr int kMaxLinksFollowed = 40;

std::string readLink(int directory, const std::string& name, std::size_t sizeHint, const std::string& shown) {
  std::string target(sizeHint + 1, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
    if (length < 0) failWithErrno("cannot read the link", shown);
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);  // the link changed and grew since it was examined
  }
}

// The end of the chain of symbolic links that starts at `name` in a
// directory, and the status of what is there (none when nothing is: a missing
// file or a dangling link). A relative link is taken from the directory of the
// link itself, an absolute one from the root, as the system takes them; the
// directory part of a link is opened, so that the end is again a name in an
// open directory.
struct ChainEnd {
  DirectoryHandle directory;
  std::string directoryShown;
  std::string name;  // empty when the chain ends in '/', which names a directory
  std::optional<struct stat> status;

  [[nodiscard]] std::string shown() const { return joined(directoryShown, name); }
};

ChainEnd followLinks(int start, const std::string& startShown, std::string name) {
  ChainEnd end{DirectoryHandle::borrowed(start), startShown, std::move(name), std::nullopt};
  for (int followed = 0;; ++followed) {
    if (end.name.empty()) return end;
    struct stat status {};
    if (::fstatat(end.directory.get(), end.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return end;
      failWithErrno("cannot examine", end.shown());
    }
    if (!S_ISLNK(status.st_mode)) {
      end.status = status;
      return end;
    }
    if (followed == kMaxLinksFollowed) fail("too many links, or a loop, at", end.shown(), ELOOP);
    const std::string link =
        readLink(end.directory.get(), end.name, static_cast<std::size_t>(status.st_size), end.shown());
    const auto slash = link.rfind('/');
    if (slash == std::string::npos) {
      end.name = link;
      continue;
    }
    end.name = link.substr(slash + 1);
    if (end.name.empty()) return end;
    const bool absolute = link.front() == '/';
    const std::string directoryPart = slash == 0 ? "/" : link.substr(0, slash);
    const std::string shown = absolute ? directoryPart : joined(end.directoryShown, directoryPart);
    const int directory = ::openat(absolute ? AT_FDCWD : end.directory.get(), directoryPart.c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) failWithErrno("cannot open the directory", shown);
    end.directory = DirectoryHandle::owned(directory);
    end.directoryShown = shown;
  }
}

// ---- temporary files ----

// ".NAME.pid.counter.tmp": hidden, unique within the run, and naming the
// process that made it, so that one left behind by a process that died during
// a save can be told from one a running save is writing. NAME is the file the
// temporary file becomes: the target of a save, or NAME.dat.save for an
// emergency copy.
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

// Removes from `directory` the temporary files of each of `targetNames` whose
// process has ended. Best effort: a directory that cannot be read, or a file
// that cannot be removed, is left as it is.
void removeStaleTemporaries(int directory, std::initializer_list<std::string_view> targetNames) {
  const int descriptor = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  DIR* entries = ::fdopendir(descriptor);
  if (entries == nullptr) {
    ::close(descriptor);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    for (const std::string_view targetName : targetNames) {
      const auto owner = temporaryOwner(entry->d_name, targetName);
      if (owner && *owner != ::getpid() && processHasEnded(*owner)) {
        ::unlinkat(::dirfd(entries), entry->d_name, 0);
      }
    }
  }
  ::closedir(entries);
}

// A temporary file in a directory, removed when it goes out of scope unless it
// was renamed over the target or published.
class TemporaryFile {
 public:
  // Invalid when the file could not be created; error() then tells why.
  // `mode` is taken less the umask.
  TemporaryFile(int directory, const std::string& directoryShown, std::string_view targetName, mode_t mode)
      : directory_(directory) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = temporaryName(targetName);
      descriptor_ =
          ::openat(directory, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
      if (descriptor_ >= 0) {
        shown_ = joined(directoryShown, name_);
        return;
      }
      error_ = errno;
      if (error_ != EEXIST) break;
    }
    name_.clear();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    closeQuietly(descriptor_);
    if (!name_.empty()) ::unlinkat(directory_, name_.c_str(), 0);
  }

  [[nodiscard]] bool created() const { return descriptor_ >= 0; }
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] int descriptor() const { return descriptor_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& shown() const { return shown_; }

  void close() {
    if (::close(std::exchange(descriptor_, -1)) != 0) failWithErrno("cannot close", shown_);
  }
  // After this the file is no longer removed: it has another name now.
  void renamedOver() { name_.clear(); }

 private:
  int directory_;
  std::string name_;
  std::string shown_;
  int descriptor_ = -1;
  int error_ = 0;
};

// Gives the complete, closed `temporary` the first of the names nameFor(first)
// to nameFor(last) that is free, never replacing anything (a hard link, then
// the temporary name removed; where the file system has no hard links, a
// rename that replaces nothing), and flushes the directory. Returns the name
// taken; EEXIST when every one is taken.
std::string publish(int directory, TemporaryFile& temporary, const std::function<std::string(int)>& nameFor,
                    int first, int last, const std::string& shownForErrors) {
  for (int number = first; number <= last; ++number) {
    std::string name = nameFor(number);
    if (::linkat(directory, temporary.name().c_str(), directory, name.c_str(), 0) == 0) {
      ::unlinkat(directory, temporary.name().c_str(), 0);
      temporary.renamedOver();
      flushDirectory(directory);
      return name;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP) failWithErrno("cannot name", shownForErrors);
    if (::renameat2(directory, temporary.name().c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0) {
      temporary.renamedOver();
      flushDirectory(directory);
      return name;
    }
    if (errno != EEXIST) failWithErrno("cannot name", shownForErrors);
  }
  fail("every name is taken for", shownForErrors, EEXIST);
}

// The system's refusals that writing in place may get past: what an open of
// the existing file for writing never needs. A full disk is not one of them:
// a write in place there must find room that a replacement could not.
bool refusedForPermission(int error) { return error == EACCES || error == EPERM; }

// The stamp of a file just written, as a later save will see it.
FileStamp stampOfOpen(int descriptor, const std::string& shown) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) failWithErrno("cannot examine", shown);
  return stampOf(status);
}

// Refused when the target exists (writing in place needs a file to write) and
// the system refuses the replacement; every other failure throws, and leaves
// the target as it was. Otherwise the stamp of the file written.
std::optional<FileStamp> replaceAtomically(const SavePlan& plan, std::string_view bytes) {
  const bool canFallBack = plan.existing.has_value();
  const int directory = plan.directory.get();
  // 0666 here lets the umask decide the mode of a new map file.
  TemporaryFile temporary(directory, directoryShownOf(plan.target), plan.name, 0666);
  if (!temporary.created()) {
    // A name too long for the temporary file is no obstacle to the target's own.
    if (canFallBack && (refusedForPermission(temporary.error()) || temporary.error() == ENAMETOOLONG)) {
      return std::nullopt;
    }
    fail("cannot create a temporary file for", plan.target, temporary.error());
  }
  const int descriptor = temporary.descriptor();
  if (plan.existing) {
    // The owner first: changing it clears the set-id bits that the mode then restores.
    if (::fchown(descriptor, plan.existing->owner, plan.existing->group) != 0) {
      if (errno == EPERM) return std::nullopt;
      failWithErrno("cannot keep the owner of", plan.target);
    }
    if (::fchmod(descriptor, plan.existing->mode) != 0) failWithErrno("cannot keep the mode of", plan.target);
  }
  writeAll(descriptor, bytes, plan.target);
  flushToDisk(descriptor, plan.target);
  const FileStamp stamp = stampOfOpen(descriptor, plan.target);
  temporary.close();
  if (::renameat(directory, temporary.name().c_str(), directory, plan.name.c_str()) != 0) {
    if (canFallBack && refusedForPermission(errno)) return std::nullopt;
    failWithErrno("cannot replace", plan.target);
  }
  temporary.renamedOver();
  flushDirectory(directory);
  return stamp;
}

// Puts back what a failed write in place changed: the first `written` bytes
// and the length. Best effort: the failure that called for it is reported.
void undoWriteInPlace(int descriptor, std::string_view old, off_t oldSize, std::size_t written) {
  const FileSizeSignalIgnored guard;
  const std::size_t changed = std::min(written, old.size());
  std::size_t restored = 0;
  while (restored < changed) {
    const ssize_t count =
        ::pwrite(descriptor, old.data() + restored, changed - restored, static_cast<off_t>(restored));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    restored += static_cast<std::size_t>(count);
  }
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && status.st_size != oldSize) ::ftruncate(descriptor, oldSize);
  ::fsync(descriptor);
}

// Never creates the target, and never truncates it before the new bytes are
// in it. Should a FIFO have taken its place since the plan was made,
// O_NONBLOCK keeps the open from waiting for a reader, and the FIFO is refused
// right after. The file is opened for reading too: the old bytes that the new
// ones cover are read first, to be written back if the write fails.
FileStamp writeInPlace(const SavePlan& plan, std::string_view bytes) {
  const std::string& shown = plan.target;
  Descriptor file(
      ::openat(plan.directory.get(), plan.name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) failWithErrno("cannot open", shown);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) failWithErrno("cannot examine", shown);
  if (!S_ISREG(status.st_mode)) fail("not a regular file:", shown, EINVAL);
  const off_t oldSize = status.st_size;
  const auto newSize = static_cast<off_t>(bytes.size());
  const std::string old = readAt(file.get(), 0, static_cast<std::size_t>(std::min(oldSize, newSize)), shown);
  std::size_t written = 0;
  bool shortened = false;
  try {
    writeAllAt(file.get(), bytes, 0, shown, written);
    flushToDisk(file.get(), shown);
    if (newSize < oldSize) {
      if (::ftruncate(file.get(), newSize) != 0) failWithErrno("cannot shorten", shown);
      shortened = true;
      flushToDisk(file.get(), shown);
    }
  } catch (const MapFileError&) {
    // Once shortened, the file holds the whole new map, flushed, and the old
    // tail is gone: there is nothing left to undo.
    if (!shortened) undoWriteInPlace(file.get(), old, oldSize, written);
    throw;
  }
  const FileStamp stamp = stampOfOpen(file.get(), shown);
  file.close(shown);
  return stamp;
}

// Copies the whole of the open file `source` to the first free NAME.~N~ (N
// from 1) of `name` in `directory`; returns the name taken.
std::string copyToNumberedName(int source, int directory, const std::string& directoryShown,
                               const std::string& name, mode_t mode, const std::string& shown) {
  TemporaryFile copy(directory, directoryShown, name, mode);
  if (!copy.created()) fail("cannot keep the version on disk of", shown, copy.error());
  std::string block;
  for (off_t offset = 0;; offset += static_cast<off_t>(block.size())) {
    block = readAt(source, offset, MapInputFile::kBlockSize, shown);
    if (block.empty()) break;
    writeAll(copy.descriptor(), block, copy.shown());
  }
  flushToDisk(copy.descriptor(), copy.shown());
  copy.close();
  // Far more than any directory holds; the bound only ends a search.
  constexpr int kLastNumber = 9999;
  return publish(
      directory, copy, [&name](int number) { return name + ".~" + std::to_string(number) + "~"; }, 1,
      kLastNumber, shown);
}

}  // namespace

// ---- reading ----

MapInputFile::MapInputFile(int descriptor, std::string path, const FileStamp& stamp)
    : descriptor_(descriptor),
      path_(std::move(path)),
      stamp_(stamp),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(kBlockSize)) {}

MapInputFile::MapInputFile(MapInputFile&& other) noexcept
    : MapByteSource(std::move(other)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      stamp_(other.stamp_),
      offset_(other.offset_),
      afterNul_(other.afterNul_),
      holesCanBeFound_(other.holesCanBeFound_),
      seen_(std::move(other.seen_)),
      seenWhole_(other.seenWhole_),
      buffer_(std::move(other.buffer_)) {}

MapInputFile::~MapInputFile() { closeQuietly(descriptor_); }

void MapInputFile::close() {
  const int descriptor = std::exchange(descriptor_, -1);
  if (descriptor >= 0 && ::close(descriptor) != 0) failWithErrno("cannot close", path_);
}

MapFileVersion MapInputFile::version() {
  MapFileVersion version{stamp_, std::nullopt};
  if (stamp_.size < 0 || static_cast<std::size_t>(stamp_.size) > MapFileVersion::kBytesKept) return version;
  if (seenWhole_ && seen_.size() >= static_cast<std::size_t>(stamp_.size)) {
    version.bytes = seen_;
  } else if (descriptor_ >= 0) {
    std::string bytes = readAt(descriptor_, 0, MapFileVersion::kBytesKept + 1, path_);
    if (bytes.size() <= MapFileVersion::kBytesKept) version.bytes = std::move(bytes);
  }
  return version;
}

std::span<const unsigned char> MapInputFile::fetchBlock() {
  if (descriptor_ < 0) return {};
  // Only after a NUL byte: the NUL bytes of a hole then lengthen a run that
  // the reader already takes as one.
  if (afterNul_ && holesCanBeFound_) {
    const off_t data = ::lseek(descriptor_, offset_, SEEK_DATA);
    if (data > offset_) {
      offset_ = data;
      seenWhole_ = false;
    } else if (data < 0) {
      if (errno == ENXIO) return {};  // nothing but a hole from here to the end
      holesCanBeFound_ = false;       // the file system cannot tell: read on
    }
  }
  ssize_t count = 0;
  do {
    count = ::pread(descriptor_, buffer_.get(), kBlockSize, offset_);
  } while (count < 0 && errno == EINTR);
  if (count < 0) failWithErrno("cannot read", path_);
  const auto size = static_cast<std::size_t>(count);
  if (seenWhole_ && seen_.size() + size <= MapFileVersion::kBytesKept) {
    seen_.append(reinterpret_cast<const char*>(buffer_.get()), size);
  } else {
    seenWhole_ = false;
  }
  offset_ += count;
  afterNul_ = size > 0 && buffer_[size - 1] == 0;
  return {buffer_.get(), size};
}

// ---- directory handles ----

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), owned_(std::exchange(other.owned_, false)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  if (this != &other) {
    if (owned_) closeQuietly(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

DirectoryHandle::~DirectoryHandle() {
  if (owned_) closeQuietly(descriptor_);
}

// ---- the directory ----

// O_PATH: the directory needs no read permission to be searched, as with a path.
MapFiles::MapFiles(std::string directory)
    : directory_(std::move(directory)),
      descriptor_(::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (descriptor_ < 0) openError_ = errno;
}

MapFiles::~MapFiles() { closeQuietly(descriptor_); }

int MapFiles::directoryDescriptor() const {
  if (descriptor_ < 0) fail("cannot open the directory", directory_, openError_);
  return descriptor_;
}

MapInputFile MapFiles::openForReading(std::string_view fileName) const {
  if (!namesMapFile(fileName)) fail("no map file is named", std::string(fileName), ENOENT);
  std::string path = joined(directory_, fileName);
  const std::string name(fileName);
  // O_NONBLOCK so that opening a FIFO cannot wait for a writer; it is refused
  // right after, like every other file that is not a regular one.
  const int descriptor =
      ::openat(directoryDescriptor(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
  return MapInputFile(descriptor, std::move(path), stampOf(status));
}

void MapFiles::remember(std::string_view fileName, MapFileVersion version) {
  const auto known = seen_.find(fileName);
  if (known != seen_.end()) {
    known->second = std::move(version);
  } else {
    seen_.emplace(std::string(fileName), std::move(version));
  }
}

SavePlan MapFiles::planSave(std::string_view fileName) const {
  if (!namesMapFile(fileName)) fail("no map file is named", std::string(fileName), ENOENT);
  ChainEnd end = followLinks(directoryDescriptor(), directory_, std::string(fileName));
  SavePlan plan;
  plan.target = end.shown();
  plan.directory = std::move(end.directory);
  plan.name = std::move(end.name);
  // A link to "somewhere/" names a directory, as it does for open.
  if (plan.name.empty()) fail("a directory is in the way:", plan.target, EISDIR);
  // Nothing there yet: a new file (whose directory must exist), made by Replace.
  if (!end.status) return plan;
  const struct stat& status = *end.status;
  if (S_ISDIR(status.st_mode)) fail("a directory is in the way:", plan.target, EISDIR);
  if (!S_ISREG(status.st_mode)) fail("not a regular file:", plan.target, EINVAL);
  // Renaming needs only the directory's permission; a map file that may not
  // be written is not replaced behind its owner's back.
  if (::faccessat(plan.directory.get(), plan.name.c_str(), W_OK, AT_EACCESS) != 0) {
    failWithErrno("may not write", plan.target);
  }
  plan.existing = FileAttributes{status.st_uid, status.st_gid, status.st_mode & 07777};
  // A replacement would take this name away from the file's other names.
  if (status.st_nlink > 1) plan.method = SavePlan::Method::InPlace;
  return plan;
}

std::optional<KeptVersion> MapFiles::keepUnseenVersion(std::string_view fileName, const SavePlan& plan,
                                                       std::string_view bytes) const {
  const Descriptor file(
      ::openat(plan.directory.get(), plan.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) failWithErrno("cannot read the version on disk of", plan.target);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) failWithErrno("cannot examine", plan.target);
  if (!S_ISREG(status.st_mode)) fail("not a regular file:", plan.target, EINVAL);
  const auto known = seen_.find(fileName);
  if (known != seen_.end()) {
    const MapFileVersion& version = known->second;
    // Bytes are sure where a time stamp may be too coarse to tell two writes apart.
    const bool same =
        version.bytes ? readAt(file.get(), 0, MapFileVersion::kBytesKept + 1, plan.target) == *version.bytes
                      : version.stamp == stampOf(status);
    if (same) return std::nullopt;
  }
  if (static_cast<std::size_t>(status.st_size) == bytes.size() &&
      readAt(file.get(), 0, bytes.size() + 1, plan.target) == bytes) {
    return std::nullopt;
  }
  const std::string directoryShown = directoryShownOf(plan.target);
  const std::string kept = copyToNumberedName(file.get(), plan.directory.get(), directoryShown, plan.name,
                                              status.st_mode & 0666, plan.target);
  return KeptVersion{joined(directoryShown, kept), known != seen_.end()};
}

std::optional<KeptVersion> MapFiles::save(std::string_view fileName, std::string_view bytes) {
  const SavePlan plan = planSave(fileName);
  const std::string copyName = std::string(fileName) + ".save";
  if (plan.directory.get() == descriptor_) {
    removeStaleTemporaries(descriptor_, {plan.name, copyName});
  } else {
    removeStaleTemporaries(plan.directory.get(), {plan.name});
    removeStaleTemporaries(descriptor_, {copyName});
  }
  std::optional<KeptVersion> kept;
  if (plan.existing) kept = keepUnseenVersion(fileName, plan, bytes);
  std::optional<FileStamp> stamp;
  if (plan.method == SavePlan::Method::Replace) stamp = replaceAtomically(plan, bytes);
  if (!stamp) stamp = writeInPlace(plan, bytes);
  MapFileVersion saved{*stamp, std::nullopt};
  if (bytes.size() <= MapFileVersion::kBytesKept) saved.bytes = std::string(bytes);
  remember(fileName, std::move(saved));
  return kept;
}

std::string MapFiles::shownPath(std::string_view name) const { return joined(directory_, name); }

std::string MapFiles::writeEmergencyCopy(std::string_view fileName, std::string_view bytes) const {
  if (!namesMapFile(fileName)) fail("no map file is named", std::string(fileName), ENOENT);
  const int directory = directoryDescriptor();
  const std::string copyName = std::string(fileName) + ".save";
  const std::string shown = joined(directory_, copyName);
  TemporaryFile copy(directory, directory_, copyName, 0600);
  if (!copy.created()) fail("cannot create", shown, copy.error());
  writeAll(copy.descriptor(), bytes, shown);
  flushToDisk(copy.descriptor(), shown);
  copy.close();
  constexpr int kLastNumber = 99;
  std::string name = publish(
      directory, copy,
      [&copyName](int number) { return number == 0 ? copyName : copyName + '.' + std::to_string(number); }, 0,
      kLastNumber, "an emergency copy of " + joined(directory_, fileName));
  removeStaleTemporaries(directory, {copyName});
  return name;
}

}  // namespace fs2edit
