// SPDX-License-Identifier: MIT
// The system's text and errors for the Windows rooms; see windows_text.h.
#include "mapfile/windows/windows_text.h"

#include <cerrno>
#include <climits>

namespace fs2edit {

// Maps Win32 error codes to errno values, and converts text and paths into the forms the system
// calls take. Both text converters call the system twice, first without a buffer to measure, then
// to fill a string of exactly that size. Failures come back as an empty optional or an empty
// string, so after a failed system call the cause must be read from GetLastError before another
// call overwrites it.
int errnoOfWindowsError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    default:
      return EIO;
  }
}

std::optional<std::wstring> utf16Of(std::string_view text, InvalidUtf8 invalid) {
  // The system call rejects a length of zero, so without this line empty text would look like a
  // failed conversion.
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const DWORD flags = invalid == InvalidUtf8::Refuse ? MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(text.size());
  // With an explicit length the text needs no terminator and none is counted: the two bytes of "é"
  // give 1.
  const int count = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
  if (count <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  // The same text as measured above: it converts to those `count` characters.
  (void)::MultiByteToWideChar(CP_UTF8, flags, text.data(), length, wide.data(), count);
  return wide;
}

std::string utf8Of(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string bytes(static_cast<std::size_t>(count), '\0');
  // The same text as measured above: it converts to those `count` bytes.
  (void)::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), count, nullptr, nullptr);
  return bytes;
}

std::optional<std::wstring> extendedPathOf(const std::wstring& path) {
  // The form in which the system takes a path as it is written.
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    // On success the returned length leaves out the terminator; when the buffer is too small it is
    // the size needed, terminator included. A path of 300 characters first returns 301 against
    // 260, the buffer grows to 301, and the next call returns 300, which ends the loop.
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  // Must come before the network test, since a device path also begins with two backslashes.
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace fs2edit
