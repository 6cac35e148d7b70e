// SPDX-License-Identifier: MIT
#include "mapfile/map_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__ELF__)
#include <immintrin.h>
#endif

namespace fs2edit {

#if defined(__x86_64__) && defined(__ELF__)
namespace byte_scan {

namespace {

bool processorHasAvx2() {
  __builtin_cpu_init();  // before main, the processor's model is not known yet
  return __builtin_cpu_supports("avx2") != 0;
}

// The lanes of the 32 bytes at `at` that are one of the `N` bytes of `sought`,
// as the bits of a mask.
// (A C array: std::array<__m256i> would drop the type's attributes.)
template <std::size_t N>
__attribute__((target("avx2"))) std::uint32_t matchesWide(const unsigned char* at,
                                                          const __m256i (&sought)[N]) {
  const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i found = _mm256_cmpeq_epi8(chunk, sought[0]);
  for (std::size_t index = 1; index < N; ++index)
    found = _mm256_or_si256(found, _mm256_cmpeq_epi8(chunk, sought[index]));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(found));
}

template <std::size_t N>
__attribute__((target("avx2"))) const unsigned char* findWideOf(const unsigned char* first,
                                                                const unsigned char* last,
                                                                const unsigned char* bytes, bool other) {
  __m256i sought[N]{};
  for (std::size_t index = 0; index < N; ++index)
    sought[index] = _mm256_set1_epi8(static_cast<char>(bytes[index]));
  const std::uint64_t flip = other ? ~std::uint64_t{0} : 0;
  constexpr std::ptrdiff_t kWide = 32;
  for (; last - first >= 2 * kWide; first += 2 * kWide) {
    const std::uint64_t found =
        (matchesWide(first, sought) | std::uint64_t{matchesWide(first + kWide, sought)} << 32U) ^ flip;
    if (found != 0) return first + std::countr_zero(found);
  }
  for (; first != last; ++first) {
    bool member = false;
    for (std::size_t index = 0; index < N; ++index) member = member || *first == bytes[index];
    if (member != other) return first;
  }
  return first;
}

}  // namespace

const bool kWideScans = processorHasAvx2();

const unsigned char* findWide(const unsigned char* first, const unsigned char* last,
                              const unsigned char* bytes, std::size_t count, bool other) {
  switch (count) {
    case 1:
      return findWideOf<1>(first, last, bytes, other);
    case 2:
      return findWideOf<2>(first, last, bytes, other);
    case 3:
      return findWideOf<3>(first, last, bytes, other);
    case 4:
      return findWideOf<4>(first, last, bytes, other);
    case 5:
      return findWideOf<5>(first, last, bytes, other);
    case 6:
      return findWideOf<6>(first, last, bytes, other);
    default:
      break;
  }
  // No search here looks for more bytes than that.
  for (; first != last; ++first) {
    if ((std::find(bytes, bytes + count, *first) != bytes + count) != other) return first;
  }
  return first;
}

__attribute__((target("avx2"))) std::uint64_t countWide(const unsigned char* first, const unsigned char* last,
                                                        unsigned char byte) {
  const __m256i sought = _mm256_set1_epi8(static_cast<char>(byte));
  const __m256i zero = _mm256_setzero_si256();
  constexpr std::ptrdiff_t kWide = 32;
  __m256i sums = zero;  // four 64-bit sums
  while (last - first >= 2 * kWide) {
    // Two counts side by side, each lane fitting a byte for 255 rounds.
    const std::ptrdiff_t rounds = std::min<std::ptrdiff_t>((last - first) / (2 * kWide), 255);
    __m256i counts0 = zero;
    __m256i counts1 = zero;
    for (std::ptrdiff_t round = 0; round < rounds; ++round, first += 2 * kWide) {
      counts0 = _mm256_sub_epi8(
          counts0, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)), sought));
      counts1 = _mm256_sub_epi8(
          counts1,
          _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + kWide)), sought));
    }
    sums = _mm256_add_epi64(sums,
                            _mm256_add_epi64(_mm256_sad_epu8(counts0, zero), _mm256_sad_epu8(counts1, zero)));
  }
  std::array<std::uint64_t, 4> lanes{};
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data()), sums);
  std::uint64_t total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; first != last; ++first) total += *first == byte ? 1U : 0U;
  return total;
}

