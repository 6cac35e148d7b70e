// SPDX-License-Identifier: MIT
#include "mapfile/map_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"
#include "mapfile/map_format.h"
#include "sample_grids.h"
#include "tests/map_oracle.h"

namespace fs2edit {
namespace {

using namespace std::string_literals;

// One line as the editor writes it: `row` padded with blanks to 30 tiles.
std::string line(std::string_view row) {
  // resize() also cuts a longer row, so the result is 34 bytes whatever comes in: quote, 30 tiles,
  // quote, CR, LF. The offsets written as multiples of 34 below rest on this.
  std::string text(row);
  text.resize(kMapColumns, ' ');
  return '"' + text + "\"\r\n";
}

// A file the editor wrote of a map within every limit: each kind of tile, the
// limited ones as often as allowed.
std::string editorFile() {
  std::string bytes = line("*TBWVRDYAMKJ$IF") + line("PPPPPPPP") + line("CCCCCCCC") + line(" T T T T ");
  for (int row = 5; row <= kMapRows; ++row) bytes += line(std::string(static_cast<std::size_t>(row), 'W'));
  return bytes;
}

// The editor's file with line `number` (1 to 15) replaced by `text`, which
// carries its own line end.
std::string withLine(int number, const std::string& text) {
  std::string bytes = editorFile();
  bytes.replace(static_cast<std::size_t>(34 * (number - 1)), 34, text);
  return bytes;
}

// A count of 15 gives a complete map file; 14 gives one that lacks just its last row.
std::string emptyRows(int count) {
  std::string bytes;
  for (int row = 1; row <= count; ++row) bytes += line("");
  return bytes;
}

// Joins line number and message into one string, so a comparison checks the order of the findings
// as well as both of their parts.
std::vector<std::string> render(const std::vector<MapFinding>& findings) {
  std::vector<std::string> lines;
  for (const MapFinding& finding : findings)
    lines.push_back(std::to_string(finding.line) + ": " + finding.message);
  return lines;
}

// Turns the 34-byte lines into 33-byte ones, with the LF at offset 32 of its line. Edits made
// after this step count in multiples of 33.
std::string lfOnly(std::string bytes) {
  std::string result;
  for (const char c : bytes) {
    if (c != '\r') result += c;
  }
  return result;
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
// The findings are the complete expected list, in order; an empty list means a clean file.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> findings;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. A
// failure then shows the short name instead of a dump of the object.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kNoTile = " is no tile letter; the editor keeps the former tile of that cell";

std::vector<Case> cases() {
  std::vector<std::string> lfOnlyFindings;
  for (int number = 1; number <= kMapRows; ++number) {
    lfOnlyFindings.push_back(std::to_string(number) + ": line ends in LF only; CR LF expected");
  }
  lfOnlyFindings.emplace_back("15: lines end in LF, not CR LF: the editor reads only 2 rows");

  std::string nineOrcs = editorFile();
  nineOrcs.replace(34 * 9 + 1, 1, "P");

  // A comma after the closing quote of line 5 ends the second row there, so the reader takes three.
  std::string lfOnlyComma = lfOnly(editorFile());
  lfOnlyComma.insert(33 * 5 - 1, ",");
  std::vector<std::string> lfOnlyCommaFindings = lfOnlyFindings;
  lfOnlyCommaFindings.insert(
      lfOnlyCommaFindings.begin() + 4,
      "5: 1 byte after the closing double quote, which the editor reads as the start of the "
      "next row");
  lfOnlyCommaFindings.back() = "15: lines end in LF, not CR LF: the editor reads only 3 rows";

  // An end mark after the closing quote of the first row: the reader takes that one only.
  std::string lfOnlyEndMark = lfOnly(editorFile());
  lfOnlyEndMark.insert(32, "\x1A");
  std::vector<std::string> lfOnlyEndMarkFindings = lfOnlyFindings;
  lfOnlyEndMarkFindings.insert(
      lfOnlyEndMarkFindings.begin(),
      "1: 1 byte after the closing double quote, which the editor reads as the start of "
      "the next row");
  lfOnlyEndMarkFindings.back() = "15: lines end in LF, not CR LF: the editor reads only 1 row";

  // Only the first line keeps its CR: the cause is not the line ends alone.
  std::string firstLineCrLf = line("*TBWVRDYAMKJ$IF") + lfOnly(editorFile().substr(34));
  std::vector<std::string> firstLineCrLfFindings(lfOnlyFindings.begin() + 1, lfOnlyFindings.end());
  firstLineCrLfFindings.back() = "15: the editor finds only 3 of the 15 rows and does not load the file";

  // Blanks and an LF after the closing quote of eight orcs: the item of the second row begins with that
  // LF, and so on the next line, where the ninth orc is.
  std::string orcAfterBlanks = editorFile();
  orcAfterBlanks.replace(0, 34, line("PPPPPPPP").replace(32, 2, " \n"));
  orcAfterBlanks.replace(34, 34, line("P"));

  // Items that end with a comma instead of a line end: the rows after one begin a line earlier than
  // their number, so a finding about a later row is at the line that row begins on.
  std::string commaAfterRow2 = nineOrcs;
  commaAfterRow2.replace(34 * 2 - 2, 2, ",");
  std::string commasAfterRows2And5 = withLine(12, line("WW*"));
  commasAfterRows2And5.replace(34 * 5 - 2, 2, ",");
  commasAfterRows2And5.replace(34 * 2 - 2, 2, ",");

  return {
      {"EditorOutput", editorFile(), {}},
      {"EmptyMap", emptyRows(15), {}},
      {"LfOnly", lfOnly(editorFile()), lfOnlyFindings},
      {"ShortRow", withLine(3, "\"TTT\"\r\n"), {"3: short row of 3 characters; 30 expected"}},
      {"EmptyQuotes", withLine(3, "\"\"\r\n"), {"3: short row of 0 characters; 30 expected"}},
      {"LongRow",
       withLine(4, '"' + std::string(31, 'T') + "\"\r\n"),
       {"4: long row of 31 characters; 30 expected, the rest is ignored"}},
      {"LowerCaseLetter", withLine(4, line(" T t T T ")), {"4: column 4: 't'" + kNoTile}},
      {"ControlByte", withLine(4, line(" T\tT T T ")), {"4: column 3: byte 0x09" + kNoTile}},
      {"NulByte",
       withLine(4, line("\0T"s)),
       {"4: column 1: a NUL byte, which the editor skips, moving the rest of the row left"}},
      {"EndMarkInARow",
       withLine(6, line("W\x1AW")),
       {"6: column 2: byte 0x1A, where the editor stops reading the file",
        "15: the editor finds only 6 of the 15 rows and does not load the file"}},
      {"TwoStartLocations", withLine(7, line("WW*")), {"7: 2 start locations; at most 1 allowed"}},
      {"NineOrcs", nineOrcs, {"10: 9 orcs; at most 8 allowed"}},
      {"NineTrollsTwoExitDoors",
       withLine(12, line("CYY")),
       {"12: 3 exit doors; at most 1 allowed", "12: 9 trolls; at most 8 allowed"}},
      {"FourteenRows",
       emptyRows(14),
       {"14: only 14 rows; 15 expected, and the editor does not load the file"}},
      {"EmptyFile", "", {"1: empty file; a map file has 15 rows"}},
      {"OneRowNoLineEnd",
       "\"T\"",
       {"1: short row of 1 character; 30 expected", "1: no line end; CR LF expected",
        "1: only 1 row; 15 expected, and the editor does not load the file"}},
      {"CommasMakeFifteenItemsOfOneLine",
       std::string(14, ',') + "\r\n",
       {"1: unquoted item; a row in double quotes expected, blanks at its start and end are lost",
        "1: only 1 row; 15 expected"}},
      {"EndMarkAfterTheLastLine", editorFile() + "\x1A", {"16: 1 byte after the 15th line"}},
      {"BlankLineAfterTheLastLine", editorFile() + "\r\n", {"16: 2 bytes after the 15th line"}},
      {"TwoLinesAfterTheLastLine", editorFile() + line("") + line(""), {"16: 68 bytes after the 15th line"}},
      {"NoFinalLineEnd", editorFile().substr(0, 508), {"15: no line end; CR LF expected"}},
      {"CarriageReturnOnly", editorFile().substr(0, 509), {"15: line ends in CR only; CR LF expected"}},
      {"UnquotedItem",
       withLine(5, std::string(30, 'T') + "\r\n"),
       {"5: unquoted item; a row in double quotes expected, blanks at its start and end are lost"}},
      {"EmptyLine", withLine(5, "\r\n"), {"5: empty line; a row in double quotes expected"}},
      {"BlanksAfterTheClosingQuote",
       withLine(5, line("WWWWW").insert(32, "  ")),
       {"5: 2 bytes after the closing double quote"}},
      {"ItemAfterTheClosingQuote",
       withLine(5, line("WWWWW").insert(32, ",T")),
       {"5: 2 bytes after the closing double quote, which the editor reads as the start of the next row"}},
      {"CommaInsteadOfALineEnd",
       commaAfterRow2,
       {"2: 33 bytes after the closing double quote, which the editor reads as the start of the next row",
        "9: 9 orcs; at most 8 allowed", "14: only 14 rows; 15 expected"}},
      {"TwoCommasInsteadOfLineEnds",
       commasAfterRows2And5,
       {"2: 33 bytes after the closing double quote, which the editor reads as the start of the next row",
        "4: 33 bytes after the closing double quote, which the editor reads as the start of the next row",
        "10: 2 start locations; at most 1 allowed", "13: only 13 rows; 15 expected"}},
      {"LfOnlyWithACommaAfterARow", lfOnlyComma, lfOnlyCommaFindings},
      {"LfOnlyWithAnEndMarkAfterTheFirstRow", lfOnlyEndMark, lfOnlyEndMarkFindings},
      {"LfOnlyButTheFirstLine", firstLineCrLf, firstLineCrLfFindings},
      {"LfOnlyFourteenLines",
       lfOnly(emptyRows(14)),
       {"1: line ends in LF only; CR LF expected", "2: line ends in LF only; CR LF expected",
        "3: line ends in LF only; CR LF expected", "4: line ends in LF only; CR LF expected",
        "5: line ends in LF only; CR LF expected", "6: line ends in LF only; CR LF expected",
        "7: line ends in LF only; CR LF expected", "8: line ends in LF only; CR LF expected",
        "9: line ends in LF only; CR LF expected", "10: line ends in LF only; CR LF expected",
        "11: line ends in LF only; CR LF expected", "12: line ends in LF only; CR LF expected",
        "13: line ends in LF only; CR LF expected", "14: line ends in LF only; CR LF expected",
        "14: only 14 rows; 15 expected, and the editor does not load the file"}},
      {"NinthOrcOnTheLineAfterBlanksAndAnLf",
       orcAfterBlanks,
       {"1: 1 byte after the closing double quote", "1: line ends in LF only; CR LF expected",
        "2: 9 orcs; at most 8 allowed"}},
      {"NoClosingQuote",
       withLine(8, '"' + std::string(30, 'W') + "\r\n"),
       {"8: no closing double quote; the row runs on into the next line"}},
  };
}

class MapCheckTest : public testing::TestWithParam<Case> {};

// The bytes a block at a time, of `size` bytes each.
MapBlockReader blocksOf(std::string_view bytes, std::size_t size) {
  // The lambda copies the view but not the bytes, so the string behind it must outlive the reader.
  // The position is kept in the lambda itself, which is why it is mutable.
  return [bytes, size, at = std::size_t{0}]() mutable {
    // The last block may be shorter than the rest. Once the position reaches the end, the
    // remaining length is 0 and calls return an empty block.
    const std::string_view block = bytes.substr(at, std::min(size, bytes.size() - at));
    at += block.size();
    return block;
  };
}

TEST_P(MapCheckTest, Findings) {
  const Case& c = GetParam();
  EXPECT_EQ(render(checkMapFile(c.bytes)), c.findings);
}

// The checker holds no line, so every finding must come out the same however the file's blocks cut
// its lines, rows and line ends.
TEST_P(MapCheckTest, FindingsWhateverTheBlocks) {
  const Case& c = GetParam();
  // Size 1 cuts at every byte boundary. With 34-byte lines, size 34 cuts exactly between lines,
  // while 33 first cuts between CR and LF and then one byte earlier in each following line.
  for (const std::size_t size : {1U, 2U, 3U, 5U, 33U, 34U, 64U}) {
    SCOPED_TRACE("blocks of " + std::to_string(size));
    EXPECT_EQ(render(checkMapFile(blocksOf(c.bytes, size))), c.findings);
  }
}

// The bytes in blocks of `size` bytes, as a file with holes gives them: after a block that ends with a
// NUL byte, the skipper passes over the NUL bytes that follow it, without their being fetched.
class NulSkippingReader {
 public:
  NulSkippingReader(std::string_view bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  NulSkippingReader(const NulSkippingReader&) = delete;
  NulSkippingReader& operator=(const NulSkippingReader&) = delete;
  NulSkippingReader(NulSkippingReader&&) = delete;
  NulSkippingReader& operator=(NulSkippingReader&&) = delete;
  ~NulSkippingReader() = default;

  std::vector<MapFinding> findings() {
    return checkMapFile(
        [this] {
          const std::string_view block = bytes_.substr(at_, std::min(size_, bytes_.size() - at_));
          at_ += block.size();
          afterNul_ = !block.empty() && block.back() == '\0';
          return block;
        },
        [this] {
          if (!afterNul_) return std::uint64_t{0};
          const std::size_t data = std::min(bytes_.find_first_not_of('\0', at_), bytes_.size());
          const std::size_t skipped = data - at_;
          at_ = data;
          skippedInAll_ += skipped;
          return static_cast<std::uint64_t>(skipped);
        });
  }
  [[nodiscard]] std::size_t skippedInAll() const { return skippedInAll_; }

 private:
  std::string_view bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool afterNul_ = false;
  std::size_t skippedInAll_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Files, MapCheckTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

// A file just as the writer makes it is checked for its limits alone; its findings are the ones the
// full reading gives, which blocks of one byte take.
TEST(MapCheckWrittenFile, FindsWhatTheFullReadingFinds) {
  MapGrid overTheLimits;
  for (int column = 1; column <= kMapColumns; ++column) {
    overTheLimits.set(column, 3, tile::Orc);
    overTheLimits.set(column, 7, column % 2 == 0 ? tile::StartLocation : tile::Troll);
  }
  overTheLimits.set(30, 15, tile::ExitDoor);
  overTheLimits.set(1, 12, tile::ExitDoor);
  const MapGrid grids[] = {overTheLimits, testing_support::variedGrid(),
                           testing_support::filledGrid(tile::WinningItem)};
  for (const MapGrid& grid : grids) {
    const std::string bytes = encodeMapFile(grid);
    const std::vector<MapFinding> findings = checkMapFile(bytes);
    EXPECT_FALSE(findings.empty());
    EXPECT_EQ(render(findings), render(checkMapFile(blocksOf(bytes, 1))));
  }
  EXPECT_EQ(
      render(checkMapFile(encodeMapFile(overTheLimits))),
      (std::vector<std::string>{"3: 30 orcs; at most 8 allowed", "7: 15 start locations; at most 1 allowed",
                                "7: 15 trolls; at most 8 allowed", "15: 2 exit doors; at most 1 allowed"}));
}

// A file of the writer's shape with letters that are no tile's (a line of 30
// bytes between quotes, ended by CR LF) is checked at one look; its findings
// are the ones the full reading gives, which blocks of one byte take: over
// every byte changed to each of a few that can matter, and over one byte of
// a row changed to each of the 256.
TEST(MapCheckWrittenShape, FindsWhatTheFullReadingFinds) {
  const std::string original = editorFile();
  const auto expectTheFullReading = [](const std::string& bytes) {
    ASSERT_EQ(render(checkMapFile(bytes)), render(checkMapFile(blocksOf(bytes, 1))));
  };
  std::size_t withFindings = 0;
  for (std::size_t offset = 0; offset < original.size(); ++offset) {
    for (const char byte : " *TtxPCY\"\r\n,\t\x1A\x80\xFF\0"s) {
      std::string changed = original;
      changed[offset] = byte;
      SCOPED_TRACE("offset " + std::to_string(offset) + " byte " + std::to_string(static_cast<int>(byte)));
      expectTheFullReading(changed);
      if (!checkMapFile(changed).empty()) ++withFindings;
    }
  }
  EXPECT_GT(withFindings, original.size()) << "most changes give findings";
  for (int byte = 0; byte < 256; ++byte) {
    std::string changed = original;
    changed[7 * (kMapColumns + 4) + 10] = static_cast<char>(byte);
    changed[2 * (kMapColumns + 4) + 30] = static_cast<char>(255 - byte);
    SCOPED_TRACE("byte " + std::to_string(byte));
    expectTheFullReading(changed);
  }
  EXPECT_EQ(render(checkMapFile(withLine(8, line("x" + std::string(29, 'T'))))),
            (std::vector<std::string>{
                "8: column 1: 'x' is no tile letter; the editor keeps the former tile of that cell"}));
}

// The editor's file with its CRs dropped, known at a look whatever its
// letters, reads as the full reading reads it: over every byte changed to
// each of a few that can matter, the rows lfOnlyRowsRead gives are those the
// findings of blocks of one byte name.
TEST(MapCheckLfOnlyShape, RowsReadAsTheFullReadingReadsThem) {
  const std::string original = lfOnly(editorFile());
  for (std::size_t offset = 0; offset < original.size(); ++offset) {
    for (const char byte : " *Tx\"\r\n,\t\x1A\xFF\0"s) {
      std::string changed = original;
      changed[offset] = byte;
      SCOPED_TRACE("offset " + std::to_string(offset) + " byte " + std::to_string(static_cast<int>(byte)));
      const std::optional<int> rows = lfOnlyRowsRead(changed);
      const std::vector<std::string> findings = render(checkMapFile(blocksOf(changed, 1)));
      int named = 0;
      for (int count = 0; count < kMapRows; ++count) {
        const std::string said = ": " + lfOnlyMessage(count);
        if (std::any_of(findings.begin(), findings.end(),
                        [&said](const std::string& finding) { return finding.ends_with(said); })) {
          named = count + 100;
        }
      }
      if (rows && *rows < kMapRows) {
        ASSERT_EQ(named, *rows + 100);
      } else {
        ASSERT_EQ(named, 0);
      }
    }
  }
  EXPECT_EQ(lfOnlyRowsRead(original), 2);
}

// The fuzzer's oracle (map_oracle.h), here over every single-byte change of
// the editor's file.
TEST(MapCheckOracle, EverySingleByteChangeOfTheEditorsFile) {
  const std::string original = editorFile();
  // The unchanged file has to be clean first; otherwise the loop could agree on nothing but
  // rejected files.
  ASSERT_TRUE(cleanByTheReader(original));
  int clean = 0;
  for (std::size_t offset = 0; offset < original.size(); ++offset) {
    // The s suffix makes this a std::string of known length, so the final NUL is tried too. Where
    // the byte equals the one already there, the file stays unchanged and counts as clean.
    for (const char byte : " *TtPCY\"\r\n,\x1A\0"s) {
      std::string changed = original;
      changed[offset] = byte;
      SCOPED_TRACE("offset " + std::to_string(offset) + " byte " + std::to_string(static_cast<int>(byte)));
      const bool checkerClean = checkMapFile(changed).empty();
      // Equality checks both directions: a finding on a file the reader takes cleanly fails the
      // test just as a missed fault does.
      ASSERT_EQ(checkerClean, cleanByTheReader(changed));
      clean += checkerClean ? 1 : 0;
    }
    std::string shortened = original;
    // A removed byte leaves one line with 33 bytes, either a row that is too short or a broken
    // quote or line end, so some finding is due at any offset.
    shortened.erase(offset, 1);
    ASSERT_FALSE(checkMapFile(shortened).empty()) << "byte " << offset << " removed";
  }
  // Guards against agreement by rejecting everything. A tree painted over a wall, for instance,
  // must count as clean.
  EXPECT_GT(clean, 100) << "tile changes that keep the limits stay clean";
}

// Long runs of NUL bytes where each of the checker's counts takes them: in the first columns of a row
// and past them, after a closing quote, as an unquoted line, after the 15th line, at the end, and a
// file of nothing else. Each gives the findings of the whole bytes when the runs are passed over.
TEST(MapCheckNulRuns, PassedOverTheyGiveTheFindingsOfTheWholeBytes) {
  const std::string nuls(5000, '\0');
  const std::string rest = emptyRows(13);
  // Two blocks of the writer's size, each ending with a NUL byte in a row of its own: the first is
  // held by the look-ahead while the second is read, and the NUL bytes after the second are not the
  // first one's.
  std::string lookAhead = '"' + std::string(30, 'T') + std::string(478, 'B') + '\0';
  lookAhead += "\"\r\n\"TT" + std::string(kWrittenMapFileSize - 7, 'T') + '\0' + nuls + "\"\r\n" + rest;
  struct Run {
    const char* name;
    std::string bytes;
  };
  const Run runs[] = {
      {"in a row's columns", line("") + "\"T\0" + nuls + "B\"\r\n" + rest},
      {"past a row's columns", '"' + std::string(40, 'W') + '\0' + nuls + "\"\r\n" + emptyRows(14)},
      {"after a closing quote", line("T") + "\"B\"  \0" + nuls + "\r\n" + rest},
      {"an unquoted line", '\0' + nuls + "x\r\n" + emptyRows(14)},
      {"after the 15th line", editorFile() + "\0" + nuls + "x\n" + nuls + "\r\n"},
      {"at the end", editorFile() + "x\0" + nuls},
      {"the whole file", nuls},
      {"looked ahead", lookAhead},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::vector<std::string> whole = render(checkMapFile(run.bytes));
    ASSERT_FALSE(whole.empty());
    for (const std::size_t size : {1U, 7U, 510U, 4096U}) {
      SCOPED_TRACE("blocks of " + std::to_string(size));
      NulSkippingReader reader(run.bytes, size);
      EXPECT_EQ(render(reader.findings()), whole);
      EXPECT_GT(reader.skippedInAll(), 0U) << "no run was passed over";
    }
  }
}

// Runs of line feeds past the 15th line, which the checker counts without the reader looking at them
// again (a block of nothing else is taken whole), and in which a row that begins there learns its
// line in the same count: with the reader in each state it can be in there, and blocks that cut
// the run anywhere, some of them all line feeds, the findings are those of the full reading.
TEST(MapCheckLineFeedRuns, CountedOnceTheyGiveTheFindingsOfTheFullReading) {
  const std::string run(70'000, '\n');
  std::string lfOnlyShortRows;
  for (int number = 1; number <= 14; ++number) lfOnlyShortRows += "\"W\"\n";
  std::vector<std::string> awaitingFindings;
  for (int number = 1; number <= 14; ++number) {
    awaitingFindings.push_back(std::to_string(number) + ": short row of 1 character; 30 expected");
    awaitingFindings.push_back(std::to_string(number) + ": line ends in LF only; CR LF expected");
  }
  awaitingFindings.insert(awaitingFindings.end(),
                          {"15: short row of 1 character; 30 expected", "16: 70442 bytes after the 15th line",
                           "70016: 9 orcs; at most 8 allowed"});
  std::vector<std::string> lfOnlyFindings;
  for (int number = 1; number <= kMapRows; ++number) {
    lfOnlyFindings.push_back(std::to_string(number) + ": line ends in LF only; CR LF expected");
  }
  lfOnlyFindings.insert(lfOnlyFindings.end(),
                        {"16: 70001 bytes after the 15th line",
                         "70016: lines end in LF, not CR LF: the editor reads only 2 rows"});
  const std::string unquoted =
      "15: unquoted item; a row in double quotes expected, blanks at its start and end are lost";
  const Case runs[] = {
      {"after the reader is done", editorFile() + run, {"16: 70000 bytes after the 15th line"}},
      {"in a quoted row, which keeps them",
       emptyRows(14) + "\"TT" + run + "T\"\r\n",
       {"15: no closing double quote; the row runs on into the next line",
        "15: line ends in LF only; CR LF expected", "16: 70003 bytes after the 15th line"}},
      {"after a closing quote, up to a comma or a line end", lfOnly(editorFile()) + run + "P",
       lfOnlyFindings},
      {"before the first byte of a row's item",
       lfOnlyShortRows + "\"W\"\r\n" + run + line("PPPPPPPPP") + emptyRows(12), awaitingFindings},
      {"in an unquoted item",
       emptyRows(14) + "x\n" + run + "PPPPPPPPP\r\n",
       {unquoted, "15: line ends in LF only; CR LF expected", "15: 9 orcs; at most 8 allowed",
        "16: 70011 bytes after the 15th line"}},
      {"in an unquoted item's quoted part",
       emptyRows(14) + "\t\"x\n" + run + "PPPPPPPPP\"\r\n",
       {unquoted, "15: line ends in LF only; CR LF expected", "15: 9 orcs; at most 8 allowed",
        "16: 70012 bytes after the 15th line"}},
      {"past the 30 kept of an unquoted item",
       emptyRows(14) + std::string(40, 'T') + "\n" + run + "T\r\n",
       {unquoted, "15: line ends in LF only; CR LF expected", "16: 70003 bytes after the 15th line"}},
  };
  for (const Case& c : runs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(checkMapFile(c.bytes)), c.findings);
    for (const std::size_t size : {1U, 7U, 64U, 4096U, 65536U}) {
      SCOPED_TRACE("blocks of " + std::to_string(size));
      EXPECT_EQ(render(checkMapFile(blocksOf(c.bytes, size))), c.findings);
    }
  }
}

// Long rows left open by the block before, in which the checker finds no line end, double quote, NUL
// byte or end mark while it scans, so that the reader takes such a block without looking at it again:
// a row to the end of the file, one cut by an end mark or a NUL byte (far on, or among the 30 kept,
// where it counts), one closed late with more rows
// after it, one on the third line, and an unquoted item's quoted part (which the scanner does not
// know as a row). Whatever the blocks, the findings are those of the full reading.
TEST(MapCheckLongRows, ScannedOnceTheyGiveTheFindingsOfTheFullReading) {
  const std::string letters(70'000, 'T');
  const std::string longRow = "1: long row of 70000 characters; 30 expected, the rest is ignored";
  const Case rows[] = {
      {"to the end of the file",
       '"' + letters,
       {"1: no closing double quote; the row runs on into the next line", "1: no line end; CR LF expected",
        "1: only 1 row; 15 expected, and the editor does not load the file"}},
      {"cut by an end mark",
       '"' + letters + "\x1A" + std::string(100, 'T') + "\"\r\n" + emptyRows(14),
       {"1: long row of 70101 characters; 30 expected, the rest is ignored",
        "15: the editor finds only 1 of the 15 rows and does not load the file"}},
      {"with a NUL byte",
       '"' + std::string(40'000, 'T') + '\0' + std::string(30'000, 'T') + "\"\r\n" + emptyRows(14),
       {"1: long row of 70001 characters; 30 expected, the rest is ignored"}},
      {"with a NUL byte among its first 30, which moves the rest left",
       '"' + std::string(9, 'T') + '\0' + std::string(20, 'T') + std::string(10, 'P') + "\"\r\n" +
           line("PPPPPPPP") + emptyRows(13),
       {"1: long row of 40 characters; 30 expected, the rest is ignored",
        "1: column 10: a NUL byte, which the editor skips, moving the rest of the row left",
        "2: 9 orcs; at most 8 allowed"}},
      {"closed late, more rows after it",
       '"' + std::string(70'000, 'P') + "\"\r\n" + line("PPPPPPPPP") + emptyRows(13),
       {longRow, "1: 39 orcs; at most 8 allowed"}},
      {"on the third line",
       emptyRows(2) + '"' + letters + "\"\r\n" + emptyRows(12),
       {"3" + longRow.substr(1)}},
      {"an unquoted item's quoted part",
       "\t\"" + letters + "\"\r\n" + emptyRows(14),
       {"1: unquoted item; a row in double quotes expected, blanks at its start and end are lost"}},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(checkMapFile(c.bytes)), c.findings);
    for (const std::size_t size : {1U, 7U, 64U, 4096U, 65536U}) {
      SCOPED_TRACE("blocks of " + std::to_string(size));
      EXPECT_EQ(render(checkMapFile(blocksOf(c.bytes, size))), c.findings);
    }
  }
}

// What the editor's start-up refusal asks of a file's first bytes.
TEST(MapCheckLfOnly, RowsReadWhenTheFirstFifteenLinesEndInLfAlone) {
  std::string lfOnlyComma = lfOnly(editorFile());
  lfOnlyComma.insert(33 * 5 - 1, ",");
  std::string crAfterTheRows = lfOnly(editorFile()) + "x\r\"T\"\n";
  std::string crInARow = lfOnly(editorFile());
  crInARow.insert(33 * 2 + 5, "\r");
  struct Prefix {
    const char* name;
    std::string bytes;
    std::optional<int> rows;
  };
  const Prefix prefixes[] = {
      {"editor file", editorFile(), std::nullopt},
      {"LF only", lfOnly(editorFile()), 2},
      {"LF only, the last line without its LF", lfOnly(editorFile()).substr(0, 33 * 15 - 1), 2},
      {"LF only with a comma after line 5", lfOnlyComma, 3},
      {"LF only, a CR after line 15", crAfterTheRows, 4},
      {"LF only but a CR in line 3", crInARow, std::nullopt},
      {"14 lines of LF only", lfOnly(emptyRows(14)), std::nullopt},
      {"cut after 14 lines of LF only", lfOnly(editorFile()).substr(0, 33 * 14), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Prefix& prefix : prefixes) {
    SCOPED_TRACE(prefix.name);
    EXPECT_EQ(lfOnlyRowsRead(prefix.bytes), prefix.rows);
  }
  EXPECT_EQ(lfOnlyMessage(1), "lines end in LF, not CR LF: the editor reads only 1 row");
  EXPECT_EQ(lfOnlyMessage(2), "lines end in LF, not CR LF: the editor reads only 2 rows");
}

}  // namespace
}  // namespace fs2edit
