// SPDX-License-Identifier: MIT
#include "mapfile/map_files.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace fs2edit {

namespace {

// A map file name is a plain name in the directory: not empty, no directory
// part, and not hidden (which also keeps the bare ".dat" and the temporary
// files of a save or an emergency copy out of reach).
bool namesMapFile(std::string_view fileName) {
  // A NUL byte is refused because a system call taking a C string would stop at it and act on a
  // shorter name.
  return !fileName.empty() && fileName.front() != '.' && fileName.find('/') == std::string_view::npos &&
         fileName.find('\0') == std::string_view::npos;
}

void requireMapFileName(std::string_view fileName) {
  if (!namesMapFile(fileName)) failFileOperation("no map file is named", std::string(fileName), ENOENT);
}

std::string emergencyCopyName(std::string_view fileName) { return std::string(fileName) + ".save"; }

// NAME.dat.save, then NAME.dat.save.1 to NAME.dat.save.99.
FreeNames emergencyCopyNames(const std::string& copyName, std::string shownForErrors) {
  // Number 0 stands for the bare name, so the range 0 to 99 covers 100 names. The lambda holds its
  // own copy of copyName because it is returned from here.
  return {[copyName](int number) { return number == 0 ? copyName : copyName + '.' + std::to_string(number); },
          0, 99, std::move(shownForErrors)};
}

// NAME.dat.~1~ on, beside the target. Far more than any directory holds; the
// bound only ends a search.
FreeNames keptVersionNames(const std::string& targetName, std::string shownForErrors) {
  return {[targetName](int number) { return targetName + ".~" + std::to_string(number) + "~"; }, 1, 9999,
          std::move(shownForErrors)};
}

}  // namespace

// ---- reading ----

// The first block always fits among the bytes kept, so firstBytes() holds it.
static_assert(MapInputFile::kBlockSize <= MapFileVersion::kBytesKept);

MapInputFile::MapInputFile(ReadableFile file, std::string path)
    : file_(std::move(file)),
      path_(std::move(path)),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(kBlockSize)) {}

// Moving the base first takes only its part of `other`, so the members moved after it are still
// intact. The base's read pointers point into buffer_ and stay right because the heap block itself
// does not move.
MapInputFile::MapInputFile(MapInputFile&& other) noexcept
    : MapByteSource(std::move(other)),
      file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      offset_(other.offset_),
      afterNul_(other.afterNul_),
      holesCanBeFound_(other.holesCanBeFound_),
      seen_(std::move(other.seen_)),
      seenWhole_(other.seenWhole_),
      buffer_(std::move(other.buffer_)) {}

MapInputFile::~MapInputFile() = default;

void MapInputFile::close() {
  if (file_.isOpen()) file_.close();
}

MapFileVersion MapInputFile::version() {
  const FileStamp& stamp = file_.stamp();
  MapFileVersion version{stamp, std::nullopt};
  // Without bytes, keepUnseenVersion can compare only the stamp.
  if (stamp.size < 0 || static_cast<std::size_t>(stamp.size) > MapFileVersion::kBytesKept) return version;
  if (seenWhole_ && seen_.size() >= static_cast<std::size_t>(stamp.size)) {
    version.bytes = seen_;
  } else if (file_.isOpen()) {
    // One byte more than the limit is asked for, so a file that has grown past it since it was
    // opened shows up as too long and is not kept as a truncated version.
    std::string bytes = file_.readUpTo(0, MapFileVersion::kBytesKept + 1);
    if (bytes.size() <= MapFileVersion::kBytesKept) version.bytes = std::move(bytes);
  }
  return version;
}

