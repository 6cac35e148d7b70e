// SPDX-License-Identifier: MIT
// The file operations under the map files, declared once and implemented once
// per platform: mapfile/posix/ (open directories and the *at calls) and
// mapfile/windows/ (the Win32 file API). CMake builds the platform's own; the
// rules above them (map_files.*: which names are map files, the names of the
// copies, when a version counts as unseen, which way a save goes) are the same
// everywhere and know nothing of descriptors or handles. What both need (the
// error and its one message form, the paths as the user types them, the
// names of temporary files, the rule of shared directories) is defined here,
// in map_file_system.cpp, below both.
//
// Every failure throws MapFileError through failFileOperation, with an errno
// value for its reason (the Windows layer translates its system's codes), so
// that callers tell the causes apart in one way and the messages read alike on
// every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mapfile/map_file_error.h"

namespace fs2edit {

using FileOffset = std::int64_t;

// What tells one version of a file from another without reading it: a write in
// place changes the size or the modification time, a replacement the file's
// identity on its volume (the inode on POSIX, the file index on Windows). A
// program can put the modification time back after writing; on POSIX it
// cannot put back the change time (st_ctim), which every write and every
// change of the file's attributes sets, so that is compared too (Windows keeps
// it at 0). The times are only as fine as the file system keeps them, so for
// small files the bytes decide (see MapFileVersion).
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The size of the blocks a map file is read in: one buffer of it, so memory
// does not grow with the file, and a file of any length in few system calls.
inline constexpr std::size_t kMapReadBlockSize = 64 * 1024;

// `name` in `directory` as the user would type it: "." adds nothing.
std::string joinedPath(const std::string& directory, std::string_view name);

// The directory part of a path made by joinedPath(): "." when there is none.
std::string directoryPartOf(const std::string& path);

// ---- temporary files ----

// ".NAME.PROCESS.COUNTER.tmp": hidden, unique within the run, and naming the
// process that made it, so that one left behind by a process that died during
// a save can be told from one a running save is writing. NAME is the file the
// temporary file becomes (the target of a save, NAME.dat.save for an
// emergency copy, the target again for a kept version), cut to its first
// kTemporaryStemLimit bytes at the start of a UTF-8 character when it is
// longer, so that the temporary file of a target of the longest name a
// directory holds (255 bytes) has a name the directory can hold too.
inline constexpr std::size_t kTemporaryStemLimit = 128;
std::string temporaryName(std::string_view targetName, std::int64_t process, unsigned counter);

// How many temporary names a room tries, one after another, while each is
// taken already, before it gives up with the last refusal.
inline constexpr int kTemporaryNameAttempts = 100;

// The process named by `entry` when it is a temporary file of `targetName`
// (as temporaryName makes them): a positive number; the platform tells
// whether it is one of its process ids.
std::optional<std::int64_t> temporaryOwner(std::string_view entry, std::string_view targetName);

// ---- shared directories ----

// Whether a symbolic link, or an existing file to be written, that the
// account `owner` owns in a directory of the account `directoryOwner` whose
// mode is `directoryMode` may be followed or written by the account
// `runningUser`: Linux's rule of fs.protected_symlinks and
// fs.protected_regular, applied here whatever those settings say, since the
// map files follow links by hand. In a directory that is sticky and that
// every account may write (as /tmp), only what the running account or the
// directory's owner owns is trusted; everywhere else everything is.
[[nodiscard]] bool sharedDirectoryTrusts(std::uint64_t owner, std::uint64_t directoryOwner,
                                         std::uint32_t directoryMode, std::uint64_t runningUser);

// The names a new file may take, tried in order: nameFor(first) to
// nameFor(last). The file takes the first that is free; nothing is ever
// replaced. When every one is taken the search fails with EEXIST and the
// message "every name is taken for SHOWN".
struct FreeNames {
  std::function<std::string(int)> nameFor;
  int first = 0;
  int last = 0;
  std::string shownForErrors;
};

// ---- reading ----

// A regular file open for reading, and the stamp it had when it was opened.
// Closed when it goes out of scope, a failure there unreported.
class ReadableFile {
 public:
  struct Handle;  // the platform's

  explicit ReadableFile(std::unique_ptr<Handle> handle);
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&&) = delete;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  [[nodiscard]] bool isOpen() const;
  [[nodiscard]] const FileStamp& stamp() const;

  // One read of up to into.size() bytes at `offset`; 0 only at the end.
  std::size_t readSome(FileOffset offset, std::span<unsigned char> into);
  // Up to `limit` bytes from `offset` on: fewer only at the end.
  std::string readUpTo(FileOffset offset, std::size_t limit);

  // Where the file's data goes on at or after `offset`, where the file system
  // can tell holes from data: `offset` itself or later, or kOnlyHoleAhead
  // when nothing but a hole lies from there to the end; none when it cannot
  // tell.
  static constexpr FileOffset kOnlyHoleAhead = -1;
  std::optional<FileOffset> nextData(FileOffset offset);

  // Releases the file; a failure throws, and the file is released all the same.
  void close();

  [[nodiscard]] Handle& handle() const { return *handle_; }

 private:
  std::unique_ptr<Handle> handle_;
};

// ---- saving ----

// Where an existing or new file of a save is, in the platform's terms.
struct FileLocation;

// What a save would write for one map-file name, found before anything is
// written. The platform follows what its open for writing would follow (the
// symbolic links of POSIX) and reports what is there; the save plan's rules
// (MapFiles::planSave) decide what follows from it.
struct SaveTarget {
  enum class Kind {
    Missing,    // nothing there: a new file
    Regular,    // a regular file
    Directory,  // a directory, or a link chain that ends in one ("name/")
    Other,      // a device, a FIFO, a socket
  };

