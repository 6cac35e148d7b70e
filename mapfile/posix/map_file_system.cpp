// SPDX-License-Identifier: MIT
// The map files' operations on POSIX systems (map_file_system.h): every file
// is reached relative to an open directory (the map directory, opened once,
// or one that a symbolic link leads to) with the *at calls, never through a
// path built from strings. Only regular files are opened, never waiting on a
// FIFO; a write past the file size limit fails with EFBIG instead of ending
// the process.
#include "mapfile/map_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "mapfile/map_files.h"
#include "mapfile/map_format.h"

namespace fs2edit {

namespace {

// Takes the reason from errno before anything can change it.
[[noreturn]] void failWithErrno(const char* what, const std::string& path) {
  const int error = errno;
  failFileOperation(what, path, error);
}

FileStamp stampOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
          static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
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

// An open directory for the *at calls: owned, or borrowed from the map
// directory that made it, which outlives it.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  static DirectoryHandle owned(int descriptor) { return DirectoryHandle(descriptor, true); }
  static DirectoryHandle borrowed(int descriptor) { return DirectoryHandle(descriptor, false); }
  DirectoryHandle(DirectoryHandle&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)), owned_(std::exchange(other.owned_, false)) {}
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
      if (owned_) closeQuietly(descriptor_);
      descriptor_ = std::exchange(other.descriptor_, -1);
      owned_ = std::exchange(other.owned_, false);
    }
    return *this;
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle() {
    if (owned_) closeQuietly(descriptor_);
  }

  [[nodiscard]] int get() const { return descriptor_; }

 private:
  DirectoryHandle(int descriptor, bool owned) : descriptor_(descriptor), owned_(owned) {}
  int descriptor_ = -1;
  bool owned_ = false;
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

  [[nodiscard]] std::string shown() const { return joinedPath(directoryShown, name); }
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
    if (followed == kMaxLinksFollowed) failFileOperation("too many links, or a loop, at", end.shown(), ELOOP);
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
    const std::string shown = absolute ? directoryPart : joinedPath(end.directoryShown, directoryPart);
    const int directory = ::openat(absolute ? AT_FDCWD : end.directory.get(), directoryPart.c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) failWithErrno("cannot open the directory", shown);
    end.directory = DirectoryHandle::owned(directory);
    end.directoryShown = shown;
  }
}

// ---- temporary files ----

std::string nextTemporaryName(std::string_view targetName) {
  static unsigned counter = 0;
  return temporaryName(targetName, ::getpid(), ++counter);
}

