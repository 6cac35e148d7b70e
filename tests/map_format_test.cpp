// SPDX-License-Identifier: MIT
#include "mapfile/map_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sample_grids.h"

namespace fs2edit {
namespace {

using testing_support::filledGrid;
using testing_support::variedGrid;

using namespace std::string_literals;

// The letters of codes 0 to 17, in order, as a map file spells them.
constexpr std::string_view kLetters = " *TBWVRDYAMKJ$IFPC";

// A count of zero or less gives an empty string.
std::string repeated(int count, std::string_view text) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// Rows are numbered from 1 and must go out in rising order, since a map line carries no row number
// and its place in the file is all that ties it to a row.
std::string writeGrid(const MapGrid& grid) {
  MemoryByteSink sink;
  for (int row = 1; row <= kMapRows; ++row) writeMapLine(sink, encodeMapRow(grid, row));
  return sink.bytes();
}

// Reads and decodes rows in the order a load does; returns how many rows were
// decoded before MapFileEnd (15 when the whole map was read).
int readGrid(MapByteSource& source, MapGrid& grid) {
  for (int row = 1; row <= kMapRows; ++row) {
    try {
      // The item is an argument, so it is read before decodeMapRow is entered. When the read
      // throws MapFileEnd, this row of the grid is left as it was.
      decodeMapRow(grid, row, readMapItem(source));
    } catch (const MapFileEnd&) {
      // The row whose item was missing does not count: an end met while reading row 4 returns 3.
      return row - 1;
    }
  }
  return kMapRows;
}

// All items of `bytes`, up to the first MapFileEnd or the 15th item.
std::vector<std::string> readItems(std::string_view bytes, bool& ended) {
  // The loop stops at 15 items without trying for another, so `ended` stays false for a file of
  // exactly 15 items even though nothing follows them.
  MemoryByteSource source(bytes);
  std::vector<std::string> items;
  ended = false;
  while (items.size() < static_cast<std::size_t>(kMapRows)) {
    try {
      items.push_back(readMapItem(source));
    } catch (const MapFileEnd&) {
      ended = true;
      break;
    }
  }
  return items;
}

std::string printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    // Where plain char is signed, a byte such as 0xB0 would be negative and index kHex out of
    // range. As unsigned, 0x1A splits into 1 and 10 and prints as \x1A. The backslash is escaped
    // too, so printed escapes cannot be confused with text from the input.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      constexpr const char* kHex = "0123456789ABCDEF";
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
  }
  return text;
}

TEST(TileLetters, EachCodeHasItsOwnLetterMatchedExactly) {
  for (TileCode code = 0; code < kTileCount; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(tileInfo(code).fileLetter, kLetters[static_cast<std::size_t>(code)]);
    EXPECT_EQ(tileForLetter(kLetters[static_cast<std::size_t>(code)]), std::optional<TileCode>(code));
  }
  for (const char other : "tbwpc0189,\"\r\n\t\x1A\x7F"s) {
    if (kLetters.find(other) != std::string_view::npos) continue;
    SCOPED_TRACE(printable(std::string(1, other)));
    EXPECT_EQ(tileForLetter(other), std::nullopt);
  }
  EXPECT_EQ(tileForLetter('\xB0'), std::nullopt);  // the glyph of an empty cell is no letter
  // A row of tile letters alone holds no byte that ends or cuts a row: the checker's one look at a
  // file of the writer's shape relies on it.
  for (const char cutting : "\"\r\n\x1A\0"s) EXPECT_EQ(tileForLetter(cutting), std::nullopt);
}

