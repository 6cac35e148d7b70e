// SPDX-License-Identifier: MIT
#include "mapfile/map_check.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"
#include "mapfile/map_format.h"

namespace fs2edit {

namespace {

using namespace map_bytes;
constexpr auto kEndOfFileMark = static_cast<char>(MapByteSource::kEndOfFileMark);

// The findings' word for several tiles of a kind: the catalogue's, which
// also says which kinds have a limit, and what it is.
std::string pluralOf(TileCode code) {
  const char* const plural = tileInfo(code).countedPlural;
  return plural != nullptr ? plural : "tiles of kind " + std::to_string(code);
}

// "1 row", "2 rows".
std::string plural(std::uint64_t count, const char* noun) {
  std::string text = std::to_string(count);
  text += ' ';
  text += noun;
  if (count != 1) text += 's';
  return text;
}

std::string describeByte(char character) {
  const auto byte = static_cast<unsigned char>(character);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + character + "'";
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string text = "byte 0x";
  text += kHex[byte >> 4U];
  text += kHex[byte & 0xFU];
  return text;
}

std::uint64_t countLineFeeds(std::string_view bytes) {
  return byte_scan::count(byte_scan::bytesOf(bytes), byte_scan::bytesOf(bytes) + bytes.size(),
                          static_cast<unsigned char>(kLineFeed));
}

// Where the first byte of `bytes` that is no line end is (bytes.size(): none).
std::size_t firstNotLineEnd(std::string_view bytes) {
  static constexpr std::array<unsigned char, 2> kLineEnds = {static_cast<unsigned char>(kCarriageReturn),
                                                             static_cast<unsigned char>(kLineFeed)};
  const unsigned char* const first = byte_scan::bytesOf(bytes);
  return static_cast<std::size_t>(byte_scan::findFirstNotOf(first, first + bytes.size(), kLineEnds) - first);
}

// The line feeds of `bytes`, and where their first byte that is no line end
// is, found in the same pass (bytes.size(): none): a file of line ends counts
// them and looks for the end of the run in one look at each byte.
struct LineFeedsAndContent {
  std::uint64_t lineFeeds;        // in all of `bytes`
  std::size_t content;            // where the first byte that is no line end is
  std::uint64_t lineFeedsBefore;  // before it
};
LineFeedsAndContent countLineFeedsAndFindContent(std::string_view bytes) {
  const unsigned char* const first = byte_scan::bytesOf(bytes);
  const unsigned char* const last = first + bytes.size();
  const unsigned char* content = nullptr;
  const std::uint64_t before =
      byte_scan::countInRunOfTwo(first, last, static_cast<unsigned char>(kLineFeed),
                                 static_cast<unsigned char>(kCarriageReturn), content);
  return {before + byte_scan::count(content, last, static_cast<unsigned char>(kLineFeed)),
          static_cast<std::size_t>(content - first), before};
}

// A finding for each of the first 30 characters of a row, on `line`, that is
// no tile letter.
void addColumnFindings(std::vector<MapFinding>& findings, std::int64_t line, std::string_view columns) {
  // Most rows are all tile letters, and are passed over at one look.
  if (allTileLetters(columns)) return;
  for (std::size_t index = 0; index < columns.size(); ++index) {
    const char character = columns[index];
    if (tileForLetter(character)) continue;
    std::string message = "column " + std::to_string(index + 1) + ": ";
    if (character == kNul) {
      message += "a NUL byte, which the editor skips, moving the rest of the row left";
    } else if (character == kEndOfFileMark) {
      message += "byte 0x1A, where the editor stops reading the file";
    } else {
      message +=
          describeByte(character) + " is no tile letter; the editor keeps the former tile of that cell";
    }
    findings.push_back({line, std::move(message)});
  }
}

// The file's lines as they pass: the findings of each of the first 15 as it
// ends, then only counts. Each line's state is its shape so far, the first 30
// characters of its row and a few lengths, so no line is ever held.
class LineScanner {
 public:
  explicit LineScanner(std::vector<MapFinding>& findings) : findings_(findings) {}

