// SPDX-License-Identifier: MIT
// The map files on Windows (mapfile/windows/), through MapFiles and the Save
// command as the editor uses them, with their files set up and looked at
// through the Win32 API: bytes written exactly, what is refused and what
// stays on disk then, the names of the emergency copies and of the kept
// versions, and what counts as a version this run has not seen. Built for
// Windows only; scripts/windows runs it under wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "mapfile/file_name_rules.h"
#include "mapfile/map_commands.h"
#include "mapfile/map_files.h"
#include "mapfile/map_format.h"
#include "sample_grids.h"
#include "screen/scripted_backend.h"

namespace fs2edit {
namespace {

namespace fs = std::filesystem;
using testing_support::filledGrid;
using testing_support::variedGrid;

// Sets up files in a fresh temporary directory, drives MapFiles or the Save command against them,
// then compares bytes and often the whole directory listing, so that a stray temporary file or an
// extra kept copy fails a test too. The fixture's put, contents and entries go round MapFiles; see
// and save go through it and so change which versions its one MapFiles object has seen. Refusals
// are compared as errno values, taken from the exception by errorOf. Names travel as UTF-8 strings
// and become wide paths at the file calls, so the two conversions must stay inverse to each other.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// The type char8_t marks the bytes as UTF-8, so the wide path does not depend on a code page: the
// two bytes c3 a9 become the one character U+00E9.
fs::path fromUtf8(const std::string& text) {
  return {std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size())};
}

// Removes `path` (in the "\\?\" form, in which no name is taken for a
// device and a path of any length works) with everything in it, read-only
// files included. Best effort.
void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // Without this the recursion would enter the same directory again through "." and climb out
      // of the tree through "..".
      if (name == L"." || name == L"..") continue;
      // The attributes are reset before the delete because DeleteFileW refuses a read-only file.
      // The directory test below uses the attributes the search returned, which the reset does not
      // touch.
      const std::wstring inner = path + L"\\" + name;
      ::SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        removeTree(inner);
      } else {
        ::DeleteFileW(inner.c_str());
      }
    } while (::FindNextFileW(search, &entry) != 0);
    ::FindClose(search);
  }
  ::RemoveDirectoryW(path.c_str());
}

// A fresh directory in the system's temporary directory, removed with
// everything in it afterwards.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // Shared by all instances in the process, so two directories alive at once get different
    // names; the process id in the name keeps parallel runs apart.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() /
          ("fs2edit-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter));
      // CreateDirectoryW fails when the name exists, so success proves that the directory is new
      // and empty. Leftovers of an earlier process with the same id only cost an attempt.
      if (::CreateDirectoryW(candidate.c_str(), nullptr) != 0) path_ = candidate;
    }
    // The destructor does not run after a throw from here, so removeTree is not called with the
    // bare prefix of an empty path.
    if (path_.empty()) throw std::runtime_error("no temporary directory could be made");
  }
  // Two copies would own one directory, and the first to go would remove it under the other.
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory() { removeTree(L"\\\\?\\" + path_.wstring()); }

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The errno of the MapFileError that `action` throws, or 0 when it throws none.
int errorOf(const std::function<void()>& action) {
  // An exception of another type passes through, so it cannot be mistaken for the refusal a test
  // expects.
  try {
    action();
  } catch (const MapFileError& error) {
    return error.errorNumber;
  }
  return 0;
}

// peek does not consume, so each turn has to advance or the loop would not end. The value stays an
// int until it has been compared with kEnd, and is narrowed to a char only after that.
std::string readAll(MapByteSource& source) {
  std::string bytes;
  for (int byte = source.peek(); byte != MapByteSource::kEnd; byte = source.peek()) {
    bytes.push_back(static_cast<char>(byte));
    source.advance();
  }
  return bytes;
}

