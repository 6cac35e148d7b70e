// SPDX-License-Identifier: MIT
#include "app/tools/map_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.h"
#include "mapfile/map_check.h"
#include "temporary_directory.h"
#include "under_sanitizer.h"

namespace fs2edit {
namespace {

// One line as the editor writes it: `row` padded with blanks to 30 tiles.
std::string line(std::string_view row) {
  std::string text(row);
  text.resize(kMapColumns, ' ');
  return '"' + text + "\"\r\n";
}

std::string mapOf(const std::vector<std::string>& rows, int count = kMapRows) {
  std::string bytes;
  for (int row = 0; row < count; ++row) {
    bytes += line(static_cast<std::size_t>(row) < rows.size() ? rows[static_cast<std::size_t>(row)] : "");
  }
  return bytes;
}

std::string withoutCarriageReturns(const std::string& bytes) {
  std::string result;
  for (const char c : bytes) {
    if (c != '\r') result += c;
  }
  return result;
}

constexpr std::string_view kEmptyLine = "░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░\n";

// The 15 picture lines of a map whose first rows are `top`, the rest empty.
std::string pictureOf(const std::vector<std::string>& top) {
  std::string text;
  for (const std::string& row : top) text += row + "\n";
  for (std::size_t row = top.size(); row < static_cast<std::size_t>(kMapRows); ++row) text += kEmptyLine;
  return text;
}

class MapToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fixtures: a file the editor wrote and the ways a file goes wrong.
    put("editor.dat", mapOf({"*TBWVRDYAMKJ$IF", "PPPPPPPP", "CCCCCCCC"}));
    put("lfonly.dat", withoutCarriageReturns(mapOf({"TT"})));
    put("short.dat", mapOf({"WWW"}).replace(34, 34, "\"TTT\"\r\n"));
    put("lower.dat", mapOf({"TtT"}));
    put("twostart.dat", mapOf({"*", "", "  *"}));
    put("nineorcs.dat", mapOf({"PPPPP", "PPPP"}));
    put("rows14.dat", mapOf({"T"}, 14));
    put("trailing.dat", mapOf({"B"}) + "\x1A\r\n");
  }

  void put(const std::string& name, const std::string& bytes) { temporary.put(name, bytes); }
  [[nodiscard]] std::string path(const std::string& name) const { return temporary.filePath(name); }
  [[nodiscard]] std::vector<std::string> paths(const std::vector<std::string>& names) const {
    std::vector<std::string> result;
    for (const std::string& name : names) result.push_back(path(name));
    return result;
  }