  // What a scan found out about the bytes of a block in passing: that every
  // one is a line feed (past the first 15 lines), or that none is a line end,
  // a double quote, a NUL byte or the end mark (in an open row), so that the
  // reader need not look at them again.
  struct Facts {
    bool lineFeedsOnly = false;
    bool noRowStops = false;
  };
  static constexpr std::array<unsigned char, 5> kRowStops = {
      static_cast<unsigned char>(kLineFeed), static_cast<unsigned char>(kCarriageReturn),
      static_cast<unsigned char>(kQuote), 0, MapByteSource::kEndOfFileMark};

  Facts scan(std::string_view bytes) {
    Facts facts;
    if (bytes.empty()) return facts;
    bytes_ += bytes.size();
    if (linesEnded_ == kMapRows) {
      // Past the first 15 lines, the line feeds are all that is counted, and
      // a row that waits for its line learns it in the same pass.
      const std::uint64_t before = lineFeeds_;
      if (awaiting_.empty()) {
        lineFeeds_ += countLineFeeds(bytes);
      } else {
        const LineFeedsAndContent counted = countLineFeedsAndFindContent(bytes);
        if (counted.content != bytes.size()) settleRowLines(lineFeeds_ + counted.lineFeedsBefore + 1);
        lineFeeds_ += counted.lineFeeds;
      }
      tailAfterTheLastRow_ = bytes.back() != kLineFeed;
      facts.lineFeedsOnly = lineFeeds_ - before == bytes.size();
      return facts;
    }
    if (!awaiting_.empty()) settleRowLines(bytes);
    facts.noRowStops = scanFirstLines(bytes);
    while (!bytes.empty() && linesEnded_ < kMapRows) scanFirstLines(bytes);
    if (!bytes.empty()) {
      lineFeeds_ += countLineFeeds(bytes);
      tailAfterTheLastRow_ = bytes.back() != kLineFeed;
    }
    return facts;
  }

  // `count` NUL bytes after those scanned, as scan() of them takes them, without their
  // being in memory: a line's first 30 as bytes, the rest only counted, since a NUL byte
  // is no double quote, line end or blank and leaves the line's shape as it is.
  void scanNuls(std::uint64_t count) {
    static constexpr std::array<char, kMapColumns> kNuls{};
    const std::size_t held = std::min<std::uint64_t>(count, kNuls.size());
    [[maybe_unused]] const Facts facts = scan(std::string_view(kNuls.data(), held));
    const std::uint64_t rest = count - held;
    bytes_ += rest;
    if (linesEnded_ == kMapRows) return;
    if (shape_ == Shape::InRow) rowLength_ += rest;
    if (shape_ == Shape::AfterClose) after_ += rest;
  }

  // The end of the file.
  void finish() {
    if (linesEnded_ < kMapRows && (shape_ != Shape::Start || heldCarriageReturn_)) {
      endLine(false, heldCarriageReturn_);
      heldCarriageReturn_ = false;
      tailInTheFirstLines_ = true;
    }
    for (const int row : awaiting_) setRowLine(row, static_cast<std::int64_t>(lineFeeds_ + 1));
    awaiting_.clear();
  }

  [[nodiscard]] std::uint64_t lineFeeds() const { return lineFeeds_; }

  // The line on which the item of `row` begins; an item that begins with line
  // ends belongs to the line of the first byte after them (so the item after
  // the closing quote of an LF-only line is on the next line).
  void setRowLine(int row, std::int64_t line) { rowLines_[static_cast<std::size_t>(row - 1)] = line; }
  // The same, for an item that begins with a line end that closes the bytes
  // scanned so far: its line is that of the next byte scanned that is no line
  // end, or the one after the last line feed of the file.
  void awaitRowLine(int row) { awaiting_.push_back(row); }
  [[nodiscard]] std::int64_t rowLine(int row) const { return rowLines_[static_cast<std::size_t>(row - 1)]; }

