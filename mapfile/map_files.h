// SPDX-License-Identifier: MIT
// The map files of one directory: with the platform rooms of its file
// operations under it (map_file_system.h), the only code of the library that
// touches the file system. Every failure is thrown as MapFileError with the system's
// reason, an errno value on every platform; nothing is reported on the screen
// here.
//
// This is the part that is the same everywhere: which names are map files,
// the names of the emergency copies (NAME.dat.save, .save.1 to .save.99) and
// of the kept versions (NAME.dat.~N~), when a version on disk counts as one
// this run has not seen, which way a save goes, and the messages. The file
// operations under it are the platform's (map_file_system.h): on POSIX every
// operation is made relative to the directory opened once (and to the
// directories that symbolic links lead to), never through a path built from
// strings, so a directory of any path length works, and so does one renamed
// while the editor runs; on Windows through the directory's full path, taken
// once. Paths appear only in messages, as the user would type them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mapfile/file_name_rules.h"
#include "mapfile/map_file_system.h"
#include "mapfile/map_format.h"

namespace fs2edit {

// One version of a map file as this run saw it: its stamp and, for a file of
// at most kBytesKept bytes (every map the editor writes is one), its bytes.
struct MapFileVersion {
  static constexpr std::size_t kBytesKept = 64 * 1024;

  FileStamp stamp;
  std::optional<std::string> bytes;
};

// A map file open for reading. Only a regular file is ever opened, so reading
// never blocks on a FIFO or a device. Reads in blocks of kBlockSize through
// one buffer, so memory does not grow with the file, and a file of any length
// is read in few system calls. A hole of a sparse file is not read: where the
// file system can tell where the data goes on (SEEK_DATA on POSIX), the NUL bytes of a
// hole after a NUL byte are passed over, which the map reader, for which a
// run of NUL bytes of any length reads as one, cannot tell from reading them.
class MapInputFile : public MapByteSource {
 public:
  MapInputFile(MapInputFile&& other) noexcept;
  MapInputFile& operator=(MapInputFile&&) = delete;
  MapInputFile(const MapInputFile&) = delete;
  MapInputFile& operator=(const MapInputFile&) = delete;
  // Releases the file if close() was not called; a failure there is not reported.
  ~MapInputFile() override;

  // The version of the file that was opened: the stamp it had then and, for a
  // small file, the bytes read from it (the rest of them read now, if the
  // reader stopped before the end). Call it before close().
  [[nodiscard]] MapFileVersion version();

  // Releases the file; a failure throws MapFileError, and the file is released all the same.
  void close();

  // The bytes handed out from the file's start: at least its first block, or
  // all of a file that ended before one (what refusalOf needs to tell why
  // the editor refuses the file). Valid while the file object lives.
  [[nodiscard]] std::string_view firstBytes() const { return seen_; }

  static constexpr std::size_t kBlockSize = kMapReadBlockSize;

 protected:
  std::span<const unsigned char> fetchBlock() override;

 private:
  friend class MapFiles;
  MapInputFile(ReadableFile file, std::string path);

  ReadableFile file_;
  std::string path_;
  FileOffset offset_ = 0;        // where the next block is read
  bool afterNul_ = false;        // the last byte handed out was a NUL
  bool holesCanBeFound_ = true;  // until the file system says it cannot tell
  // The bytes handed out from offset 0 on, while they are all of a small file.
  std::string seen_;
  bool seenWhole_ = true;
  // On the heap, so that moving the file leaves the blocks handed out in place.
  std::unique_ptr<unsigned char[]> buffer_;
};

// Which file a save really writes, and how. Decided before anything is
// written, from the map file as it stands; each rule is one branch of
// MapFiles::planSave.
struct SavePlan {
  enum class Method {
    // A temporary file in the target's own directory, flushed to disk and
    // renamed over the target: at every moment the target holds either its
    // whole old content or the whole new one.
    Replace,
    // The existing target opened without being created or truncated: its old
    // bytes are read, the new ones written over them from the start, flushed
    // to disk, and only then is the file cut to the new length. Every hard
    // link of it shows the new map. The target is never shorter than the
    // shorter of its old and new content, so never empty: a process killed
    // during the write can leave the start of the new bytes followed by the
    // rest of the old ones, and a failed write is undone (the old bytes
    // written back). A power cut during the write can leave old and new bytes
    // mixed anywhere.
    InPlace,
  };

  // The file written, as the user would type its path: the map file's path
  // with every link of the chain followed, as an open for writing follows
  // them (symbolic links on POSIX). For messages.
  std::string target;
  Method method = Method::Replace;
  // There is a file there now: its replacement gets its owner, group, mode
  // and (on Linux) extended attributes (on Windows its attributes and
  // security); a new one gets mode 0666
  // less the umask (on Windows the directory's defaults). An existing target
  // also lets Replace fall back to InPlace when the system refuses the
  // replacement: see MapFiles::save.
  bool exists = false;
  // What the platform found there, and where it is.
  SaveTarget file;
};

// A version of a map file that a save found on disk and kept aside before it
// replaced it, because this run had not seen that version.
struct KeptVersion {
  // Where it went, as the user would type it: NAME.dat.~N~ beside the file.
  std::string path;
  // This run had loaded or saved the file before (it changed on disk since);
  // false when it never had, as after renaming the map to the name of a map
  // file that was there.
  bool changedSinceSeen = false;
};

// The map files of one directory, for one run. It remembers the version of
// each map file that the run last read whole or saved (see save()): two
// editors on the same directory are two MapFiles.
class MapFiles {
 public:
  // Map files are looked for and created in `directory` ("." for the current
  // one), which is opened now. When it cannot be, every operation fails with
  // the reason.
  explicit MapFiles(std::string directory);
  MapFiles(const MapFiles&) = delete;
  MapFiles& operator=(const MapFiles&) = delete;
  MapFiles(MapFiles&&) = delete;
  MapFiles& operator=(MapFiles&&) = delete;
  ~MapFiles();

