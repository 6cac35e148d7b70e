#include "mapfile/map_check.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "editor/map_grid.h"
#include "mapfile/map_format.h"

namespace fs2edit {

namespace {

constexpr char kQuote = '"';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kBlank = ' ';
constexpr char kNul = '\0';
constexpr char kEndOfFileMark = '\x1A';

// The plural of each kind of tile that has a placement limit.
struct LimitedKind {
  TileCode code;
  const char* plural;
};
constexpr std::array<LimitedKind, 5> kLimitedKinds = {{
    {StartLocation, "start locations"},
    {ExitDoor, "exit doors"},
    {WinningItem, "winning items"},
    {Orc, "orcs"},
    {Troll, "trolls"},
}};

// One line of the file: its bytes up to the line feed, and whether one ends it.
struct Line {
  std::string_view body;
  bool lineFeed;
};

std::vector<Line> splitLines(std::string_view bytes) {
  std::vector<Line> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(kLineFeed);
    if (end == std::string_view::npos) {
      lines.push_back({bytes, false});
      break;
    }
    lines.push_back({bytes.substr(0, end), true});
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// "1 row", "2 rows".
std::string plural(std::size_t count, const char* noun) {
  std::string text = std::to_string(count) + " " + noun;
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

class Checker {
 public:
  explicit Checker(std::string_view bytes) : bytes_(bytes), lines_(splitLines(bytes)) {}

  std::vector<MapFinding> run() {
    const std::size_t checked = std::min<std::size_t>(lines_.size(), kMapRows);
    for (std::size_t index = 0; index < checked; ++index)
      checkLine(static_cast<int>(index) + 1, lines_[index]);
    checkRowCount();
    checkAfterTheLastRow();
    checkLimits();
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const MapFinding& a, const MapFinding& b) { return a.line < b.line; });
    return std::move(findings_);
  }

 private:
  void add(int line, std::string message) { findings_.push_back({line, std::move(message)}); }

  void checkLine(int number, const Line& line) {
    std::string_view body = line.body;
    const bool carriageReturn = !body.empty() && body.back() == kCarriageReturn;
    if (carriageReturn) body.remove_suffix(1);

    if (body.empty()) {
      add(number, "empty line; a row in double quotes expected");
    } else if (body.front() != kQuote) {
      add(number, "unquoted item; a row in double quotes expected, blanks at its start and end are lost");
    } else {
      const std::size_t close = body.find(kQuote, 1);
      const std::string_view row =
          close == std::string_view::npos ? body.substr(1) : body.substr(1, close - 1);
      if (close == std::string_view::npos) {
        add(number, "no closing double quote; the row runs on into the next line");
      } else if (row.size() < static_cast<std::size_t>(kMapColumns)) {
        add(number, "short row of " + plural(row.size(), "character") + "; 30 expected");
      } else if (row.size() > static_cast<std::size_t>(kMapColumns)) {
        add(number,
            "long row of " + std::to_string(row.size()) + " characters; 30 expected, the rest is ignored");
      }
      checkColumns(number, row);
      if (close != std::string_view::npos && close + 1 < body.size()) {
        const std::string_view after = body.substr(close + 1);
        const bool onlyBlanks = after.find_first_not_of(kBlank) == std::string_view::npos;
        add(number, plural(after.size(), "byte") + " after the closing double quote" +
                        (onlyBlanks ? "" : ", which the editor reads as the start of the next row"));
      }
    }

    if (line.lineFeed && !carriageReturn) {
      add(number, "line ends in LF only; CR LF expected");
    } else if (!line.lineFeed && carriageReturn) {
      add(number, "line ends in CR only; CR LF expected");
    } else if (!line.lineFeed) {
      add(number, "no line end; CR LF expected");
    }
  }

  void checkColumns(int number, std::string_view row) {
    const std::size_t columns = std::min<std::size_t>(row.size(), kMapColumns);
    for (std::size_t index = 0; index < columns; ++index) {
      const char character = row[index];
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
      add(number, std::move(message));
    }
  }

  // The line of the first byte at or after `offset` that is no line end: an
  // item that begins with the line feed of an LF-only line holds the next line.
  [[nodiscard]] int lineOf(std::size_t offset) const {
    const std::size_t content = std::min(bytes_.find_first_not_of("\r\n", offset), bytes_.size());
    int line = 1;
    std::size_t end = 0;
    for (const Line& each : lines_) {
      end += each.body.size() + 1;
      if (content < end) break;
      ++line;
    }
    return line;
  }

  [[nodiscard]] int lastLine() const { return std::max<int>(1, static_cast<int>(lines_.size())); }

  // Reads the file as Load does, over an empty map, keeping the line on which
  // each row's item begins.
  void readAsTheEditorDoes() {
    MemoryByteSource source(bytes_);
    for (int row = 1; row <= kMapRows; ++row) {
      if (source.peek() == MapByteSource::kEnd) break;
      rowLines_[static_cast<std::size_t>(row - 1)] = lineOf(source.fetched() - 1);
      try {
        decodeMapRow(grid_, row, readMapItem(source));
      } catch (const MapFileEnd&) {
        break;  // only blanks were left
      }
      rowsRead_ = row;
    }
  }

  void checkRowCount() {
    readAsTheEditorDoes();
    if (bytes_.empty()) {
      add(1, "empty file; a map file has 15 rows");
    } else if (lines_.size() < static_cast<std::size_t>(kMapRows)) {
      add(lastLine(), "only " + plural(lines_.size(), "row") + "; 15 expected" +
                          (rowsRead_ < kMapRows ? ", and the editor does not load the file" : ""));
    } else if (rowsRead_ < kMapRows) {
      add(lastLine(), "the editor finds only " + std::to_string(rowsRead_) +
                          " of the 15 rows and does not load the file");
    }
  }

  void checkAfterTheLastRow() {
    if (lines_.size() <= static_cast<std::size_t>(kMapRows)) return;
    std::size_t extra = 0;
    for (std::size_t index = kMapRows; index < lines_.size(); ++index) {
      extra += lines_[index].body.size() + (lines_[index].lineFeed ? 1 : 0);
    }
    add(kMapRows + 1, plural(extra, "byte") + " after the 15th line");
  }

  void checkLimits() {
    for (const LimitedKind& kind : kLimitedKinds) {
      const int limit = tileInfo(kind.code).placementLimit;
      int count = 0;
      int firstTooMany = 0;
      for (int row = 1; row <= rowsRead_; ++row) {
        for (int column = 1; column <= kMapColumns; ++column) {
          if (grid_.at(column, row) != kind.code) continue;
          if (++count == limit + 1) firstTooMany = rowLines_[static_cast<std::size_t>(row - 1)];
        }
      }
      if (count > limit) {
        add(firstTooMany,
            std::to_string(count) + " " + kind.plural + "; at most " + std::to_string(limit) + " allowed");
      }
    }
  }

  std::string_view bytes_;
  std::vector<Line> lines_;
  std::vector<MapFinding> findings_;
  MapGrid grid_;
  std::array<int, kMapRows> rowLines_{};
  int rowsRead_ = 0;
};

}  // namespace

std::vector<MapFinding> checkMapFile(std::string_view bytes) { return Checker(bytes).run(); }

}  // namespace fs2edit