  // After finish().
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  [[nodiscard]] std::uint64_t lines() const {
    return lineFeeds_ + (tailInTheFirstLines_ || tailAfterTheLastRow_ ? 1 : 0);
  }
  [[nodiscard]] std::uint64_t bytesAfterTheLastRow() const { return bytes_ - endOfTheLastRow_; }
  [[nodiscard]] bool lfOnly() const {
    return lines() >= static_cast<std::uint64_t>(kMapRows) && !carriageReturnInTheRows_;
  }

 private:
  // What a line is so far: nothing yet; a row opened by a double quote; the
  // same after its closing quote; anything else (an unquoted item).
  enum class Shape { Start, InRow, AfterClose, Unquoted };

  void add(std::int64_t line, std::string message) { findings_.push_back({line, std::move(message)}); }

  // Takes the bytes of one of the first 15 lines, up to its line feed or the
  // end of `bytes`. A carriage return is the line's end only when a line feed
  // follows it (or the file ends there), so one at the end of a block is held
  // until the next byte tells. Returns whether the bytes, all taken, hold
  // none of the bytes that stop a run of a row (the line ends, the double
  // quote, NUL and the end mark), which an open row looks for in passing.
  bool scanFirstLines(std::string_view& bytes) {
    // The line feed, until one has been seen a carriage return before it, and in a row opened by
    // a double quote the closing one and the bytes the reader stops at, all in one pass.
    const bool rowOpen = shape_ == Shape::InRow;
    const bool carriageReturnsSought = !carriageReturnInTheRows_;
    const std::size_t stop = firstStop(bytes, carriageReturnsSought, rowOpen);
    std::size_t lineFeed = std::string_view::npos;
    bool noQuote = false;  // the piece holds no double quote
    const bool noRowStops = rowOpen && carriageReturnsSought && stop == bytes.size();
    if (stop == bytes.size() || bytes[stop] == kLineFeed) {
      lineFeed = stop == bytes.size() ? std::string_view::npos : stop;
      noQuote = rowOpen;
    } else {
      lineFeed = bytes.find(kLineFeed, stop);
      if (bytes[stop] == kCarriageReturn ||
          (!carriageReturnInTheRows_ &&
           bytes.substr(stop, lineFeed - stop).find(kCarriageReturn) != std::string_view::npos)) {
        carriageReturnInTheRows_ = true;
      }
    }
    std::string_view piece = bytes.substr(0, lineFeed);
    bytes.remove_prefix(lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1);

    bool carriageReturn = heldCarriageReturn_;
    if (!piece.empty()) {
      if (heldCarriageReturn_) takeBody(std::string_view(&kCarriageReturn, 1), true);
      carriageReturn = piece.back() == kCarriageReturn;
      if (carriageReturn) piece.remove_suffix(1);
    }
    takeBody(piece, noQuote);
    if (lineFeed == std::string_view::npos) {
      heldCarriageReturn_ = carriageReturn;
      return noRowStops;
    }
    heldCarriageReturn_ = false;
    endLine(true, carriageReturn);
    ++lineFeeds_;
    if (linesEnded_ == kMapRows) endOfTheLastRow_ = bytes_ - bytes.size();
    return false;
  }