  // The file written, as the user would type its path (for messages).
  std::string shown;
  // Its name in its own directory, at the end of any chain of links.
  std::string name;
  Kind kind = Kind::Missing;
  // For a regular file: why it may not be written (an errno value), or 0.
  int writeError = 0;
  // For a regular file: it has other names that a replacement would cut off
  // from the new content (hard links; on Windows also a name that is a link).
  bool hasOtherNames = false;
  std::shared_ptr<const FileLocation> location;
};

// The open directory of one MapFiles, for the life of the run.
class MapDirectory {
 public:
  struct Handle;  // the platform's

  // Opened now; when it cannot be, every operation fails with the reason
  // ("cannot open the directory PATH").
  explicit MapDirectory(const std::string& path);
  MapDirectory(const MapDirectory&) = delete;
  MapDirectory& operator=(const MapDirectory&) = delete;
  MapDirectory(MapDirectory&&) = delete;
  MapDirectory& operator=(MapDirectory&&) = delete;
  ~MapDirectory();

  // Why the directory could not be opened, as an errno value (ENOENT: there
  // is none; ENOTDIR: it is no directory), or 0.
  [[nodiscard]] int openError() const;

  // The regular file `name` open for reading, at the end of its chain of
  // links as locate() follows it. Fails with ENOENT when there is none,
  // EISDIR for a directory, EINVAL for any other file that is not a regular
  // one, and EACCES for a link that the rule of shared directories does not
  // trust; opening never waits (for the writer of a FIFO, say).
  [[nodiscard]] ReadableFile openRegular(const std::string& name, const std::string& shown) const;

  // What a save of `name` would write. Fails for a chain of links that cannot
  // be followed (ELOOP for a loop, EACCES for a link on the way that the rule
  // of shared directories does not trust).
  [[nodiscard]] SaveTarget locate(const std::string& name) const;

  // Removes the temporary files of `target` in its directory and those of
  // `copyName` (an emergency copy's) in this one, when the processes that
  // made them have ended. Best effort: what cannot be read or removed stays.
  void removeStaleTemporaries(const SaveTarget& target, const std::string& copyName) const;
  void removeStaleTemporaries(const std::string& copyName) const;

  // Writes `bytes` to a new file in this directory that takes the first free
  // name of `names`; whole or absent: written to a temporary file of
  // `temporaryFor` that only the user may read, flushed to disk, then given
  // its name. Returns the name taken. `shown` names the file in the messages
  // of the write.
  [[nodiscard]] std::string writeNewFile(std::string_view bytes, const std::string& temporaryFor,
                                         const std::string& shown, const FreeNames& names) const;

  // Where the directory is now, as the user would type it: the path it was
  // opened by, while that still leads to it (and when it was never opened);
  // else, where the system can tell (Linux, through /proc), its full path
  // now. None when the system cannot tell, or the directory was removed.
  [[nodiscard]] std::optional<std::string> pathNow() const;

 private:
  std::unique_ptr<Handle> handle_;
};

// The existing target open for reading, to compare with what this run has
// seen. Fails with "cannot read the version on disk of" when it cannot be
// opened, and for a file that is no longer a regular one.
[[nodiscard]] ReadableFile openTarget(const SaveTarget& target);

// Copies the whole of `source`, the target opened by openTarget, to a new file
// beside the target that takes the first free name of `names`, whole or
// absent as writeNewFile makes it, with the target's permissions, never
// letting more accounts read it than the target does (on POSIX its extended
// attributes and access list too, and its holes kept). Returns the name taken.
[[nodiscard]] std::string copyBesideTarget(const SaveTarget& target, ReadableFile& source,
                                           const FreeNames& names);

// Makes `bytes` the content of the target by replacing it with a complete,
// flushed new file, so that at every moment it holds either its whole old
// content or the whole new one; an existing target's owner, group,
// permissions and (on POSIX) every extended attribute, its access list and
// security label among them, go to the new file (on Windows its attributes
// and security). Returns none when the target exists and the system refuses
// the replacement for want of permission, or one of those attributes cannot
// be given to the new file, and nothing has changed; the stamp of the file
// written otherwise. Every other failure throws and leaves the target as it
// was.
[[nodiscard]] std::optional<FileStamp> replaceTarget(const SaveTarget& target, std::string_view bytes);

// Makes `bytes` the content of the existing target by writing over it from
// the start, never truncating it first: its old bytes under the new ones are
// read first and written back when the write fails; the file is cut to the
// new length only once the new bytes are flushed to disk. Fails with EACCES,
// writing nothing, for a file that the rule of shared directories does not
// trust. Returns the stamp of the file written.
[[nodiscard]] FileStamp writeTargetInPlace(const SaveTarget& target, std::string_view bytes);

// ---- the user's state directory ----

// Where a run keeps for its user what the map's directory cannot take (an
// emergency copy): its path, or none and why.
struct StateDirectory {
  std::string path;     // as the user would type it; empty when there is none
  std::string whyNone;  // when there is none: why, in a user's words
};

// The user's state directory of fs2edit, made now when it is missing, with
// each missing parent (mode 0700; one that exists is left as it is). On POSIX
// systems $XDG_STATE_HOME/fs2edit where XDG_STATE_HOME is a full path (a
// relative one is ignored), else $HOME/.local/state/fs2edit where HOME is
// one, else none; on Windows none. Throws MapFileError when it cannot be made.
[[nodiscard]] StateDirectory userStateDirectory();

}  // namespace fs2edit
