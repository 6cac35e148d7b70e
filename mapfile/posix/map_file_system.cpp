// SPDX-License-Identifier: MIT
// The map files' operations on POSIX systems (map_file_system.h): every file
// is reached relative to an open directory (the map directory, opened once,
// or one that a symbolic link leads to) with the *at calls, never through a
// path built from strings. Links are followed by hand, under the rule of
// shared directories (sharedDirectoryTrusts), for reading and saving alike.
// Only regular files are opened, never waiting on a FIFO; a write past the
// file size limit fails with EFBIG instead of ending the process. A
// replacement carries the extended attributes of the file it replaces (its
// access list and security label among them) where the system has Linux's
// calls for them (FS2EDIT_HAVE_XATTR). The calls beyond POSIX.1-2008 that
// Linux and macOS name differently (O_PATH, renameat2) are behind the feature
// checks of cmake/posix_features.cmake.
#include "mapfile/map_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#if FS2EDIT_HAVE_XATTR
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "screen/posix/descriptor.h"
#include "screen/posix/retry_on_interrupt.h"

namespace fs2edit {

namespace {

// Takes the reason from errno before anything can change it.
[[noreturn]] void failWithErrno(const char* what, const std::string& path) {
  const int error = errno;
  failFileOperation(what, path, error);
}

// The flags that open a directory only to search it, as a path does: no read
// permission is needed, except where the system has neither O_PATH nor
// O_SEARCH (macOS before 13).
#if FS2EDIT_HAVE_O_PATH
constexpr int kSearchOnly = O_PATH | O_DIRECTORY;
#elif FS2EDIT_HAVE_O_SEARCH
constexpr int kSearchOnly = O_SEARCH | O_DIRECTORY;
#else
constexpr int kSearchOnly = O_RDONLY | O_DIRECTORY;
#endif

// The permission bits, set-id and sticky bits of a file (mode_t is 16 bits on
// macOS, where the int of the mask does not narrow to it unasked).
mode_t permissionsOf(const struct stat& status) { return static_cast<mode_t>(status.st_mode & 07777); }

FileStamp stampOf(const struct stat& status) {
#if FS2EDIT_HAVE_STAT_TIMESPEC
  const timespec& modified = status.st_mtimespec;
  const timespec& changed = status.st_ctimespec;
#else
  const timespec& modified = status.st_mtim;
  const timespec& changed = status.st_ctim;
#endif
  return {static_cast<std::uint64_t>(status.st_dev),   static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::int64_t>(status.st_size),   static_cast<std::int64_t>(modified.tv_sec),
          static_cast<std::int64_t>(modified.tv_nsec), static_cast<std::int64_t>(changed.tv_sec),
          static_cast<std::int64_t>(changed.tv_nsec)};
}

// While it lives, SIGXFSZ is blocked for the calling thread alone, so that a
// write (or a lengthening) past the file size limit fails with EFBIG instead
// of ending the process; takeOwnSignal() then takes the signal that the
// system sent this thread with that failure. The disposition is left alone: a
// SIGXFSZ that another process sends meanwhile is the process's, and reaches
// the program as it would at any other time: once the thread unblocks it, or
// at once in a thread that does not block it (one that waits for signals).
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld()
      : signal_(fileSizeSignal()), blocked_(::pthread_sigmask(SIG_BLOCK, &signal_, &previous_) == 0) {}
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;
  ~FileSizeSignalHeld() {
    if (blocked_) (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);  // the mask it took: cannot fail
  }

  // After a call failed with EFBIG: takes the SIGXFSZ that the system sent
  // the thread, so that it never reaches the program, not even when the
  // thread's mask had it blocked already. errno is kept.
  void takeOwnSignal() const {
    if (!blocked_) return;
    const int error = errno;
#if FS2EDIT_HAVE_SIGTIMEDWAIT
    // A signal pending for the thread comes before the process's; the
    // system's own is the thread's and names this process as its sender.
    siginfo_t information{};
    const timespec now{0, 0};
    const int taken = retryOnInterrupt([&] { return ::sigtimedwait(&signal_, &information, &now); });
    if (taken == SIGXFSZ && (information.si_code != SI_USER || information.si_pid != ::getpid())) {
      (void)::kill(::getpid(), SIGXFSZ);  // another process's, taken for want of ours: given back
    }
#else
    // Without sigtimedwait the signal is taken only when it is pending (the
    // system sends none when the file system's own limit is reached), and
    // its sender cannot be told.
    sigset_t pending;
    int taken = 0;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1)
      (void)::sigwait(&signal_, &taken);  // pending: it returns at once
#endif
    errno = error;
  }

