// SPDX-License-Identifier: MIT
// The map files' operations on Windows (map_file_system.h), through the Win32
// file API alone. Names are UTF-8 in the program and UTF-16 here; every file
// is reached through the map directory's full path, taken once when the run
// starts, in the "\\?\" form, so that a path of any length works and no name
// is read as a device (CON, NUL) or loses a trailing dot. A map file that is a
// link (a symbolic link, a junction; under wine, a symbolic link of the Unix
// file system) is saved at the file it leads to, by that file's final path
// (GetFinalPathNameByHandleW): the link stays as it is, as on POSIX.
//
// The system's error codes become errno values (errnoOfWindowsError, windows_text.h), so that the rules
// above and the program's messages treat every platform alike.
#include "mapfile/map_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "mapfile/windows/windows_text.h"

namespace fs2edit {

namespace {

// Takes the reason from GetLastError before anything can change it.
[[noreturn]] void failWithLastError(const char* what, const std::string& shown) {
  const DWORD error = ::GetLastError();
  failFileOperation(what, shown, errnoOfWindowsError(error));
}

// The characters that no Windows file name holds, beside the control
// characters: a name with one of them names no map file here.
constexpr std::string_view kForbiddenInNames = "<>:\"/\\|?*";

// `name` as a file name in a directory: valid UTF-8 without a character that
// Windows refuses in names. Otherwise it names no map file.
std::wstring fileNameOf(const std::string& name, const std::string& shown) {
  const bool refused = std::any_of(name.begin(), name.end(), [](char character) {
    return static_cast<unsigned char>(character) < 32 ||
           kForbiddenInNames.find(character) != std::string_view::npos;
  });
  std::optional<std::wstring> wide = refused ? std::nullopt : utf16Of(name, InvalidUtf8::Refuse);
  if (!wide || wide->empty()) failFileOperation("no map file is named", shown, ENOENT);
  return *std::move(wide);
}

// The directory's full path in the "\\?\" form, from the path as given.
std::optional<std::wstring> extendedFullPath(const std::string& path, int& error) {
  const std::optional<std::wstring> wide =
      utf16Of(path.empty() ? std::string(".") : path, InvalidUtf8::Refuse);
  if (!wide) {
    error = ENOENT;
    return std::nullopt;
  }
  std::optional<std::wstring> extended = extendedPathOf(*wide);
  if (!extended) {
    error = errnoOfWindowsError(::GetLastError());
    return std::nullopt;
  }
  std::wstring& full = *extended;
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = errnoOfWindowsError(::GetLastError());
    return std::nullopt;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
    return std::nullopt;
  }
  if (full.back() != L'\\') full += L'\\';
  return full;
}

// The file's identity: its volume and its index there.
std::pair<DWORD, std::uint64_t> identityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return {information.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow};
}

FileStamp stampOf(const BY_HANDLE_FILE_INFORMATION& information) {
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32U) | static_cast<std::uint64_t>(low);
  };
  // 100 ns steps since 1601, as the system counts them.
  const std::uint64_t ticks =
      join(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime);
  return {information.dwVolumeSerialNumber, join(information.nFileIndexHigh, information.nFileIndexLow),
          static_cast<std::int64_t>(join(information.nFileSizeHigh, information.nFileSizeLow)),
          static_cast<std::int64_t>(ticks / 10'000'000U),
          static_cast<std::int64_t>(ticks % 10'000'000U) * 100};
}

// For a handle whose close has nothing to tell: one only read from, or one
// given up after the failure that is reported.
void closeQuietly(HANDLE file) {
  if (file != INVALID_HANDLE_VALUE) (void)::CloseHandle(file);
}

