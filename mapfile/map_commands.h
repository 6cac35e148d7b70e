// SPDX-License-Identifier: MIT
// The Save (S) and Load (L) commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "editor/editor.h"
#include "mapfile/map_format.h"

namespace fs2edit {

// Load's refusal of a file with fewer than 15 items, with the reason the
// user is told (refusalOf).
class MapFileRefused : public MapFileEnd {
 public:
  explicit MapFileRefused(std::string reason) : reason_(std::move(reason)) {}
  [[nodiscard]] const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// What Load does with a file: reads the 15 rows of the map `name` from `files`
// over `grid`, which holds the result only if the whole file was read and
// closed. Cells whose character is no tile letter keep their codes. Throws
// MapFileRefused for a file with fewer than 15 items and MapFileError for one
// that cannot be opened, read or closed. `betweenBlocks`, when given, is
// called between two blocks of the file, and what it throws leaves the read.
// A complete read makes the file's version the one `files` has seen, so that
// a later Save replaces it without keeping it aside (see MapFiles::save); a
// map to start with is read this way too.
void readMapFile(MapFiles& files, std::string_view name, MapGrid& grid,
                 const std::function<void()>& betweenBlocks = {});

// The map's file work (a save, a load, the emergency copy) for as long as the
// object lives: the console is told (TextConsole::beginFileWork), so that a
// file system that stops answering cannot hold off the end of a run ended
// from outside; should the process end before the work is done, standard
// error says that the map's changes may not have been kept, when it has any.
class FileWork {
 public:
  explicit FileWork(Editor& editor);
  ~FileWork();
  FileWork(const FileWork&) = delete;
  FileWork& operator=(const FileWork&) = delete;
  FileWork(FileWork&&) = delete;
  FileWork& operator=(FileWork&&) = delete;

 private:
  TextConsole& console_;
};

void saveMapCommand(Editor& editor);
void loadMapCommand(Editor& editor);

// For a run ended from outside: when the map differs from the one last saved,
// loaded, cleared or started, writes it in the map file format to a new
// NAME.dat.save (or .save.1 to .save.99) beside the map file, or in the
// user's state directory when the map's directory cannot take it
// (keepEmergencyCopy), and records in editor.exitNotes where it went (and
// why not beside the map) or why it could not be kept. Touches neither the
// screen nor any other file; never throws.
void keepUnsavedChanges(Editor& editor) noexcept;

}  // namespace fs2edit
