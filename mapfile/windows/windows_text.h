// SPDX-License-Identifier: MIT
// What every Windows room needs of the system's text and errors: names and
// arguments as UTF-8 in the program and UTF-16 for Windows, and the system's
// error codes as the errno values that the program's messages and rules read
// alike on every platform. Used by the map files' operations (here) and by the
// program's Windows room (app/windows/), which sits above them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace fs2edit {

// The errno value that says what the system's `error` (GetLastError) says;
// EIO for a code with no counterpart.
int errnoOfWindowsError(DWORD error);

// How a byte sequence that is no UTF-8 converts.
enum class InvalidUtf8 { Refuse, Replace };  // Replace: U+FFFD in its place

// `text` in UTF-16; none when it is too long for the system or, under
// Refuse, not valid UTF-8 (GetLastError then says why). The empty text is
// the empty text.
std::optional<std::wstring> utf16Of(std::string_view text, InvalidUtf8 invalid);

// `text` in UTF-8; a lone surrogate becomes U+FFFD. The empty text for a text
// too long for the system.
std::string utf8Of(std::wstring_view text);

// `path` as a full path in the "\\?\" form, in which no length limit applies
// and a name is taken as it is written: made full against the current
// directory as the system makes it (GetFullPathNameW: either separator, "."
// and ".." resolved, trailing dots and blanks of a name dropped), and a
// network path "\\server\share" as "\\?\UNC\server\share". A path that is
// a device's ("\\.\", as GetFullPathNameW gives "NUL") stays as the system
// gives it, and one in the "\\?\" form already as it is. None when the system cannot make it
// full (GetLastError then says why).
std::optional<std::wstring> extendedPathOf(const std::wstring& path);

}  // namespace fs2edit
