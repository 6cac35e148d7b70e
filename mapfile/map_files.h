// The map files of one directory: the only code of the editor that touches the
// file system. Every failure is thrown as MapFileError with the system's
// reason; nothing is reported on the screen here.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "mapfile/map_format.h"

namespace fs2edit {

// A map file open for reading. Only a regular file is ever opened, so reading
// never blocks on a FIFO or a device. Reads through a small fixed buffer, so
// memory does not grow with the file.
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

 protected:
  int fetch() override;

 private:
  friend class MapFiles;
  MapInputFile(int descriptor, std::string path);

  static constexpr std::size_t kBufferSize = 512;
  int descriptor_;
  std::string path_;
  std::array<unsigned char, kBufferSize> buffer_{};
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
};

// The new content of a map file, written to a temporary file in the same
// directory. commit() flushes it to disk and renames it over the map file, so
// the map file is at any moment either its whole old content or the whole new
// one. A new map file gets the mode 0666 less the umask; a replaced one keeps
// its mode. Destroying the object before a successful commit() removes the
// temporary file and leaves the map file as it was.
class MapOutputFile : public MapByteSink {
 public:
  MapOutputFile(MapOutputFile&& other) noexcept;
  MapOutputFile& operator=(MapOutputFile&&) = delete;
  MapOutputFile(const MapOutputFile&) = delete;
  MapOutputFile& operator=(const MapOutputFile&) = delete;
  ~MapOutputFile() override;

  // Throws MapFileError on any failure, a write past the process's file size
  // limit included (the signal that limit raises is ignored during the write).
  void write(std::string_view bytes) override;
  // Flushes, closes and renames the temporary file over the map file. On a
  // failure it throws MapFileError; the temporary file is then removed and
  // the map file is untouched.
  void commit();

 private:
  friend class MapFiles;
  MapOutputFile(int descriptor, std::string temporaryPath, std::string path, std::string directory);
  void discard() noexcept;

  int descriptor_;
  std::string temporaryPath_;
  std::string path_;
  std::string directory_;
  bool committed_ = false;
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

  // Starts replacing `fileName` in the directory, which need not exist yet.
  // Fails for a name that names no map file, when an existing file of that
  // name may not be written, and when the temporary file cannot be created.
  [[nodiscard]] MapOutputFile openForReplacing(std::string_view fileName) const;

  [[nodiscard]] const std::string& directory() const { return directory_; }

 private:
  [[nodiscard]] std::string pathOf(std::string_view fileName) const;

  std::string directory_;
};

}  // namespace fs2edit