// A missing file gives INVALID_FILE_ATTRIBUTES, which has every bit set, so testing a single bit
// tells something only about a file known to exist.
DWORD attributesOf(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

// The file's identity on its volume: it changes when the file is replaced.
std::uint64_t fileIndexOf(const fs::path& path) {
  // Asks for the attributes alone and shares reading and writing, so it does not need access to
  // the file's bytes. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory as
  // well.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << utf8(path);
  BY_HANDLE_FILE_INFORMATION information{};
  EXPECT_NE(::GetFileInformationByHandle(file, &information), 0);
  ::CloseHandle(file);
  // The cast comes before the shift because a DWORD has only 32 bits: high 1 and low 2 give
  // 0x100000002.
  return (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow;
}

// Every test gets a fixture of its own, so neither files nor the record of seen versions carry
// over from one test to the next.
class WindowsMapFilesTest : public ::testing::Test {
 protected:
  // In the "\\?\" form, so that no name is taken for a device (CON, NUL).
  [[nodiscard]] fs::path path(const std::string& name) const {
    return L"\\\\?\\" + (temporary.path() / fromUtf8(name)).wstring();
  }
  // Replaces the former bytes without telling files, which is how the tests play another program.
  // Binary mode keeps a newline byte from becoming two. A failed ASSERT_TRUE leaves only put; the
  // calling test goes on.
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << name;
  }
  // A file that cannot be opened reads as "", so a check for an empty file needs entries() beside
  // it to prove that the file is there.
  [[nodiscard]] std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A set, since the order in which a directory lists its files is not fixed.
  [[nodiscard]] std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary.path()))
      names.insert(utf8(entry.path().filename()));
    return names;
  }

  // Reads `name` whole, as a load does: its version on disk is then one this
  // run has seen.
  void see(const std::string& name) {
    MapInputFile file = files.openForReading(name);
    (void)readAll(file);
    files.remember(name, file.version());
    file.close();
  }
  // Saves as a run that has seen the version on disk, so nothing is kept aside.
  void save(const std::string& name, const std::string& bytes) {
    // A name without a file is not read first, as openForReading would throw ENOENT. The result of
    // the save is dropped, so a copy kept by mistake shows up only in entries().
    if (fs::is_regular_file(path(name))) see(name);
    (void)files.save(name, bytes);
  }

  // The order of these members matters: directory is made from temporary, and files from
  // directory. Destruction runs the other way, so files is gone before the directory is removed.
  TemporaryDirectory temporary;
  std::string directory{utf8(temporary.path())};
  MapFiles files{directory};
};

TEST_F(WindowsMapFilesTest, SaveWritesExactlyTheBytesAndLeavesNoTemporaryFile) {
  put("cave.dat", std::string(3000, 'x'));
  const std::string map = encodeMapFile(variedGrid());
  save("cave.dat", map);
  EXPECT_EQ(contents("cave.dat"), map);
  save("new.dat", "abc");
  EXPECT_EQ(contents("new.dat"), "abc");
  // Nothing to write must still cut "abc" down to an empty file.
  save("new.dat", "");
  EXPECT_EQ(contents("new.dat"), "");
  EXPECT_EQ(entries(), (std::set<std::string>{"cave.dat", "new.dat"}));

  // Reads back through MapFiles as well, since contents() has only shown what the standard library
  // sees.
  MapInputFile file = files.openForReading("cave.dat");
  EXPECT_EQ(readAll(file), map);
  file.close();
}

// ReplaceFileW gives the new file the former one's attributes and security
// on Windows; wine's does not, so that is not checked here.
TEST_F(WindowsMapFilesTest, ReplacedFileIsANewFile) {
  put("cave.dat", "old");
  // Guards the comparison of file indexes below: a map written in place would keep its index and
  // the check would say nothing about replacing.
  ASSERT_EQ(files.planSave("cave.dat").method, SavePlan::Method::Replace);
  const std::uint64_t before = fileIndexOf(path("cave.dat"));
  save("cave.dat", "new");
  EXPECT_EQ(contents("cave.dat"), "new");
  EXPECT_NE(fileIndexOf(path("cave.dat")), before) << "written in place, not replaced";
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
}