// The searches over runs of bytes, against a byte-at-a-time answer: at every
// length around the chunks and their round of four, and past the length from
// which a processor with AVX2 takes 32 bytes at a time, with the byte sought
// at every place, first, last or nowhere, and counts past a lane's 255.
TEST(ByteScan, FindsAndCountsAsAByteAtATimeWould) {
  constexpr std::array<unsigned char, 2> kSought = {'"', '\r'};
  constexpr std::array<unsigned char, 3> kThree = {'\0', '"', '\r'};
  const auto sought = [&](unsigned char byte) { return byte == kSought[0] || byte == kSought[1]; };
  const auto quote = [](unsigned char byte) { return byte == '"'; };
  std::mt19937 random(20270103);
  std::uniform_int_distribution<int> pick(0, 5);
  for (std::size_t size = 0; size <= 300; ++size) {
    for (int round = 0; round < 40; ++round) {
      std::vector<unsigned char> bytes(size);
      // Mostly one byte, so that runs of it and of the others are long.
      for (unsigned char& byte : bytes) byte = pick(random) == 0 ? (pick(random) < 3 ? '"' : '\r') : 'T';
      if (round % 4 == 1) std::fill(bytes.begin(), bytes.end(), 'T');
      if (round % 4 == 2) std::fill(bytes.begin(), bytes.end(), '"');
      if (round % 4 == 3) {
        // Only the bytes sought, one other at some place or none: a run of them, counted.
        for (unsigned char& byte : bytes) byte = pick(random) < 3 ? '"' : '\r';
        if (size > 0 && round % 8 == 3) bytes[static_cast<std::size_t>(random() % size)] = 'T';
      }
      SCOPED_TRACE(printable(std::string(bytes.begin(), bytes.end())));
      const unsigned char* const first = bytes.data();
      const unsigned char* const last = first + size;
      EXPECT_EQ(byte_scan::findFirstOf(first, last, kSought), std::find_if(first, last, sought));
      EXPECT_EQ(byte_scan::findFirstNotOf(first, last, kSought), std::find_if_not(first, last, sought));
      EXPECT_EQ(byte_scan::findFirstOf(first, last, kThree), std::find_if(first, last, sought));
      EXPECT_EQ(byte_scan::findFirstNotOf(first, last, std::array<unsigned char, 1>{'"'}),
                std::find_if_not(first, last, quote));
      EXPECT_EQ(byte_scan::count(first, last, '"'), static_cast<std::uint64_t>(std::count(first, last, '"')));
      const unsigned char* runEnd = nullptr;
      const std::uint64_t inRun = byte_scan::countInRunOfTwo(first, last, '"', '\r', runEnd);
      EXPECT_EQ(runEnd, std::find_if_not(first, last, sought));
      EXPECT_EQ(inRun, static_cast<std::uint64_t>(std::count(first, runEnd, '"')));
    }
  }
  for (const std::size_t size : {std::size_t{64 * 600 + 16 * 3 + 7}, std::size_t{64 * 300 + 32 + 5}}) {
    const std::vector<unsigned char> many(size, '\n');
    EXPECT_EQ(byte_scan::count(many.data(), many.data() + many.size(), '\n'), many.size());
    const unsigned char* runEnd = nullptr;
    EXPECT_EQ(byte_scan::countInRunOfTwo(many.data(), many.data() + many.size(), '\n', '\r', runEnd),
              many.size());
    EXPECT_EQ(runEnd, many.data() + many.size());
  }
}

TEST(MapFileName, AppendsTheExtensionAndKeepsTheCase) {
  EXPECT_EQ(mapFileName("Cave2"), "Cave2.dat");
  EXPECT_EQ(mapFileName("ABC"), "ABC.dat");
  EXPECT_EQ(mapFileName(""), ".dat");
}

TEST(MapWriter, EmptyGridIsFifteenQuotedLinesOfBlanks) {
  const std::string bytes = writeGrid(MapGrid{});
  // Each line is 30 letters, two quotes, CR and LF, which is 34 bytes, and 15 lines make 510.
  ASSERT_EQ(bytes.size(), 510U);
  EXPECT_EQ(bytes, repeated(15, "\"" + std::string(30, ' ') + "\"\r\n"));
}

TEST(MapWriter, RowIsWrittenLetterByLetterBetweenQuotes) {
  MapGrid grid;
  // The arguments are column, row, code. Columns 1 and 3 of row 4 are set, and column 2 stays
  // blank, which gives "* T" and 27 more blanks.
  grid.set(1, 4, tile::StartLocation);
  grid.set(3, 4, tile::Tree);
  MemoryByteSink sink;
  writeMapLine(sink, encodeMapRow(grid, 4));
  EXPECT_EQ(sink.bytes(), "\"* T" + std::string(27, ' ') + "\"\r\n");

  MapGrid allCodes;
  // Codes start at 0 but columns at 1, so code 0 lands in column 1 and code 17 in column 18,
  // leaving 12 of the 30 columns blank.
  for (TileCode code = 0; code < kTileCount; ++code) allCodes.set(code + 1, 2, code);
  EXPECT_EQ(encodeMapRow(allCodes, 2), std::string(kLetters) + std::string(12, ' '));
}

