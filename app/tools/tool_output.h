// SPDX-License-Identifier: MIT
// The standard output of the command-line tools (--help, --version, --print,
// --check): one buffer on standard output that keeps the reason of the first
// write that failed, and the end of every such run, which says so. A tool
// whose output went into a full disk or a closed stream fails with a
// message instead of ending as if all was well.
#pragma once

#include <array>
#include <cstddef>
#include <ios>
#include <iosfwd>
#include <streambuf>
#include <string>

#include "app/tools/tool_streams.h"

namespace fs2edit {

// Writes to a stream it does not open (a descriptor on POSIX, a handle on
// Windows), and closes it in close(). After
// the first failed write nothing more is written, and the stream it serves
// goes bad.
class ToolOutput : public std::streambuf {
 public:
  // What is held before a write: --print writes about 1.4 KB a map.
  static constexpr std::size_t kBufferSize = 65536;

  explicit ToolOutput(ToolStream stream);
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;
  ToolOutput(ToolOutput&&) = delete;
  ToolOutput& operator=(ToolOutput&&) = delete;
  ~ToolOutput() override = default;

  // Writes what is buffered and closes the stream, which a delayed write
  // error may only show there. Returns the errno value of the first failure,
  // or 0. A stream that was never open is no failure when nothing was
  // written to it.
  int close();

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool writeBuffered();

  static constexpr ToolStream kClosed = -1;
  ToolStream stream_;
  int error_ = 0;
  std::string unfinished_;
  std::array<char, kBufferSize> buffer_{};
};

// While it lives, what is written to `err` (standard error, unbuffered in a
// tool's run: a message written in five pieces goes out in five writes) is
// held until a line ends and then handed on whole, one write a line at most.
// Whatever is held goes on at a flush of `err` and when it ends, which gives
// `err` back its own buffer and flags.
class ToolErrorLines : public std::streambuf {
 public:
  explicit ToolErrorLines(std::ostream& err);
  ToolErrorLines(const ToolErrorLines&) = delete;
  ToolErrorLines& operator=(const ToolErrorLines&) = delete;
  ToolErrorLines(ToolErrorLines&&) = delete;
  ToolErrorLines& operator=(ToolErrorLines&&) = delete;
  ~ToolErrorLines() override;

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  // Hands on what is held up to and including its last line feed, or all of
  // it when `all`.
  void handOn(bool all);

  std::ostream& err_;
  std::streambuf* own_;
  std::ios_base::fmtflags flags_;
  std::string held_;
};

// The end of a tool's run: closes `output` and returns the run's status.
// When a write failed, that is at least 1, and `err` gets "fs2edit: write
// error: REASON" - except for a broken pipe: the reader has gone and asked
// for nothing more, so the run ends quietly, as it does where SIGPIPE is not
// ignored (there the signal ends it at the failed write).
int finishToolOutput(ToolOutput& output, int status, std::ostream& err);

}  // namespace fs2edit