TEST_F(WindowsMapFilesTest, ReadOnlyMapIsRefusedWithItsBytesIntact) {
  const std::string old = encodeMapFile(filledGrid(tile::Tree));
  put("cave.dat", old);
  ASSERT_NE(::SetFileAttributesW(path("cave.dat").c_str(), FILE_ATTRIBUTE_READONLY), 0);
  // Reading a read-only map is allowed; only the plan and the save below are refused.
  see("cave.dat");
  // planSave has to refuse by itself, before there are any bytes to write, and save must then
  // refuse with the same errno.
  EXPECT_EQ(errorOf([&] { (void)files.planSave("cave.dat"); }), EACCES);
  EXPECT_EQ(errorOf([&] { (void)files.save("cave.dat", "new"); }), EACCES);
  EXPECT_EQ(contents("cave.dat"), old);
  // Catches a save that clears the attribute to get at the file and does not put it back.
  EXPECT_NE(attributesOf(path("cave.dat")) & FILE_ATTRIBUTE_READONLY, 0U);
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
}

TEST_F(WindowsMapFilesTest, DirectoryInTheWayIsNeitherReadNorReplaced) {
  ASSERT_NE(::CreateDirectoryW(path("room.dat").c_str(), nullptr), 0);
  // Windows answers an attempt to open a directory as a file with an access error, so EISDIR shows
  // that the directory was recognised as one.
  EXPECT_EQ(errorOf([&] { (void)files.save("room.dat", "abc"); }), EISDIR);
  EXPECT_EQ(errorOf([&] { (void)files.openForReading("room.dat"); }), EISDIR);
  EXPECT_TRUE(fs::is_directory(path("room.dat")));
  EXPECT_EQ(entries(), std::set<std::string>{"room.dat"});
}

TEST_F(WindowsMapFilesTest, NameThatWindowsCannotHoldNamesNoMapFile) {
  // On NTFS a colon would name a stream of the file "a", a backslash would lead into a
  // subdirectory, and ff fe is not UTF-8. missing.dat is a good name with no file behind it, and
  // reading must report the same ENOENT for it.
  for (const char* name : {"a:b.dat", "a\\b.dat", "a*.dat", "a?.dat", "a|b.dat", "a<b.dat", "a\"b.dat",
                           "tab\t.dat", "\xff\xfe.dat", "missing.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { (void)files.openForReading(name); }), ENOENT);
    // Saving missing.dat would succeed and create it, which would break the check for an empty
    // directory at the end.
    if (std::string_view(name) != "missing.dat") {
      EXPECT_EQ(errorOf([&] { (void)files.save(name, "abc"); }), ENOENT);
    }
  }
  // Also catches "a:b.dat" taken as a stream, which would leave a file named "a" behind.
  EXPECT_TRUE(entries().empty());
}

// The names stay names: neither a device (CON, NUL) nor a name that loses
// its case or its letters beyond ASCII.
TEST_F(WindowsMapFilesTest, EveryOtherNameIsAFileOfItsOwn) {
  for (const std::string name : {"con.dat", "NUL.dat", "caf\xc3\xa9.dat", "Cave2.dat"}) {
    SCOPED_TRACE(name);
    save(name, name + " bytes");
    EXPECT_EQ(contents(name), name + " bytes");
    MapInputFile file = files.openForReading(name);
    EXPECT_EQ(readAll(file), name + " bytes");
    file.close();
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"con.dat", "NUL.dat", "caf\xc3\xa9.dat", "Cave2.dat"}));
  // Compares with the wide name itself, with no UTF-8 conversion on either side that could hide a
  // wrong name on disk.
  EXPECT_TRUE(fs::exists(temporary.path() / L"caf\u00e9.dat"));
}

TEST_F(WindowsMapFilesTest, DirectoryWithAPathLongerThanMaxPathWorks) {
  std::wstring deep = L"\\\\?\\" + temporary.path().wstring();
  // MAX_PATH is 260, so the path grows to at least 520 characters, 61 at a time. Each level is
  // made at once because CreateDirectoryW needs the parent to exist, and 60 characters stay below
  // the limit for a single name.
  while (deep.size() < 2 * MAX_PATH) {
    deep += L"\\" + std::wstring(60, L'd');
    ASSERT_NE(::CreateDirectoryW(deep.c_str(), nullptr), 0) << ::GetLastError();
  }
  // substr(4) drops the four characters of the "\\?\" prefix, so MapFiles is given an ordinary
  // path and has to cope with its length itself.
  MapFiles distant(utf8(fs::path(deep.substr(4))));
  (void)distant.save("cave.dat", "abc");
  MapInputFile file = distant.openForReading("cave.dat");
  EXPECT_EQ(readAll(file), "abc");
  file.close();
  // The emergency copy is named without its directory, unlike a KeptVersion, whose path includes
  // it.
  EXPECT_EQ(distant.writeEmergencyCopy("cave.dat", "copy"), "cave.dat.save");
}