  // Where the first line feed of `bytes` is, or the first carriage return
  // (`carriageReturns`), or double quote, NUL byte or end mark (`quotes`)
  // before it; bytes.size() when there is none.
  static std::size_t firstStop(std::string_view bytes, bool carriageReturns, bool quotes) {
    static constexpr auto kFeed = static_cast<unsigned char>(kLineFeed);
    static constexpr auto kReturn = static_cast<unsigned char>(kCarriageReturn);
    static constexpr auto kClose = static_cast<unsigned char>(kQuote);
    static constexpr unsigned char kMark = MapByteSource::kEndOfFileMark;
    const unsigned char* const first = byte_scan::bytesOf(bytes);
    const unsigned char* const last = first + bytes.size();
    if (!carriageReturns && !quotes) return std::min(bytes.find(kLineFeed), bytes.size());
    const unsigned char* stop = nullptr;
    if (carriageReturns && quotes) {
      stop = byte_scan::findFirstOf(first, last, kRowStops);
    } else if (carriageReturns) {
      stop = byte_scan::findFirstOf(first, last, std::array<unsigned char, 2>{kFeed, kReturn});
    } else {
      stop = byte_scan::findFirstOf(first, last, std::array<unsigned char, 4>{kFeed, kClose, 0, kMark});
    }
    return static_cast<std::size_t>(stop - first);
  }

  // Bytes of the line's body: all but the line feed and a carriage return
  // right before it. `noQuote`: they hold no double quote.
  void takeBody(std::string_view piece, bool noQuote) {
    while (!piece.empty()) {
      switch (shape_) {
        case Shape::Start:
          if (piece.front() == kQuote) {
            shape_ = Shape::InRow;
            piece.remove_prefix(1);
          } else {
            shape_ = Shape::Unquoted;
          }
          break;
        case Shape::InRow: {
          const std::size_t close = noQuote ? std::string_view::npos : piece.find(kQuote);
          const std::string_view row = piece.substr(0, close);
          const std::size_t kept = std::min(row.size(), columns_.size() - kept_);
          std::copy_n(row.begin(), kept, columns_.begin() + static_cast<std::ptrdiff_t>(kept_));
          kept_ += kept;
          rowLength_ += row.size();
          if (close == std::string_view::npos) return;
          shape_ = Shape::AfterClose;
          piece.remove_prefix(close + 1);
          break;
        }
        case Shape::AfterClose:
          after_ += piece.size();
          if (!afterNonBlank_) afterNonBlank_ = piece.find_first_not_of(kBlank) != std::string_view::npos;
          return;
        case Shape::Unquoted:
          return;
      }
    }
  }

  void endLine(bool lineFeed, bool carriageReturn) {
    const std::int64_t number = ++linesEnded_;
    switch (shape_) {
      case Shape::Start:
        add(number, "empty line; a row in double quotes expected");
        break;
      case Shape::Unquoted:
        add(number, "unquoted item; a row in double quotes expected, blanks at its start and end are lost");
        break;
      case Shape::InRow:
        add(number, "no closing double quote; the row runs on into the next line");
        checkColumns(number);
        break;
      case Shape::AfterClose:
        if (rowLength_ < static_cast<std::uint64_t>(kMapColumns)) {
          add(number, "short row of " + plural(rowLength_, "character") + "; " + std::to_string(kMapColumns) +
                          " expected");
        } else if (rowLength_ > static_cast<std::uint64_t>(kMapColumns)) {
          add(number, "long row of " + std::to_string(rowLength_) + " characters; " +
                          std::to_string(kMapColumns) + " expected, the rest is ignored");
        }
        checkColumns(number);
        if (after_ > 0) {
          add(number, plural(after_, "byte") + " after the closing double quote" +
                          (afterNonBlank_ ? ", which the editor reads as the start of the next row" : ""));
        }
        break;
    }

    if (lineFeed && !carriageReturn) {
      add(number, "line ends in LF only; CR LF expected");
    } else if (!lineFeed && carriageReturn) {
      add(number, "line ends in CR only; CR LF expected");
    } else if (!lineFeed) {
      add(number, "no line end; CR LF expected");
    }

    shape_ = Shape::Start;
    kept_ = 0;
    rowLength_ = 0;
    after_ = 0;
    afterNonBlank_ = false;
  }

  void checkColumns(std::int64_t number) {
    addColumnFindings(findings_, number, std::string_view(columns_.data(), kept_));
  }