  testing_support::TemporaryDirectory temporary;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(MapToolsTest, CheckReportsEachFixtureAsFileLineMessage) {
  const int status = checkMaps(paths({"editor.dat", "lfonly.dat", "short.dat", "lower.dat", "twostart.dat",
                                      "nineorcs.dat", "rows14.dat", "trailing.dat"}),
                               out, err);
  EXPECT_EQ(status, 1);
  std::string expected;
  for (int number = 1; number <= kMapRows; ++number) {
    expected +=
        path("lfonly.dat") + ":" + std::to_string(number) + ": line ends in LF only; CR LF expected\n";
  }
  expected += path("lfonly.dat") + ":15: lines end in LF, not CR LF: the editor reads only 2 rows\n" +
              path("short.dat") + ":2: short row of 3 characters; 30 expected\n" + path("lower.dat") +
              ":1: column 2: 't' is no tile letter; the editor keeps the former tile of that cell\n" +
              path("twostart.dat") + ":3: 2 start locations; at most 1 allowed\n" + path("nineorcs.dat") +
              ":2: 9 orcs; at most 8 allowed\n" + path("rows14.dat") +
              ":14: only 14 rows; 15 expected, and the editor does not load the file\n" +
              path("trailing.dat") + ":16: 3 bytes after the 15th line\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(err.str(), "");
}

TEST_F(MapToolsTest, CheckOfCleanFilesPrintsNothing) {
  put("empty.dat", mapOf({}));
  EXPECT_EQ(checkMaps(paths({"editor.dat", "empty.dat"}), out, err), 0);
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(MapToolsTest, CheckGoesOnPastAFileItCannotRead) {
  ASSERT_EQ(::mkdir(path("dir.dat").c_str(), 0755), 0);
  EXPECT_EQ(checkMaps(paths({"missing.dat", "dir.dat", "editor.dat"}), out, err), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "fs2edit: " + path("missing.dat") + ": No such file or directory\nfs2edit: " +
                           path("dir.dat") + ": a directory, not a map file\n");
}

TEST_F(MapToolsTest, PrintShowsTheMapTheEditorLoads) {
  struct Case {
    const char* file;
    std::string picture;
  };
  const Case cases[] = {
      {"editor.dat", pictureOf({"☻♠☼█◘▓═|←!~♦$&÷░░░░░░░░░░░░░░░", "ΩΩΩΩΩΩΩΩ░░░░░░░░░░░░░░░░░░░░░░",
                                "☺☺☺☺☺☺☺☺░░░░░░░░░░░░░░░░░░░░░░"})},
      {"short.dat", pictureOf({"███░░░░░░░░░░░░░░░░░░░░░░░░░░░", "♠♠♠░░░░░░░░░░░░░░░░░░░░░░░░░░░"})},
      // Over an empty map the cell of a character that is no tile letter is empty.
      {"lower.dat", pictureOf({"♠░♠░░░░░░░░░░░░░░░░░░░░░░░░░░░"})},
      {"twostart.dat", pictureOf({"☻░░░░░░░░░░░░░░░░░░░░░░░░░░░░░", std::string(kEmptyLine.substr(0, 90)),
                                  "░░☻░░░░░░░░░░░░░░░░░░░░░░░░░░░"})},
      {"nineorcs.dat", pictureOf({"ΩΩΩΩΩ░░░░░░░░░░░░░░░░░░░░░░░░░", "ΩΩΩΩ░░░░░░░░░░░░░░░░░░░░░░░░░░"})},
      {"trailing.dat", pictureOf({"☼░░░░░░░░░░░░░░░░░░░░░░░░░░░░░"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    out.str("");
    EXPECT_EQ(printMaps({path(c.file)}, std::nullopt, out, err), 0);
    EXPECT_EQ(out.str(), c.picture);
    EXPECT_EQ(err.str(), "");
  }
}

TEST_F(MapToolsTest, PrintOfSeveralFilesPutsEachUnderItsNameAndGoesOnPastFailures) {
  const int status =
      printMaps(paths({"lower.dat", "lfonly.dat", "missing.dat", "rows14.dat", "trailing.dat"}), std::nullopt,
                out, err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.str(), path("lower.dat") + ":\n" + pictureOf({"♠░♠░░░░░░░░░░░░░░░░░░░░░░░░░░░"}) + "\n" +
                           path("trailing.dat") + ":\n" + pictureOf({"☼░░░░░░░░░░░░░░░░░░░░░░░░░░░░░"}));
  EXPECT_EQ(err.str(), "fs2edit: " + path("lfonly.dat") +
                           ": lines end in LF, not CR LF: the editor reads only 2 rows\n" +
                           "fs2edit: " + path("missing.dat") + ": No such file or directory\n" + "fs2edit: " +
                           path("rows14.dat") + ": fewer than 15 rows, the editor does not load it\n");
}

// The writer's file without its CRs is refused at one look, as a whole file of that size and shape;
// over every byte of it changed to each of a few that can matter, --print says what the full
// reading says: the map when the reader takes 15 rows, else why not, with the rows it takes.
TEST_F(MapToolsTest, PrintOfTheWritersFileWithoutItsCrsSaysWhatTheFullReadingSays) {
  using namespace std::string_literals;
  const std::string original = withoutCarriageReturns(mapOf({"*TBWVRDYAMKJ$IF", "PPPPPPPP"}));
  ASSERT_EQ(original.size(), kLfOnlyMapFileSize);
  int refusedAsLfOnly = 0;
  for (std::size_t offset = 0; offset < original.size(); ++offset) {
    for (const char byte : " *T\"\r\n,\x1A\0"s) {
      std::string changed = original;
      changed[offset] = byte;
      SCOPED_TRACE("offset " + std::to_string(offset) + " byte " + std::to_string(static_cast<int>(byte)));
      MemoryByteSource source(changed);
      MapGrid grid;
      const int rows = readMapRows(source, grid);
      put("changed.dat", changed);
      out.str("");
      err.str("");
      const int status = printMaps({path("changed.dat")}, std::nullopt, out, err);
      if (rows == kMapRows) {
        ASSERT_EQ(status, 0);
        ASSERT_EQ(err.str(), "");
        continue;
      }
      // The line ends are told from the bytes before an end mark, as the editor tells them.
      const std::string why = lfOnlyRowsRead(std::string_view(changed).substr(0, changed.find('\x1A')))
                                  ? lfOnlyMessage(rows)
                                  : "fewer than 15 rows, the editor does not load it";
      ASSERT_EQ(status, 1);
      ASSERT_EQ(err.str(), "fs2edit: " + path("changed.dat") + ": " + why + "\n");
      refusedAsLfOnly += why == lfOnlyMessage(2) ? 1 : 0;
    }
  }
  EXPECT_GT(refusedAsLfOnly, 2500) << "most changes keep the shape";
}

// --print --as-text, the textconv driver of git diff: a file the editor loads is its picture, one it
// would not load is a line saying why and the file's own lines, its control bytes (a lone carriage
// return included, not the CR LF or LF that end a line) shown as '?'; neither fails the run.
TEST_F(MapToolsTest, PrintAsTextShowsTheLinesOfAFileTheEditorWouldNotLoad) {
  put("controls.dat", std::string("\"a\x1b[1m\tb\0c\"\r\nx\ry\r\n\"\xc2\x9b\xc3\xa9\"\r\ntail", 30));
  put("long.dat", std::string(70000, 'x') + "\r\n");
  const std::string lfOnlyNote =
      "fs2edit would not load this file: lines end in LF, not CR LF: the editor reads only 2 rows\n";
  const std::string shortNote =
      "fs2edit would not load this file: fewer than 15 rows, the editor does not load it\n";
  struct Case {
    const char* file;
    std::string text;
  };
  const Case cases[] = {
      {"lfonly.dat", lfOnlyNote + withoutCarriageReturns(mapOf({"TT"}))},
      {"rows14.dat", shortNote + withoutCarriageReturns(mapOf({"T"}, 14))},
      {"controls.dat", shortNote + "\"a?[1m?b?c\"\nx?y\n\"?\xc3\xa9\"\ntail\n"},
      {"long.dat", shortNote + std::string(65536, 'x') + "\n(only the first 65536 bytes are shown)\n"},
      {"editor.dat", pictureOf({"☻♠☼█◘▓═|←!~♦$&÷░░░░░░░░░░░░░░░", "ΩΩΩΩΩΩΩΩ░░░░░░░░░░░░░░░░░░░░░░",
                                "☺☺☺☺☺☺☺☺░░░░░░░░░░░░░░░░░░░░░░"})},
      {"short.dat", pictureOf({"███░░░░░░░░░░░░░░░░░░░░░░░░░░░", "♠♠♠░░░░░░░░░░░░░░░░░░░░░░░░░░░"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    out.str("");
    EXPECT_EQ(printMapsAsText({path(c.file)}, std::nullopt, out, err), 0);
    EXPECT_EQ(out.str(), c.text);
    EXPECT_EQ(err.str(), "");
  }

  // Several files, each under its name; a file that cannot be read is still a failure.
  out.str("");
  EXPECT_EQ(printMapsAsText(paths({"rows14.dat", "missing.dat", "trailing.dat"}), std::nullopt, out, err), 1);
  EXPECT_EQ(out.str(), path("rows14.dat") + ":\n" + shortNote + withoutCarriageReturns(mapOf({"T"}, 14)) +
                           "\n" + path("trailing.dat") + ":\n" +
                           pictureOf({"☼░░░░░░░░░░░░░░░░░░░░░░░░░░░░░"}));
  EXPECT_EQ(err.str(), "fs2edit: " + path("missing.dat") + ": No such file or directory\n");
}

// --check's status, as grep's and diff's: 0 clean, 1 findings, 2 trouble (a file missing, a
// directory, a FIFO, one that may not be read); trouble outranks findings, findings outrank clean,
// in any order of the files.
TEST_F(MapToolsTest, CheckStatusIsTheWorstOfItsFiles) {
  ASSERT_EQ(::mkdir(path("dir.dat").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("pipe.dat").c_str(), 0644), 0);
  put("locked.dat", mapOf({}));
  ASSERT_EQ(::chmod(path("locked.dat").c_str(), 0), 0);
  // The account nobody must reach the files when the tests run as root.
  ASSERT_EQ(::chmod(temporary.path().c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> files;
    int status;
  };
  const std::string clean = "editor.dat";
  const std::string finding = "lower.dat";
  std::vector<Case> cases = {
      {{clean}, 0},
      {{clean, clean}, 0},
      {{finding}, 1},
      {{clean, finding}, 1},
      {{finding, clean}, 1},
      {{clean, finding, "missing.dat"}, 2},
      {{"dir.dat", finding, clean}, 2},
  };
  for (const char* trouble : {"missing.dat", "dir.dat", "pipe.dat", "locked.dat"}) {
    cases.push_back({{trouble}, 2});
    cases.push_back({{trouble, clean}, 2});
    cases.push_back({{clean, trouble}, 2});
    cases.push_back({{trouble, finding}, 2});
    cases.push_back({{finding, trouble}, 2});
  }
  // Run as an account that the permissions hold back: the index of the first case that went
  // wrong, plus one, or 0.
  const int wrong = testing_support::runInChild(
      [&] {
        for (std::size_t index = 0; index < cases.size(); ++index) {
          std::ostringstream findings;
          std::ostringstream messages;
          if (checkMaps(paths(cases[index].files), findings, messages) != cases[index].status)
            return static_cast<int>(index) + 1;
        }
        return 0;
      },
      testing_support::ChildAccount::NobodyWhenRoot);
  ASSERT_GE(wrong, 0);
  ASSERT_NE(wrong, testing_support::kChildCannotBecomeNobody);
  if (wrong > 0) {
    const Case& c = cases[static_cast<std::size_t>(wrong) - 1];
    std::string files;
    for (const std::string& file : c.files) files += " " + file;
    ADD_FAILURE() << "--check" << files << " did not end with status " << c.status;
  }
}

// A pipe that holds `bytes`, all written and its write end closed: its read end.
int pipeHolding(const std::string& bytes) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return -1;
  const bool written = ::write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(ends[1]);
  if (!written) {
    ::close(ends[0]);
    return -1;
  }
  return ends[0];
}

// The cause of a refusal comes from the bytes the editor reads, those before an end mark, as the
// editor's own refusal has it.
TEST_F(MapToolsTest, PrintTellsLineEndsOfLfAloneFromTheBytesBeforeAnEndMark) {
  std::string markAfterTheFirstRow = withoutCarriageReturns(mapOf({"TT"}));
  markAfterTheFirstRow.insert(markAfterTheFirstRow.begin() + 32, '\x1A');
  put("markfirst.dat", markAfterTheFirstRow);
  put("marklast.dat", withoutCarriageReturns(mapOf({"TT"})) + "\x1A\r\n");
  EXPECT_EQ(printMaps(paths({"markfirst.dat", "marklast.dat"}), std::nullopt, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "fs2edit: " + path("markfirst.dat") +
                ": fewer than 15 rows, the editor does not load it\nfs2edit: " + path("marklast.dat") +
                ": lines end in LF, not CR LF: the editor reads only 2 rows\n");
}

// "-" is standard input, whatever it is: here a pipe, read to its end by the first "-", so that a
// second one finds it empty. It is named "(standard input)" in the findings, headings and errors.
TEST_F(MapToolsTest, ADashReadsStandardInputFromAPipe) {
  const int input = pipeHolding(mapOf({"TtT"}));
  ASSERT_GE(input, 0);
  EXPECT_EQ(checkMaps({"-", path("short.dat"), "-"}, out, err, input), 1);
  EXPECT_EQ(out.str(),
            "(standard input):1: column 2: 't' is no tile letter; the editor keeps the former tile of that "
            "cell\n" +
                path("short.dat") + ":2: short row of 3 characters; 30 expected\n" +
                "(standard input):1: empty file; a map file has 15 rows\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(::fcntl(input, F_GETFD), FD_CLOEXEC) << "standard input stays open";
  ::close(input);

  out.str("");
  const int second = pipeHolding(mapOf({"TtT"}));
  ASSERT_GE(second, 0);
  EXPECT_EQ(printMaps({"-", path("trailing.dat"), "-"}, std::nullopt, out, err, second), 1);
  EXPECT_EQ(out.str(), "(standard input):\n" + pictureOf({"♠░♠░░░░░░░░░░░░░░░░░░░░░░░░░░░"}) + "\n" +
                           path("trailing.dat") + ":\n" + pictureOf({"☼░░░░░░░░░░░░░░░░░░░░░░░░░░░░░"}));
  EXPECT_EQ(err.str(), "fs2edit: (standard input): fewer than 15 rows, the editor does not load it\n");
  ::close(second);
}

// Named files stay regular files only: a FIFO is refused at once, without waiting for a writer.
TEST_F(MapToolsTest, AFifoNamedAsAFileIsRefused) {
  ASSERT_EQ(::mkfifo(path("pipe.dat").c_str(), 0644), 0);
  EXPECT_EQ(checkMaps(paths({"pipe.dat", "editor.dat"}), out, err), 2);
  EXPECT_EQ(printMaps(paths({"pipe.dat"}), std::nullopt, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "fs2edit: " + path("pipe.dat") + ": not a regular file\nfs2edit: " + path("pipe.dat") +
                           ": not a regular file\n");
}

TEST(MapToolsColour, PrintColoursAsAskedAndOnATerminalUnlessNoColorOrADumbTerminal) {
  struct Case {
    ColourChoice choice;
    bool terminal;
    std::string_view noColor;
    std::string_view term;
    bool colour;
  };
  const Case cases[] = {
      {ColourChoice::Auto, true, "", "xterm", true},   {ColourChoice::Auto, true, "", "", true},
      {ColourChoice::Auto, false, "", "xterm", false}, {ColourChoice::Auto, true, "1", "xterm", false},
      {ColourChoice::Auto, true, "", "dumb", false},   {ColourChoice::Always, false, "1", "dumb", true},
      {ColourChoice::Never, true, "", "xterm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.choice)) + (c.terminal ? " terminal" : " pipe") +
                 " NO_COLOR=" + std::string(c.noColor) + " TERM=" + std::string(c.term));
    EXPECT_EQ(printInColour(c.choice, c.terminal, c.noColor, c.term), c.colour);
  }
}

// A newline or an escape in a file name neither splits a line of the output nor reaches the
// terminal: each control byte is shown as '?', in the findings, the headings and the errors alike.
TEST_F(MapToolsTest, FileNamesAreShownWithControlBytesAsQuestionMarks) {
  put("new\nline.dat", mapOf({"TtT"}));
  put("esc\x1b[31m.dat", mapOf({"T"}, 14));
  const std::vector<std::string> files = paths({"new\nline.dat", "esc\x1b[31m.dat", "gone\r\x7f.dat"});

  EXPECT_EQ(checkMaps(files, out, err), 2);
  EXPECT_EQ(out.str(),
            path("new?line.dat") +
                ":1: column 2: 't' is no tile letter; the editor keeps the former tile of that cell\n" +
                path("esc?[31m.dat") +
                ":14: only 14 rows; 15 expected, and the editor does not load the file\n");
  EXPECT_EQ(err.str(), "fs2edit: " + path("gone??.dat") + ": No such file or directory\n");

  out.str("");
  err.str("");
  EXPECT_EQ(printMaps(files, std::nullopt, out, err), 1);
  EXPECT_EQ(out.str(), path("new?line.dat") + ":\n" + pictureOf({"♠░♠░░░░░░░░░░░░░░░░░░░░░░░░░░░"}));
  EXPECT_EQ(err.str(), "fs2edit: " + path("esc?[31m.dat") +
                           ": fewer than 15 rows, the editor does not load it\n" +
                           "fs2edit: " + path("gone??.dat") + ": No such file or directory\n");
}

// Files far larger than a map are read to their end, in blocks, and give the findings the checker
// gives of the same bytes in memory, and the map Load makes of them.
struct LargeFile {
  const char* name;
  std::string bytes;
  std::string finding;  // one of the findings, as --check writes it after the file name
  std::string picture;  // --print
};

void PrintTo(const LargeFile& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kTwoMiB = 2 * 1024 * 1024;

std::vector<LargeFile> largeFiles() {
  const std::string rest = mapOf({}).substr(34);  // rows 2 to 15, empty
  return {
      {"LongFirstRow", '"' + std::string(30, 'T') + std::string(kTwoMiB, 'B') + "\"\r\n" + rest,
       ":1: long row of 2097182 characters; 30 expected, the rest is ignored",
       pictureOf({"♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠♠"})},
      {"BytesAfterTheLastRow", mapOf({"W"}) + std::string(kTwoMiB, 'x') + "\r\n" + std::string(kTwoMiB, 'y'),
       ":16: 4194306 bytes after the 15th line", pictureOf({"█░░░░░░░░░░░░░░░░░░░░░░░░░░░░░"})},
      // Load skips the NULs; the 0x1A near the end stops it, the checker reads on.
      {"NulsInARow",
       "\"T" + std::string(kTwoMiB, '\0') + "B\"\r\n" + rest + std::string(kTwoMiB, '\x1A') + "W",
       ":16: 2097153 bytes after the 15th line", pictureOf({"♠☼░░░░░░░░░░░░░░░░░░░░░░░░░░░░"})},
  };
}

class MapToolsLargeFileTest : public testing::TestWithParam<LargeFile> {
 protected:
  testing_support::TemporaryDirectory temporary;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_P(MapToolsLargeFileTest, IsReadWhole) {
  const LargeFile& c = GetParam();
  ASSERT_GT(c.bytes.size(), kTwoMiB);
  temporary.put("large.dat", c.bytes);
  const std::string file = temporary.filePath("large.dat");

  checkMaps({file}, out, err);
  std::string expected;
  for (const MapFinding& finding : checkMapFile(c.bytes))
    expected += file + ":" + std::to_string(finding.line) + ": " + finding.message + "\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_NE(out.str().find(file + c.finding + "\n"), std::string::npos) << out.str().substr(0, 2000);
  EXPECT_EQ(err.str(), "");

  out.str("");
  EXPECT_EQ(printMaps({file}, std::nullopt, out, err), 0);
  EXPECT_EQ(out.str(), c.picture);
  EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, MapToolsLargeFileTest, testing::ValuesIn(largeFiles()),
                         [](const testing::TestParamInfo<LargeFile>& param) {
                           return std::string(param.param.name);
                         });

// The checker reads a file a block at a time: a file far larger than the memory it may use is
// checked to its end, with the findings the checker gives of its bytes, and so is the file after it.
TEST(MapToolsMemory, CheckOfAFileLargerThanItsMemoryReadsItToTheEnd) {
#ifdef FS2EDIT_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer maps far more than the process uses";
#else
  const testing_support::TemporaryDirectory temporary;
  const std::string huge = temporary.filePath("huge.dat");
  const std::string clean = temporary.filePath("clean.dat");
  temporary.put("clean.dat", mapOf({}));
  {
    const int descriptor = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, off_t{1} << 28), 0);  // 256 MiB of NUL bytes, on disk in no blocks
    ASSERT_EQ(::pwrite(descriptor, "\n\"T\"\r\n", 6, (off_t{1} << 28) - 6), 6);
    ::close(descriptor);
  }
  const int status = testing_support::runInChild([&] {
    // What the process has mapped now, and 16 MiB more: a 16th of the file.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{16} << 20);
    const rlimit memory{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &memory) != 0) return 2;
    std::ostringstream out;
    std::ostringstream err;
    const int checked = checkMaps({huge, clean}, out, err);
    const std::string expected =
        huge + ":1: unquoted item; a row in double quotes expected, blanks at its start and end are lost\n" +
        huge + ":1: line ends in LF only; CR LF expected\n" + huge +
        ":2: short row of 1 character; 30 expected\n" + huge +
        ":2: only 2 rows; 15 expected, and the editor does not load the file\n";
    return checked == 1 && out.str() == expected && err.str().empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
#endif
}

// A file as stretches of data at their offsets: between and after them, up to its size, the sparse
// file has holes and the dense one the NUL bytes written out.
struct SparseFile {
  const char* name;
  std::vector<std::pair<off_t, std::string>> data;
  off_t size;
};

void PrintTo(const SparseFile& c, std::ostream* os) { *os << c.name; }

constexpr off_t kKiB = 1024;
constexpr off_t kMiB = 1024 * kKiB;

std::vector<SparseFile> sparseFiles() {
  const std::string map = mapOf({"*TTW", "P"});
  const std::string rows = mapOf({}, 13);
  // Line 1 ends just before line 2's `"T`, whose columns run into the hole at 128 KiB.
  const std::string longLine = std::string(128 * kKiB - 4, 'x') + "\r\n\"T";
  return {
      {"InTheColumnsOfARow", {{0, longLine}, {3 * kMiB, "W\"\r\n" + rows}}, 3 * kMiB + 4 + 13 * 34},
      {"InTheFirstRowPastItsColumns",
       {{0, "\"T" + std::string(80 * kKiB, 'B')}, {2 * kMiB, "W\"\r\n" + rows + line("")}},
       2 * kMiB + 4 + 14 * 34},
      {"AfterAClosingQuote",
       {{0, line("T").substr(0, 32) + std::string(128 * kKiB - 32, ' ')}, {kMiB, "\r\n" + mapOf({"B"}, 14)}},
       kMiB + 2 + 14 * 34},
      {"AtTheEnd", {{0, map}}, 8 * kMiB},
      {"DataAfterALongHole", {{0, map}, {64 * kMiB, "x\r\n\"T\""}}, 64 * kMiB + 6},
      {"LinesOfLfAloneThenAHole", {{0, withoutCarriageReturns(map)}}, 4 * kMiB},
      {"AllHole", {}, 4 * kMiB},
  };
}

class MapToolsSparseFileTest : public testing::TestWithParam<SparseFile> {
 protected:
  // What --check and --print say of `file`, its name as FILE.
  std::string toolsOutput(const std::string& file) {
    std::ostringstream out;
    std::ostringstream err;
    const int checked = checkMaps({file}, out, err);
    const int printed = printMaps({file}, std::nullopt, out, err);
    std::string text = "check " + std::to_string(checked) + ", print " + std::to_string(printed) + "\n" +
                       out.str() + "-- stderr:\n" + err.str();
    for (std::size_t from = text.find(file); from != std::string::npos; from = text.find(file, from)) {
      text.replace(from, file.size(), "FILE");
    }
    return text;
  }

  testing_support::TemporaryDirectory temporary;
};

// A hole reads as NUL bytes: the tools say of a sparse file, to the byte, what they say of the same
// bytes written out.
TEST_P(MapToolsSparseFileTest, IsToldAsItsBytesWrittenOut) {
  const SparseFile& c = GetParam();
  const std::string sparse = temporary.filePath("sparse.dat");
  const int descriptor = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::ftruncate(descriptor, c.size), 0);
  std::string dense(static_cast<std::size_t>(c.size), '\0');
  for (const auto& [offset, bytes] : c.data) {
    ASSERT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    dense.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
  }
  ::close(descriptor);
  ASSERT_EQ(dense.size(), static_cast<std::size_t>(c.size)) << "the data lies within the file";
  temporary.put("dense.dat", dense);
  struct stat status {};
  ASSERT_EQ(::stat(sparse.c_str(), &status), 0);
  if (status.st_blocks * 512 >= c.size)
    GTEST_SKIP() << "the temporary directory's file system keeps no holes";

  const std::string told = toolsOutput(sparse);
  EXPECT_EQ(told, toolsOutput(temporary.filePath("dense.dat")));
  EXPECT_NE(told.find("FILE"), std::string::npos) << "each file has something to be told";
}

INSTANTIATE_TEST_SUITE_P(Holes, MapToolsSparseFileTest, testing::ValuesIn(sparseFiles()),
                         [](const testing::TestParamInfo<SparseFile>& param) {
                           return std::string(param.param.name);
                         });

// How many bytes this process has read so far (Linux's /proc/self/io), if it can tell.
std::optional<std::uint64_t> bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

// The holes of a file of 8 GiB are passed over, not read: both tools take no more than a few blocks
// of it, whatever its size, named or as standard input.
TEST(MapToolsHoles, AreNotRead) {
  if (FS2EDIT_HAVE_SEEK_DATA == 0) GTEST_SKIP() << "this build reads holes as their NUL bytes (no SEEK_DATA)";
  const testing_support::TemporaryDirectory temporary;
  const std::string map = temporary.filePath("map.dat");
  const std::string hole = temporary.filePath("hole.dat");
  temporary.put("map.dat", mapOf({"T"}));
  ASSERT_EQ(::truncate(map.c_str(), off_t{8} << 30), 0);
  temporary.put("hole.dat", "");
  ASSERT_EQ(::truncate(hole.c_str(), off_t{8} << 30), 0);
  const int checkInput = ::open(hole.c_str(), O_RDONLY | O_CLOEXEC);
  const int printInput = ::open(map.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(checkInput, 0);
  ASSERT_GE(printInput, 0);
  const std::optional<std::uint64_t> before = bytesReadSoFar();
  if (!before) GTEST_SKIP() << "no /proc/self/io to count the bytes read";

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(checkMaps({map, "-"}, out, err, checkInput), 1);
  EXPECT_EQ(printMaps({hole, "-"}, std::nullopt, out, err, printInput), 1);
  const std::optional<std::uint64_t> after = bytesReadSoFar();
  ::close(checkInput);
  ::close(printInput);
  ASSERT_TRUE(after);
  EXPECT_LT(*after - *before, std::uint64_t{1} << 20) << "bytes read of four files of 8 GiB";
  EXPECT_EQ(out.str(),
            map + ":16: 8589934082 bytes after the 15th line\n" +
                "(standard input):1: unquoted item; a row in double quotes expected, blanks at its "
                "start and end are lost\n(standard input):1: no line end; CR LF expected\n" +
                "(standard input):1: only 1 row; 15 expected, and the editor does not load the file\n" +
                "(standard input):\n" + pictureOf({"♠░░░░░░░░░░░░░░░░░░░░░░░░░░░░░"}));
  EXPECT_EQ(err.str(), "fs2edit: " + hole + ": fewer than 15 rows, the editor does not load it\n");
}

TEST(MapPicture, ColoursEachRunOfATileColourAndResetsAtTheLineEnd) {
  MapGrid grid;
  grid.set(1, 1, tile::StartLocation);  // yellow
  grid.set(2, 1, tile::Gold);           // yellow too: no new colour
  grid.set(3, 1, tile::Tree);           // green
  const std::string picture = mapPicture(grid, Palette::Indexed);
  const std::string firstLine = picture.substr(0, picture.find('\n') + 1);
  std::string rest;
  for (int column = 4; column <= kMapColumns; ++column) rest += "░";
  EXPECT_EQ(firstLine, "\x1b[0m\x1b[93;40m☻$\x1b[32;40m♠\x1b[37;40m" + rest + "\x1b[0m\n");
  std::string emptyLine = "\x1b[0m\x1b[37;40m";
  for (int column = 1; column <= kMapColumns; ++column) emptyLine += "░";
  emptyLine += "\x1b[0m\n";
  EXPECT_EQ(picture.substr(firstLine.size(), emptyLine.size()), emptyLine);
}

// mlterm drops a 24-bit background given in the same sequence as a reset and
// shows its own: in true colour no sequence of the picture holds both.
TEST(MapPicture, NoSequenceResetsAndSetsAColour) {
  MapGrid grid;
  grid.set(1, 1, tile::StartLocation);
  grid.set(2, 2, tile::Tree);
  for (const Palette palette : {Palette::TrueColour, Palette::Indexed256, Palette::Indexed}) {
    SCOPED_TRACE(static_cast<int>(palette));
    const std::string picture = mapPicture(grid, palette);
    int sequences = 0;
    for (std::size_t at = picture.find("\x1b["); at != std::string::npos;
         at = picture.find("\x1b[", at + 1)) {
      const std::string parameters = picture.substr(at + 2, picture.find('m', at) - at - 2);
      ++sequences;
      // The codes of one sequence, a colour's own numbers (38;2;R;G;B, 48;5;N) skipped.
      std::vector<std::string> codes;
      for (std::size_t start = 0;;) {
        const std::size_t end = parameters.find(';', start);
        codes.push_back(parameters.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      bool reset = false;
      bool colour = false;
      for (std::size_t code = 0; code < codes.size(); ++code) {
        if (codes[code].empty() || codes[code] == "0") {
          reset = true;
        } else {
          colour = true;
          if ((codes[code] == "38" || codes[code] == "48") && code + 1 < codes.size()) {
            code += codes[code + 1] == "2" ? 4U : 1U;
          }
        }
      }
      EXPECT_FALSE(reset && colour) << "ESC[" << parameters << "m";
    }
    EXPECT_GT(sequences, 2 * kMapRows) << "a reset and a colour a row at least";
  }
}

}  // namespace
}  // namespace fs2edit