std::span<const unsigned char> MapInputFile::fetchBlock() {
  // An empty block is the end of the data for MapByteSource, so a closed file simply reads as
  // ended.
  if (!file_.isOpen()) return {};
  // Only after a NUL byte: the NUL bytes of a hole then lengthen a run that
  // the reader already takes as one.
  if (afterNul_ && holesCanBeFound_) {
    const std::optional<FileOffset> data = file_.nextData(offset_);
    if (!data) {
      holesCanBeFound_ = false;  // the file system cannot tell: read on
    } else if (*data == ReadableFile::kOnlyHoleAhead) {
      // The hole's bytes never reach seen_, which then stays shorter than a file of unchanged
      // size, so version() reads the bytes itself.
      return {};  // nothing but a hole from here to the end
    } else if (*data > offset_) {
      offset_ = *data;
      // seen_ now lacks the bytes jumped over, so version() must not take it for the file's
      // content.
      seenWhole_ = false;
    }
  }
  const std::size_t size = file_.readSome(offset_, {buffer_.get(), kBlockSize});
  // A first block of 65536 bytes just fits; one more byte would make 65537 and end the collecting
  // for good. An empty read at the end of the file adds nothing and leaves seenWhole_ set.
  if (seenWhole_ && seen_.size() + size <= MapFileVersion::kBytesKept) {
    seen_.append(reinterpret_cast<const char*>(buffer_.get()), size);
  } else {
    seenWhole_ = false;
  }
  offset_ += static_cast<FileOffset>(size);
  afterNul_ = size > 0 && buffer_[size - 1] == 0;
  return {buffer_.get(), size};
}

// ---- the directory ----

MapFiles::MapFiles(std::string directory) : directory_(std::move(directory)), opened_(directory_) {}

MapFiles::~MapFiles() = default;

MapInputFile MapFiles::openForReading(std::string_view fileName) const {
  requireMapFileName(fileName);
  std::string path = joinedPath(directory_, fileName);
  ReadableFile file = opened_.openRegular(std::string(fileName), path);
  return {std::move(file), std::move(path)};
}

void MapFiles::remember(std::string_view fileName, MapFileVersion version) {
  // The map is keyed by the name asked for, not by the target behind it, so two links to one file
  // are remembered separately.
  const auto known = seen_.find(fileName);
  if (known != seen_.end()) {
    known->second = std::move(version);
  } else {
    seen_.emplace(std::string(fileName), std::move(version));
  }
}

SavePlan MapFiles::planSave(std::string_view fileName) const {
  requireMapFileName(fileName);
  SavePlan plan;
  plan.file = opened_.locate(std::string(fileName));
  plan.target = plan.file.shown;
  switch (plan.file.kind) {
    case SaveTarget::Kind::Missing:
      // Nothing there yet: a new file (whose directory must exist), made by Replace.
      return plan;
    case SaveTarget::Kind::Directory:
      // failFileOperation always throws, so control does not run on into the next case.
      failFileOperation("a directory is in the way:", plan.target, EISDIR);
    case SaveTarget::Kind::Other:
      failFileOperation("not a regular file:", plan.target, EINVAL);
    case SaveTarget::Kind::Regular:
      break;
  }
  // Replacing needs only the directory's permission; a map file that may not
  // be written is not replaced behind its owner's back.
  if (plan.file.writeError != 0) failFileOperation("may not write", plan.target, plan.file.writeError);
  plan.exists = true;
  // A replacement would take this name away from the file's other names.
  if (plan.file.hasOtherNames) plan.method = SavePlan::Method::InPlace;
  return plan;
}