TEST(MapWriter, CellOutsideTheCodesAddsNoLetter) {
  MapGrid grid = filledGrid(tile::Tree);
  // 18 and -1 are the nearest values outside 0 to 17. No blank takes their place, so the row
  // shrinks to 28 letters and the letters after column 6 move two places left.
  grid.set(5, 1, 18);
  grid.set(6, 1, -1);
  EXPECT_EQ(encodeMapRow(grid, 1), std::string(28, 'T'));
}

TEST(MapRoundTrip, WrittenGridReadsBackIntoAGridHoldingOtherValues) {
  std::vector<MapGrid> grids{MapGrid{}, variedGrid()};
  // One uniform grid per code puts every letter through each column and row, beside the empty and
  // the mixed grid.
  for (TileCode code = 0; code < kTileCount; ++code) grids.push_back(filledGrid(code));
  for (std::size_t i = 0; i < grids.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string bytes = writeGrid(grids[i]);
    MemoryByteSource source(bytes);
    MapGrid target = filledGrid(i % 2 == 0 ? tile::Wall : tile::Troll);
    ASSERT_EQ(readGrid(source, target), kMapRows);
    EXPECT_EQ(target, grids[i]);
  }
}

// A file is taken without reading exactly when it is what the writer makes of
// the grid the reader loads from it, and then it gives that grid: every
// written grid, and every single-byte change, insertion and removal of one.
TEST(WrittenMapFile, IsKnownExactlyWhenItIsTheWritersBytesOfTheGridLoaded) {
  std::vector<MapGrid> grids{MapGrid{}, variedGrid()};
  for (TileCode code = 0; code < kTileCount; ++code) grids.push_back(filledGrid(code));
  for (const MapGrid& grid : grids) EXPECT_EQ(gridOfWrittenFile(encodeMapFile(grid)), grid);

  const auto agreesWithTheReader = [](const std::string& bytes) {
    MemoryByteSource source(bytes);
    MapGrid loaded;
    const bool written = readMapRows(source, loaded) == kMapRows && encodeMapFile(loaded) == bytes;
    const std::optional<MapGrid> taken = gridOfWrittenFile(bytes);
    EXPECT_EQ(taken.has_value(), written);
    if (taken) {
      EXPECT_EQ(*taken, loaded);
    }
  };
  const std::string original = encodeMapFile(variedGrid());
  for (std::size_t offset = 0; offset < original.size(); ++offset) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    for (const char byte : " *TtPCY\"\r\n,\x1A\0\xFF"s) {
      std::string changed = original;
      changed[offset] = byte;
      agreesWithTheReader(changed);
    }
    agreesWithTheReader(std::string(original).erase(offset, 1));
    agreesWithTheReader(std::string(original).insert(offset, 1, 'W'));
  }
}

// A reader that hands out every block from the same memory, as a file's
// reader does, and counts its calls.
class ReusedBuffer {
 public:
  explicit ReusedBuffer(std::vector<std::string> blocks) : blocks_(std::move(blocks)) {}
  std::size_t calls = 0;
  std::string_view next() {
    buffer_ = calls < blocks_.size() ? blocks_[calls] : std::string();
    ++calls;
    return buffer_;
  }

 private:
  std::vector<std::string> blocks_;
  std::string buffer_;
};

TEST(MapFileBlocks, KnowsAWholeFileOfTheWrittenSizeAndHandsOutEveryBlockOnce) {
  const std::string written = encodeMapFile(variedGrid());
  std::string lfOnly = written;
  std::erase(lfOnly, '\r');
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    bool whole;
    bool wholeLfOnly;
    std::size_t readAhead;  // calls made before the first block is asked for
  };
  const Case cases[] = {
      {"the written size in one block", {written}, true, false, 2},
      {"the written size, then more", {written, "xy", "z"}, false, false, 2},
      {"the written size without CRs in one block", {lfOnly}, false, true, 2},
      {"the written size without CRs, then more", {lfOnly, "xy"}, false, false, 2},
      {"a shorter first block", {written.substr(0, 100), written.substr(100)}, false, false, 1},
      {"a longer first block", {written + "x"}, false, false, 1},
      {"an empty file", {}, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReusedBuffer reader(c.blocks);
    MapFileBlocks blocks([&reader] { return reader.next(); });
    EXPECT_EQ(reader.calls, c.readAhead);
    EXPECT_EQ(blocks.wholeWrittenSize().has_value(), c.whole);
    if (c.whole) {
      EXPECT_EQ(*blocks.wholeWrittenSize(), written);
    }
    EXPECT_EQ(blocks.wholeLfOnlySize().has_value(), c.wholeLfOnly);
    if (c.wholeLfOnly) {
      EXPECT_EQ(*blocks.wholeLfOnlySize(), lfOnly);
    }
    std::vector<std::string> handedOut;
    for (std::string_view block = blocks.nextBlock(); !block.empty(); block = blocks.nextBlock())
      handedOut.emplace_back(block);
    EXPECT_EQ(handedOut, c.blocks);
    EXPECT_TRUE(blocks.nextBlock().empty());
    EXPECT_EQ(reader.calls, c.blocks.size() + 1) << "nothing is asked for after the end";
  }
}