TEST_F(WindowsMapFilesTest, MissingDirectoryFailsEveryOperationWithTheReason) {
  MapFiles nowhere(utf8(temporary.path() / "nowhere"));
  EXPECT_EQ(errorOf([&] { (void)nowhere.openForReading("cave.dat"); }), ENOENT);
  EXPECT_EQ(errorOf([&] { (void)nowhere.save("cave.dat", "abc"); }), ENOENT);
  EXPECT_EQ(errorOf([&] { (void)nowhere.writeEmergencyCopy("cave.dat", "abc"); }), ENOENT);
  put("file", "x");
  // A file stands where the directory should be, which must be told apart from nothing being
  // there: ENOTDIR, not ENOENT.
  MapFiles notADirectory(utf8(path("file")));
  EXPECT_EQ(errorOf([&] { (void)notADirectory.save("cave.dat", "abc"); }), ENOTDIR);
}

TEST_F(WindowsMapFilesTest, HardLinkedMapIsWrittenInPlaceForEveryName) {
  put("cave.dat", std::string(600, 'o'));
  // Both names now lead to one file. Replacing cave.dat would leave other.dat with the old bytes,
  // so the plan has to be InPlace.
  ASSERT_NE(::CreateHardLinkW(path("other.dat").c_str(), path("cave.dat").c_str(), nullptr), 0);
  ASSERT_EQ(files.planSave("cave.dat").method, SavePlan::Method::InPlace);
  const std::string map = encodeMapFile(variedGrid());
  save("cave.dat", map);
  EXPECT_EQ(contents("cave.dat"), map);
  EXPECT_EQ(contents("other.dat"), map) << "the longer old file is cut to the new length";
  EXPECT_EQ(entries(), (std::set<std::string>{"cave.dat", "other.dat"}));
}

