// SPDX-License-Identifier: MIT
// The full paths of the Windows rooms (mapfile/windows/windows_text.*): every
// path the map files and the map tools open is made full in the "\\?\" form,
// in which no MAX_PATH limit applies on any Windows; and a map tool opening a
// file by a path longer than that. Built for Windows only; scripts/windows
// runs it under wine (which has no MAX_PATH limit: the long path opens there
// in any form, so only the form is told here, not the limit).
#include "mapfile/windows/windows_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tools/tool_streams.h"
#include "mapfile/map_format.h"

namespace fs2edit {
namespace {

std::wstring currentDirectory() {
  std::wstring directory(32768, L'\0');
  directory.resize(::GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
  if (!directory.empty() && directory.back() != L'\\') directory += L'\\';
  return directory;
}

TEST(WindowsExtendedPathTest, EveryPathIsMadeFullInTheLongForm) {
  struct Case {
    const wchar_t* given;
    std::wstring full;
  };
  const std::wstring here = currentDirectory();
  const Case kCases[] = {
      {L"C:\\maps\\cave1.dat", L"\\\\?\\C:\\maps\\cave1.dat"},
      {L"C:/maps/sub/../cave1.dat", L"\\\\?\\C:\\maps\\cave1.dat"},
      {L"C:\\maps\\.\\cave1.dat.", L"\\\\?\\C:\\maps\\cave1.dat"},
      {L"cave1.dat", L"\\\\?\\" + here + L"cave1.dat"},
      {L"sub dir/cave1.dat", L"\\\\?\\" + here + L"sub dir\\cave1.dat"},
      {L"\\\\server\\share\\cave1.dat", L"\\\\?\\UNC\\server\\share\\cave1.dat"},
      {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
      {L"//server/share/maps/../cave1.dat", L"\\\\?\\UNC\\server\\share\\cave1.dat"},
      {L"\\\\?\\UNC\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\?\\C:\\maps\\..\\cave1.dat", L"\\\\?\\C:\\maps\\..\\cave1.dat"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(utf8Of(c.given));
    const std::optional<std::wstring> full = extendedPathOf(c.given);
    ASSERT_TRUE(full);
    EXPECT_EQ(utf8Of(*full), utf8Of(c.full));
  }
}

// Directories made one inside the other, and a file in the last, removed
// deepest first when it goes out of scope.
class DeepTree {
 public:
  DeepTree(const std::wstring& base, int levels) : paths_{L"\\\\?\\" + base} {
    for (int level = 0; level < levels; ++level) {
      const std::wstring part(40, static_cast<wchar_t>(L'a' + level));
      paths_.push_back(paths_.back() + L"\\" + part);
      relative_ += std::string(40, static_cast<char>('a' + level)) + "\\";
    }
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;
  ~DeepTree() {
    ::DeleteFileW((paths_.back() + L"\\cave1.dat").c_str());
    for (auto path = paths_.rbegin(); path != paths_.rend(); ++path) ::RemoveDirectoryW(path->c_str());
  }
  [[nodiscard]] bool made() const {
    for (const std::wstring& path : paths_) {
      if (::CreateDirectoryW(path.c_str(), nullptr) == 0) return false;
    }
    return true;
  }
  [[nodiscard]] std::wstring file() const { return paths_.back() + L"\\cave1.dat"; }
  [[nodiscard]] const std::string& relative() const { return relative_; }

 private:
  std::vector<std::wstring> paths_;
  std::string relative_;
};

// A map file deeper than MAX_PATH, named to --print by a relative path.
TEST(WindowsExtendedPathTest, MapToolsOpenAFileByAPathLongerThanMaxPath) {
  namespace fs = std::filesystem;
  const std::wstring base =
      (fs::temp_directory_path() /
       ("fs2edit-long-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64())))
          .wstring();
  const DeepTree tree(base, 8);
  ASSERT_TRUE(tree.made());
  ASSERT_GT(base.size() + 1 + tree.relative().size() + 9, static_cast<std::size_t>(MAX_PATH));
  const std::string bytes = encodeMapFile(MapGrid{});
  {
    std::ofstream out(fs::path(tree.file()), std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good());
  }
  const std::wstring former = currentDirectory();
  ASSERT_NE(::SetCurrentDirectoryW(base.c_str()), 0);
  RegularFile opened{};
  ASSERT_EQ(openRegularFile(tree.relative() + "cave1.dat", opened), 0);
  EXPECT_EQ(opened.size, bytes.size());
  std::string read(bytes.size() + 1, '\0');
  std::size_t count = 0;
  EXPECT_EQ(readToolStream(opened.stream, read.data(), read.size(), count), 0);
  EXPECT_EQ(count, bytes.size());
  EXPECT_EQ(closeToolStream(opened.stream), 0);
  ::SetCurrentDirectoryW(former.c_str());
}

}  // namespace
}  // namespace fs2edit