// Only ESRCH says that no such process runs; EPERM is a live process of
// another account. A number that is no process id names none that ended.
bool processHasEnded(std::int64_t process) {
  if (process > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

// Removes from `directory` the temporary files of each of `targetNames` whose
// process has ended. Best effort: a directory that cannot be read, or a file
// that cannot be removed, is left as it is.
void removeStaleTemporariesIn(int directory, std::initializer_list<std::string_view> targetNames) {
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
      name_ = nextTemporaryName(targetName);
      descriptor_ =
          ::openat(directory, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
      if (descriptor_ >= 0) {
        shown_ = joinedPath(directoryShown, name_);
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

// Gives the complete, closed `temporary` the first free name of `names`,
// never replacing anything (a hard link, then the temporary name removed;
// where the file system has no hard links, a rename that replaces nothing),
// and flushes the directory. Returns the name taken; EEXIST when every one is
// taken.
std::string publish(int directory, TemporaryFile& temporary, const FreeNames& names) {
  for (int number = names.first; number <= names.last; ++number) {
    std::string name = names.nameFor(number);
    if (::linkat(directory, temporary.name().c_str(), directory, name.c_str(), 0) == 0) {
      ::unlinkat(directory, temporary.name().c_str(), 0);
      temporary.renamedOver();
      flushDirectory(directory);
      return name;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP) failWithErrno("cannot name", names.shownForErrors);
    if (::renameat2(directory, temporary.name().c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0) {
      temporary.renamedOver();
      flushDirectory(directory);
      return name;
    }
    if (errno != EEXIST) failWithErrno("cannot name", names.shownForErrors);
  }
  failFileOperation("every name is taken for", names.shownForErrors, EEXIST);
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

// What an existing map file keeps when it is replaced.
struct FileAttributes {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission bits, set-id and sticky bits included
};

}  // namespace

// ---- reading ----

struct ReadableFile::Handle {
  int descriptor = -1;
  std::string path;
  FileStamp stamp;
  mode_t mode = 0;
};

ReadableFile::ReadableFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ReadableFile::ReadableFile(ReadableFile&& other) noexcept = default;

ReadableFile::~ReadableFile() {
  if (handle_) closeQuietly(handle_->descriptor);
}

bool ReadableFile::isOpen() const { return handle_ && handle_->descriptor >= 0; }

const FileStamp& ReadableFile::stamp() const { return handle_->stamp; }

std::size_t ReadableFile::readSome(FileOffset offset, std::span<unsigned char> into) {
  ssize_t count = 0;
  do {
    count = ::pread(handle_->descriptor, into.data(), into.size(), static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  if (count < 0) failWithErrno("cannot read", handle_->path);
  return static_cast<std::size_t>(count);
}

std::string ReadableFile::readUpTo(FileOffset offset, std::size_t limit) {
  return readAt(handle_->descriptor, static_cast<off_t>(offset), limit, handle_->path);
}

std::optional<FileOffset> ReadableFile::nextData(FileOffset offset) {
  const off_t data = ::lseek(handle_->descriptor, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return static_cast<FileOffset>(data);
  if (errno == ENXIO) return kOnlyHoleAhead;
  return std::nullopt;
}

void ReadableFile::close() {
  const int descriptor = std::exchange(handle_->descriptor, -1);
  if (descriptor >= 0 && ::close(descriptor) != 0) failWithErrno("cannot close", handle_->path);
}

namespace {

// `descriptor`, just opened with O_NONBLOCK, as a ReadableFile when it is a
// regular file; closed otherwise, with EINVAL (EISDIR for a directory when
// `directoryIsEisdir`). Blocking again unless `keepNonBlocking`.
ReadableFile readableIfRegular(int descriptor, const std::string& shown, bool directoryIsEisdir,
                               bool keepNonBlocking) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    closeQuietly(descriptor);
    failFileOperation("cannot examine", shown, error);
  }
  if (!S_ISREG(status.st_mode)) {
    closeQuietly(descriptor);
    failFileOperation("not a regular file:", shown,
                      directoryIsEisdir && S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  }
  if (!keepNonBlocking) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int error = errno;
      closeQuietly(descriptor);
      failFileOperation("cannot set up", shown, error);
    }
  }
  return ReadableFile(std::make_unique<ReadableFile::Handle>(
      ReadableFile::Handle{descriptor, shown, stampOf(status), status.st_mode}));
}

}  // namespace

// ---- the directory ----

struct MapDirectory::Handle {
  std::string path;
  int descriptor = -1;
  int openError = 0;

  [[nodiscard]] int get() const {
    if (descriptor < 0) failFileOperation("cannot open the directory", path, openError);
    return descriptor;
  }
};

// O_PATH: the directory needs no read permission to be searched, as with a path.
MapDirectory::MapDirectory(const std::string& path)
    : handle_(
          std::make_unique<Handle>(Handle{path, ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), 0})) {
  if (handle_->descriptor < 0) handle_->openError = errno;
}

MapDirectory::~MapDirectory() { closeQuietly(handle_->descriptor); }

int MapDirectory::openError() const { return handle_->openError; }

ReadableFile MapDirectory::openRegular(const std::string& name, const std::string& shown) const {
  // O_NONBLOCK so that opening a FIFO cannot wait for a writer; it is refused
  // right after, like every other file that is not a regular one.
  const int descriptor = ::openat(handle_->get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) failWithErrno("cannot open", shown);
  return readableIfRegular(descriptor, shown, true, false);
}

struct FileLocation {
  DirectoryHandle directory;
  // The target's owner, group and mode, given to its replacement; none when
  // there is no file yet (a new one gets mode 0666 less the umask).
  std::optional<FileAttributes> existing;
};

SaveTarget MapDirectory::locate(const std::string& name) const {
  ChainEnd end = followLinks(handle_->get(), handle_->path, name);
  SaveTarget target;
  target.shown = end.shown();
  target.name = end.name;
  auto location = std::make_shared<FileLocation>();
  location->directory = std::move(end.directory);
  // A link to "somewhere/" names a directory, as it does for open.
  if (target.name.empty() || (end.status && S_ISDIR(end.status->st_mode))) {
    target.kind = SaveTarget::Kind::Directory;
  } else if (!end.status) {
    target.kind = SaveTarget::Kind::Missing;
  } else if (!S_ISREG(end.status->st_mode)) {
    target.kind = SaveTarget::Kind::Other;
  } else {
    const struct stat& status = *end.status;
    target.kind = SaveTarget::Kind::Regular;
    if (::faccessat(location->directory.get(), target.name.c_str(), W_OK, AT_EACCESS) != 0) {
      target.writeError = errno;
    }
    target.hasOtherNames = status.st_nlink > 1;
    location->existing = FileAttributes{status.st_uid, status.st_gid, status.st_mode & 07777};
  }
  target.location = std::move(location);
  return target;
}

void MapDirectory::removeStaleTemporaries(const SaveTarget& target, const std::string& copyName) const {
  const int own = handle_->descriptor;
  const int targets = target.location->directory.get();
  if (targets == own) {
    removeStaleTemporariesIn(own, {target.name, copyName});
  } else {
    removeStaleTemporariesIn(targets, {target.name});
    removeStaleTemporariesIn(own, {copyName});
  }
}

void MapDirectory::removeStaleTemporaries(const std::string& copyName) const {
  removeStaleTemporariesIn(handle_->get(), {copyName});
}

std::string MapDirectory::writeNewFile(std::string_view bytes, const std::string& temporaryFor,
                                       const std::string& shown, const FreeNames& names) const {
  const int directory = handle_->get();
  TemporaryFile copy(directory, handle_->path, temporaryFor, 0600);
  if (!copy.created()) failFileOperation("cannot create", shown, copy.error());
  writeAll(copy.descriptor(), bytes, shown);
  flushToDisk(copy.descriptor(), shown);
  copy.close();
  return publish(directory, copy, names);
}

// ---- saving ----

ReadableFile openTarget(const SaveTarget& target) {
  const int descriptor = ::openat(target.location->directory.get(), target.name.c_str(),
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) failWithErrno("cannot read the version on disk of", target.shown);
  // Only read with pread, which a regular file never makes wait.
  return readableIfRegular(descriptor, target.shown, false, true);
}

std::string copyBesideTarget(const SaveTarget& target, ReadableFile& source, const FreeNames& names) {
  const int directory = target.location->directory.get();
  TemporaryFile copy(directory, directoryPartOf(target.shown), target.name, source.handle().mode & 0666);
  if (!copy.created()) failFileOperation("cannot keep the version on disk of", target.shown, copy.error());
  std::string block;
  for (FileOffset offset = 0;; offset += static_cast<FileOffset>(block.size())) {
    block = source.readUpTo(offset, MapInputFile::kBlockSize);
    if (block.empty()) break;
    writeAll(copy.descriptor(), block, copy.shown());
  }
  flushToDisk(copy.descriptor(), copy.shown());
  copy.close();
  return publish(directory, copy, names);
}

std::optional<FileStamp> replaceTarget(const SaveTarget& target, std::string_view bytes) {
  const std::optional<FileAttributes>& existing = target.location->existing;
  // Writing in place needs a file to write.
  const bool canFallBack = existing.has_value();
  const int directory = target.location->directory.get();
  // 0666 here lets the umask decide the mode of a new map file.
  TemporaryFile temporary(directory, directoryPartOf(target.shown), target.name, 0666);
  if (!temporary.created()) {
    // A name too long for the temporary file is no obstacle to the target's own.
    if (canFallBack && (refusedForPermission(temporary.error()) || temporary.error() == ENAMETOOLONG)) {
      return std::nullopt;
    }
    failFileOperation("cannot create a temporary file for", target.shown, temporary.error());
  }
  const int descriptor = temporary.descriptor();
  if (existing) {
    // The owner first: changing it clears the set-id bits that the mode then restores.
    if (::fchown(descriptor, existing->owner, existing->group) != 0) {
      if (errno == EPERM) return std::nullopt;
      failWithErrno("cannot keep the owner of", target.shown);
    }
    if (::fchmod(descriptor, existing->mode) != 0) failWithErrno("cannot keep the mode of", target.shown);
  }
  writeAll(descriptor, bytes, target.shown);
  flushToDisk(descriptor, target.shown);
  const FileStamp stamp = stampOfOpen(descriptor, target.shown);
  temporary.close();
  if (::renameat(directory, temporary.name().c_str(), directory, target.name.c_str()) != 0) {
    if (canFallBack && refusedForPermission(errno)) return std::nullopt;
    failWithErrno("cannot replace", target.shown);
  }
  temporary.renamedOver();
  flushDirectory(directory);
  return stamp;
}

// Never creates the target, and never truncates it before the new bytes are
// in it. Should a FIFO have taken its place since the plan was made,
// O_NONBLOCK keeps the open from waiting for a reader, and the FIFO is refused
// right after. The file is opened for reading too: the old bytes that the new
// ones cover are read first, to be written back if the write fails.
FileStamp writeTargetInPlace(const SaveTarget& target, std::string_view bytes) {
  const std::string& shown = target.shown;
  Descriptor file(::openat(target.location->directory.get(), target.name.c_str(),
                           O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) failWithErrno("cannot open", shown);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) failWithErrno("cannot examine", shown);
  if (!S_ISREG(status.st_mode)) failFileOperation("not a regular file:", shown, EINVAL);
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

// ---- where the map directory is now ----

namespace {

// `path` leads to the directory of `opened` (the same file on the same device).
bool leadsTo(const std::string& path, const struct stat& opened) {
  struct stat named {};
  return ::stat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode) && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

// The full path that the system gives an open directory now, where it gives
// one: Linux's /proc/self/fd link; none when the link cannot be read, is too
// long, or says the directory was removed.
std::optional<std::string> systemPathOf(int descriptor) {
#if FS2EDIT_HAVE_PROC_FILES
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  constexpr std::string_view kRemoved = " (deleted)";
  if (target.front() != '/' || target.ends_with(kRemoved)) return std::nullopt;
  return target;
#else
  (void)descriptor;
  return std::nullopt;
#endif
}

}  // namespace

std::optional<std::string> MapDirectory::pathNow() const {
  const Handle& handle = *handle_;
  if (handle.descriptor < 0) return handle.path;
  struct stat opened {};
  if (::fstat(handle.descriptor, &opened) != 0) return std::nullopt;
  if (leadsTo(handle.path, opened)) return handle.path;
  // What the system says is believed only when that path leads to the same
  // directory now.
  std::optional<std::string> now = systemPathOf(handle.descriptor);
  if (now && leadsTo(*now, opened)) return now;
  return std::nullopt;
}

// ---- the user's state directory ----

namespace {

// The value of the environment variable `name` when it is a full path.
std::optional<std::string> fullPathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// Makes the directory `path` (a full path) and each of its missing parents
// with mode 0700, flushing the entry of each one made in its parent; one that
// exists is left as it is.
void makeDirectories(const std::string& path) {
  std::size_t end = 0;
  do {
    end = path.find('/', end + 1);
    const std::string part = path.substr(0, end);
    if (part.back() == '/') continue;  // a doubled slash
    if (::mkdir(part.c_str(), 0700) == 0) {
      const Descriptor parent(::open(directoryPartOf(part).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (parent.valid()) ::fsync(parent.get());
      continue;
    }
    const int error = errno;
    struct stat status {};
    if (::stat(part.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    failFileOperation("cannot create the directory", part, error == EEXIST ? ENOTDIR : error);
  } while (end != std::string::npos);
}

}  // namespace

StateDirectory userStateDirectory() {
  // A relative XDG_STATE_HOME is ignored, as the XDG base directories say.
  std::string base;
  if (const std::optional<std::string> state = fullPathFromEnvironment("XDG_STATE_HOME")) {
    base = *state;
  } else if (const std::optional<std::string> home = fullPathFromEnvironment("HOME")) {
    base = joinedPath(joinedPath(*home, ".local"), "state");
  } else {
    return {"", "no state directory to keep it in: neither XDG_STATE_HOME nor HOME is a full path"};
  }
  std::string path = joinedPath(base, "fs2edit");
  makeDirectories(path);
  return {std::move(path), ""};
}

}  // namespace fs2edit
