// SPDX-License-Identifier: MIT
#include "app/tools/tool_output.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string_view>

#include "mapfile/map_file_error.h"

namespace fs2edit {

ToolOutput::ToolOutput(ToolStream stream) : stream_(stream) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool ToolOutput::writeBuffered() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  // Does nothing after an earlier failure, so error_ keeps the first one and the pending bytes are
  // dropped. unfinished_ is handed to every write and to the close, so what one call leaves in it
  // reaches the next.
  if (error_ == 0) error_ = writeToolStream(stream_, pending, unfinished_);
  return error_ == 0;
}

ToolOutput::int_type ToolOutput::overflow(int_type character) {
  if (!writeBuffered()) return traits_type::eof();
  // End-of-file asks only for the buffer to be emptied; there is no character to store.
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
  *pptr() = traits_type::to_char_type(character);
  pbump(1);
  return character;
}

std::streamsize ToolOutput::xsputn(const char* bytes, std::streamsize count) {
  if (error_ != 0) return 0;
  const std::streamsize room = epptr() - pptr();
  if (count <= room) {
    std::memcpy(pptr(), bytes, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // More than the buffer holds: what is buffered, then the rest directly.
  if (!writeBuffered()) return 0;
  // The buffer is empty by now, so writing past it keeps the bytes in order.
  error_ = writeToolStream(stream_, std::string_view(bytes, static_cast<std::size_t>(count)), unfinished_);
  return error_ == 0 ? count : 0;
}

int ToolOutput::sync() { return writeBuffered() ? 0 : -1; }

int ToolOutput::close() {
  // A failure is kept in error_, which is returned below.
  static_cast<void>(writeBuffered());
  // The stream is closed once at most; a repeated close() returns the error already kept.
  if (stream_ != kClosed) {
    const int closing = closeToolOutputStream(stream_, unfinished_);
    // An earlier write error outranks one from closing.
    if (error_ == 0) error_ = closing;
  }
  stream_ = kClosed;
  return error_;
}

// Puts itself in place of the stream's own buffer until destroyed, so `err` must outlive this
// object. The flags are saved before unitbuf is cleared.
ToolErrorLines::ToolErrorLines(std::ostream& err) : err_(err), own_(err.rdbuf()), flags_(err.flags()) {
  err_.rdbuf(this);
  // With unitbuf set, each << would end in a sync(), which hands on everything held, and a line
  // would go out in pieces.
  err_.unsetf(std::ios_base::unitbuf);
}

ToolErrorLines::~ToolErrorLines() {
  // Text without a final line feed would be lost if it were not handed on before the buffers are
  // swapped back.
  handOn(true);
  err_.rdbuf(own_);
  err_.flags(flags_);
}

void ToolErrorLines::handOn(bool all) {
  const std::size_t lineEnd = held_.rfind('\n');
  // Without `all`, only whole lines go: of "a\nb" the first two bytes are passed on and "b" stays
  // held.
  const std::size_t size = all ? held_.size() : lineEnd == std::string::npos ? 0 : lineEnd + 1;
  if (size == 0 || own_ == nullptr) return;
  // Standard error is the last place a failure could be told, so one of its own is not acted on.
  static_cast<void>(own_->sputn(held_.data(), static_cast<std::streamsize>(size)));
  static_cast<void>(own_->pubsync());
  held_.erase(0, size);
}

ToolErrorLines::int_type ToolErrorLines::overflow(int_type character) {
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
  held_ += traits_type::to_char_type(character);
  // A single character can complete only the line it ends, so other characters just wait.
  if (held_.back() == '\n') handOn(false);
  return character;
}

std::streamsize ToolErrorLines::xsputn(const char* bytes, std::streamsize count) {
  const std::string_view text(bytes, static_cast<std::size_t>(count));
  held_ += text;
  // Several lines in one call go to the stream's own buffer together, up to the last line feed.
  if (text.find('\n') != std::string_view::npos) handOn(false);
  return count;
}

int ToolErrorLines::sync() {
  // An explicit flush hands on an unfinished line too.
  handOn(true);
  return 0;
}

int finishToolOutput(ToolOutput& output, int status, std::ostream& err) {
  const int error = output.close();
  if (error == 0) return status;
  if (error != EPIPE) err << "fs2edit: write error: " << errorText(error) << '\n';
  // A failed write turns success into 1, but a status already set, such as 2, is kept.
  return status == 0 ? 1 : status;
}

}  // namespace fs2edit