  // Why the directory cannot be used, as an errno value (ENOENT: there is
  // none; ENOTDIR: it is no directory), or 0 when it can.
  [[nodiscard]] int directoryError() const { return opened_.openError(); }

  // Opens `fileName` in the directory for reading. Fails when there is no such
  // file, when it is not a regular file (a directory, FIFO or device), when it
  // cannot be opened, when a link on the way is one that the rule of shared
  // directories does not trust (sharedDirectoryTrusts: EACCES, as the system
  // itself refuses it under fs.protected_symlinks), and for a name that names
  // no map file (empty, hidden, with a directory part, such as the bare ".dat").
  [[nodiscard]] MapInputFile openForReading(std::string_view fileName) const;

  // Records `version` as the one of `fileName` this run has seen, after a load
  // read the file through to its 15th row (see readMapFile).
  void remember(std::string_view fileName, MapFileVersion version);

  // How save() would write `fileName` now. Fails for a name that names no map
  // file, for a link loop (ELOOP) or a chain of links that cannot be followed,
  // for a link that the rule of shared directories does not trust (EACCES),
  // when the target is a directory or not a regular file, and when an existing
  // target may not be written.
  [[nodiscard]] SavePlan planSave(std::string_view fileName) const;

  // Makes `bytes` the content of `fileName` in the directory, which need not
  // exist yet, following planSave(). A Replace falls back to writing in place
  // when the target exists and the system refuses the replacement for want of
  // permission: the temporary file cannot be created, its owner or group
  // cannot be made the target's, one of the target's extended attributes
  // cannot be given to it, or the rename over the target is refused.
  // Before writing, removes the temporary files of the same target (and the
  // emergency copy's of the same map) that processes no longer running left
  // behind.
  //
  // A version on disk that this run has not seen is never lost: when the
  // target exists, holds other bytes than `bytes`, and is not the version this
  // run last loaded or saved under `fileName` (or none was), it is first
  // copied whole to the first free NAME.dat.~N~ (N from 1) beside it, never
  // over anything, and that copy is returned; the save fails when the copy
  // cannot be made, and so it does when the target may not be read. The
  // version saved becomes the one this run has seen.
  //
  // Throws MapFileError on a failure; a failure leaves the target as it was
  // (a failed write in place is undone), and a process killed while writing
  // in place leaves at worst the new bytes followed by the old file's tail.
  std::optional<KeptVersion> save(std::string_view fileName, std::string_view bytes);

  // Writes `bytes` to a new file `fileName` + ".save" in the directory, or,
  // when that name is taken, to the first free one of ".save.1" to ".save.99";
  // never over anything that exists, a symbolic link included. The copy is
  // whole or absent: it is written to a hidden temporary file (on POSIX mode
  // 0600 less the umask), flushed to disk, and only then given its name (on
  // POSIX with a hard link, or, where the file system has none, a rename that
  // replaces nothing, and the directory is flushed too; on Windows a move
  // that replaces nothing, written through). Returns the name written (without the
  // directory). Throws MapFileError when all 100 names are taken (EEXIST) or
  // the copy cannot be written; its temporary file is then removed, and one
  // left behind by a process killed meanwhile is removed by the next copy or
  // save of the same map. Meant for the ordinary flow of the program: it
  // allocates, so it is no call for a signal handler.
  [[nodiscard]] std::string writeEmergencyCopy(std::string_view fileName, std::string_view bytes) const;

  [[nodiscard]] const std::string& directory() const { return directory_; }
  // Where `name` in the directory is, as the user would read it: the
  // directory as given joined with the name ("." gives the name alone) while
  // that path still leads to the directory. After the directory was moved
  // during the run, its full path now, where the system can tell it (see
  // MapDirectory::pathNow), followed by " (the map's directory was moved
  // there since the start)"; where it cannot, or the directory was removed,
  // "NAME in the map's directory, which was moved or removed since the
  // start".
  [[nodiscard]] std::string shownPath(std::string_view name) const;

 private:
  std::optional<KeptVersion> keepUnseenVersion(std::string_view fileName, const SavePlan& plan,
                                               std::string_view bytes) const;

  std::string directory_;
  MapDirectory opened_;
  // By the file system's rule for names: on Windows CAVE.dat is cave.dat.
  std::map<std::string, MapFileVersion, FileNameOrder> seen_;
};

// Where keepEmergencyCopy wrote the copy.
struct EmergencyCopy {
  // The copy, as the user would read its path (see MapFiles::shownPath).
  std::string shown;
  // Empty beside the map; in the user's state directory, why the map's
  // directory could not take it (the message of that failure).
  std::string whyNotBeside;
};

// The emergency copy of a run ended from outside: files.writeEmergencyCopy's,
// beside the map; when the map's directory cannot take it (it may not be
// written, was removed, has all 100 names taken, or any other failure), the
// same in the user's state directory (userStateDirectory(), made when
// missing), under the first free name of the same 100, with the same care:
// whole or absent, flushed to disk, mode 0600, nothing written over. Throws
// MapFileError when neither can take it, or there is no state directory: its
// message gives both reasons, "BESIDE; ELSEWHERE", its errorNumber is the
// first failure's.
[[nodiscard]] EmergencyCopy keepEmergencyCopy(const MapFiles& files, std::string_view fileName,
                                              std::string_view bytes);

}  // namespace fs2edit