// Whether `link` leads to the file `target`: the same file, found by the
// same final path.
bool leadsTo(const fs::path& link, const fs::path& target) {
  const auto finalPath = [](const fs::path& path) -> std::optional<std::pair<std::wstring, std::uint64_t>> {
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring text(4 * MAX_PATH, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(file, text.data(), static_cast<DWORD>(text.size()), 0);
    BY_HANDLE_FILE_INFORMATION information{};
    const bool examined = ::GetFileInformationByHandle(file, &information) != 0;
    ::CloseHandle(file);
    if (length == 0 || length >= text.size() || !examined) return std::nullopt;
    text.resize(length);
    return std::pair{
        text, (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow};
  };
  const auto one = finalPath(link);
  const auto other = finalPath(target);
  return one && other && *one == *other && link != target;
}

// Makes `link` a symbolic link whose text is `text` (`unixText` in the Unix
// form), leading to `target`: with CreateSymbolicLinkW, else with the ln of
// the Unix file system under wine (wine's CreateSymbolicLinkW says it made
// a link and makes nothing). Whether `link` then leads to `target`.
bool makeSymbolicLink(const fs::path& link, const std::wstring& text, const std::string& unixText,
                      const fs::path& target, bool toADirectory = false) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD flags = kUnprivileged | (toADirectory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (::CreateSymbolicLinkW(link.c_str(), text.c_str(), flags) != 0 && leadsTo(link, target)) {
    return true;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"ln -s " + fromUtf8(unixText).wstring() + L" " + link.filename().wstring();
  const std::wstring directory = link.parent_path().wstring().substr(4);  // without "\\?\"
  if (::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       directory.c_str(), &startup, &process) == 0) {
    return false;
  }
  ::WaitForSingleObject(process.hProcess, 10'000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // wine does not wait for a Unix program's end: the link is looked for.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (leadsTo(link, target)) return true;
    ::Sleep(50);
  }
  return false;
}

// A map that is a symbolic link is written through to the file the link
// leads to: that file keeps its name and gets the new bytes, the link stays
// a link, and nothing is removed (a replacement of the link's name would
// cut it off, and a backup of the file it leads to must never be deleted).
TEST_F(WindowsMapFilesTest, SymbolicLinkIsWrittenThroughToTheFileItLeadsTo) {
  struct Case {
    const char* label;
    const char* target;  // where the link leads, from the map's directory
    bool seen;           // the version on disk loaded first
  };
  const Case cases[] = {
      {"beside it", "real.dat", true},
      {"in a subdirectory", "maps\\real.dat", true},
      {"never loaded: its version kept beside the file", "maps\\real.dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TemporaryDirectory scratch;
    const fs::path inside = L"\\\\?\\" + scratch.path().wstring();
    ASSERT_NE(::CreateDirectoryW((inside / L"maps").c_str(), nullptr), 0);
    const fs::path target = inside / c.target;
    std::ofstream(target, std::ios::binary) << "old";
    const fs::path link = inside / L"cave.dat";
    std::string unixText = c.target;
    std::replace(unixText.begin(), unixText.end(), '\\', '/');
    if (!makeSymbolicLink(link, fs::path(c.target).wstring(), unixText, target)) {
      GTEST_SKIP() << "no symbolic link could be made here (CreateSymbolicLinkW, or ln under wine)";
    }
    const std::uint64_t identity = fileIndexOf(target);
    MapFiles linked(utf8(scratch.path()));
    if (c.seen) {
      MapInputFile file = linked.openForReading("cave.dat");
      EXPECT_EQ(readAll(file), "old");
      linked.remember("cave.dat", file.version());
      file.close();
    }
    const std::string map = encodeMapFile(variedGrid());
    const std::optional<KeptVersion> kept = linked.save("cave.dat", map);
    std::ifstream written(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), map) << "the file lost the new bytes";
    EXPECT_TRUE(leadsTo(link, target)) << "the link is a link to the file no more";
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
      found.insert(utf8(entry.path().lexically_relative(scratch.path())));
    std::set<std::string> expected = {"cave.dat", "maps", c.target};
    if (c.seen) {
      EXPECT_FALSE(kept);
    } else {
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->path, utf8(scratch.path() / c.target) + ".~1~");
      std::ifstream old(fs::path(target.wstring() + L".~1~"), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
      expected.insert(std::string(c.target) + ".~1~");
    }
    EXPECT_EQ(found, expected) << "a file was removed, or a temporary file left";
    EXPECT_NE(fileIndexOf(target), identity) << "replaced, not written in place";
  }
}

// A map directory reached through a link (as through a subst drive, a
// mapped drive or a junction on the way) makes no map in it a link: the map
// is replaced as any other, and its backup removed.
TEST_F(WindowsMapFilesTest, MapInADirectoryReachedThroughALinkIsReplacedAsAnyOther) {
  const fs::path real = path("real");
  ASSERT_NE(::CreateDirectoryW(real.c_str(), nullptr), 0);
  if (!makeSymbolicLink(path("via"), L"real", "real", real, true)) {
    GTEST_SKIP() << "no symbolic link could be made here (CreateSymbolicLinkW, or ln under wine)";
  }
  std::ofstream(real / L"cave.dat", std::ios::binary) << "old";
  MapFiles through(directory + "\\via");
  MapInputFile file = through.openForReading("cave.dat");
  (void)readAll(file);
  through.remember("cave.dat", file.version());
  file.close();
  ASSERT_EQ(through.planSave("cave.dat").target, directory + "\\via\\cave.dat");
  EXPECT_FALSE(through.save("cave.dat", "new"));
  EXPECT_EQ(contents("real\\cave.dat"), "new");
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(real)) found.insert(utf8(entry.path().filename()));
  EXPECT_EQ(found, std::set<std::string>{"cave.dat"}) << "the backup was kept, or a temporary file left";
}

// ---- the emergency copy ----

TEST_F(WindowsMapFilesTest, EmergencyCopyTakesTheFirstFreeNameAndOverwritesNothing) {
  // `taken` and `directories` exist before the copy is written; an empty `written` means that the
  // copy must be refused.
  struct Case {
    const char* label;
    std::vector<std::string> taken;
    std::vector<std::string> directories;
    const char* written;
  };
  // The 100 names an emergency copy may have, in the order they are tried: the bare ".save" for 0,
  // then ".save.1" to ".save.99".
  std::vector<std::string> all;
  for (int number = 0; number <= 99; ++number) {
    all.push_back(number == 0 ? "cave.dat.save" : "cave.dat.save." + std::to_string(number));
  }
  const Case cases[] = {
      {"nothing there", {}, {}, "cave.dat.save"},
      {"the first taken", {"cave.dat.save"}, {}, "cave.dat.save.1"},
      {"a gap", {"cave.dat.save", "cave.dat.save.2"}, {}, "cave.dat.save.1"},
      {"a directory of the name", {}, {"cave.dat.save"}, "cave.dat.save.1"},
      {"all but the last", std::vector<std::string>(all.begin(), all.end() - 1), {}, "cave.dat.save.99"},
      {"every name taken", all, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, so the names taken in one do not count in the next.
    const TemporaryDirectory scratch;
    const auto in = [&scratch](const std::string& name) { return scratch.path() / name; };
    for (const std::string& name : c.taken) std::ofstream(in(name), std::ios::binary) << "taken";
    for (const std::string& name : c.directories) ASSERT_NE(::CreateDirectoryW(in(name).c_str(), nullptr), 0);
    const MapFiles copies(utf8(scratch.path()));
    const std::string map = encodeMapFile(variedGrid());
    std::string written;
    // When the call throws, the assignment does not happen and written stays empty.
    const int error = errorOf([&] { written = copies.writeEmergencyCopy("cave.dat", map); });
    std::set<std::string> expected(c.taken.begin(), c.taken.end());
    expected.insert(c.directories.begin(), c.directories.end());
    // With all 100 names taken the copy fails with EEXIST: there is no ".save.100", and no older
    // copy is given up for the new one.
    if (std::string_view(c.written).empty()) {
      EXPECT_EQ(error, EEXIST);
    } else {
      ASSERT_EQ(error, 0);
      EXPECT_EQ(written, c.written);
      std::ifstream copy(in(c.written), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), map);
      expected.insert(c.written);
    }
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
      found.insert(utf8(entry.path().filename()));
    EXPECT_EQ(found, expected) << "a temporary file was left, or a name was written over";
    // The listing shows only names, so the bytes of each file that was there are read again to
    // prove that it was not written over.
    for (const std::string& name : c.taken) {
      std::ifstream kept(in(name), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "taken") << name;
    }
  }
}

// ---- versions this run has not seen ----

TEST_F(WindowsMapFilesTest, VersionWrittenByAnotherProgramIsKeptUnderTheNextFreeNumber) {
  put("cave.dat", "loaded");
  see("cave.dat");
  put("cave.dat", "changed outside");
  const std::optional<KeptVersion> first = files.save("cave.dat", "saved");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, directory + "\\cave.dat.~1~");
  EXPECT_TRUE(first->changedSinceSeen);
  EXPECT_EQ(contents("cave.dat.~1~"), "changed outside");
  EXPECT_EQ(contents("cave.dat"), "saved");

  EXPECT_FALSE(files.save("cave.dat", "saved again")) << "the version this run saved is no stranger";
  put("cave.dat", "changed again");
  const std::optional<KeptVersion> second = files.save("cave.dat", "saved once more");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, directory + "\\cave.dat.~2~");
  EXPECT_EQ(contents("cave.dat.~2~"), "changed again");

  put("other.dat", "never loaded");
  const std::optional<KeptVersion> never = files.save("other.dat", "new");
  ASSERT_TRUE(never);
  EXPECT_FALSE(never->changedSinceSeen);
  EXPECT_EQ(contents("other.dat.~1~"), "never loaded");
  put("same.dat", "same");
  EXPECT_FALSE(files.save("same.dat", "same")) << "the same bytes need no copy";
  EXPECT_EQ(entries(), (std::set<std::string>{"cave.dat", "cave.dat.~1~", "cave.dat.~2~", "other.dat",
                                              "other.dat.~1~", "same.dat"}));
}