  void settleRowLines(std::string_view bytes) {
    const std::size_t content = firstNotLineEnd(bytes);
    if (content == bytes.size()) return;
    settleRowLines(lineFeeds_ + countLineFeeds(bytes.substr(0, content)) + 1);
  }
  void settleRowLines(std::uint64_t line) {
    for (const int row : awaiting_) setRowLine(row, static_cast<std::int64_t>(line));
    awaiting_.clear();
  }

  std::vector<MapFinding>& findings_;
  std::uint64_t bytes_ = 0;
  std::uint64_t lineFeeds_ = 0;
  int linesEnded_ = 0;  // of the first 15
  std::uint64_t endOfTheLastRow_ = 0;
  bool tailInTheFirstLines_ = false;  // the file ends in one of the first 15 lines, without a line feed
  bool tailAfterTheLastRow_ = false;  // the last byte after the 15th line is no line feed
  bool carriageReturnInTheRows_ = false;

  // The line being scanned, one of the first 15.
  Shape shape_ = Shape::Start;
  bool heldCarriageReturn_ = false;
  std::array<char, kMapColumns> columns_{};
  std::size_t kept_ = 0;
  std::uint64_t rowLength_ = 0;
  std::uint64_t after_ = 0;
  bool afterNonBlank_ = false;

  std::array<std::int64_t, kMapRows> rowLines_{};
  std::vector<int> awaiting_;
};

// The bytes of the file as the reader takes them, while every block goes
// through the line scanner as it comes. When a row begins, the reader stands
// where its item begins (the blanks after the closing quote of the last one
// already taken): the row's line is that of the first byte from there that
// is no line end.
class ReaderFeed final : public MapByteSource {
 public:
  ReaderFeed(const MapBlockReader& nextBlock, const MapNulSkipper& skipNuls, LineScanner& lines)
      : nextBlock_(nextBlock), skipNuls_(skipNuls), lines_(lines) {}

  // Called when row `row` begins, after peek() has shown a byte.
  void noteRowStart(int row) {
    const std::string_view from =
        block_.substr(static_cast<std::size_t>(reinterpret_cast<const char*>(position()) - block_.data()));
    const std::size_t content = firstNotLineEnd(from);
    if (content == from.size()) {
      lines_.awaitRowLine(row);
      return;
    }
    // Rows start further on in the block each time: the line feeds are
    // counted from where the last row's count stopped, not from the block's
    // start again.
    const auto end = static_cast<std::size_t>(from.data() + content - block_.data());
    if (end < countedTo_) {
      countedTo_ = 0;
      lineFeedsCounted_ = 0;
    }
    lineFeedsCounted_ += countLineFeeds(block_.substr(countedTo_, end - countedTo_));
    countedTo_ = end;
    lines_.setRowLine(row, static_cast<std::int64_t>(lineFeedsBeforeBlock_ + lineFeedsCounted_ + 1));
  }

  // The rest of the file, which the reader did not take, through the scanner.
  void drain() {
    while (!ended_) takeBlock();
  }

 protected:
  std::span<const unsigned char> fetchBlock() override {
    if (!takeBlock()) return {};
    if (facts_.lineFeedsOnly) markLineFeedsOnly();
    if (facts_.noRowStops) markNoneOf(LineScanner::kRowStops);
    return {reinterpret_cast<const unsigned char*>(block_.data()), block_.size()};
  }

 private:
  // The next block of the file, scanned; false at the end.
  bool takeBlock() {
    if (ended_) return false;
    // The NUL bytes passed over after a block's last NUL read as one with it: only the
    // scanner has them.
    if (skipNuls_ && !block_.empty() && block_.back() == kNul) lines_.scanNuls(skipNuls_());
    lineFeedsBeforeBlock_ = lines_.lineFeeds();
    countedTo_ = 0;
    lineFeedsCounted_ = 0;
    block_ = nextBlock_();
    ended_ = block_.empty();
    facts_ = lines_.scan(block_);
    return !ended_;
  }

