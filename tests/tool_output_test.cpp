// SPDX-License-Identifier: MIT
#include "app/tools/tool_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "temporary_directory.h"

namespace fs2edit {
namespace {

// Bytes of every size around the buffer's: single characters, short texts and one write larger than
// the buffer holds.
void writeMixed(std::ostream& out, std::string& expected) {
  // The text grows past twice the buffer size, so the small pieces cross its end at least twice,
  // at points that shift as the round number gains digits. The condition looks at expected, which
  // grows even when the stream has gone bad and drops its input, so the loop ends on a failing
  // descriptor too.
  for (int round = 0; expected.size() < 2 * ToolOutput::kBufferSize + 100; ++round) {
    out << 'x' << round << ' ';
    expected += 'x' + std::to_string(round) + ' ';
  }
  const std::string large(ToolOutput::kBufferSize + 1000, 'L');
  out << large << '\n';
  expected += large + '\n';
}

TEST(ToolOutput, WritesEveryByteInOrderAndKeepsTheStatus) {
  const testing_support::TemporaryDirectory directory;
  const std::string path = directory.filePath("out.txt");
  for (const int status : {0, 1, 2}) {
    SCOPED_TRACE(status);
    // The three statuses share one path and write the same bytes. Without O_TRUNC, what the
    // previous round left could hide a missing write.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    ToolOutput output(descriptor);
    std::ostream out(&output);
    std::string expected;
    writeMixed(out, expected);
    std::ostringstream err;
    // This has to come before the file is read back: the last bytes may still wait in the buffer
    // until then.
    EXPECT_EQ(finishToolOutput(output, status, err), status);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(directory.contents("out.txt"), expected);
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "the descriptor is closed";
  }
}

// A descriptor that is open nowhere: its number, once closed again.
int closedDescriptor() {
  // The number stays unused only until something is opened, since open takes the lowest free one.
  // A caller must use it before opening anything else.
  const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(descriptor);
  return descriptor;
}

TEST(ToolOutput, AFailedWriteIsReportedAtTheEndAndFailsTheRun) {
  struct Case {
    const char* name;
    bool full;  // /dev/full, else a closed descriptor
    std::string message;
  };
  const Case cases[] = {
      {"full", true, "fs2edit: write error: No space left on device\n"},
      {"closed", false, "fs2edit: write error: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    for (const int status : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", status " + std::to_string(status));
      // /dev/full opens normally and then fails each write with ENOSPC, while the closed number
      // gives EBADF. Either way the descriptor itself is not negative.
      const int descriptor = c.full ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : closedDescriptor();
      ASSERT_GE(descriptor, 0);
      ToolOutput output(descriptor);
      std::ostream out(&output);
      std::string expected;
      writeMixed(out, expected);
      EXPECT_TRUE(out.bad()) << "the stream goes bad at the failed write";
      std::ostringstream err;
      // The write failed earlier, inside writeMixed, so the error must be kept until here. Status
      // 0 becomes 1, but 1 and 2 stay as they are.
      EXPECT_EQ(finishToolOutput(output, status, err), status == 0 ? 1 : status);
      EXPECT_EQ(err.str(), c.message);
    }
  }
}

TEST(ToolOutput, AFailureInTheLastBytesIsFoundWhenTheyAreWrittenAtTheEnd) {
  const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  ToolOutput output(descriptor);
  std::ostream out(&output);
  // These 14 bytes fit in the buffer, so the first write, and with it the failure, comes in
  // finishToolOutput.
  out << "fs2edit 1.0.0\n";
  EXPECT_TRUE(out.good()) << "nothing is written yet";
  std::ostringstream err;
  EXPECT_EQ(finishToolOutput(output, 0, err), 1);
  EXPECT_EQ(err.str(), "fs2edit: write error: No space left on device\n");
}

TEST(ToolOutput, NothingWrittenToAClosedDescriptorIsNoFailure) {
  ToolOutput output(closedDescriptor());
  std::ostringstream err;
  // With an empty buffer there is nothing to lose, so the bad descriptor leaves status 0, unlike
  // the closed case above.
  EXPECT_EQ(finishToolOutput(output, 0, err), 0);
  EXPECT_EQ(err.str(), "");
}

// With SIGPIPE ignored a write to a pipe without a reader fails with EPIPE: the run fails, quietly.
TEST(ToolOutput, APipeWithoutAReaderFailsTheRunQuietly) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  // The default action of SIGPIPE would end the whole test program at the first write, so it is
  // ignored before the pipe is used and the former action is kept for the end.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  std::array<int, 2> pipe{};
  ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);
  ::close(pipe[0]);
  ToolOutput output(pipe[1]);
  std::ostream out(&output);
  std::string expected;
  writeMixed(out, expected);
  std::ostringstream err;
  EXPECT_EQ(finishToolOutput(output, 0, err), 1);
  EXPECT_EQ(err.str(), "");
  ::sigaction(SIGPIPE, &previous, nullptr);
}

// The buffer of a stream such as standard error, which keeps each piece it
// is handed as one write.
class WriteRecorder : public std::streambuf {
 public:
  std::vector<std::string> writes;
  int syncs = 0;

 protected:
  int_type overflow(int_type character) override {
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
      writes.emplace_back(1, traits_type::to_char_type(character));
    }
    // With no put area set, each single character arrives here. For eof there is nothing to
    // record, and not_eof returns another value, because eof would tell the stream that the write
    // failed.
    return traits_type::not_eof(character);
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    writes.emplace_back(bytes, static_cast<std::size_t>(count));
    // A smaller count would set badbit on the stream.
    return count;
  }
  int sync() override {
    ++syncs;
    return 0;
  }
};

TEST(ToolErrorLines, HandsOnWholeLinesOnlyAndTheRestAtAFlushOrAtItsEnd) {
  WriteRecorder recorder;
  std::ostream err(&recorder);
  // With unitbuf set, a stream flushes after each <<. If that stayed in force below, "fs2edit: "
  // would be handed on by itself instead of waiting for its line.
  err.setf(std::ios_base::unitbuf);
  {
    const ToolErrorLines lines(err);
    err << "fs2edit: "
        << "M.dat"
        << ": " << 2 << " rows" << '\n';
    EXPECT_EQ(recorder.writes, std::vector<std::string>{"fs2edit: M.dat: 2 rows\n"});
    err << "one\ntwo\nthr";
    EXPECT_EQ(recorder.writes.back(), "one\ntwo\n") << "the lines ended so far, at once";
    err << "ee";
    EXPECT_EQ(recorder.writes.size(), 2U) << "a line not ended waits";
    err << std::flush;
    EXPECT_EQ(recorder.writes.back(), "three") << "a flush hands on what waits";
    err << "last, not ended";
    // Still the three writes from before: the whole line, "one\ntwo\n" and "three". The fourth
    // comes when the block ends and lines is destroyed.
    EXPECT_EQ(recorder.writes.size(), 3U);
  }
  EXPECT_EQ(recorder.writes.back(), "last, not ended") << "its end hands on what waits";
  EXPECT_EQ(recorder.writes.size(), 4U);
  EXPECT_EQ(recorder.syncs, 4) << "each hand-on is flushed at once";
  EXPECT_EQ(err.rdbuf(), &recorder) << "the stream's own buffer is given back";
  EXPECT_TRUE(err.flags() & std::ios_base::unitbuf) << "and its flags";
}

}  // namespace
}  // namespace fs2edit