// A handle closed when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(HANDLE file) : file_(file) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { closeQuietly(file_); }

  [[nodiscard]] HANDLE get() const { return file_; }
  [[nodiscard]] bool valid() const { return file_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE release() { return std::exchange(file_, INVALID_HANDLE_VALUE); }
  // Closes now, reporting the failure a deferred write may show only here.
  void close(const std::string& shown) {
    if (::CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE)) == 0)
      failWithLastError("cannot close", shown);
  }

 private:
  HANDLE file_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Another program that holds a file open without sharing it (an indexer or a
// virus scanner looking at a new or changed file, for a moment) makes a call
// on the file fail with a sharing or lock violation: such a call is tried
// again after each of these pauses, about a second in all, before its
// failure stands.
constexpr DWORD kPausesWhileHeld[] = {10, 20, 40, 80, 150, 200, 250, 250};

bool heldByAnotherProgram() {
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// `call` (a Win32 call that returns 0 when it fails), tried again while the
// file is held elsewhere; GetLastError says why when it fails.
template <typename Call>
BOOL whenReleased(const Call& call) {
  for (const DWORD pause : kPausesWhileHeld) {
    const BOOL done = call();
    if (done != 0 || !heldByAnotherProgram()) return done;
    ::Sleep(pause);
  }
  return call();
}

// CreateFileW tried again while the file is held elsewhere.
HANDLE openWhenReleased(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
  HANDLE file = INVALID_HANDLE_VALUE;
  (void)whenReleased([&] {
    file = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    return file != INVALID_HANDLE_VALUE ? TRUE : FALSE;
  });
  return file;
}

// At most this much in one ReadFile or WriteFile.
constexpr std::size_t kLargestTransfer = 1U << 30U;

OVERLAPPED at(FileOffset offset) {
  OVERLAPPED position{};
  const auto value = static_cast<std::uint64_t>(offset);
  position.Offset = static_cast<DWORD>(value & 0xFFFFFFFFU);
  position.OffsetHigh = static_cast<DWORD>(value >> 32U);
  return position;
}

// One read of up to into.size() bytes at `offset`; 0 only at the end.
std::size_t readSomeAt(HANDLE file, FileOffset offset, std::span<unsigned char> into,
                       const std::string& shown) {
  OVERLAPPED position = at(offset);
  DWORD count = 0;
  const auto wanted = static_cast<DWORD>(std::min(into.size(), kLargestTransfer));
  if (::ReadFile(file, into.data(), wanted, &count, &position) == 0) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    failWithLastError("cannot read", shown);
  }
  return count;
}

std::string readUpToAt(HANDLE file, FileOffset offset, std::size_t limit, const std::string& shown) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const std::size_t count =
        readSomeAt(file, offset + static_cast<FileOffset>(got),
                   {reinterpret_cast<unsigned char*>(bytes.data()) + got, limit - got}, shown);
    if (count == 0) break;
    got += count;
  }
  bytes.resize(got);
  return bytes;
}

// Writes `bytes` at `offset`; `written` counts the bytes that reached the
// file, also when a later write fails.
void writeAllAt(HANDLE file, std::string_view bytes, FileOffset offset, const std::string& shown,
                std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    OVERLAPPED position = at(offset + static_cast<FileOffset>(written));
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(bytes.size() - written, kLargestTransfer));
    if (::WriteFile(file, bytes.data() + written, wanted, &count, &position) == 0) {
      failWithLastError("cannot write", shown);
    }
    if (count == 0) failFileOperation("cannot write", shown, EIO);
    written += count;
  }
}

void writeAll(HANDLE file, std::string_view bytes, const std::string& shown) {
  std::size_t written = 0;
  writeAllAt(file, bytes, 0, shown, written);
}

void flushToDisk(HANDLE file, const std::string& shown) {
  if (::FlushFileBuffers(file) == 0) failWithLastError("cannot flush", shown);
}

BY_HANDLE_FILE_INFORMATION informationOf(HANDLE file, const std::string& shown) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(file, &information) == 0) failWithLastError("cannot examine", shown);
  return information;
}

bool setLength(HANDLE file, FileOffset length) {
  LARGE_INTEGER position{};
  position.QuadPart = length;
  return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0 && ::SetEndOfFile(file) != 0;
}

// The full path in the "\\?\" form of the file open as `file`, at the end of
// every link; none when the system cannot tell.
std::optional<std::wstring> finalPathOf(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the size needed, its terminator included
  }
  return std::nullopt;
}

