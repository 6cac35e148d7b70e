// SPDX-License-Identifier: MIT
// The start of `fs2edit [DIR/]NAME`: what is refused before the terminal is touched, and how the
// refusal names the file.
#include "app/run_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/tools/map_tools.h"
#include "child_process.h"
#include "mapfile/map_check.h"
#include "temporary_directory.h"

namespace fs2edit {
namespace {

using testing_support::TemporaryDirectory;

// A directory or map name may hold control bytes; the refusal shows them as '?', so that a
// newline cannot split the line and an escape cannot colour the terminal.
TEST(RunEditorTest, RefusalsNameTheFileWithControlBytesShownAsQuestionMarks) {
  TemporaryDirectory temporary;
  temporary.put("a\nb.dat", "\"short\"\r\n");
  const std::string odd = temporary.path() + "/d\x1b]0;x\a";
  ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
  temporary.put("d\x1b]0;x\a/cave.dat", "\"short\"\r\n");
  const struct {
    const char* name;
    std::string directory;
    std::string map;
    std::string message;
  } cases[] = {
      {"missing directory", temporary.path() + "/no\x1b[31mne", "cave",
       "fs2edit: " + temporary.path() + "/no?[31mne: No such file or directory\n"},
      {"a file, not a directory", temporary.path() + "/a\nb.dat", "cave",
       "fs2edit: " + temporary.path() + "/a?b.dat: not a directory\n"},
      {"a short map", odd, "cave",
       "fs2edit: " + temporary.path() +
           "/d?]0;x?/cave.dat: fewer than 15 rows, the editor does not load it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    EXPECT_EQ(runEditor(c.directory, c.map, err), 1);
    EXPECT_EQ(err.str(), c.message);
  }
}

// A map that Load would refuse is refused at the start with the reason --print gives and, for line
// ends of LF alone, the one --check gives: the rows the editor reads from the whole file, also when it
// is longer than the block whose lines tell the cause.
TEST(RunEditorTest, RefusedMapIsToldAsPrintAndCheckTellIt) {
  const std::string lfOnlyLine = "\"" + std::string(30, 'T') + "\"\n";
  std::string lfOnlyMap;
  for (int row = 0; row < 15; ++row) lfOnlyMap += lfOnlyLine;
  const std::string beyondABlock = lfOnlyMap + std::string(70000, 'x') + "\r\n\"T\"\r\n\"T\"\r\n\"T\"\r\n";
  const struct {
    const char* name;
    std::string bytes;
    bool lfOnly;
  } cases[] = {
      {"two items", "\"short\"\r\n\"T\"\r\n", false},
      {"lines of LF alone", lfOnlyMap, true},
      {"lines of LF alone, then more than a block before CR LF", beyondABlock, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory temporary;
    temporary.put("cave.dat", c.bytes);
    const std::string path = temporary.path() + "/cave.dat";
    std::ostringstream startErr;
    EXPECT_EQ(runEditor(temporary.path(), "cave", startErr), 1);
    std::ostringstream out;
    std::ostringstream printErr;
    EXPECT_EQ(printMaps({path}, std::nullopt, out, printErr), 1);
    EXPECT_EQ(startErr.str(), printErr.str());
    if (c.lfOnly) {
      const std::vector<MapFinding> findings = checkMapFile(c.bytes);
      ASSERT_FALSE(findings.empty());
      EXPECT_EQ(startErr.str(), "fs2edit: " + path + ": " + findings.back().message + "\n");
    }
  }
}

// A map the user may not read is refused, not taken for a new map that S would write over it; so is a
// map in a directory the user may not enter. Run as nobody where the tests run as root, whom no mode stops.
TEST(RunEditorTest, MapTheUserMayNotReadIsRefusedWithTheReason) {
  // Where a directory can be opened only to be searched (O_PATH, O_SEARCH), the one of mode 000 is
  // opened and the map in it is what cannot be read; elsewhere the directory itself cannot be opened.
#if FS2EDIT_HAVE_O_PATH || FS2EDIT_HAVE_O_SEARCH
  const std::string refusedInADirectoryOf000 = "/game/cave1.dat";
#else
  const std::string refusedInADirectoryOf000 = "/game";
#endif
  const struct {
    const char* name;
    mode_t directoryMode;
    mode_t mapMode;
    std::string refused;
  } cases[] = {
      {"a map of mode 000", 0755, 0, "/game/cave1.dat"},
      {"in a directory of mode 000", 0, 0644, refusedInADirectoryOf000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory temporary;
    ASSERT_EQ(::chmod(temporary.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((temporary.path() + "/game").c_str(), 0755), 0);
    temporary.put("game/cave1.dat", "\"short\"\r\n");
    ASSERT_EQ(::chmod((temporary.path() + "/game/cave1.dat").c_str(), c.mapMode), 0);
    ASSERT_EQ(::chmod((temporary.path() + "/game").c_str(), c.directoryMode), 0);
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);

    const int status = testing_support::runInChild(
        [&] {
          std::ostringstream err;
          const int result = runEditor(temporary.path() + "/game", "cave1", err);
          const std::string message = err.str();
          if (::write(pipeEnds[1], message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
            return 100;
          }
          return result;
        },
        testing_support::ChildAccount::NobodyWhenRoot);
    ::close(pipeEnds[1]);
    std::string message(4096, '\0');
    const ssize_t got = ::read(pipeEnds[0], message.data(), message.size());
    ::close(pipeEnds[0]);
    message.resize(got > 0 ? static_cast<std::size_t>(got) : 0U);
    ASSERT_EQ(::chmod((temporary.path() + "/game").c_str(), 0755), 0);  // so that it can be removed

    EXPECT_EQ(status, 1);
    EXPECT_EQ(message, "fs2edit: " + temporary.path() + c.refused + ": Permission denied\n");
  }
}

}  // namespace
}  // namespace fs2edit
