// The map files of one directory: the only code of the editor that touches the
// file system. Every failure is thrown as MapFileError with the system's
// reason; nothing is reported on the screen here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mapfile/map_format.h"

namespace fs2edit {

// A map file open for reading. Only a regular file is ever opened, so reading
// never blocks on a FIFO or a device. Reads in blocks of kBlockSize through
// one buffer, so memory does not grow with the file, and a file of any length
// is read in few system calls.
class MapInputFile : public MapByteSource {
 public:
  MapInputFile(MapInputFile&& other) noexcept;
  MapInputFile& operator=(MapInputFile&&) = delete;
  MapInputFile(const MapInputFile&) = delete;
  MapInputFile& operator=(const MapInputFile&) = delete;
  // Releases the file if close() was not called; a failure there is not reported.
  ~MapInputFile() override;

  // Releases the file; a failure throws MapFileError, and the file is released all the same.
  void close();

  static constexpr std::size_t kBlockSize = 64 * 1024;

 protected:
  std::span<const unsigned char> fetchBlock() override;

 private:
  friend class MapFiles;
  MapInputFile(int descriptor, std::string path);

  int descriptor_;
  std::string path_;
  // On the heap, so that moving the file leaves the blocks handed out in place.
  std::unique_ptr<unsigned char[]> buffer_;
};

// What an existing map file keeps when it is replaced.
struct FileAttributes {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission bits, set-id and sticky bits included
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
    // The existing target opened without being created, truncated, written
    // and flushed to disk: every hard link of it shows the new map, but a
    // power cut during the write can leave it partial.
    InPlace,
  };

  // The file written: the map file's path with every symbolic link of the
  // chain followed, as an open for writing follows them.
  std::string target;
  Method method = Method::Replace;
  // The target's owner, group and mode, given to its replacement; none when
  // there is no file yet (a new one gets mode 0666 less the umask). An
  // existing target also lets Replace fall back to InPlace when the system
  // refuses the replacement: see MapFiles::save.
  std::optional<FileAttributes> existing;
};

class MapFiles {
 public:
  // Map files are looked for and created in `directory` ("." for the current one).
  explicit MapFiles(std::string directory);

  // Opens `fileName` in the directory for reading. Fails when there is no such
  // file, when it is not a regular file (a directory, FIFO or device), when it
  // cannot be opened, and for a name that names no map file (empty, hidden,
  // with a directory part, such as the bare ".dat").
  [[nodiscard]] MapInputFile openForReading(std::string_view fileName) const;

  // How save() would write `fileName` now. Fails for a name that names no map
  // file, for a link loop (ELOOP) or a chain of links that cannot be followed,
  // when the target is a directory or not a regular file, and when an existing
  // target may not be written.
  [[nodiscard]] SavePlan planSave(std::string_view fileName) const;

  // Makes `bytes` the content of `fileName` in the directory, which need not
  // exist yet, following planSave(). A Replace falls back to writing in place
  // when the target exists and the system refuses the replacement for want of
  // permission: the temporary file cannot be created, its owner or group
  // cannot be made the target's, or the rename over the target is refused.
  // Before writing, removes the temporary files of the same target that
  // processes no longer running left behind. Throws MapFileError on a
  // failure; only a failure while writing in place can leave the target
  // changed.
  void save(std::string_view fileName, std::string_view bytes) const;

  // Writes `bytes` to a new file `fileName` + ".save" in the directory, or,
  // when that name is taken, to the first free one of ".save.1" to ".save.99";
  // never over anything that exists, a symbolic link included. The file is
  // created exclusively with mode 0600 (less the umask) and flushed to disk,
  // and so is the directory. Returns the name written (without the
  // directory). Throws MapFileError when all 100 names are taken (EEXIST) or
  // the file cannot be created or written; a copy that could not be written
  // whole is removed. Meant for the ordinary flow of the program: it
  // allocates, so it is no call for a signal handler.
  [[nodiscard]] std::string writeEmergencyCopy(std::string_view fileName, std::string_view bytes) const;

  [[nodiscard]] const std::string& directory() const { return directory_; }

 private:
  [[nodiscard]] std::string pathOf(std::string_view fileName) const;

  std::string directory_;
};

}  // namespace fs2edit