// The same path, or name, as the file system compares them (in any case).
bool sameAsTheSystemCompares(const std::wstring& one, const std::wstring& other) {
  return ::CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

// Where the name `path` in `directory` (a full path ending in '\') leads:
// to its own file; elsewhere, through a link (a symbolic link, a junction,
// or under wine a symbolic link of the Unix file system, which Windows calls
// see as a plain file), and then the final path of the file at the end; or
// unknown (no such file, or the system cannot tell). Both the file's and the
// directory's final paths are compared, so that a directory reached by
// another path (a subst drive, a mapped network drive, a short name, a
// junction on the way) leaves the name its file's own.
enum class Leads { ToItsOwnFile, Elsewhere, Unknown };
struct NameLead {
  Leads leads = Leads::Unknown;
  std::wstring final;
};

NameLead whereNameLeads(const std::wstring& directory, const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const HANDLE folder = ::CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::optional<std::wstring> final;
  std::optional<std::wstring> finalDirectory;
  if (file != INVALID_HANDLE_VALUE && folder != INVALID_HANDLE_VALUE) {
    final = finalPathOf(file);
    finalDirectory = finalPathOf(folder);
  }
  closeQuietly(file);  // both opened only to be asked their paths
  closeQuietly(folder);
  if (!final || !finalDirectory) return {};
  const std::size_t separator = final->rfind(L'\\');
  if (separator == std::wstring::npos || separator + 1 == final->size()) return {};
  if (finalDirectory->back() != L'\\') *finalDirectory += L'\\';
  const bool own = sameAsTheSystemCompares(final->substr(0, separator + 1), *finalDirectory) &&
                   sameAsTheSystemCompares(final->substr(separator + 1), path.substr(directory.size()));
  if (own) return {Leads::ToItsOwnFile, {}};
  return {Leads::Elsewhere, *std::move(final)};
}

// A full path in the "\\?\" form as the user would type it.
std::string shownPathOf(const std::wstring& extended) {
  if (extended.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + utf8Of(std::wstring_view(extended).substr(8));
  if (extended.starts_with(L"\\\\?\\")) return utf8Of(std::wstring_view(extended).substr(4));
  return utf8Of(extended);
}

// ---- temporary files ----

std::string nextTemporaryName(std::string_view targetName) {
  static unsigned counter = 0;
  return temporaryName(targetName, ::GetCurrentProcessId(), ++counter);
}

// A process that OpenProcess does not know has ended; one that is known but
// may not be examined runs (another account's). A number that is no process
// id names none that ended.
bool processHasEnded(std::int64_t process) {
  if (process > static_cast<std::int64_t>(UINT32_MAX)) return false;
  const HANDLE opened = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
  if (opened == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  const bool ended = ::GetExitCodeProcess(opened, &status) != 0 && status != STILL_ACTIVE;
  (void)::CloseHandle(opened);  // only asked: nothing to lose
  return ended;
}

// A temporary file in a directory (a full path ending in '\'), removed when
// it goes out of scope unless it was given another name.
class TemporaryFile {
 public:
  // Invalid when the file could not be created; error() then tells why.
  TemporaryFile(const std::wstring& directory, const std::string& directoryShown,
                std::string_view targetName) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      const std::string name = nextTemporaryName(targetName);
      const std::optional<std::wstring> wide = utf16Of(name, InvalidUtf8::Refuse);
      if (!wide) {
        error_ = ENOENT;
        return;
      }
      path_ = directory + *wide;
      file_ = ::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file_ != INVALID_HANDLE_VALUE) {
        shown_ = joinedPath(directoryShown, name);
        return;
      }
      const DWORD error = ::GetLastError();
      error_ = errnoOfWindowsError(error);
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    path_.clear();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    closeQuietly(file_);
    // A name left over is removed as stale by a later save.
    if (!path_.empty()) (void)::DeleteFileW(path_.c_str());
  }

  [[nodiscard]] bool created() const { return file_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] HANDLE handle() const { return file_; }
  [[nodiscard]] const std::wstring& path() const { return path_; }
  [[nodiscard]] const std::string& shown() const { return shown_; }

  void close() {
    if (::CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE)) == 0)
      failWithLastError("cannot close", shown_);
  }
  // After this the file is no longer removed: it has another name now.
  void renamedOver() { path_.clear(); }

 private:
  std::wstring path_;
  std::string shown_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  int error_ = 0;
};

