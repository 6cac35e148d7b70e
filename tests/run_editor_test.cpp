// SPDX-License-Identifier: MIT
// The start of `fs2edit [DIR/]NAME`: what is refused before the terminal is touched, and how the
// refusal names the file.
#include "app/run_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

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

}  // namespace
}  // namespace fs2edit
