// SPDX-License-Identifier: MIT
// runProgram: what no layer below acts on ends the run with one line and the status of a failure.
#include "app/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "editor/map_grid.h"
#include "mapfile/map_format.h"
#include "temporary_directory.h"
#include "under_sanitizer.h"

namespace fs2edit {
namespace {

using testing_support::TemporaryDirectory;

// --png at its largest scale needs some 15 MB for the picture's lines; with only a few more megabytes
// of address space than the process holds, that allocation fails. The run ends with the status of a
// failure and one line saying so, instead of an exception that leaves the program unwound.
TEST(ProgramTest, NoMemoryForAPictureIsOneLineAndStatusOne) {
#if !defined(FS2EDIT_HAVE_PNG)
  GTEST_SKIP() << "this build has no --png (no zlib)";
#elif defined(FS2EDIT_TEST_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer ends the process itself when an allocation fails";
#else
  // The address space the process has mapped now, from /proc/self/statm; 0 where it cannot be read.
  const auto mappedBytes = [] {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    if (!(statm >> pages)) return rlim_t{0};
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  };
  if (mappedBytes() == 0) GTEST_SKIP() << "/proc/self/statm cannot be read";
  TemporaryDirectory temporary;
  temporary.put("cave.dat", encodeMapFile(MapGrid{}));
  const std::string errPath = temporary.path() + "/err";
  const std::string mapPath = temporary.path() + "/cave.dat";
  const int status = testing_support::runInChild([&] {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err < 0 || nowhere < 0 || ::dup2(err, STDERR_FILENO) < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0) {
      return 100;
    }
    constexpr rlim_t kRoom = rlim_t{6} << 20U;
    const rlimit limit{mappedBytes() + kRoom, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 101;
    return runProgram({"--png", "--scale", "16", mapPath});
  });
  EXPECT_EQ(status, 1);
  std::ifstream err(errPath);
  const std::string said{std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
  EXPECT_EQ(said, "fs2edit: out of memory\n");
#endif
}

}  // namespace
}  // namespace fs2edit
