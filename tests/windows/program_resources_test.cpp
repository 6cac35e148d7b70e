// SPDX-License-Identifier: MIT
// What fs2edit.exe says of itself (app/windows/fs2edit.rc): its manifest,
// read as Windows reads it before the program starts, and its version
// information, read as Explorer reads it. The program is the one built beside
// this test binary (build/<preset>/fs2edit.exe). Built for Windows only;
// scripts/windows runs it under wine. That Windows itself acts on the
// manifest (long paths, the UTF-8 code page) is not seen here.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "mapfile/windows/windows_text.h"

namespace fs2edit {
namespace {

// build/<preset>/fs2edit.exe, from build/<preset>/tests/windows/THIS.exe.
std::wstring programPath() {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  for (int up = 0; up < 3; ++up) self.resize(self.find_last_of(L"\\/"));
  return self + L"\\fs2edit.exe";
}

TEST(ProgramResourcesTest, ManifestAsksForLongPathsUtf8AndTheWindowsItKnows) {
  const std::wstring program = programPath();
  const HMODULE module =
      ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << utf8Of(program);
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const HGLOBAL loaded = ::LoadResource(module, found);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(module, found));
  ::FreeLibrary(module);
  for (
      const char* wanted : {
          R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
          R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
          R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",  // Windows 10 and 11
          R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",  // Windows 7
          R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
      }) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted << " is not in\n" << manifest;
  }
  EXPECT_NE(manifest.find(std::string("version=\"") + FS2EDIT_VERSION + ".0\""), std::string::npos)
      << manifest;
}

TEST(ProgramResourcesTest, VersionInformationIsTheProgramsVersion) {
  const std::wstring program = programPath();
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), nullptr);
  ASSERT_NE(size, 0U) << "no version information in " << utf8Of(program);
  std::vector<char> block(size);
  ASSERT_NE(::GetFileVersionInfoW(program.c_str(), 0, size, block.data()), 0);
  void* value = nullptr;
  UINT length = 0;
  ASSERT_NE(::VerQueryValueW(block.data(), L"\\", &value, &length), 0);
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, FS2EDIT_VERSION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  const auto text = [&](const wchar_t* name) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* found = nullptr;
    UINT count = 0;
    if (::VerQueryValueW(block.data(), query.c_str(), &found, &count) == 0 || count == 0)
      return std::string();
    return utf8Of(std::wstring(static_cast<const wchar_t*>(found), count - 1));
  };
  EXPECT_EQ(text(L"ProductName"), "FS2Edit");
  EXPECT_EQ(text(L"ProductVersion"), FS2EDIT_VERSION);
  EXPECT_EQ(text(L"FileVersion"), FS2EDIT_VERSION);
  EXPECT_EQ(text(L"OriginalFilename"), "fs2edit.exe");
}

}  // namespace
}  // namespace fs2edit