// The file system finds CAVE.dat as cave.dat: the version this run loaded
// under one case is the one it has seen under the other.
TEST_F(WindowsMapFilesTest, VersionSeenUnderANameInAnotherCaseIsNoStranger) {
  put("cave.dat", "loaded");
  see("cave.dat");
  EXPECT_FALSE(files.save("CAVE.dat", "changed")) << "the version this run loaded was kept aside";
  EXPECT_EQ(contents("cave.dat"), "changed");
  ASSERT_EQ(entries().size(), 1U);
  EXPECT_TRUE(sameFileName(*entries().begin(), "cave.dat")) << *entries().begin();

  put("cave.dat", "changed outside");
  const std::optional<KeptVersion> kept = files.save("Cave.dat", "saved");
  ASSERT_TRUE(kept) << "a version written by another program was lost";
  EXPECT_TRUE(kept->changedSinceSeen);
  EXPECT_EQ(contents("cave.dat.~1~"), "changed outside");
}

// A file too large for its bytes to be kept is told by its stamp: the file
// index, the size and the time of the last write.
TEST_F(WindowsMapFilesTest, LargeFileIsToldByItsStamp) {
  // Ten bytes over kBytesKept, so the version cannot be compared by its contents.
  const std::string large(MapFileVersion::kBytesKept + 10, 'L');
  put("big.dat", large);
  see("big.dat");
  EXPECT_FALSE(files.save("big.dat", large + "M")) << "the version loaded was taken for another";
  // The save before this one changed the stamp, so this passes only if that save recorded the
  // stamp of the file it wrote.
  EXPECT_FALSE(files.save("big.dat", large + "N")) << "the version saved was taken for another";
  // The size alone gives this away, however coarse the clock of the file system: the last save
  // left kBytesKept + 11 bytes, this leaves kBytesKept + 17.
  put("big.dat", large + "outside");
  const std::optional<KeptVersion> kept = files.save("big.dat", large + "O");
  ASSERT_TRUE(kept);
  EXPECT_EQ(contents("big.dat.~1~"), large + "outside");
  EXPECT_EQ(contents("big.dat"), large + "O");
}

