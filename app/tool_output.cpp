// SPDX-License-Identifier: MIT
#include "app/tool_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string_view>

namespace fs2edit {

namespace {

// Writes all of `bytes`; the errno value of the failure, or 0.
int writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count < 0) {
      // The call was interrupted before it took a byte, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than it was given: if 4 of 10 are taken, the next round starts
    // at the fifth.
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

}  // namespace

ToolOutput::ToolOutput(int descriptor) : descriptor_(descriptor) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool ToolOutput::writeBuffered() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  // The buffer is already marked empty here, so once a write has failed, later bytes are dropped
  // and the first error stays in error_.
  if (error_ == 0) error_ = writeAll(descriptor_, pending);
  return error_ == 0;
}

ToolOutput::int_type ToolOutput::overflow(int_type character) {
  if (!writeBuffered()) return traits_type::eof();
  // Called with end-of-file, this only empties the buffer; not_eof turns the value into one that
  // means success.
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
  *pptr() = traits_type::to_char_type(character);
  pbump(1);
  return character;
}

std::streamsize ToolOutput::xsputn(const char* bytes, std::streamsize count) {
  if (error_ != 0) return 0;
  const std::streamsize room = epptr() - pptr();
  // A count equal to the room fills the buffer to its last byte and writes nothing yet; the next
  // character goes through overflow.
  if (count <= room) {
    std::memcpy(pptr(), bytes, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // More than the buffer holds: what is buffered, then the rest directly.
  if (!writeBuffered()) return 0;
  error_ = writeAll(descriptor_, std::string_view(bytes, static_cast<std::size_t>(count)));
  return error_ == 0 ? count : 0;
}

int ToolOutput::sync() { return writeBuffered() ? 0 : -1; }

int ToolOutput::close() {
  writeBuffered();
  if (descriptor_ >= 0 && ::close(descriptor_) != 0 && errno != EBADF && error_ == 0) error_ = errno;
  // A second close() then skips the descriptor and returns the same error_.
  descriptor_ = -1;
  return error_;
}

int finishToolOutput(ToolOutput& output, int status, std::ostream& err) {
  const int error = output.close();
  if (error == 0) return status;
  // EPIPE means that the reader has gone: no message, but a status of 0 still becomes 1.
  if (error != EPIPE) err << "fs2edit: write error: " << std::strerror(error) << '\n';
  return status == 0 ? 1 : status;
}

}  // namespace fs2edit