TEST(MapReader, NothingAfterTheFifteenthItemIsFetched) {
  const std::string map = writeGrid(variedGrid());
  for (const std::string& tail : {"\"TTT\"\r\n"s, "\x1A"s, "junk\x1A\"B\""s}) {
    SCOPED_TRACE(printable(tail));
    const std::string bytes = map + tail;
    MemoryByteSource source(bytes);
    MapGrid grid;
    ASSERT_EQ(readGrid(source, grid), kMapRows);
    EXPECT_EQ(source.fetched(), map.size());
    EXPECT_EQ(grid, variedGrid());
  }
}

// ---- items: bytes in, the items the reader yields out ----

struct ItemCase {
  const char* label;
  std::string bytes;
  std::vector<std::string> items;
  bool endsEarly;  // MapFileEnd after these items (else 15 items were read)
};

// Take the LF-only case. After "TT" closes, the line feed is no separator, so it opens an unquoted
// item that runs over both remaining lines to the end of the file. Its first character past the
// line feed is a quote, so only BB is kept and WW is lost. Literals holding a NUL need the s
// suffix, or they would be cut there. Octal \032 is used before a B because a hex escape would
// take the B as another digit.
std::vector<ItemCase> itemCases() {
  const std::string thirtyT(30, 'T');
  return {
      {"empty file", "", {}, true},
      {"only blanks", "   ", {}, true},
      {"quoted line", "\"TTT\"\r\n", {"TTT"}, true},
      {"quotes keep blanks at both ends", "\" T \"\r\n", {" T "}, true},
      {"blanks before the opening quote", "   \"T\"\r\n", {"T"}, true},
      {"empty line is an empty item", "\r\n\"T\"\r\n", {"", "T"}, true},
      {"unquoted loses blanks at start and end", "  TT B  \r\n", {"TT B"}, true},
      {"unquoted passes over leading tabs, keeps trailing ones", "\t \tTB\t \r\n", {"TB\t"}, true},
      {"comma splits an unquoted line", "TT,BB\r\n", {"TT", "BB"}, true},
      {"comma alone", ",,", {"", ""}, true},
      {"comma inside quotes is ordinary", "\"T,B\"\r\n", {"T,B"}, true},
      {"blanks and a comma after the closing quote", "\"T\"  ,  \"B\"  \r\n\"W\"", {"T", "B", "W"}, true},
      {"bytes after the closing quote begin the next item", "\"T\"xB\r\n\"W\"\r\n", {"T", "xB", "W"}, true},
      {"closing quote at the end of the file", "\"T\"", {"T"}, true},
      {"quoted item runs to the end of the file", "\"TT\r\nB", {"TT\r\nB"}, true},
      {"unclosed quote runs into the next line",
       "\"TT\r\n\"BB\"\r\n\"W\"\r\n",
       {"TT\r\n", "BB\"", "W"},
       true},
      {"LF-only line ends", "\"TT\"\n\"BB\"\n\"WW\"\n", {"TT", "BB"}, true},
      {"CR alone ends an unquoted item", "T\rB\r\n", {"T", "B"}, true},
      {"CR right after line feeds neither ends nor is collected", "T\n\n\rB\r\nW", {"TB", "W"}, true},
      {"second CR after a line feed ends the item", "T\n\r\rB", {"T", "B"}, true},
      {"line feed, then blanks only", "\n   \r\n", {""}, true},
      {"NUL is never collected", "\"T\0B\"\r\nT\0B\r\n\0"s, {"TB", "TB", ""}, true},
      {"0x1A ends the file", "\"T\"\r\n\x1A\"B\"\r\n", {"T"}, true},
      {"0x1A ends a quoted item", "\"TT\032B\"", {"TT"}, true},
      {"0x1A ends an unquoted item", "TT\032B,W", {"TT"}, true},
      {"unquoted quote after tabs is a quoted part", "\t\"T B\"xx\r\n", {"T B"}, true},
      {"unquoted quote after a line feed", "\n  \"T\"B\"\r\n", {"T"}, true},
      {"unquoted quote part without its close", "\n\"TB  \r\n", {"TB  "}, true},
      {"quote inside an unquoted item is ordinary", "T\"B\r\n", {"T\"B"}, true},
      {"lower-case letters and digits are kept in the item", "t1T\r\n", {"t1T"}, true},
      {"quoted item over 30 keeps its first 30", "\"" + thirtyT + "BBBB\"\r\n", {thirtyT}, true},
      {"unquoted item over 30 keeps its first 30", thirtyT + "BBB\r\n", {thirtyT}, true},
      {"trailing blanks past 30 are trimmed",
       std::string(29, 'T') + "     \r\n",
       {std::string(29, 'T')},
       true},
      {"blanks past 30 before a letter stay",
       std::string(29, 'T') + "     B\r\n",
       {std::string(29, 'T') + " "},
       true},
      {"sixteen lines give fifteen items", repeated(16, "\"T\"\r\n"), std::vector<std::string>(15, "T"),
       false},
  };
}