// Writes `bytes` to `temporary`, flushes it to disk and closes it.
void fill(TemporaryFile& temporary, std::string_view bytes, const std::string& shown) {
  writeAll(temporary.handle(), bytes, shown);
  flushToDisk(temporary.handle(), shown);
  temporary.close();
}

// Gives the complete, closed `temporary` the first free name of `names` in
// `directory` with a move that replaces nothing, written through to disk.
// Returns the name taken; EEXIST when every one is taken.
std::string publish(const std::wstring& directory, TemporaryFile& temporary, const FreeNames& names) {
  for (int number = names.first; number <= names.last; ++number) {
    std::string name = names.nameFor(number);
    const std::wstring path = directory + fileNameOf(name, names.shownForErrors);
    if (whenReleased([&] {
          return ::MoveFileExW(temporary.path().c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
        }) != 0) {
      temporary.renamedOver();
      return name;
    }
    const DWORD error = ::GetLastError();
    // A directory of that name may give a refusal instead.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
        ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      continue;
    }
    failFileOperation("cannot name", names.shownForErrors, errnoOfWindowsError(error));
  }
  failFileOperation("every name is taken for", names.shownForErrors, EEXIST);
}

// The refusals that writing in place may get past: what an open of the
// existing file for writing never needs.
bool refusedForPermission(int error) { return error == EACCES || error == EPERM; }

}  // namespace

// ---- reading ----

struct ReadableFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string path;
  FileStamp stamp;
};

ReadableFile::ReadableFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ReadableFile::ReadableFile(ReadableFile&& other) noexcept = default;

ReadableFile::~ReadableFile() {
  if (handle_) closeQuietly(handle_->file);
}

bool ReadableFile::isOpen() const { return handle_ && handle_->file != INVALID_HANDLE_VALUE; }

const FileStamp& ReadableFile::stamp() const { return handle_->stamp; }

std::size_t ReadableFile::readSome(FileOffset offset, std::span<unsigned char> into) {
  return readSomeAt(handle_->file, offset, into, handle_->path);
}

std::string ReadableFile::readUpTo(FileOffset offset, std::size_t limit) {
  return readUpToAt(handle_->file, offset, limit, handle_->path);
}

// Holes are not looked for here: the file is read through.
std::optional<FileOffset> ReadableFile::nextData(FileOffset /*offset*/) { return std::nullopt; }

void ReadableFile::close() {
  const HANDLE file = std::exchange(handle_->file, INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE && ::CloseHandle(file) == 0)
    failWithLastError("cannot close", handle_->path);
}

namespace {

// `path` open for reading when it is a regular file: EISDIR for a directory,
// EINVAL for anything that is not a file on a disk. Opening never waits.
ReadableFile openRegularAt(const std::wstring& path, const std::string& shown, const char* whenNotOpened) {
  FileHandle file(openWhenReleased(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (!file.valid()) failWithLastError(whenNotOpened, shown);
  const BY_HANDLE_FILE_INFORMATION information = informationOf(file.get(), shown);
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    failFileOperation("not a regular file:", shown, EISDIR);
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) failFileOperation("not a regular file:", shown, EINVAL);
  return ReadableFile(std::make_unique<ReadableFile::Handle>(
      ReadableFile::Handle{file.release(), shown, stampOf(information)}));
}

}  // namespace

// ---- the directory ----

struct MapDirectory::Handle {
  std::string path;
  std::optional<std::wstring> full;  // ends in '\'
  int openError = 0;