TEST_F(WindowsMapFilesTest, SaveRemovesTheTemporaryFilesOfEndedProcessesOnly) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"cmd.exe /c exit 0";
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &startup, &process) == 0) {
    GTEST_SKIP() << "no cmd.exe to make a process that ends";
  }
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  const std::string ended = std::to_string(process.dwProcessId);
  const std::string own = std::to_string(::GetCurrentProcessId());
  const std::set<std::string> kept = {
      ".cave.dat." + own + ".2.tmp",     // this process's
      ".other.dat." + ended + ".1.tmp",  // another map's
      ".cave.dat." + ended + ".x.tmp",   // not the temporary files' pattern
      ".cave.dat.99999999999.1.tmp",     // no process id of Windows
      "cave.dat." + ended + ".1.tmp",    // not hidden: no temporary file
  };
  for (const std::string& name : kept) put(name, "kept");
  put(".cave.dat." + ended + ".1.tmp", "litter");
  put(".cave.dat.save." + ended + ".3.tmp", "litter of an emergency copy");
  put(".CAVE.dat." + ended + ".4.tmp", "litter of a save as CAVE");
  put(".Cave.dat.SAVE." + ended + ".5.tmp", "litter of an emergency copy of Cave");
  save("cave.dat", "new");
  std::set<std::string> expected = kept;
  expected.insert("cave.dat");
  EXPECT_EQ(entries(), expected);
}

// ---- the Save command ----

class WindowsSaveCommandTest : public WindowsMapFilesTest {
 protected:
  // Reads the characters from what the backend was last shown, so text written to the console but
  // not presented does not count. Rows and columns start at 1, as cellIndex takes them.
  [[nodiscard]] std::string shown(int row, int column, int length) const {
    std::string characters;
    for (int i = 0; i < length; ++i) {
      characters.push_back(static_cast<char>(backend.lastShown()[cellIndex(row, column + i)].character));
    }
    return characters;
  }

