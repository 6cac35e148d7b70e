// SPDX-License-Identifier: MIT
// The streams of the map tools and of the command line's reports, declared
// once and implemented once per platform: app/tools/posix/ (descriptors) and
// app/tools/windows/ (the Win32 file and console API). CMake builds the
// platform's own; the tools above them (map_tools.*, tool_output.*) know
// nothing of descriptors or handles.
//
// A C-style interface: every call that can fail returns the errno value of
// the failure, or 0 (the Windows room translates its system's codes), and no
// exception crosses it; the tools above turn a value into the user's words
// (errorText of mapfile/map_file_error.h), so that the messages read alike
// on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "screen/palette.h"

namespace fs2edit {

// An open stream of the platform, as a number: a file descriptor on POSIX, a
// HANDLE on Windows.
using ToolStream = std::intptr_t;

// The process's standard input and output, as it was given them.
ToolStream standardInputStream();
ToolStream standardOutputStream();

// ---- reading ----

// A regular file open for reading, and its size when it was opened.
struct RegularFile {
  ToolStream stream;
  std::uint64_t size;
};

// Opens `path` for reading into `opened`, if it is a regular file: 0, or the
// errno value of the failure. A directory is refused with EISDIR, anything
// else that is no regular file (a FIFO, a device) with EINVAL, without
// waiting for a writer.
[[nodiscard]] int openRegularFile(const std::string& path, RegularFile& opened);

// Reads up to `size` bytes into `into` and sets `count` to how many, 0 at the
// end of the stream: 0, or the errno value of the failure.
[[nodiscard]] int readToolStream(ToolStream stream, char* into, std::size_t size, std::size_t& count);

// Passes over the hole of a sparse file at the stream's position without
// reading it, where the system can tell holes from data (SEEK_DATA on POSIX
// systems that have it): how many NUL bytes it held, 0 at data. The stream
// then stands after them, at the end of the file when nothing but a hole is
// left. None where it cannot tell (a pipe, a terminal, a file system or a
// platform without the means): the caller reads the NUL bytes then.
std::optional<std::uint64_t> skipToolStreamHole(ToolStream stream);

// Closes a stream that openRegularFile() opened: 0, or the errno value of the
// failure.
[[nodiscard]] int closeToolStream(ToolStream stream);

// ---- writing ----

// Writes all of `bytes`: the errno value of the failure, or 0. A console that
// takes characters rather than bytes is given whole characters only: the
// bytes of one that `bytes` ends inside wait in `unfinished` for the rest
// (elsewhere `unfinished` stays empty).
[[nodiscard]] int writeToolStream(ToolStream stream, std::string_view bytes, std::string& unfinished);

// Writes what waits in `unfinished` and closes the stream, which a delayed
// write error may only show there: the errno value of the failure, or 0. A
// stream that was never open is no failure here.
[[nodiscard]] int closeToolOutputStream(ToolStream stream, std::string& unfinished);

// The colours of --print on standard output, if it uses any, as `choice`
// says (printInColour) and as the platform's terminal or console shows them.
std::optional<Palette> printColours(ColourChoice choice);

}  // namespace fs2edit