__attribute__((target("avx2"))) std::uint64_t countInRunOfTwoWide(const unsigned char* first,
                                                                  const unsigned char* last,
                                                                  unsigned char counted, unsigned char other,
                                                                  const unsigned char*& end) {
  const __m256i sought = _mm256_set1_epi8(static_cast<char>(counted));
  const __m256i also = _mm256_set1_epi8(static_cast<char>(other));
  const __m256i zero = _mm256_setzero_si256();
  constexpr std::ptrdiff_t kWide = 32;
  __m256i sums = zero;  // four 64-bit sums
  bool inRun = true;
  while (inRun && last - first >= 2 * kWide) {
    // Two counts side by side, each lane fitting a byte for 255 rounds.
    __m256i counts0 = zero;
    __m256i counts1 = zero;
    for (int round = 0; round < 255 && last - first >= 2 * kWide; ++round, first += 2 * kWide) {
      const __m256i chunk0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
      const __m256i chunk1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + kWide));
      const __m256i found0 = _mm256_cmpeq_epi8(chunk0, sought);
      const __m256i found1 = _mm256_cmpeq_epi8(chunk1, sought);
      const __m256i run = _mm256_and_si256(_mm256_or_si256(found0, _mm256_cmpeq_epi8(chunk0, also)),
                                           _mm256_or_si256(found1, _mm256_cmpeq_epi8(chunk1, also)));
      if (_mm256_movemask_epi8(run) != -1) {
        inRun = false;
        break;
      }
      counts0 = _mm256_sub_epi8(counts0, found0);
      counts1 = _mm256_sub_epi8(counts1, found1);
    }
    sums = _mm256_add_epi64(sums,
                            _mm256_add_epi64(_mm256_sad_epu8(counts0, zero), _mm256_sad_epu8(counts1, zero)));
  }
  std::array<std::uint64_t, 4> lanes{};
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data()), sums);
  const std::array<unsigned char, 2> run = {counted, other};
  end = findWide(first, last, run.data(), run.size(), true);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + countWide(first, end, counted);
}

}  // namespace byte_scan
#endif