 private:
  static sigset_t fileSizeSignal() {
    sigset_t signal;
    sigemptyset(&signal);
    sigaddset(&signal, SIGXFSZ);
    return signal;
  }

  sigset_t signal_;
  sigset_t previous_{};
  bool blocked_;
};

// Writes `bytes` at `offset`; `written` counts the bytes that reached the
// file, also when a later write fails.
void writeAllAt(int descriptor, std::string_view bytes, off_t offset, const std::string& path,
                std::size_t& written) {
  const FileSizeSignalHeld guard;
  written = 0;
  while (written < bytes.size()) {
    const ssize_t count = retryOnInterrupt([&] {
      return ::pwrite(descriptor, bytes.data() + written, bytes.size() - written,
                      offset + static_cast<off_t>(written));
    });
    if (count < 0) {
      if (errno == EFBIG) guard.takeOwnSignal();
      failWithErrno("cannot write", path);
    }
    written += static_cast<std::size_t>(count);
  }
}

void writeAll(int descriptor, std::string_view bytes, const std::string& path) {
  const FileSizeSignalHeld guard;
  while (!bytes.empty()) {
    const ssize_t count = retryOnInterrupt([&] { return ::write(descriptor, bytes.data(), bytes.size()); });
    if (count < 0) {
      if (errno == EFBIG) guard.takeOwnSignal();
      failWithErrno("cannot write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// Gives the file the length `size`; a length past the file size limit fails
// with EFBIG, as a write there does.
void setLength(int descriptor, off_t size, const std::string& path) {
  const FileSizeSignalHeld guard;
  if (::ftruncate(descriptor, size) == 0) return;
  if (errno == EFBIG) guard.takeOwnSignal();
  failWithErrno("cannot set the length of", path);
}

// Up to `limit` bytes of the file from `offset` on: fewer only at its end.
std::string readAt(int descriptor, off_t offset, std::size_t limit, const std::string& path) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t count = retryOnInterrupt([&] {
      return ::pread(descriptor, bytes.data() + got, limit - got, offset + static_cast<off_t>(got));
    });
    if (count < 0) failWithErrno("cannot read", path);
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
  if (handle.valid()) (void)::fsync(handle.get());  // not one of the save, as said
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

// Whether `owner`'s link or file in `directory` may be followed or written
// (sharedDirectoryTrusts); fails with `what` and EACCES when not.
void requireTrusted(int directory, uid_t owner, const char* what, const std::string& shown) {
  struct stat status {};
  if (::fstat(directory, &status) != 0) failWithErrno("cannot examine the directory of", shown);
  if (!sharedDirectoryTrusts(owner, status.st_uid, static_cast<std::uint32_t>(status.st_mode), ::geteuid())) {
    failFileOperation(what, shown, EACCES);
  }
}

// The end of the chain of symbolic links that starts at `name` in a
// directory, and the status of what is there (none when nothing is: a missing
// file or a dangling link). A relative link is taken from the directory of the
// link itself, an absolute one from the root, as the system takes them; the
// directory part of a link is opened, so that the end is again a name in an
// open directory. A link that the rule of shared directories does not trust
// is not followed: the chain fails there with EACCES, as the system's own
// open does under fs.protected_symlinks.
struct ChainEnd {
  Descriptor directory;  // owned, or borrowed from the map directory that made it
  std::string directoryShown;
  std::string name;  // empty when the chain ends in '/', which names a directory
  std::optional<struct stat> status;

  [[nodiscard]] std::string shown() const { return joinedPath(directoryShown, name); }
};

constexpr const char* kUntrustedLink = "will not follow the link of another account in a shared directory:";

// Opens the directory `path`, taken from `base` (from the root when it is
// absolute), a component at a time: a symbolic link on the way is followed
// by hand, under the rule of shared directories, as the last link of a chain
// is (followLinks), and counts toward the same bound, `followed`. `shown`
// names the path in messages.
Descriptor openDirectory(int base, const std::string& path, const std::string& shown, int& followed) {
  if (path.empty()) failFileOperation("cannot open the directory", shown, ENOENT);
  Descriptor directory(::openat(base, path.front() == '/' ? "/" : ".", kSearchOnly | O_CLOEXEC));
  if (!directory.valid()) failWithErrno("cannot open the directory", shown);
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    struct stat status {};
    if (::fstatat(directory.get(), component.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      failWithErrno("cannot open the directory", shown);
    }
    if (S_ISLNK(status.st_mode)) {
      if (++followed > kMaxLinksFollowed) failFileOperation("too many links, or a loop, at", shown, ELOOP);
      requireTrusted(directory.get(), status.st_uid, kUntrustedLink, shown);
      const std::string link =
          readLink(directory.get(), component, static_cast<std::size_t>(status.st_size), shown);
      directory = openDirectory(directory.get(), link, shown, followed);
      continue;
    }
    // O_NOFOLLOW: a link that has taken the name since is no directory here.
    const int next = ::openat(directory.get(), component.c_str(), kSearchOnly | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) failWithErrno("cannot open the directory", shown);
    directory.reset(next);
  }
  return directory;
}

ChainEnd followLinks(int start, const std::string& startShown, std::string name) {
  ChainEnd end{Descriptor::borrowed(start), startShown, std::move(name), std::nullopt};
  int followed = 0;
  for (;;) {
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
    if (++followed > kMaxLinksFollowed)
      failFileOperation("too many links, or a loop, at", end.shown(), ELOOP);
    requireTrusted(end.directory.get(), status.st_uid, kUntrustedLink, end.shown());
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
    end.directory = openDirectory(end.directory.get(), directoryPart, shown, followed);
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
  Descriptor descriptor(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor.valid()) return;
  DIR* entries = ::fdopendir(descriptor.get());
  if (entries == nullptr) return;
  (void)descriptor.release();  // the stream's now, closed with it
  while (const dirent* entry = ::readdir(entries)) {
    for (const std::string_view targetName : targetNames) {
      const auto owner = temporaryOwner(entry->d_name, targetName);
      if (owner && *owner != ::getpid() && processHasEnded(*owner)) {
        (void)::unlinkat(::dirfd(entries), entry->d_name, 0);  // best effort, as said
      }
    }
  }
  (void)::closedir(entries);  // only read from: nothing to lose
}

// A temporary file in a directory, removed when it goes out of scope unless it
// was renamed over the target or published.
class TemporaryFile {
 public:
  // Invalid when the file could not be created; error() then tells why.
  // `mode` is taken less the umask.
  TemporaryFile(int directory, const std::string& directoryShown, std::string_view targetName, mode_t mode)
      : directory_(directory) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      name_ = nextTemporaryName(targetName);
      descriptor_.reset(
          ::openat(directory, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode));
      if (descriptor_.valid()) {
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
    descriptor_.reset();
    // A name left over is removed as stale by a later save.
    if (!name_.empty()) (void)::unlinkat(directory_, name_.c_str(), 0);
  }

  [[nodiscard]] bool created() const { return descriptor_.valid(); }
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] int descriptor() const { return descriptor_.get(); }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& shown() const { return shown_; }

  void close() {
    if (const int error = descriptor_.close(); error != 0) failFileOperation("cannot close", shown_, error);
  }
  // After this the file is no longer removed: it has another name now.
  void renamedOver() { name_.clear(); }

 private:
  int directory_;
  std::string name_;
  std::string shown_;
  Descriptor descriptor_;
  int error_ = 0;
};

// Renames `from` to `to` in `directory` unless `to` exists (EEXIST then):
// renameat2 with RENAME_NOREPLACE (Linux), renameatx_np with RENAME_EXCL
// (macOS). Where the system has neither, it fails and leaves errno as it was.
int renameReplacingNothing(int directory, const std::string& from, const std::string& to) {
#if FS2EDIT_HAVE_RENAMEAT2
  return ::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE);
#elif FS2EDIT_HAVE_RENAMEATX_NP
  return ::renameatx_np(directory, from.c_str(), directory, to.c_str(), RENAME_EXCL);
#else
  (void)directory;
  (void)from;
  (void)to;
  return -1;
#endif
}

// Gives the complete, closed `temporary` the first free name of `names`,
// never replacing anything (a hard link, then the temporary name removed;
// where the file system has no hard links, a rename that replaces nothing),
// and flushes the directory. Returns the name taken; EEXIST when every one is
// taken.
std::string publish(int directory, TemporaryFile& temporary, const FreeNames& names) {
  for (int number = names.first; number <= names.last; ++number) {
    std::string name = names.nameFor(number);
    if (::linkat(directory, temporary.name().c_str(), directory, name.c_str(), 0) == 0) {
      // The map has its name: a temporary name left over is removed as stale
      // by a later save, once this process has ended.
      (void)::unlinkat(directory, temporary.name().c_str(), 0);
      temporary.renamedOver();
      flushDirectory(directory);
      return name;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP) failWithErrno("cannot name", names.shownForErrors);
    // No hard links here: a rename that replaces nothing, else the link's
    // refusal is the reason.
    if (renameReplacingNothing(directory, temporary.name(), name) == 0) {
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
  const FileSizeSignalHeld guard;
  const std::size_t changed = std::min(written, old.size());
  std::size_t restored = 0;
  while (restored < changed) {
    const ssize_t count = retryOnInterrupt([&] {
      return ::pwrite(descriptor, old.data() + restored, changed - restored, static_cast<off_t>(restored));
    });
    if (count < 0 && errno == EFBIG) guard.takeOwnSignal();
    if (count <= 0) return;
    restored += static_cast<std::size_t>(count);
  }
  struct stat status {};
  // Best effort, as above: a length or a flush that cannot be put back leaves
  // the failure already reported as the one to tell. (A cast to void does not
  // quiet glibc's warn_unused_result, so the cut's result is kept and dropped.)
  if (::fstat(descriptor, &status) == 0 && status.st_size != oldSize) {
    const int cut = ::ftruncate(descriptor, oldSize);
    static_cast<void>(cut);
  }
  (void)::fsync(descriptor);
}

// What an existing map file keeps when it is replaced.
struct FileAttributes {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission bits, set-id and sticky bits included
};

// ---- extended attributes ----

#if FS2EDIT_HAVE_XATTR

// The names of the extended attributes of an open file that this account may
// see (an empty list where the file system has none); none when they cannot
// be read.
std::optional<std::vector<std::string>> attributeNames(int descriptor) {
  for (;;) {
    const ssize_t size = ::flistxattr(descriptor, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>{};
      return std::nullopt;
    }
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::flistxattr(descriptor, list.data(), list.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // more names since the size was asked
      return std::nullopt;
    }
    std::vector<std::string> names;
    for (std::size_t start = 0; start < static_cast<std::size_t>(got);) {
      const std::size_t end = list.find('\0', start);
      if (end == std::string::npos || end == start) break;
      names.emplace_back(list, start, end - start);
      start = end + 1;
    }
    return names;
  }
}

// The value of one attribute; none when it cannot be read (errno tells why).
std::optional<std::string> attributeValue(int descriptor, const std::string& name) {
  for (;;) {
    const ssize_t size = ::fgetxattr(descriptor, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(descriptor, name.c_str(), value.data(), value.size());
    if (got < 0) {
      if (errno == ERANGE) continue;
      return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
}

// Gives `to` exactly the extended attributes of `from`: each of them, with
// its value (the access list system.posix_acl_access and the security label
// as raw values, as the system keeps them), and none other, so that an access
// list `to` took from its directory's default one when it was created goes.
// False when one cannot be read, set or removed, for want of permission or
// where the file system keeps none.
bool carryExtendedAttributes(int from, int to) {
  const std::optional<std::vector<std::string>> names = attributeNames(from);
  const std::optional<std::vector<std::string>> present = attributeNames(to);
  if (!names || !present) return false;
  for (const std::string& name : *present) {
    if (std::find(names->begin(), names->end(), name) != names->end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  for (const std::string& name : *names) {
    const std::optional<std::string> value = attributeValue(from, name);
    if (!value) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return false;
    }
    if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
  }
  return true;
}

#else

// Without Linux's calls nothing is carried: a replacement keeps the owner,
// group and mode alone.
bool carryExtendedAttributes(int /*from*/, int /*to*/) { return true; }

#endif

// ---- copying ----

bool allZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == '\0'; });
}

// Copies the `size` bytes of `from` to the empty `to`, keeping the holes of a
// sparse file: only the stretches that the file system says hold data
// (SEEK_DATA, SEEK_HOLE; the whole file where it cannot tell) are read, a
// block of NUL bytes in them is not written either, and the length is set at
// the end. Memory stays at one block whatever the file.
void copySparse(int from, off_t size, int to, const std::string& fromShown, const std::string& toShown) {
  constexpr auto kBlock = static_cast<off_t>(64 * 1024);
  off_t offset = 0;
  while (offset < size) {
    off_t data = ::lseek(from, offset, SEEK_DATA);
    off_t end = size;
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole from here on
      data = offset;              // the file system cannot tell: every byte is read
    } else {
      const off_t hole = ::lseek(from, data, SEEK_HOLE);
      if (hole >= 0) end = std::min(hole, size);
    }
    for (offset = data; offset < end;) {
      const std::string block =
          readAt(from, offset, static_cast<std::size_t>(std::min(kBlock, end - offset)), fromShown);
      if (block.empty()) return setLength(to, size, toShown);  // shorter than it was
      if (!allZero(block)) {
        std::size_t written = 0;
        writeAllAt(to, block, offset, toShown, written);
      }
      offset += static_cast<off_t>(block.size());
    }
  }
  setLength(to, size, toShown);
}

}  // namespace

// ---- reading ----

struct ReadableFile::Handle {
  Descriptor descriptor;
  std::string path;
  FileStamp stamp;
  mode_t mode = 0;
};

ReadableFile::ReadableFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ReadableFile::ReadableFile(ReadableFile&& other) noexcept = default;

ReadableFile::~ReadableFile() = default;

bool ReadableFile::isOpen() const { return handle_ && handle_->descriptor.valid(); }

const FileStamp& ReadableFile::stamp() const { return handle_->stamp; }

std::size_t ReadableFile::readSome(FileOffset offset, std::span<unsigned char> into) {
  const ssize_t count = retryOnInterrupt([&] {
    return ::pread(handle_->descriptor.get(), into.data(), into.size(), static_cast<off_t>(offset));
  });
  if (count < 0) failWithErrno("cannot read", handle_->path);
  return static_cast<std::size_t>(count);
}

std::string ReadableFile::readUpTo(FileOffset offset, std::size_t limit) {
  return readAt(handle_->descriptor.get(), static_cast<off_t>(offset), limit, handle_->path);
}

std::optional<FileOffset> ReadableFile::nextData(FileOffset offset) {
  const off_t data = ::lseek(handle_->descriptor.get(), static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return static_cast<FileOffset>(data);
  if (errno == ENXIO) return kOnlyHoleAhead;
  return std::nullopt;
}

void ReadableFile::close() {
  if (const int error = handle_->descriptor.close(); error != 0) {
    failFileOperation("cannot close", handle_->path, error);
  }
}

namespace {

// `descriptor`, just opened with O_NONBLOCK, as a ReadableFile when it is a
// regular file; closed otherwise, with EINVAL (EISDIR for a directory when
// `directoryIsEisdir`). Blocking again unless `keepNonBlocking`.
ReadableFile readableIfRegular(Descriptor descriptor, const std::string& shown, bool directoryIsEisdir,
                               bool keepNonBlocking) {
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) failWithErrno("cannot examine", shown);
  if (!S_ISREG(status.st_mode)) {
    failFileOperation("not a regular file:", shown,
                      directoryIsEisdir && S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  }
  if (!keepNonBlocking) {
    const int flags = ::fcntl(descriptor.get(), F_GETFL);
    if (flags < 0 || ::fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      failWithErrno("cannot set up", shown);
    }
  }
  return ReadableFile(std::make_unique<ReadableFile::Handle>(
      ReadableFile::Handle{std::move(descriptor), shown, stampOf(status), status.st_mode}));
}

}  // namespace

// ---- the directory ----

struct MapDirectory::Handle {
  std::string path;
  Descriptor descriptor;
  int openError = 0;

  [[nodiscard]] int get() const {
    if (!descriptor.valid()) failFileOperation("cannot open the directory", path, openError);
    return descriptor.get();
  }
};

// Opened only to be searched (kSearchOnly): the directory needs no read
// permission, as with a path, where the system has O_PATH or O_SEARCH. Its
// links are followed by hand, as those of the map files are.
MapDirectory::MapDirectory(const std::string& path) : handle_(std::make_unique<Handle>(Handle{path, {}, 0})) {
  try {
    int followed = 0;
    handle_->descriptor = openDirectory(AT_FDCWD, path, path, followed);
  } catch (const MapFileError& error) {
    handle_->openError = error.errorNumber;
  }
}

MapDirectory::~MapDirectory() = default;

int MapDirectory::openError() const { return handle_->openError; }

// Links are followed by hand, as for a save, so that a load reads what a save
// would write and never follows a link that a save would not. O_NONBLOCK so
// that opening a FIFO cannot wait for a writer; it is refused right after,
// like every other file that is not a regular one.
ReadableFile MapDirectory::openRegular(const std::string& name, const std::string& shown) const {
  const ChainEnd end = followLinks(handle_->get(), handle_->path, name);
  if (end.name.empty()) failFileOperation("not a regular file:", shown, EISDIR);
  if (!end.status) failFileOperation("cannot open", shown, ENOENT);
  Descriptor descriptor(::openat(end.directory.get(), end.name.c_str(),
                                 O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (!descriptor.valid()) failWithErrno("cannot open", shown);
  return readableIfRegular(std::move(descriptor), shown, true, false);
}

struct FileLocation {
  Descriptor directory;  // owned, or borrowed from the map directory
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
    location->existing = FileAttributes{status.st_uid, status.st_gid, permissionsOf(status)};
  }
  target.location = std::move(location);
  return target;
}

void MapDirectory::removeStaleTemporaries(const SaveTarget& target, const std::string& copyName) const {
  const int own = handle_->descriptor.get();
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

// O_NOFOLLOW: the target is the end of the chain of links that locate()
// followed; a link that has taken its name since is not followed.
ReadableFile openTarget(const SaveTarget& target) {
  Descriptor descriptor(::openat(target.location->directory.get(), target.name.c_str(),
                                 O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (!descriptor.valid()) failWithErrno("cannot read the version on disk of", target.shown);
  // Only read with pread, which a regular file never makes wait.
  return readableIfRegular(std::move(descriptor), target.shown, false, true);
}

// The copy takes the source's extended attributes (its access list among
// them) and its permission bits less the umask; where the attributes cannot
// be carried, only its owner may read it, so that it never lets more accounts
// read the old map than the map itself did.
std::string copyBesideTarget(const SaveTarget& target, ReadableFile& source, const FreeNames& names) {
  const int directory = target.location->directory.get();
  const int from = source.handle().descriptor.get();
  TemporaryFile copy(directory, directoryPartOf(target.shown), target.name, source.handle().mode & 0666);
  if (!copy.created()) failFileOperation("cannot keep the version on disk of", target.shown, copy.error());
  struct stat status {};
  if (::fstat(from, &status) != 0) failWithErrno("cannot examine", target.shown);
  struct stat created {};
  if (::fstat(copy.descriptor(), &created) != 0) failWithErrno("cannot examine", copy.shown());
  copySparse(from, status.st_size, copy.descriptor(), target.shown, copy.shown());
  // Carrying an access list sets the mode from it; the mode the copy was
  // created with then narrows it again (its group bits become the mask).
  const mode_t mode = carryExtendedAttributes(from, copy.descriptor()) ? created.st_mode & 0777 : 0600;
  if (::fchmod(copy.descriptor(), mode & created.st_mode) != 0) {
    failWithErrno("cannot set the mode of", copy.shown());
  }
  flushToDisk(copy.descriptor(), copy.shown());
  copy.close();
  return publish(directory, copy, names);
}

std::optional<FileStamp> replaceTarget(const SaveTarget& target, std::string_view bytes) {
  // Writing in place needs a file to write.
  const bool canFallBack = target.location->existing.has_value();
  const int directory = target.location->directory.get();
  // The file replaced, open to read its owner, group, mode and extended
  // attributes from. Not following a link that has taken its name since.
  std::optional<Descriptor> old;
  FileAttributes attributes;
  if (canFallBack) {
    old.emplace(
        ::openat(directory, target.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (!old->valid()) {
      if (refusedForPermission(errno)) return std::nullopt;
      failWithErrno("cannot open", target.shown);
    }
    struct stat status {};
    if (::fstat(old->get(), &status) != 0) failWithErrno("cannot examine", target.shown);
    if (!S_ISREG(status.st_mode)) failFileOperation("not a regular file:", target.shown, EINVAL);
    attributes = {status.st_uid, status.st_gid, permissionsOf(status)};
  }
  // 0666 here lets the umask decide the mode of a new map file; the
  // replacement of an existing one is for its owner alone until it has the
  // old file's permissions.
  TemporaryFile temporary(directory, directoryPartOf(target.shown), target.name, canFallBack ? 0600 : 0666);
  if (!temporary.created()) {
    // A name too long for the temporary file is no obstacle to the target's own.
    if (canFallBack && (refusedForPermission(temporary.error()) || temporary.error() == ENAMETOOLONG)) {
      return std::nullopt;
    }
    failFileOperation("cannot create a temporary file for", target.shown, temporary.error());
  }
  const int descriptor = temporary.descriptor();
  // The bytes first: a write by an account without the right to keep them
  // would clear the set-id bits and a capability set on the file.
  writeAll(descriptor, bytes, target.shown);
  if (old) {
    // The owner first: changing it clears the set-id bits and the
    // capabilities that the attributes and the mode then restore. The mode
    // last: with an access list carried, its group bits are the list's mask,
    // which the old mode holds.
    if (::fchown(descriptor, attributes.owner, attributes.group) != 0) {
      if (errno == EPERM) return std::nullopt;
      failWithErrno("cannot keep the owner of", target.shown);
    }
    // An attribute that cannot be carried is kept by writing in place instead.
    if (!carryExtendedAttributes(old->get(), descriptor)) return std::nullopt;
    if (::fchmod(descriptor, attributes.mode) != 0) failWithErrno("cannot keep the mode of", target.shown);
  }
  flushToDisk(descriptor, target.shown);
  if (::renameat(directory, temporary.name().c_str(), directory, target.name.c_str()) != 0) {
    if (canFallBack && refusedForPermission(errno)) return std::nullopt;
    failWithErrno("cannot replace", target.shown);
  }
  temporary.renamedOver();
  // The stamp after the rename, which sets the change time on some file systems.
  const FileStamp stamp = stampOfOpen(descriptor, target.shown);
  temporary.close();
  flushDirectory(directory);
  return stamp;
}

// Never creates the target, and never truncates it before the new bytes are
// in it. Should a FIFO have taken its place since the plan was made,
// O_NONBLOCK keeps the open from waiting for a reader, and the FIFO is refused
// right after; a link that has taken its name is not followed. The file is
// opened for reading too: the old bytes that the new ones cover are read
// first, to be written back if the write fails. In a shared directory a file
// of another account is not written (sharedDirectoryTrusts, the rule of
// fs.protected_regular): it may be a link to a file elsewhere.
FileStamp writeTargetInPlace(const SaveTarget& target, std::string_view bytes) {
  const std::string& shown = target.shown;
  const int directory = target.location->directory.get();
  Descriptor file(
      ::openat(directory, target.name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) failWithErrno("cannot open", shown);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) failWithErrno("cannot examine", shown);
  if (!S_ISREG(status.st_mode)) failFileOperation("not a regular file:", shown, EINVAL);
  requireTrusted(directory, status.st_uid,
                 "will not write the file of another account in a shared directory:", shown);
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
  if (const int error = file.close(); error != 0) failFileOperation("cannot close", shown, error);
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
  if (!handle.descriptor.valid()) return handle.path;
  struct stat opened {};
  if (::fstat(handle.descriptor.get(), &opened) != 0) return std::nullopt;
  if (leadsTo(handle.path, opened)) return handle.path;
  // What the system says is believed only when that path leads to the same
  // directory now.
  std::optional<std::string> now = systemPathOf(handle.descriptor.get());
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
      // Sooner durable, at best: the directory exists either way.
      if (parent.valid()) (void)::fsync(parent.get());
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