  const MapBlockReader& nextBlock_;
  const MapNulSkipper& skipNuls_;
  LineScanner& lines_;
  std::string_view block_;    // the block in hand
  LineScanner::Facts facts_;  // what the scanner found of it
  std::uint64_t lineFeedsBeforeBlock_ = 0;
  // How far into the block line feeds were counted for a row's line, and how many.
  std::size_t countedTo_ = 0;
  std::uint64_t lineFeedsCounted_ = 0;
  bool ended_ = false;
};

// For each kind the catalogue limits whose count in `counts` (of the first
// `rows` rows of `grid`) is over its limit, a finding at the line of the row
// of the first one too many, which only such a kind is searched for.
template <typename RowLine>
void addLimitFindings(std::vector<MapFinding>& findings, const MapGrid& grid, int rows,
                      const std::array<int, kTileCount>& counts, const RowLine& lineOf) {
  const std::size_t cells = static_cast<std::size_t>(rows) * kMapColumns;
  for (const TileInfo& kind : TileCatalogue) {
    const auto index = static_cast<std::size_t>(kind.code);
    if (kind.placementLimit == kNoLimit || counts[index] <= kind.placementLimit) continue;
    std::size_t cell = 0;
    for (int seen = 0; cell < cells; ++cell) {
      if (grid.cells()[cell] == kind.code && ++seen > kind.placementLimit) break;
    }
    findings.push_back({lineOf(static_cast<int>(cell / kMapColumns) + 1),
                        std::to_string(counts[index]) + " " + pluralOf(kind.code) + "; at most " +
                            std::to_string(kind.placementLimit) + " allowed"});
  }
}

// The same, counting every kind over the first `rows` rows of `grid` first.
template <typename RowLine>
void addLimitFindings(std::vector<MapFinding>& findings, const MapGrid& grid, int rows,
                      const RowLine& lineOf) {
  const std::size_t cells = static_cast<std::size_t>(rows) * kMapColumns;
  std::array<int, kTileCount> counts{};
  for (std::size_t cell = 0; cell < cells; ++cell) {
    const auto index = static_cast<std::size_t>(grid.cells()[cell]);
    if (index < counts.size()) ++counts[index];
  }
  addLimitFindings(findings, grid, rows, counts, lineOf);
}

void sortByLine(std::vector<MapFinding>& findings) {
  const auto byLine = [](const MapFinding& a, const MapFinding& b) { return a.line < b.line; };
  // Mostly in order already: then nothing is moved, and no buffer is taken.
  if (std::is_sorted(findings.begin(), findings.end(), byLine)) return;
  std::stable_sort(findings.begin(), findings.end(),
                   [](const MapFinding& a, const MapFinding& b) { return a.line < b.line; });
}

class Checker {
 public:
  explicit Checker(const MapBlockReader& nextBlock, const MapNulSkipper& skipNuls = {}) {
    ReaderFeed feed(nextBlock, skipNuls, lines_);
    readAsTheEditorDoes(feed);
    feed.drain();
    lines_.finish();
  }

  std::vector<MapFinding> findings() {
    checkRowCount();
    checkAfterTheLastRow();
    checkLimits();
    sortByLine(findings_);
    return std::move(findings_);
  }

  [[nodiscard]] bool lfOnly() const { return lines_.lfOnly(); }
  [[nodiscard]] int rowsRead() const { return rowsRead_; }

 private:
  void add(std::int64_t line, std::string message) { findings_.push_back({line, std::move(message)}); }

  [[nodiscard]] std::int64_t lastLine() const {
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(lines_.lines()));
  }

  // Reads the file as Load does, over an empty map.
  void readAsTheEditorDoes(ReaderFeed& feed) {
    rowsRead_ = readMapRows(feed, grid_, [&feed](int row) { feed.noteRowStart(row); });
  }

