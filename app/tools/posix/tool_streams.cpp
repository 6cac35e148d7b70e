// SPDX-License-Identifier: MIT
// The tools' streams on POSIX systems (app/tools/tool_streams.h): descriptors,
// read and written with the plain calls, the holes of a sparse file passed
// over with SEEK_DATA where the system has it; the colours of --print from the
// terminal profile (screen/vt/terminal_profile.h), as the editor chooses them.
#include "app/tools/tool_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/tools/map_tools.h"
#include "screen/posix/retry_on_interrupt.h"
#include "screen/posix/terminal_environment.h"

namespace fs2edit {

namespace {

int descriptorOf(ToolStream stream) { return static_cast<int>(stream); }

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

ToolStream standardInputStream() { return STDIN_FILENO; }
ToolStream standardOutputStream() { return STDOUT_FILENO; }

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such a file
// is then refused like every non-regular one.
int openRegularFile(const std::string& path, RegularFile& opened) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  struct stat status {};
  int error = 0;
  if (::fstat(descriptor, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
  } else {
    // O_NONBLOCK changes nothing for a regular file, so it may stay.
    opened = {descriptor, static_cast<std::uint64_t>(status.st_size)};
    return 0;
  }
  // Nothing was read: a failure to close it changes nothing for the caller.
  static_cast<void>(::close(descriptor));
  return error;
}

int readToolStream(ToolStream stream, char* into, std::size_t size, std::size_t& count) {
  const ssize_t got = retryOnInterrupt([&] { return ::read(descriptorOf(stream), into, size); });
  if (got < 0) return errno;
  count = static_cast<std::size_t>(got);
  return 0;
}

std::optional<std::uint64_t> skipToolStreamHole(ToolStream stream) {
#if FS2EDIT_HAVE_SEEK_DATA
  const int descriptor = descriptorOf(stream);
  const off_t here = ::lseek(descriptor, 0, SEEK_CUR);
  if (here < 0) return std::nullopt;  // a pipe or a terminal
  const off_t data = ::lseek(descriptor, here, SEEK_DATA);
  if (data >= here) return static_cast<std::uint64_t>(data - here);
  if (data < 0 && errno == ENXIO) {
    // Nothing but a hole from here to the end, or the end itself.
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    if (end >= here) return static_cast<std::uint64_t>(end - here);
  }
  return std::nullopt;
#else
  static_cast<void>(stream);
  return std::nullopt;
#endif
}

int closeToolStream(ToolStream stream) { return ::close(descriptorOf(stream)) == 0 ? 0 : errno; }

int writeToolStream(ToolStream stream, std::string_view bytes, std::string& /*unfinished*/) {
  while (!bytes.empty()) {
    const ssize_t count =
        retryOnInterrupt([&] { return ::write(descriptorOf(stream), bytes.data(), bytes.size()); });
    if (count < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

int closeToolOutputStream(ToolStream stream, std::string& /*unfinished*/) {
  if (stream < 0 || ::close(descriptorOf(stream)) == 0 || errno == EBADF) return 0;
  return errno;
}

std::optional<Palette> printColours(ColourChoice choice) {
  if (!printInColour(choice, ::isatty(STDOUT_FILENO) == 1, environment("NO_COLOR"), environment("TERM"))) {
    return std::nullopt;
  }
  return terminalPalette();
}

}  // namespace fs2edit
