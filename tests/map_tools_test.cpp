#include "app/map_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "temporary_directory.h"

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
  expected += path("lfonly.dat") +
              ":15: the editor finds only 2 of the 15 rows and does not load the file\n" + path("short.dat") +
              ":2: short row of 3 characters; 30 expected\n" + path("lower.dat") +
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
  EXPECT_EQ(checkMaps(paths({"missing.dat", "dir.dat", "editor.dat"}), out, err), 1);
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
  EXPECT_EQ(err.str(),
            "fs2edit: " + path("lfonly.dat") + ": fewer than 15 rows, the editor does not load it\n" +
                "fs2edit: " + path("missing.dat") + ": No such file or directory\n" +
                "fs2edit: " + path("rows14.dat") + ": fewer than 15 rows, the editor does not load it\n");
}

TEST(MapPicture, ColoursEachRunOfATileColourAndResetsAtTheLineEnd) {
  MapGrid grid;
  grid.set(1, 1, StartLocation);  // yellow
  grid.set(2, 1, Gold);           // yellow too: no new colour
  grid.set(3, 1, Tree);           // green
  const std::string picture = mapPicture(grid, Palette::Indexed);
  const std::string firstLine = picture.substr(0, picture.find('\n') + 1);
  std::string rest;
  for (int column = 4; column <= kMapColumns; ++column) rest += "░";
  EXPECT_EQ(firstLine, "\x1b[0;93;40m☻$\x1b[0;32;40m♠\x1b[0;37;40m" + rest + "\x1b[0m\n");
  std::string emptyLine = "\x1b[0;37;40m";
  for (int column = 1; column <= kMapColumns; ++column) emptyLine += "░";
  emptyLine += "\x1b[0m\n";
  EXPECT_EQ(picture.substr(firstLine.size(), emptyLine.size()), emptyLine);
}

}  // namespace
}  // namespace fs2edit
