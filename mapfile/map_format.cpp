#include "mapfile/map_format.h"

#include <array>

namespace fs2edit {

namespace {

constexpr int kNul = 0x00;
constexpr int kTab = 0x09;
constexpr int kLineFeed = 0x0A;
constexpr int kCarriageReturn = 0x0D;
constexpr int kBlank = 0x20;
constexpr int kQuote = 0x22;
constexpr int kComma = 0x2C;
constexpr int kEndOfFileMark = 0x1A;

void skipBlanks(MapByteSource& file) {
  while (file.peek() == kBlank) file.advance();
}

// Takes a carriage return and the line feed right after it, if there is one.
void takeLineEnd(MapByteSource& file) {
  file.advance();
  if (file.peek() == kLineFeed) file.advance();
}

void keep(std::string& item, int byte) {
  if (item.size() < kMapItemKept) item.push_back(static_cast<char>(byte));
}

// The first byte is a double quote: the item is everything up to the next one.
std::string readQuotedItem(MapByteSource& file) {
  std::string item;
  file.advance();
  for (;;) {
    const int byte = file.peek();
    if (byte == MapByteSource::kEnd) return item;
    file.advance();
    if (byte == kQuote) break;
    if (byte != kNul) keep(item, byte);
  }
  skipBlanks(file);
  const int next = file.peek();
  if (next == kComma) {
    file.advance();
  } else if (next == kCarriageReturn) {
    takeLineEnd(file);
  }
  // Anything else stays unread and begins the next item.
  return item;
}

// Collects up to a comma or a line-ending carriage return. The item is formed
// while collecting, so that only what decoding can use is kept: leading blanks
// and tabs are passed over; after them either a double quote opens a quoted
// part that is the item, or the item is the rest with trailing blanks removed.
// A blank is the letter of an empty cell, so the trim decides how many columns
// the item sets; it needs only the kept characters and whether anything other
// than a blank came after them.
std::string readUnquotedItem(MapByteSource& file) {
  enum class Form { Leading, InQuotes, AfterQuotes, Plain };
  Form form = Form::Leading;
  std::string item;
  bool nonBlankBeyondKept = false;
  bool afterLineFeed = false;
  for (;;) {
    const int byte = file.peek();
    if (byte == MapByteSource::kEnd) break;
    if (byte == kComma) {
      file.advance();
      break;
    }
    if (byte == kCarriageReturn && !afterLineFeed) {
      takeLineEnd(file);
      break;
    }
    file.advance();
    afterLineFeed = byte == kLineFeed;
    if (byte == kLineFeed || byte == kCarriageReturn || byte == kNul) continue;  // never collected
    switch (form) {
      case Form::Leading:
        if (byte == kBlank || byte == kTab) break;
        if (byte == kQuote) {
          form = Form::InQuotes;
        } else {
          form = Form::Plain;
          keep(item, byte);
        }
        break;
      case Form::InQuotes:
        if (byte == kQuote) {
          form = Form::AfterQuotes;
        } else {
          keep(item, byte);
        }
        break;
      case Form::AfterQuotes:
        break;
      case Form::Plain:
        if (item.size() < kMapItemKept) {
          item.push_back(static_cast<char>(byte));
        } else if (byte != kBlank) {
          nonBlankBeyondKept = true;
        }
        break;
    }
  }
  if (form == Form::Plain && !nonBlankBeyondKept) {
    const auto last = item.find_last_not_of(static_cast<char>(kBlank));
    item.erase(last == std::string::npos ? 0 : last + 1);
  }
  return item;
}

}  // namespace

int MapByteSource::peek() {
  if (lookahead_ == kNotFetched) {
    if (ended_) return kEnd;
    const int byte = fetch();
    if (byte == kEnd || byte == kEndOfFileMark) {
      ended_ = true;
      return kEnd;
    }
    lookahead_ = byte;
  }
  return lookahead_;
}

void MapByteSource::advance() {
  if (peek() != kEnd) lookahead_ = kNotFetched;
}

int MemoryByteSource::fetch() {
  if (position_ >= bytes_.size()) return kEnd;
  return static_cast<unsigned char>(bytes_[position_++]);
}

std::string mapFileName(std::string_view mapName) {
  std::string name(mapName);
  name += ".dat";
  return name;
}

std::string encodeMapRow(const MapGrid& grid, int row) {
  std::string text;
  for (int column = 1; column <= kMapColumns; ++column) {
    const TileCode code = grid.at(column, row);
    if (code >= 0 && code < kTileCount) text.push_back(tileInfo(code).fileLetter);
  }
  return text;
}

void writeMapLine(MapByteSink& file, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 4);
  line += '"';
  line += text;
  line += "\"\r\n";
  file.write(line);
}

std::string encodeMapFile(const MapGrid& grid) {
  MemoryByteSink file;
  for (int row = 1; row <= kMapRows; ++row) writeMapLine(file, encodeMapRow(grid, row));
  return file.bytes();
}

std::string readMapItem(MapByteSource& file) {
  skipBlanks(file);
  const int first = file.peek();
  if (first == MapByteSource::kEnd) throw MapFileEnd();
  return first == kQuote ? readQuotedItem(file) : readUnquotedItem(file);
}

void decodeMapRow(MapGrid& grid, int row, std::string_view item) {
  const std::size_t columns = item.size() < kMapItemKept ? item.size() : kMapItemKept;
  for (std::size_t i = 0; i < columns; ++i) {
    if (const auto code = tileForLetter(item[i])) grid.set(static_cast<int>(i) + 1, row, *code);
  }
}

std::optional<TileCode> tileForLetter(char letter) {
  // The catalogue's letters by byte, the first code of a letter winning as in
  // a search from code 0; kNone where no letter matches.
  static constexpr TileCode kNone = -1;
  static const std::array<TileCode, 256> kCodes = [] {
    std::array<TileCode, 256> codes{};
    codes.fill(kNone);
    for (const TileInfo& info : TileCatalogue) {
      TileCode& slot = codes[static_cast<unsigned char>(info.fileLetter)];
      if (slot == kNone) slot = info.code;
    }
    return codes;
  }();
  const TileCode code = kCodes[static_cast<unsigned char>(letter)];
  if (code == kNone) return std::nullopt;
  return code;
}

}  // namespace fs2edit