namespace {

using namespace map_bytes;

constexpr auto byteOf(char character) { return static_cast<unsigned char>(character); }
constexpr std::array<unsigned char, 1> kBlanks = {byteOf(kBlank)};
// The bytes an unquoted item passes over before its first one that counts.
constexpr std::array<unsigned char, 3> kLeading = {byteOf(kLineFeed), byteOf(kBlank), byteOf(kTab)};
// What can end an unquoted item (a carriage return after a line feed does
// not, but it stops a run so that the rules decide), with and without the
// double quote that closes a quoted part.
constexpr std::array<unsigned char, 2> kUnquotedEnds = {byteOf(kComma), byteOf(kCarriageReturn)};
constexpr std::array<unsigned char, 3> kQuotedPartEnds = {byteOf(kComma), byteOf(kCarriageReturn),
                                                          byteOf(kQuote)};
constexpr std::array<unsigned char, 2> kNotCollectedBeyondKept = {byteOf(kBlank), byteOf(kLineFeed)};

void skipBlanks(MapByteSource& file) {
  while (file.peek() == kBlank) file.takeRunOf(kBlanks);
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
void readQuotedItem(MapByteSource& file, std::string& item) {
  file.advance();
  for (;;) {
    const std::string_view run = file.takeRunBefore(kQuote);
    item.append(run.substr(0, kMapItemKept - item.size()));
    const int byte = file.peek();
    if (byte == MapByteSource::kEnd) return;
    file.advance();
    if (byte == kQuote) break;
    if (byte == kNul) {
      file.skipNuls();
    } else {
      keep(item, byte);
    }
  }
  skipBlanks(file);
  const int next = file.peek();
  if (next == kComma) {
    file.advance();
  } else if (next == kCarriageReturn) {
    takeLineEnd(file);
  }
  // Anything else stays unread and begins the next item.
}

// Collects up to a comma or a line-ending carriage return. The item is formed
// while collecting, so that only what decoding can use is kept: leading blanks
// and tabs are passed over; after them either a double quote opens a quoted
// part that is the item, or the item is the rest with trailing blanks removed.
// A blank is the letter of an empty cell, so the trim decides how many columns
// the item sets; it needs only the kept characters and whether anything other
// than a blank came after them.
void readUnquotedItem(MapByteSource& file, std::string& item) {
  enum class Form { Leading, InQuotes, AfterQuotes, Plain };
  Form form = Form::Leading;
  bool nonBlankBeyondKept = false;
  bool afterLineFeed = false;
  for (;;) {
    const int byte = file.peek();
    if (byte == MapByteSource::kEnd) break;
    // Stretches where no byte changes anything but whether the last was a
    // line feed are taken at once.
    std::string_view run;
    if (form == Form::Leading) {
      run = file.takeRunOf(kLeading);
    } else if (form == Form::AfterQuotes) {
      run = file.takeRunBeforeAny(kUnquotedEnds);
    } else if (item.size() == kMapItemKept) {
      if (form == Form::InQuotes) {
        run = file.takeRunBeforeAny(kQuotedPartEnds);
      } else {
        run = file.takeRunBeforeAny(kUnquotedEnds);
        if (!nonBlankBeyondKept) {
          nonBlankBeyondKept =
              byte_scan::findFirstNotOf(byte_scan::bytesOf(run), byte_scan::bytesOf(run) + run.size(),
                                        kNotCollectedBeyondKept) != byte_scan::bytesOf(run) + run.size();
        }
      }
    }
    if (!run.empty()) {
      afterLineFeed = run.back() == kLineFeed;
      continue;
    }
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
    if (byte == kNul) {
      file.skipNuls();  // a run of them counts as one: never collected, and no line feed
      continue;
    }
    if (byte == kLineFeed || byte == kCarriageReturn) continue;  // never collected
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
}

}  // namespace

int MapByteSource::startBlock() {
  if (ended_) return kEnd;
  if (started_ && blockHook_) blockHook_();
  started_ = true;
  lineFeedsOnly_ = false;
  absent_ = {};
  const std::span<const unsigned char> block = fetchBlock();
  if (block.empty()) {
    ended_ = true;
    return kEnd;
  }
  next_ = block.data();
  last_ = block.data() + block.size();
  return peek();
}

int MapByteSource::endHere() {
  ended_ = true;
  next_ = last_;
  return kEnd;
}

void MapByteSource::skipNuls() {
  while (peek() == kNul) {
    // Eight bytes at a time while they are all NUL, then byte by byte.
    std::uint64_t word = 0;
    while (last_ - next_ >= static_cast<std::ptrdiff_t>(sizeof word)) {
      std::memcpy(&word, next_, sizeof word);
      if (word != 0) break;
      next_ += sizeof word;
    }
    while (next_ != last_ && *next_ == kNul) ++next_;
  }
}

std::span<const unsigned char> MemoryByteSource::fetchBlock() {
  const std::size_t size = std::min(blockSize_, bytes_.size() - position_);
  const auto* first = reinterpret_cast<const unsigned char*>(bytes_.data()) + position_;
  position_ += size;
  return {first, size};
}

int readMapRows(MapByteSource& file, MapGrid& grid, const std::function<void(int row)>& beforeRow) {
  int rowsRead = 0;
  std::string item;  // one buffer for every row
  item.reserve(kMapItemKept);
  for (int row = 1; row <= kMapRows; ++row) {
    if (file.peek() == MapByteSource::kEnd) break;
    if (beforeRow) beforeRow(row);
    try {
      readMapItem(file, item);
      decodeMapRow(grid, row, item);
    } catch (const MapFileEnd&) {
      break;
    }
    rowsRead = row;
  }
  return rowsRead;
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
  std::string item;
  readMapItem(file, item);
  return item;
}

void readMapItem(MapByteSource& file, std::string& item) {
  item.clear();
  skipBlanks(file);
  const int first = file.peek();
  if (first == MapByteSource::kEnd) throw MapFileEnd();
  if (first == kQuote) {
    readQuotedItem(file, item);
  } else {
    readUnquotedItem(file, item);
  }
}

const std::array<TileCode, 256> kTileOfByte = [] {
  std::array<TileCode, 256> codes{};
  codes.fill(kNoTileCode);
  for (const TileInfo& info : TileCatalogue) {
    TileCode& slot = codes[static_cast<unsigned char>(info.fileLetter)];
    if (slot == kNoTileCode) slot = info.code;
  }
  return codes;
}();

void decodeMapRow(MapGrid& grid, int row, std::string_view item) {
  const std::size_t columns = item.size() < kMapItemKept ? item.size() : kMapItemKept;
  for (std::size_t i = 0; i < columns; ++i) {
    const TileCode code = kTileOfByte[static_cast<unsigned char>(item[i])];
    if (code != kNoTileCode) grid.set(static_cast<int>(i) + 1, row, code);
  }
}

std::optional<MapGrid> gridOfWrittenFile(std::string_view bytes) {
  if (bytes.size() != kWrittenMapFileSize) return std::nullopt;
  MapGrid grid;
  for (int row = 1; row <= kMapRows; ++row) {
    const std::optional<std::string_view> letters = writtenRowLetters(bytes, row);
    if (!letters) return std::nullopt;
    // allTileLetters and decodeMapRow in one pass: this is the tools' hot loop.
    TileCode any = 0;
    for (int column = 1; column <= kMapColumns; ++column) {
      const TileCode code =
          kTileOfByte[static_cast<unsigned char>((*letters)[static_cast<std::size_t>(column - 1)])];
      any = static_cast<TileCode>(any | code);
      grid.set(column, row, code);
    }
    if (any < 0) return std::nullopt;
  }
  return grid;
}

MapFileBlocks::MapFileBlocks(MapBlockReader next) : next_(std::move(next)) {
  ahead_[readAhead_++] = next_();
  if (ahead_[0].size() != kWrittenMapFileSize && ahead_[0].size() != kLfOnlyMapFileSize) return;
  // The next read may reuse the first block's memory.
  std::copy(ahead_[0].begin(), ahead_[0].end(), held_.begin());
  ahead_[0] = std::string_view(held_.data(), ahead_[0].size());
  ahead_[readAhead_++] = next_();
}

std::optional<std::string_view> MapFileBlocks::wholeWrittenSize() const {
  if (readAhead_ < 2 || !ahead_[1].empty() || ahead_[0].size() != kWrittenMapFileSize) return std::nullopt;
  return ahead_[0];
}

std::optional<std::string_view> MapFileBlocks::wholeLfOnlySize() const {
  if (readAhead_ < 2 || !ahead_[1].empty() || ahead_[0].size() != kLfOnlyMapFileSize) return std::nullopt;
  return ahead_[0];
}

std::optional<MapGrid> MapFileBlocks::writtenGrid() const {
  const std::optional<std::string_view> bytes = wholeWrittenSize();
  return bytes ? gridOfWrittenFile(*bytes) : std::nullopt;
}

std::string_view MapFileBlocks::nextBlock() {
  if (ended_) return {};
  const std::string_view block = handedOut_ < readAhead_ ? ahead_[handedOut_++] : next_();
  ended_ = block.empty();
  return block;
}

}  // namespace fs2edit
