// SPDX-License-Identifier: MIT
// The tools' streams on Windows (app/tools/tool_streams.h): handles, through the
// Win32 file and console API alone. A file named on the command line is
// opened by its full UTF-16 path in the "\\?\" form, of any length. Standard
// output that is a console is given UTF-16 (WriteConsoleW), so the pictures
// of --print show whatever the console's code page; anything else (a pipe, a
// file) is given the UTF-8 bytes as they are, line feeds included, the same
// bytes as on POSIX. Standard error is written the same way (app/windows/wmain.cpp).
//
// The system's error codes become errno values (errnoOfWindowsError, in
// mapfile/windows/windows_text.h), so that the messages read as on POSIX.
#include "app/tools/tool_streams.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "app/tools/map_tools.h"
#include "mapfile/windows/windows_text.h"

namespace fs2edit {

namespace {

HANDLE handleOf(ToolStream stream) { return reinterpret_cast<HANDLE>(stream); }
ToolStream streamOf(HANDLE handle) { return reinterpret_cast<ToolStream>(handle); }

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// The length of the longest start of `bytes` that ends on a character's
// boundary: the bytes of a UTF-8 sequence cut short at the end are left out.
std::size_t wholeCharacters(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0U) == 0x80U) continue;  // a continuation byte
    const std::size_t length = byte >= 0xF0U ? 4 : byte >= 0xE0U ? 3 : byte >= 0xC0U ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

int writeBytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20U));
    DWORD written = 0;
    if (::WriteFile(handle, bytes.data(), piece, &written, nullptr) == 0)
      return errnoOfWindowsError(::GetLastError());
    bytes.remove_prefix(written);
  }
  return 0;
}

// Whole characters, in pieces of at most a mebibyte; an invalid sequence
// shows as U+FFFD.
int writeCharacters(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    std::string_view piece = bytes.substr(0, 1U << 20U);
    if (piece.size() < bytes.size()) piece = piece.substr(0, wholeCharacters(piece));
    if (piece.empty()) piece = bytes.substr(0, 1);
    bytes.remove_prefix(piece.size());
    const std::optional<std::wstring> wide = utf16Of(piece, InvalidUtf8::Replace);
    if (!wide) return errnoOfWindowsError(::GetLastError());
    std::wstring_view left(*wide);
    while (!left.empty()) {
      DWORD written = 0;
      if (::WriteConsoleW(handle, left.data(), static_cast<DWORD>(left.size()), &written, nullptr) == 0) {
        return errnoOfWindowsError(::GetLastError());
      }
      if (written == 0) return EIO;
      left.remove_prefix(written);
    }
  }
  return 0;
}

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// The console's output mode as the run found it, put back on every way out
// after --print turned on the reading of escape sequences: at the program's
// end (a static's destructor), and on a control event (Ctrl+C, Ctrl+Break, a
// closed window, a log-off, a shut-down), after which Windows ends the
// process without running those destructors. At most once, whoever comes
// first: the control handler runs on a thread of its own.
struct SavedOutputMode {
  HANDLE console = nullptr;
  DWORD mode = 0;
  std::atomic<bool> changed{false};
};
SavedOutputMode savedOutputMode;

void restoreOutputMode() {
  // On the way out nothing more can be done for a console that refuses its mode.
  if (savedOutputMode.changed.exchange(false))
    static_cast<void>(::SetConsoleMode(savedOutputMode.console, savedOutputMode.mode));
}

// Puts the mode back and passes the event on: the next handler, at the end
// Windows' own, ends the process as it would have.
BOOL WINAPI restoreOnControlEvent(DWORD /*event*/) {
  restoreOutputMode();
  return FALSE;
}

class ConsoleModeRestore {
 public:
  ConsoleModeRestore(HANDLE console, DWORD mode) {
    savedOutputMode.console = console;
    savedOutputMode.mode = mode;
    savedOutputMode.changed.store(true);
    // Without the handler only a control event leaves the console reading
    // escape sequences after the run; the run itself goes on as well.
    static_cast<void>(::SetConsoleCtrlHandler(restoreOnControlEvent, TRUE));
  }
  ConsoleModeRestore(const ConsoleModeRestore&) = delete;
  ConsoleModeRestore& operator=(const ConsoleModeRestore&) = delete;
  ConsoleModeRestore(ConsoleModeRestore&&) = delete;
  ConsoleModeRestore& operator=(ConsoleModeRestore&&) = delete;
  ~ConsoleModeRestore() { restoreOutputMode(); }
};

}  // namespace