TEST(MapReader, ItemsFollowTheReadingRules) {
  for (const ItemCase& c : itemCases()) {
    SCOPED_TRACE(std::string(c.label) + ": " + printable(c.bytes));
    bool ended = false;
    const std::vector<std::string> items = readItems(c.bytes, ended);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(ended, c.endsEarly);
  }
}

// ---- whole files: bytes in, grid rows out ----

struct GridCase {
  const char* label;
  std::string bytes;
  // The rows read, each as the letters of its first cells; the rest of a row,
  // and every row not listed, keeps the grid's former Wall.
  std::vector<std::string> rows;
  // An empty item leaves its row unchanged but still counts as read, so the grid alone cannot tell
  // it from a row that was never reached.
  int rowsRead;
};

// Pads to the full 30 columns with the letter of Wall, the code the grid is filled with before
// reading: "TTT" becomes TTT and 27 W.
std::string kept(std::string_view letters) {
  std::string row(letters);
  row.resize(kMapColumns, 'W');
  return row;
}

std::vector<GridCase> gridCases() {
  const std::string line = "\"" + std::string(30, 'D') + "\"\r\n";
  const std::string fullD(30, 'D');
  const auto rowsOf = [](int count, const std::string& row) {
    return std::vector<std::string>(static_cast<std::size_t>(count), row);
  };
  // `first` is taken by value, so the append changes a copy and the result can be used directly
  // inside the table.
  const auto plus = [](std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  // Each item uses up one row, whatever line it came from. "TT,BB" fills rows 1 and 2, so only 13
  // of the 14 lines after it are read. Within a row, a character that is no letter uses up its
  // column but keeps the old cell: "T,B" gives TWB. A blank is the letter of code 0 and does
  // overwrite.
  return {
      {"empty grid file", writeGrid(MapGrid{}), rowsOf(15, std::string(30, ' ')), 15},
      {"three trees leave the rest of the row", "\"TTT\"\r\n" + repeated(14, line),
       plus({"TTT"}, rowsOf(14, fullD)), 15},
      {"15th line without CR LF", repeated(14, line) + "\"BBB\"", plus(rowsOf(14, fullD), {"BBB"}), 15},
      {"0x1A after the 15th item", repeated(15, line) + "\x1A" + line, rowsOf(15, fullD), 15},
      {"0x1A before the 15th item", repeated(3, line) + "\x1A" + repeated(12, line), rowsOf(3, fullD), 3},
      {"empty line keeps its row", "\r\n" + repeated(14, line), plus({""}, rowsOf(14, fullD)), 15},
      {"unquoted with leading blanks starts in column 1", "   TT B  \r\n" + repeated(14, line),
       plus({"TT B"}, rowsOf(14, fullD)), 15},
      {"comma outside quotes moves later lines down", "TT,BB\r\n" + repeated(14, line),
       plus({"TT", "BB"}, rowsOf(13, fullD)), 15},
      {"comma inside quotes keeps its cell", "\"T,B\"\r\n" + repeated(14, line),
       plus({"TWB"}, rowsOf(14, fullD)), 15},
      {"bytes after a closing quote fill the next row", "\"T\"BB\r\n" + repeated(14, line),
       plus({"T", "BB"}, rowsOf(13, fullD)), 15},
      {"unclosed quote", "\"TT\r\n\"BB\"\r\n" + repeated(13, line), plus({"TT", "BB"}, rowsOf(13, fullD)),
       15},
      {"LF-only line ends read two rows", repeated(15, "\"" + std::string(30, 'B') + "\"\n"),
       rowsOf(2, std::string(30, 'B')), 2},
      {"fewer than 15 items", repeated(10, line), rowsOf(10, fullD), 10},
      {"empty file", "", {}, 0},
      {"item over 30 fills all 30 columns", "\"" + std::string(30, 'T') + "BBBB\"\r\n" + repeated(14, line),
       plus({std::string(30, 'T')}, rowsOf(14, fullD)), 15},
      {"lower-case letters and digits keep their cells", "\"t1T b2B\"\r\n" + repeated(14, line),
       plus({"WWT WWB"}, rowsOf(14, fullD)), 15},
      {"no placement limit on reading", "\"**YYIIPPPPPPPPPCCCCCCCCC\"\r\n" + repeated(14, line),
       plus({"**YYIIPPPPPPPPPCCCCCCCCC"}, rowsOf(14, fullD)), 15},
  };
}

TEST(MapReader, FilesDecodeIntoGridRows) {
  for (const GridCase& c : gridCases()) {
    SCOPED_TRACE(c.label);
    MemoryByteSource source(c.bytes);
    MapGrid grid = filledGrid(tile::Wall);
    EXPECT_EQ(readGrid(source, grid), c.rowsRead);
    for (int row = 1; row <= kMapRows; ++row) {
      SCOPED_TRACE(row);
      const auto index = static_cast<std::size_t>(row - 1);
      const std::string expected = index < c.rows.size() ? kept(c.rows[index]) : kept("");
      // Rows are compared through the writer. A cell outside the codes would add no letter and so
      // show up as a row that is too short.
      EXPECT_EQ(encodeMapRow(grid, row), expected);
    }
  }
}

// ---- bounded items against the rules applied to whole items ----

// Reads one item by collecting every byte, then forming the item from all of
// them, exactly as the rules put it; nullopt for MapFileEnd.
class ReferenceReader {
 public:
  // Only a view is kept, so the bytes must outlive the reader.
  explicit ReferenceReader(std::string_view bytes) : bytes_(bytes) {}

  // The end is reported only when nothing but blanks is left. Once another byte is found an item
  // is returned, even an empty one: ",," gives two empty items and then nullopt.
  std::optional<std::string> item() {
    while (peek() == ' ') advance();
    if (peek() < 0) return std::nullopt;
    std::string collected;
    if (peek() == '"') {
      advance();
      for (int byte = peek(); byte >= 0; byte = peek()) {
        advance();
        // After the closing quote, blanks and at most one separator are consumed, either a comma
        // or a CR with its optional LF. Anything else stays for the next item, so "T"xB yields T
        // and then xB.
        if (byte == '"') {
          while (peek() == ' ') advance();
          if (peek() == ',') {
            advance();
          } else if (peek() == '\r') {
            lineEnd();
          }
          break;
        }
        if (byte != 0) collected += static_cast<char>(byte);
      }
      // Reached after a closing quote and also when the data ends without one; what was collected
      // is returned untrimmed in both cases.
      return collected;
    }
    bool afterLineFeed = false;
    for (int byte = peek(); byte >= 0; byte = peek()) {
      if (byte == ',') {
        advance();
        break;
      }
      // A CR directly after a line feed does not end the item. In T, LF, LF, CR, B the CR is
      // passed over and the item is TB; it also clears the flag, so a second CR in a row would end
      // it.
      if (byte == '\r' && !afterLineFeed) {
        lineEnd();
        break;
      }
      advance();
      afterLineFeed = byte == '\n';
      if (byte != '\n' && byte != '\r' && byte != 0) collected += static_cast<char>(byte);
    }
    const auto start = collected.find_first_not_of(" \t");
    if (start == std::string::npos) return std::string();
    // Here the quote follows tabs or line feeds, so the item was collected as unquoted and its
    // separator is already consumed. Text after the closing quote is therefore dropped instead of
    // starting the next item. For a tab, then "T B"xx, start is 1 and close is 5, giving 3
    // characters.
    if (collected[start] == '"') {
      const auto close = collected.find('"', start + 1);
      return collected.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
    }
    std::string text = collected.substr(start);
    // Only blanks are trimmed at the end, so trailing tabs stay. The search always finds
    // something, because the text starts with a character that is not a blank.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

 private:
  // Returns -1 both past the last byte and at a 0x1A, which is never stepped over, so every later
  // call reports the end as well. The unsigned cast keeps bytes from 0x80 up from looking like the
  // end, and NUL is 0, so callers must test for values below zero.
  int peek() const {
    if (position_ >= bytes_.size() || bytes_[position_] == '\x1A') return -1;
    return static_cast<unsigned char>(bytes_[position_]);
  }
  void advance() {
    if (peek() >= 0) ++position_;
  }
  // Expects to stand on a CR; the LF after it is optional.
  void lineEnd() {
    advance();
    if (peek() == '\n') advance();
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
};

TEST(MapReader, KeepsExactlyTheFirstThirtyCharactersOfEveryItem) {
  // Few distinct bytes, so that long items, quotes, commas and line ends meet
  // often; 'a' stands for a run of letters, 'z' for a run of NUL bytes.
  const std::string alphabet =
      "TTTTBB   \t\"\",\r\n\0\x1A"
      "az"s;
  // Block boundaries anywhere: inside runs of NULs, at a 0x1A, in a line end.
  const std::size_t blockSizes[] = {1, 3, 8, 13, 4096};
  // The fixed seed repeats the same inputs on every run with a given standard library, so a
  // failing round can be reproduced.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // This counts draws, not bytes: an 'a' adds 25 bytes and a 'z' adds 19.
  std::uniform_int_distribution<int> length(0, 160);
  for (int round = 0; round < 4000; ++round) {
    std::string bytes;
    for (int n = length(random); n > 0; --n) {
      const char byte = alphabet[pick(random)];
      if (byte == 'a') {
        bytes.append(25, 'T');  // runs past 30 characters
      } else if (byte == 'z') {
        bytes.append(19, '\0');
      } else {
        bytes += byte;
      }
    }
    // The five sizes take turns, 800 rounds each.
    const std::size_t blockSize = blockSizes[static_cast<std::size_t>(round) % std::size(blockSizes)];
    SCOPED_TRACE(printable(bytes) + " in blocks of " + std::to_string(blockSize));
    MemoryByteSource source(bytes, blockSize);
    ReferenceReader reference(bytes);
    for (int item = 0; item < 40; ++item) {
      const std::optional<std::string> expected = reference.item();
      if (!expected) {
        EXPECT_THROW(readMapItem(source), MapFileEnd);
        break;
      }
      // The reference trims and unquotes the whole item before it is cut to 30, so the bounded
      // reader must give the same result without keeping the rest. The assertion stops at the
      // first mismatch, as later items could be out of step.
      ASSERT_EQ(readMapItem(source), expected->substr(0, kMapItemKept)) << "item " << item;
    }
  }
}

// The hook runs before every block but the first, the empty one that tells
// the end included, and what it throws leaves the reader.
TEST(MapReader, BlockHookRunsBetweenBlocksAndMayEndTheRead) {
  // NULs are never collected, so a single short item spans many blocks: ten of 4 bytes and an
  // eleventh holding only the closing quote.
  const std::string bytes = std::string(37, '\0') + "\"TB\"";  // 41 bytes
  MemoryByteSource source(bytes, 4);
  int calls = 0;
  source.setBlockHook([&calls] { ++calls; });
  EXPECT_EQ(readMapItem(source), "TB");
  EXPECT_THROW(readMapItem(source), MapFileEnd);
  EXPECT_EQ(calls, 11);  // before blocks 2 to 11 and before the empty one

  MemoryByteSource interrupted(bytes, 4);
  // The hook runs before blocks 2, 3 and 4 and throws the third time, when three blocks of 4 bytes
  // have been fetched.
  int left = 3;
  interrupted.setBlockHook([&left] {
    if (--left == 0) throw std::runtime_error("the run must end");
  });
  EXPECT_THROW(readMapItem(interrupted), std::runtime_error);
  EXPECT_EQ(interrupted.fetched(), 12U);  // three blocks, and not one byte more
}

}  // namespace
}  // namespace fs2edit