  // Each member is built on the one before it, so their order must stay; editor also takes files,
  // which the base class has made by then.
  ScriptedBackend backend;
  TextConsole console{backend};
  Editor editor{console, files};
};

TEST_F(WindowsSaveCommandTest, ReadOnlyMapShowsSaveFailedAndKeepsItsBytes) {
  const std::string old = encodeMapFile(filledGrid(tile::Tree));
  put("cave.dat", old);
  ASSERT_NE(::SetFileAttributesW(path("cave.dat").c_str(), FILE_ATTRIBUTE_READONLY), 0);
  // Differs from the map on disk, so a save that did get through would change the bytes checked
  // below.
  editor.grid = variedGrid();
  editor.state.mapName = "cave";
  backend.type({"y", "x"});
  saveMapCommand(editor);
  EXPECT_EQ(shown(21, 35, 12), "Save failed.");
  EXPECT_EQ(contents("cave.dat"), old);
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
  // Both scripted presses must have been used, so the command did not return before it had taken
  // the second one.
  EXPECT_EQ(backend.pressesLeft(), 0U);
}

// Another program (an indexer, a virus scanner) that holds the map open
// without sharing it for a moment delays the save; one that holds it for
// good fails it after about a second, with the bytes on disk as they were.
TEST_F(WindowsSaveCommandTest, MapHeldByAnotherProgramIsSavedOnceReleasedOrFailsAfterASecond) {
  struct Case {
    const char* label;
    DWORD sharing;         // what the other program lets others do
    int heldMilliseconds;  // -1: for good
    const char* shownAfter;
  };
  // Shared for reading and writing, the file cannot be replaced: only the
  // replacement waits then.
  const Case cases[] = {
      {"held for a moment", 0, 300, "Map saved.  "},
      {"held for a moment, shared but for its removal", FILE_SHARE_READ | FILE_SHARE_WRITE, 300,
       "Map saved.  "},
      {"held for good", 0, -1, "Save failed."},
      {"held for good, shared but for its removal", FILE_SHARE_READ | FILE_SHARE_WRITE, -1, "Save failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string old = encodeMapFile(filledGrid(tile::Tree));
    put("cave.dat", old);
    see("cave.dat");
    const HANDLE held = ::CreateFileW(path("cave.dat").c_str(), GENERIC_READ, c.sharing, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release;
    if (c.heldMilliseconds >= 0) {
      release = std::thread([held, &c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.heldMilliseconds));
        ::CloseHandle(held);
      });
    }
    editor.grid = variedGrid();
    editor.state.mapName = "cave";
    backend.type({"y", "x"});
    const auto start = std::chrono::steady_clock::now();
    saveMapCommand(editor);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (release.joinable()) {
      release.join();
    } else {
      ::CloseHandle(held);
    }
    std::cout << c.label << ": the save took " << took.count() << " ms\n";
    EXPECT_EQ(shown(21, 35, 12), c.shownAfter);
    EXPECT_EQ(contents("cave.dat"), c.heldMilliseconds >= 0 ? encodeMapFile(variedGrid()) : old);
    EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
    EXPECT_EQ(backend.pressesLeft(), 0U);
  }
}

TEST_F(WindowsSaveCommandTest, SaveWritesTheMapFileAndShowsMapSaved) {
  put("cave.dat", std::string(2000, 'x'));
  editor.grid = variedGrid();
  editor.state.mapName = "cave";
  backend.type({"y", "x"});
  saveMapCommand(editor);
  EXPECT_EQ(shown(21, 35, 12), "Map saved.  ");
  EXPECT_EQ(contents("cave.dat"), encodeMapFile(variedGrid()));
  // Never loaded, so the file that was there is kept aside.
  EXPECT_EQ(contents("cave.dat.~1~"), std::string(2000, 'x'));
  ASSERT_EQ(editor.exitNotes.size(), 1U);
  EXPECT_EQ(editor.exitNotes[0],
            "cave.dat was there before this run saved over it; that version was kept in " + directory +
                "\\cave.dat.~1~");
}

}  // namespace
}  // namespace fs2edit