std::optional<KeptVersion> MapFiles::keepUnseenVersion(std::string_view fileName, const SavePlan& plan,
                                                       std::string_view bytes) const {
  // Comparing and copying both use this one open file, so the path is not looked up again between
  // them.
  ReadableFile file = openTarget(plan.file);
  const auto known = seen_.find(fileName);
  if (known != seen_.end()) {
    const MapFileVersion& version = known->second;
    // Bytes are sure where a time stamp may be too coarse to tell two writes apart.
    const bool same = version.bytes ? file.readUpTo(0, MapFileVersion::kBytesKept + 1) == *version.bytes
                                    : version.stamp == file.stamp();
    if (same) return std::nullopt;
  }
  // The size test avoids reading a file that cannot match. Reading one byte past bytes.size()
  // catches a file that grew after its stamp was taken.
  if (static_cast<std::size_t>(file.stamp().size) == bytes.size() &&
      file.readUpTo(0, bytes.size() + 1) == bytes) {
    return std::nullopt;
  }
  const std::string kept = copyBesideTarget(plan.file, file, keptVersionNames(plan.file.name, plan.target));
  return KeptVersion{joinedPath(directoryPartOf(plan.target), kept), known != seen_.end()};
}

std::optional<KeptVersion> MapFiles::save(std::string_view fileName, std::string_view bytes) {
  const SavePlan plan = planSave(fileName);
  opened_.removeStaleTemporaries(plan.file, emergencyCopyName(fileName));
  std::optional<KeptVersion> kept;
  // This must come before any write, while the old content is still there to copy; if it throws,
  // the target has not been touched.
  if (plan.exists) kept = keepUnseenVersion(fileName, plan, bytes);
  std::optional<FileStamp> stamp;
  if (plan.method == SavePlan::Method::Replace) stamp = replaceTarget(plan.file, bytes);
  // The stamp is still empty in two cases: the plan was InPlace from the start, or replaceTarget
  // returned none.
  if (!stamp) stamp = writeTargetInPlace(plan.file, bytes);
  MapFileVersion saved{*stamp, std::nullopt};
  if (bytes.size() <= MapFileVersion::kBytesKept) saved.bytes = std::string(bytes);
  // Reached only when the write succeeded. After a failure the earlier entry stays, so the next
  // save still compares the disk with what this run really saw.
  remember(fileName, std::move(saved));
  return kept;
}

std::string MapFiles::shownPath(std::string_view name) const {
  const std::optional<std::string> now = opened_.pathNow();
  if (!now) return std::string(name) + " in the map's directory, which was moved or removed since the start";
  if (*now != directory_) {
    return joinedPath(*now, name) + " (the map's directory was moved there since the start)";
  }
  return joinedPath(directory_, name);
}

std::string MapFiles::writeEmergencyCopy(std::string_view fileName, std::string_view bytes) const {
  requireMapFileName(fileName);
  const std::string copyName = emergencyCopyName(fileName);
  std::string name =
      opened_.writeNewFile(bytes, copyName, shownPath(copyName),
                           emergencyCopyNames(copyName, "an emergency copy of " + shownPath(fileName)));
  opened_.removeStaleTemporaries(copyName);
  return name;
}

EmergencyCopy keepEmergencyCopy(const MapFiles& files, std::string_view fileName, std::string_view bytes) {
  requireMapFileName(fileName);
  std::string besideFailure;
  int besideError = 0;
  try {
    const std::string name = files.writeEmergencyCopy(fileName, bytes);
    return {files.shownPath(name), ""};
  } catch (const MapFileError& failure) {
    besideFailure = failure.what();
    besideError = failure.errorNumber;
  }
  std::string elsewhereFailure;
  try {
    const StateDirectory state = userStateDirectory();
    if (!state.path.empty()) {
      const MapDirectory directory(state.path);
      const std::string copyName = emergencyCopyName(fileName);
      const std::string name = directory.writeNewFile(
          bytes, copyName, joinedPath(state.path, copyName),
          emergencyCopyNames(copyName,
                             "an emergency copy of " + std::string(fileName) + " in " + state.path));
      directory.removeStaleTemporaries(copyName);
      return {joinedPath(state.path, name), std::move(besideFailure)};
    }
    elsewhereFailure = state.whyNone;
  } catch (const MapFileError& failure) {
    elsewhereFailure = failure.what();
  }
  throw MapFileError(besideFailure + "; " + elsewhereFailure, besideError);
}

}  // namespace fs2edit