  void checkRowCount() {
    if (lines_.bytes() == 0) {
      add(1, "empty file; a map file has " + std::to_string(kMapRows) + " rows");
    } else if (lines_.lines() < static_cast<std::uint64_t>(kMapRows)) {
      add(lastLine(), "only " + plural(lines_.lines(), "row") + "; " + std::to_string(kMapRows) +
                          " expected" +
                          (rowsRead_ < kMapRows ? ", and the editor does not load the file" : ""));
    } else if (rowsRead_ < kMapRows) {
      add(lastLine(), lines_.lfOnly() ? lfOnlyMessage(rowsRead_)
                                      : "the editor finds only " + std::to_string(rowsRead_) + " of the " +
                                            std::to_string(kMapRows) + " rows and does not load the file");
    }
  }

  void checkAfterTheLastRow() {
    if (lines_.lines() <= static_cast<std::uint64_t>(kMapRows)) return;
    add(kMapRows + 1,
        plural(lines_.bytesAfterTheLastRow(), "byte") + " after the " + std::to_string(kMapRows) + "th line");
  }

  void checkLimits() {
    addLimitFindings(findings_, grid_, rowsRead_, [this](int row) { return lines_.rowLine(row); });
  }

  std::vector<MapFinding> findings_;
  LineScanner lines_{findings_};
  MapGrid grid_;
  int rowsRead_ = 0;
};

// The bytes in memory as one block.
MapBlockReader wholeBytes(std::string_view bytes) {
  return [bytes, given = false]() mutable {
    const std::string_view block = given ? std::string_view() : bytes;
    given = true;
    return block;
  };
}

// The findings of a file of the writer's shape, whatever its letters: 15
// lines of a double quote, 30 bytes none of which is a double quote, a NUL,
// the end mark or a line end, a double quote and CR LF. The reader takes
// each line's 30 bytes as its row, so each row is its line, and the only
// findings are its letters that are no tile's and the limits. None when the
// bytes have another shape. One look at each byte decodes it, counts its
// kind and tells whether it is a tile letter; only a row with a byte that is
// none is looked at again, for its shape and its findings. The writer's own
// file, the file of nearly every map, has only the limits to check.
std::optional<std::vector<MapFinding>> findingsOfWrittenShape(std::string_view bytes) {
  if (bytes.size() != kWrittenMapFileSize) return std::nullopt;
  static constexpr std::array<unsigned char, 5> kNotInARow = {
      static_cast<unsigned char>(kQuote), static_cast<unsigned char>(kNul), MapByteSource::kEndOfFileMark,
      static_cast<unsigned char>(kLineFeed), static_cast<unsigned char>(kCarriageReturn)};
  MapGrid grid;  // read over an empty map, as the checker reads
  std::array<int, kTileCount> counts{};
  std::array<bool, kMapRows> otherLetters{};
  for (int row = 1; row <= kMapRows; ++row) {
    const std::optional<std::string_view> letters = writtenRowLetters(bytes, row);
    if (!letters) return std::nullopt;
    TileCode any = 0;
    for (int column = 1; column <= kMapColumns; ++column) {
      const TileCode code =
          kTileOfByte[static_cast<unsigned char>((*letters)[static_cast<std::size_t>(column - 1)])];
      any = static_cast<TileCode>(any | code);
      if (code == kNoTileCode) continue;  // the cell keeps its code, as decodeMapRow leaves it
      grid.set(column, row, code);
      ++counts[static_cast<std::size_t>(code)];
    }
    if (any >= 0) continue;  // tile letters alone: none is a byte the shape forbids
    const unsigned char* const columns = byte_scan::bytesOf(*letters);
    if (byte_scan::findFirstOf(columns, columns + kMapColumns, kNotInARow) != columns + kMapColumns) {
      return std::nullopt;
    }
    otherLetters[static_cast<std::size_t>(row - 1)] = true;
  }
  std::vector<MapFinding> findings;
  for (int row = 1; row <= kMapRows; ++row) {
    if (!otherLetters[static_cast<std::size_t>(row - 1)]) continue;
    addColumnFindings(findings, row, *writtenRowLetters(bytes, row));
  }
  addLimitFindings(findings, grid, kMapRows, counts, [](int row) { return std::int64_t{row}; });
  sortByLine(findings);
  return findings;
}

}  // namespace