  [[nodiscard]] const std::wstring& get() const {
    if (!full) failFileOperation("cannot open the directory", path, openError);
    return *full;
  }
};

MapDirectory::MapDirectory(const std::string& path) : handle_(std::make_unique<Handle>()) {
  handle_->path = path;
  handle_->full = extendedFullPath(path, handle_->openError);
}

MapDirectory::~MapDirectory() = default;

int MapDirectory::openError() const { return handle_->openError; }

ReadableFile MapDirectory::openRegular(const std::string& name, const std::string& shown) const {
  const std::wstring& directory = handle_->get();
  return openRegularAt(directory + fileNameOf(name, shown), shown, "cannot open");
}

struct FileLocation {
  std::wstring directory;  // ends in '\'
  std::wstring path;
};

namespace {

// When the file that `location` names is reached through a link (the name is
// a symbolic link or a junction, or under wine a symbolic link of the Unix
// file system, which Windows calls shows as a plain file), makes `location`
// and `target` the file at the end of the links, by its final path, so that a
// save writes that file and leaves every link as it is. A name that leads
// nowhere, or whose file the system cannot tell, stays as it is.
void followLinks(FileLocation& location, SaveTarget& target) {
  const NameLead lead = whereNameLeads(location.directory, location.path);
  if (lead.leads != Leads::Elsewhere) return;
  const std::size_t separator = lead.final.rfind(L'\\');
  target.name = utf8Of(std::wstring_view(lead.final).substr(separator + 1));
  target.shown = shownPathOf(lead.final);
  location.directory = lead.final.substr(0, separator + 1);
  location.path = lead.final;
}

}  // namespace

SaveTarget MapDirectory::locate(const std::string& name) const {
  SaveTarget target;
  target.shown = joinedPath(handle_->path, name);
  target.name = name;
  auto location = std::make_shared<FileLocation>();
  location->directory = handle_->get();
  location->path = location->directory + fileNameOf(name, target.shown);
  followLinks(*location, target);
  // The name itself, not what a link of that name leads to.
  const FileHandle file(::CreateFileW(location->path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      failFileOperation("cannot examine", target.shown, errnoOfWindowsError(error));
    }
    target.kind = SaveTarget::Kind::Missing;
  } else {
    const BY_HANDLE_FILE_INFORMATION information = informationOf(file.get(), target.shown);
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      target.kind = SaveTarget::Kind::Directory;
    } else if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
      target.kind = SaveTarget::Kind::Other;
    } else {
      target.kind = SaveTarget::Kind::Regular;
      // The read-only attribute, and what the file's security says: an open
      // for writing that writes nothing.
      if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        target.writeError = EACCES;
      } else {
        const FileHandle writable(
            openWhenReleased(location->path, FILE_WRITE_DATA, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
        if (!writable.valid()) target.writeError = errnoOfWindowsError(::GetLastError());
      }
      target.hasOtherNames = information.nNumberOfLinks > 1 ||
                             (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
  }
  target.location = std::move(location);
  return target;
}

void MapDirectory::removeStaleTemporaries(const SaveTarget& target, const std::string& copyName) const {
  const std::wstring& directory = handle_->get();
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileExW((directory + L".*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  const auto own = static_cast<std::int64_t>(::GetCurrentProcessId());
  do {
    const std::string name = utf8Of(entry.cFileName);
    for (const std::string_view targetName : {std::string_view(target.name), std::string_view(copyName)}) {
      if (targetName.empty()) continue;
      const auto owner = temporaryOwner(name, targetName);
      if (owner && *owner != own && processHasEnded(*owner)) {
        (void)::DeleteFileW((directory + entry.cFileName).c_str());  // best effort, as said
      }
    }
  } while (::FindNextFileW(search, &entry) != 0);
  (void)::FindClose(search);  // only read from: nothing to lose
}

void MapDirectory::removeStaleTemporaries(const std::string& copyName) const {
  SaveTarget none;
  removeStaleTemporaries(none, copyName);
}

std::string MapDirectory::writeNewFile(std::string_view bytes, const std::string& temporaryFor,
                                       const std::string& shown, const FreeNames& names) const {
  const std::wstring& directory = handle_->get();
  TemporaryFile copy(directory, handle_->path, temporaryFor);
  if (!copy.created()) failFileOperation("cannot create", shown, copy.error());
  fill(copy, bytes, shown);
  return publish(directory, copy, names);
}

// ---- saving ----

ReadableFile openTarget(const SaveTarget& target) {
  return openRegularAt(target.location->path, target.shown, "cannot read the version on disk of");
}

std::string copyBesideTarget(const SaveTarget& target, ReadableFile& source, const FreeNames& names) {
  const std::wstring& directory = target.location->directory;
  TemporaryFile copy(directory, directoryPartOf(target.shown), target.name);
  if (!copy.created()) failFileOperation("cannot keep the version on disk of", target.shown, copy.error());
  std::string block;
  std::size_t written = 0;
  for (FileOffset offset = 0;; offset += static_cast<FileOffset>(block.size())) {
    block = source.readUpTo(offset, kMapReadBlockSize);
    if (block.empty()) break;
    writeAllAt(copy.handle(), block, offset, copy.shown(), written);
  }
  flushToDisk(copy.handle(), copy.shown());
  copy.close();
  return publish(directory, copy, names);
}

namespace {

// The backup of a replacement is removed (as it goes out of scope) only when
// it is the former file of the target's name, with no other name and no
// link: anything else there (what a link led to, say) is no file of this
// run's to remove. It is then kept under the next free name of
// NAME.~1~ on, where no sweep of temporary files removes it, and the save
// fails saying where it is.
void keepUnlessFormer(TemporaryFile& backup, const std::optional<std::pair<DWORD, std::uint64_t>>& former,
                      const SaveTarget& target) {
  {
    const FileHandle file(::CreateFileW(backup.path().c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return;  // nothing left to remove
    BY_HANDLE_FILE_INFORMATION information{};
    const bool examined = ::GetFileInformationByHandle(file.get(), &information) != 0;
    if (examined && former && identityOf(information) == *former && information.nNumberOfLinks == 1 &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        whereNameLeads(target.location->directory, backup.path()).leads != Leads::Elsewhere) {
      return;
    }
  }
  const std::string& name = target.name;
  const FreeNames kept{[name](int number) { return name + ".~" + std::to_string(number) + "~"; }, 1, 9999,
                       target.shown};
  std::string keptName;
  try {
    keptName = publish(target.location->directory, backup, kept);
  } catch (const MapFileError&) {
    backup.renamedOver();  // kept under its temporary name
    keptName = backup.shown().substr(backup.shown().rfind('\\') + 1);
  }
  failFileOperation("cannot replace",
                    target.shown + " alone (the file that the replacement moved aside is in " +
                        joinedPath(directoryPartOf(target.shown), keptName) + ")",
                    EIO);
}

}  // namespace

std::optional<FileStamp> replaceTarget(const SaveTarget& target, std::string_view bytes) {
  const FileLocation& location = *target.location;
  // Writing in place needs a file to write.
  const bool canFallBack = target.kind == SaveTarget::Kind::Regular;
  TemporaryFile temporary(location.directory, directoryPartOf(target.shown), target.name);
  if (!temporary.created()) {
    // A name too long for the temporary file is no obstacle to the target's own.
    if (canFallBack && (refusedForPermission(temporary.error()) || temporary.error() == ENAMETOOLONG)) {
      return std::nullopt;
    }
    failFileOperation("cannot create a temporary file for", target.shown, temporary.error());
  }
  fill(temporary, bytes, target.shown);
  if (!canFallBack) {
    if (whenReleased([&] {
          return ::MoveFileExW(temporary.path().c_str(), location.path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        }) == 0) {
      failWithLastError("cannot replace", target.shown);
    }
    temporary.renamedOver();
  } else {
    // The former file goes to a backup name first, so that no failure of the
    // replacement leaves the target's name without a file: the system then
    // either leaves both names as they were or says where the former file is.
    TemporaryFile backup(location.directory, directoryPartOf(target.shown), target.name);
    if (!backup.created())
      failFileOperation("cannot create a temporary file for", target.shown, backup.error());
    backup.close();
    // The file the replacement takes the place of, when it is the file of
    // the target's own name and no link's: only that file may be removed
    // from the backup's name afterwards.
    std::optional<std::pair<DWORD, std::uint64_t>> former;
    {
      const FileHandle file(
          ::CreateFileW(location.path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (file.valid() && whereNameLeads(location.directory, location.path).leads != Leads::Elsewhere)
        former = identityOf(informationOf(file.get(), target.shown));
    }
    // Nothing has changed when the replacement fails for a file held elsewhere.
    if (whenReleased([&] {
          return ::ReplaceFileW(location.path.c_str(), temporary.path().c_str(), backup.path().c_str(), 0,
                                nullptr, nullptr);
        }) == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The former file has the backup name and the target's is free: the
        // former file is put back.
        if (whenReleased([&] {
              return ::MoveFileExW(backup.path().c_str(), location.path.c_str(), MOVEFILE_WRITE_THROUGH);
            }) == 0) {
          backup.renamedOver();  // kept: it holds the only copy of the former map
          failFileOperation("cannot replace",
                            target.shown + " (its former content is in " + backup.shown() + ")",
                            errnoOfWindowsError(error));
        }
        backup.renamedOver();
      }
      if (error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
          error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        return std::nullopt;
      }
      failFileOperation("cannot replace", target.shown, errnoOfWindowsError(error));
    }
    temporary.renamedOver();
    keepUnlessFormer(backup, former, target);
  }
  // The stamp as a later save will see it: closing a file may still move its
  // time of writing.
  const FileHandle written(::CreateFileW(location.path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!written.valid()) failWithLastError("cannot examine", target.shown);
  return stampOf(informationOf(written.get(), target.shown));
}

namespace {

// Puts back what a failed write in place changed: the first `written` bytes
// and the length. Best effort: the failure that called for it is reported.
void undoWriteInPlace(HANDLE file, std::string_view old, FileOffset oldSize, std::size_t written) {
  const std::size_t changed = std::min(written, old.size());
  std::size_t restored = 0;
  while (restored < changed) {
    OVERLAPPED position = at(static_cast<FileOffset>(restored));
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(changed - restored, kLargestTransfer));
    if (::WriteFile(file, old.data() + restored, wanted, &count, &position) == 0 || count == 0) return;
    restored += count;
  }
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) != 0 && size.QuadPart != oldSize) setLength(file, oldSize);
  (void)::FlushFileBuffers(file);  // best effort: the failure that called for it is reported
}

}  // namespace

// Opens the target as it is (through a link of that name), never creating or
// truncating it; the old bytes that the new ones cover are read first, to be
// written back if the write fails.
FileStamp writeTargetInPlace(const SaveTarget& target, std::string_view bytes) {
  const std::string& shown = target.shown;
  FileHandle file(openWhenReleased(target.location->path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL));
  if (!file.valid()) failWithLastError("cannot open", shown);
  const BY_HANDLE_FILE_INFORMATION information = informationOf(file.get(), shown);
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    failFileOperation("not a regular file:", shown, EINVAL);
  }
  const FileOffset oldSize = stampOf(information).size;
  const auto newSize = static_cast<FileOffset>(bytes.size());
  const std::string old =
      readUpToAt(file.get(), 0, static_cast<std::size_t>(std::min(oldSize, newSize)), shown);
  std::size_t written = 0;
  bool shortened = false;
  try {
    writeAllAt(file.get(), bytes, 0, shown, written);
    flushToDisk(file.get(), shown);
    if (newSize < oldSize) {
      if (!setLength(file.get(), newSize)) failWithLastError("cannot shorten", shown);
      shortened = true;
      flushToDisk(file.get(), shown);
    }
  } catch (const MapFileError&) {
    // Once shortened, the file holds the whole new map, flushed, and the old
    // tail is gone: there is nothing left to undo.
    if (!shortened) undoWriteInPlace(file.get(), old, oldSize, written);
    throw;
  }
  file.close(shown);
  const FileHandle reopened(::CreateFileW(target.location->path.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!reopened.valid()) failWithLastError("cannot examine", shown);
  return stampOf(informationOf(reopened.get(), shown));
}

// ---- where the map directory is now ----

// Every file is reached through the full path taken at the start, so the
// files of the run are where that path leads, moved directory or not.
std::optional<std::string> MapDirectory::pathNow() const { return handle_->path; }

// ---- the user's state directory ----

// No fallback for the emergency copy on Windows: a run there keeps nothing
// outside the map's directory.
StateDirectory userStateDirectory() { return {"", "no state directory to keep it in on Windows"}; }

}  // namespace fs2edit