ToolStream standardInputStream() { return streamOf(::GetStdHandle(STD_INPUT_HANDLE)); }
ToolStream standardOutputStream() { return streamOf(::GetStdHandle(STD_OUTPUT_HANDLE)); }

// Opened by its full path in the "\\?\" form, so that a path longer than
// MAX_PATH opens on every Windows; with backup semantics, so that a directory
// opens too and is refused by name; shared for reading, writing and deleting,
// as a POSIX open shares.
int openRegularFile(const std::string& path, RegularFile& opened) {
  const std::optional<std::wstring> wide = utf16Of(path, InvalidUtf8::Replace);
  if (!wide || wide->empty()) return ENOENT;
  const std::optional<std::wstring> full = extendedPathOf(*wide);
  if (!full) return errnoOfWindowsError(::GetLastError());
  const HANDLE file =
      ::CreateFileW(full->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return errnoOfWindowsError(::GetLastError());
  int error = EINVAL;
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(file) == FILE_TYPE_DISK) {
    if (::GetFileInformationByHandle(file, &information) == 0) {
      error = errnoOfWindowsError(::GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = EISDIR;
    } else {
      opened = {streamOf(file),
                (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32U) | information.nFileSizeLow};
      return 0;
    }
  }
  // Nothing was read: a failure to close it changes nothing for the caller.
  static_cast<void>(::CloseHandle(file));
  return error;
}

// A pipe whose writer has gone has ended.
int readToolStream(ToolStream stream, char* into, std::size_t size, std::size_t& count) {
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  if (::ReadFile(handleOf(stream), into, wanted, &got, nullptr) == 0) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) return errnoOfWindowsError(error);
    got = 0;
  }
  count = got;
  return 0;
}

// The holes of a sparse file are read as the map files read them here: as
// their NUL bytes.
std::optional<std::uint64_t> skipToolStreamHole(ToolStream /*stream*/) { return std::nullopt; }

int closeToolStream(ToolStream stream) {
  return ::CloseHandle(handleOf(stream)) != 0 ? 0 : errnoOfWindowsError(::GetLastError());
}

int writeToolStream(ToolStream stream, std::string_view bytes, std::string& unfinished) {
  const HANDLE handle = handleOf(stream);
  if (!isConsole(handle)) return writeBytes(handle, bytes);
  unfinished += bytes;
  const std::size_t whole = wholeCharacters(unfinished);
  const int error = writeCharacters(handle, std::string_view(unfinished).substr(0, whole));
  unfinished.erase(0, whole);
  return error;
}

int closeToolOutputStream(ToolStream stream, std::string& unfinished) {
  const HANDLE handle = handleOf(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  int error = 0;
  if (!unfinished.empty()) error = writeCharacters(handle, unfinished);
  unfinished.clear();
  if (::CloseHandle(handle) == 0 && error == 0 && ::GetLastError() != ERROR_INVALID_HANDLE) {
    error = errnoOfWindowsError(::GetLastError());
  }
  return error;
}

// A console shows the 16 colours of the SGR form only while it reads escape
// sequences (virtual terminal processing): --color=auto colours there when
// the console takes that mode, and never into a pipe or a file; always gives
// the SGR form wherever the output goes.
std::optional<Palette> printColours(ColourChoice choice) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const bool console = isConsole(output);
  if (!printInColour(choice, console, environment("NO_COLOR"), environment("TERM"))) return std::nullopt;
  if (!console) return Palette::Indexed;
  DWORD mode = 0;
  // isConsole has just read it: a failure now leaves mode 0, and the one asked for is set alone.
  static_cast<void>(::GetConsoleMode(output, &mode));
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    if (::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
      if (choice == ColourChoice::Auto) return std::nullopt;
    } else {
      static const ConsoleModeRestore restore{output, mode};
    }
  }
  return Palette::Indexed;
}

}  // namespace fs2edit