// A file of the writer's shape that came whole in the first block is checked
// at one look at each byte; any other by the full rules.
std::vector<MapFinding> checkMapFile(const MapBlockReader& nextBlock, const MapNulSkipper& skipNuls) {
  std::size_t read = 0;
  MapFileBlocks blocks([&nextBlock, &read] {
    ++read;
    return nextBlock();
  });
  if (const std::optional<std::string_view> whole = blocks.wholeWrittenSize()) {
    if (std::optional<std::vector<MapFinding>> findings = findingsOfWrittenShape(*whole))
      return std::move(*findings);
  }
  // NUL bytes are passed over only after the last block read, not while the look-ahead
  // holds another after the one in hand.
  std::size_t taken = 0;
  const MapNulSkipper skipAfterTheLastRead = [&skipNuls, &read, &taken]() -> std::uint64_t {
    return skipNuls && taken == read ? skipNuls() : 0;
  };
  return Checker(
             [&blocks, &taken] {
               ++taken;
               return blocks.nextBlock();
             },
             skipAfterTheLastRead)
      .findings();
}

std::vector<MapFinding> checkMapFile(const MapBlockReader& nextBlock) { return checkMapFile(nextBlock, {}); }

std::vector<MapFinding> checkMapFile(std::string_view bytes) { return checkMapFile(wholeBytes(bytes)); }

// The editor reads the first line as row 1 and the rest of the file as row
// 2: nothing in it ends an item.
bool isLfOnlyWrittenShape(std::string_view bytes) {
  constexpr std::size_t kLine = kMapColumns + 3;
  static_assert(kLine * kMapRows == kLfOnlyMapFileSize);
  if (bytes.size() != kLfOnlyMapFileSize) return false;
  static constexpr std::array<unsigned char, 6> kNotInARow = {
      static_cast<unsigned char>(kQuote),    static_cast<unsigned char>(kComma),
      static_cast<unsigned char>(kNul),      MapByteSource::kEndOfFileMark,
      static_cast<unsigned char>(kLineFeed), static_cast<unsigned char>(kCarriageReturn)};
  for (std::size_t start = 0; start < bytes.size(); start += kLine) {
    const std::string_view line = bytes.substr(start, kLine);
    if (line[0] != kQuote || line[kLine - 2] != kQuote || line[kLine - 1] != kLineFeed) return false;
    const unsigned char* const row = byte_scan::bytesOf(line) + 1;
    if (byte_scan::findFirstOf(row, row + kMapColumns, kNotInARow) != row + kMapColumns) return false;
  }
  return true;
}

std::optional<int> lfOnlyRowsRead(std::string_view prefix) {
  if (isLfOnlyWrittenShape(prefix)) return 2;
  const Checker checker(wholeBytes(prefix));
  if (!checker.lfOnly()) return std::nullopt;
  return checker.rowsRead();
}

std::string lfOnlyMessage(int rowsRead) {
  return "lines end in LF, not CR LF: the editor reads only " +
         plural(static_cast<std::uint64_t>(rowsRead), "row");
}

std::optional<std::string> refusalOf(std::string_view firstBytes, int rowsRead) {
  if (rowsRead >= kMapRows) return std::nullopt;
  const std::string_view beforeTheMark = firstBytes.substr(0, firstBytes.find(kEndOfFileMark));
  if (lfOnlyRowsRead(beforeTheMark)) return lfOnlyMessage(rowsRead);
  return "fewer than " + std::to_string(kMapRows) + " rows, the editor does not load it";
}

}  // namespace fs2edit
