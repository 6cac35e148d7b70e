// SPDX-License-Identifier: MIT
// The map file format: a map is 15 lines, one per grid row, each a double-quoted
// string of 30 tile letters ended by CR LF (510 bytes in all). The writer and
// the reader are made for each other: whatever the writer produced reads back
// into the grid it came from. The reader accepts any bytes at all; its rules
// decide what each yields, and the only failure of its own is MapFileEnd.
//
// Nothing here touches the file system: the reader takes its bytes from a
// MapByteSource and the writer gives them to a MapByteSink, so the same code
// runs on a real file (map_files.h), on memory in the tests and in the fuzzer.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"
#include "mapfile/map_file_error.h"

namespace fs2edit {

// The bytes a map file gives a meaning, as the reader, the writer and the
// checker read them; the end-of-file mark 0x1A is the byte source's
// (MapByteSource::kEndOfFileMark).
namespace map_bytes {
inline constexpr char kNul = '\x00';
inline constexpr char kTab = '\t';
inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';
inline constexpr char kBlank = ' ';
inline constexpr char kQuote = '"';
inline constexpr char kComma = ',';
}  // namespace map_bytes

// Searches over a stretch of bytes, sixteen at a time where the stretch is
// long enough (the compiler's vector extension, which GCC and Clang give on
// every target; 32 at a time on an x86-64 processor with AVX2) and one at a
// time over the rest: what a long item, a file of blanks or of line ends
// costs is then the cost of reading it.
namespace byte_scan {
using Chunk = unsigned char __attribute__((vector_size(16)));
inline constexpr std::ptrdiff_t kChunk = sizeof(Chunk);

inline Chunk load(const unsigned char* at) {
  Chunk chunk;
  std::memcpy(&chunk, at, sizeof chunk);
  return chunk;
}

// Lanes of `chunk` equal to any of `bytes`: 0xFF there, 0 elsewhere.
template <std::size_t N>
inline Chunk matches(Chunk chunk, const std::array<unsigned char, N>& bytes) {
  Chunk found{};
  for (const unsigned char byte : bytes) found |= reinterpret_cast<Chunk>(chunk == (Chunk{} + byte));
  return found;
}

inline bool anyLane(Chunk lanes) {
  std::array<std::uint64_t, 2> halves{};
  std::memcpy(halves.data(), &lanes, sizeof lanes);
  return (halves[0] | halves[1]) != 0;
}

// The index of the first lane of `lanes` that is set (the vector's first
// byte in memory is lane 0), or kChunk.
inline std::ptrdiff_t firstLane(Chunk lanes) {
  std::array<std::uint64_t, 2> halves{};
  std::memcpy(halves.data(), &lanes, sizeof lanes);
  for (std::size_t half = 0; half < halves.size(); ++half) {
    if (halves[half] == 0) continue;
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(halves[half])
                                                               : std::countl_zero(halves[half]);
    return static_cast<std::ptrdiff_t>(half * sizeof(std::uint64_t)) + bit / 8;
  }
  return kChunk;
}

template <std::size_t N>
inline bool isOneOf(unsigned char byte, const std::array<unsigned char, N>& bytes) {
  for (const unsigned char each : bytes) {
    if (byte == each) return true;
  }
  return false;
}

#if defined(__x86_64__) && defined(__ELF__)
// Where the processor has AVX2, long stretches are searched and counted 32
// bytes at a time (map_format.cpp); the answers are those of the code below.
extern const bool kWideScans;
inline constexpr std::ptrdiff_t kWideFrom = 128;
// The first byte of [first, last) that is (`other`: is not) one of the
// `count` bytes at `bytes`, or last.
const unsigned char* findWide(const unsigned char* first, const unsigned char* last,
                              const unsigned char* bytes, std::size_t count, bool other);
std::uint64_t countWide(const unsigned char* first, const unsigned char* last, unsigned char byte);
std::uint64_t countInRunOfTwoWide(const unsigned char* first, const unsigned char* last,
                                  unsigned char counted, unsigned char other, const unsigned char*& end);
inline bool scanWide(const unsigned char* first, const unsigned char* last) {
  return kWideScans && last - first >= kWideFrom;
}
#else
inline bool scanWide(const unsigned char* /*first*/, const unsigned char* /*last*/) { return false; }
#endif

// The first byte of [first, last) that is one of `bytes`, or last.
template <std::size_t N>
inline const unsigned char* findFirstOf(const unsigned char* first, const unsigned char* last,
                                        const std::array<unsigned char, N>& bytes) {
#if defined(__x86_64__) && defined(__ELF__)
  if (scanWide(first, last)) return findWide(first, last, bytes.data(), N, false);
#endif
  while (last - first >= 4 * kChunk &&
         !anyLane(matches(load(first), bytes) | matches(load(first + kChunk), bytes) |
                  matches(load(first + 2 * kChunk), bytes) | matches(load(first + 3 * kChunk), bytes))) {
    first += 4 * kChunk;
  }
  for (; last - first >= kChunk; first += kChunk) {
    const Chunk found = matches(load(first), bytes);
    if (anyLane(found)) return first + firstLane(found);
  }
  while (first != last && !isOneOf(*first, bytes)) ++first;
  return first;
}

// The first byte of [first, last) that is none of `bytes`, or last.
template <std::size_t N>
inline const unsigned char* findFirstNotOf(const unsigned char* first, const unsigned char* last,
                                           const std::array<unsigned char, N>& bytes) {
#if defined(__x86_64__) && defined(__ELF__)
  if (scanWide(first, last)) return findWide(first, last, bytes.data(), N, true);
#endif
  while (last - first >= 4 * kChunk &&
         !anyLane(~(matches(load(first), bytes) & matches(load(first + kChunk), bytes) &
                    matches(load(first + 2 * kChunk), bytes) & matches(load(first + 3 * kChunk), bytes)))) {
    first += 4 * kChunk;
  }
  for (; last - first >= kChunk; first += kChunk) {
    const Chunk other = ~matches(load(first), bytes);
    if (anyLane(other)) return first + firstLane(other);
  }
  while (first != last && isOneOf(*first, bytes)) ++first;
  return first;
}

// The sum of the lanes of `counts`.
inline std::uint64_t laneSum(Chunk counts) {
  std::array<unsigned char, sizeof(Chunk)> lanes{};
  std::memcpy(lanes.data(), &counts, sizeof counts);
  std::uint64_t total = 0;
  for (const unsigned char lane : lanes) total += lane;
  return total;
}

// How many bytes of [first, last) are `byte`.
inline std::uint64_t count(const unsigned char* first, const unsigned char* last, unsigned char byte) {
#if defined(__x86_64__) && defined(__ELF__)
  if (scanWide(first, last)) return countWide(first, last, byte);
#endif
  std::uint64_t total = 0;
  const Chunk sought = Chunk{} + byte;
  // Four counts side by side, so that no chunk waits for the one before it;
  // a lane of each fits a byte for 255 rounds.
  constexpr std::ptrdiff_t kRounds = 255;
  while (last - first >= 4 * kChunk) {
    const std::ptrdiff_t rounds = std::min<std::ptrdiff_t>((last - first) / (4 * kChunk), kRounds);
    Chunk first0{};
    Chunk first1{};
    Chunk first2{};
    Chunk first3{};
    for (std::ptrdiff_t round = 0; round < rounds; ++round, first += 4 * kChunk) {
      first0 -= reinterpret_cast<Chunk>(load(first) == sought);
      first1 -= reinterpret_cast<Chunk>(load(first + kChunk) == sought);
      first2 -= reinterpret_cast<Chunk>(load(first + 2 * kChunk) == sought);
      first3 -= reinterpret_cast<Chunk>(load(first + 3 * kChunk) == sought);
    }
    total += laneSum(first0) + laneSum(first1) + laneSum(first2) + laneSum(first3);
  }
  Chunk counts{};
  for (; last - first >= kChunk; first += kChunk) counts -= reinterpret_cast<Chunk>(load(first) == sought);
  total += laneSum(counts);
  for (; first != last; ++first) total += *first == byte ? 1U : 0U;
  return total;
}

// How many bytes are `counted` in the run from `first` of bytes that are
// each `counted` or `other`; `end` is set to where the run ends (last: it
// does not). The count and the search are one pass: a run of line ends is
// counted while its end is looked for.
inline std::uint64_t countInRunOfTwo(const unsigned char* first, const unsigned char* last,
                                     unsigned char counted, unsigned char other, const unsigned char*& end) {
#if defined(__x86_64__) && defined(__ELF__)
  if (scanWide(first, last)) return countInRunOfTwoWide(first, last, counted, other, end);
#endif
  const Chunk sought = Chunk{} + counted;
  const Chunk also = Chunk{} + other;
  std::uint64_t total = 0;
  // Rounds of four chunks that are all in the run; a lane counts up to 4 a
  // round, so the counts are added up every 63 rounds.
  constexpr int kRounds = 63;
  Chunk counts{};
  int rounds = 0;
  while (last - first >= 4 * kChunk) {
    const auto found0 = reinterpret_cast<Chunk>(load(first) == sought);
    const auto found1 = reinterpret_cast<Chunk>(load(first + kChunk) == sought);
    const auto found2 = reinterpret_cast<Chunk>(load(first + 2 * kChunk) == sought);
    const auto found3 = reinterpret_cast<Chunk>(load(first + 3 * kChunk) == sought);
    const Chunk inRun = (found0 | reinterpret_cast<Chunk>(load(first) == also)) &
                        (found1 | reinterpret_cast<Chunk>(load(first + kChunk) == also)) &
                        (found2 | reinterpret_cast<Chunk>(load(first + 2 * kChunk) == also)) &
                        (found3 | reinterpret_cast<Chunk>(load(first + 3 * kChunk) == also));
    if (anyLane(~inRun)) break;
    counts -= found0;
    counts -= found1;
    counts -= found2;
    counts -= found3;
    first += 4 * kChunk;
    if (++rounds == kRounds) {
      total += laneSum(counts);
      counts = Chunk{};
      rounds = 0;
    }
  }
  total += laneSum(counts);
  end = findFirstNotOf(first, last, std::array<unsigned char, 2>{counted, other});
  return total + count(first, end, counted);
}

inline const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
}  // namespace byte_scan

// The file of a map ends before the next item's first byte.
class MapFileEnd : public std::runtime_error {
 public:
  MapFileEnd() : std::runtime_error("the map file has no further item") {}
};

// Bytes read one at a time with one byte of lookahead, taken from the
// underlying data a block at a time. A byte 0x1A is the end of the file: once
// it has been met, nothing after it is ever fetched.
//
// Between two blocks the source calls its block hook, if one is set: that is
// where a long read learns that the run must end (the hook throws, and the
// exception leaves the reader as a read error would). A block is small enough
// for the hook to be asked often and large enough to cost little.
class MapByteSource {
 public:
  static constexpr int kEnd = -1;
  // Where the file ends for the reader, whatever follows.
  static constexpr unsigned char kEndOfFileMark = 0x1A;

  MapByteSource() = default;
  MapByteSource(const MapByteSource&) = default;
  MapByteSource& operator=(const MapByteSource&) = default;
  MapByteSource(MapByteSource&&) = default;
  MapByteSource& operator=(MapByteSource&&) = default;
  virtual ~MapByteSource() = default;

  // The next byte (0 to 255) without taking it, or kEnd.
  int peek() {
    if (next_ == last_) return startBlock();
    if (*next_ == kEndOfFileMark) return endHere();
    return *next_;
  }
  // Takes the byte peek() shows; does nothing at the end.
  void advance() {
    if (peek() != kEnd) ++next_;
  }
  // Takes every NUL byte from here up to the next other byte or the end, as
  // quickly as the blocks come: a file of nothing but NULs is read at the
  // speed of the disk.
  void skipNuls();
  // Takes the bytes from here up to the first `stop`, NUL or end mark in the
  // block in hand, or to the block's end, and returns them: a stretch of
  // ordinary bytes taken at once instead of a peek and an advance each. It
  // never fetches a block, so it may return nothing while bytes remain.
  std::string_view takeRunBefore(char stop) {
    return takeRunBeforeAny(std::array<unsigned char, 1>{static_cast<unsigned char>(stop)});
  }
  // The same, stopping at any of `stops` as well.
  template <std::size_t N>
  std::string_view takeRunBeforeAny(const std::array<unsigned char, N>& stops) {
    if (lineFeedsOnly_ && !byte_scan::isOneOf(kLineFeed, stops)) return takeUpTo(last_);
    std::array<unsigned char, N + 2> all{};
    std::copy(stops.begin(), stops.end(), all.begin());
    all[N] = 0;
    all[N + 1] = kEndOfFileMark;
    if (noneInBlock(all)) return takeUpTo(last_);
    return takeUpTo(byte_scan::findFirstOf(next_, last_, all));
  }
  // Takes the bytes from here that are all one of `bytes` (never NUL or the
  // end mark), up to the end of the block in hand, and returns them. Like
  // takeRunBefore, it never fetches a block.
  template <std::size_t N>
  std::string_view takeRunOf(const std::array<unsigned char, N>& bytes) {
    if (lineFeedsOnly_ && byte_scan::isOneOf(kLineFeed, bytes)) return takeUpTo(last_);
    return takeUpTo(byte_scan::findFirstNotOf(next_, last_, bytes));
  }

  // Called before each block after the first; replaces any hook set before.
  void setBlockHook(std::function<void()> hook) { blockHook_ = std::move(hook); }

 protected:
  // Where the next byte to be taken lies, in the block fetched last.
  [[nodiscard]] const unsigned char* position() const { return next_; }
  // The next block of the underlying data, empty when there is none. The
  // bytes stay valid until the next call. A read error throws MapFileError.
  virtual std::span<const unsigned char> fetchBlock() = 0;
  // Called in fetchBlock by a source that has counted the block's line
  // feeds already and found nothing else: the runs are then taken without
  // looking at the bytes again (a file of line feeds is read in one pass).
  void markLineFeedsOnly() { lineFeedsOnly_ = true; }
  // The same, for a source that has found none of `bytes` in the block.
  template <std::size_t N>
  void markNoneOf(const std::array<unsigned char, N>& bytes) {
    for (const unsigned char byte : bytes) absent_[byte / 64U] |= std::uint64_t{1} << (byte % 64U);
  }

 private:
  std::string_view takeUpTo(const unsigned char* end) {
    const unsigned char* const first = next_;
    next_ = end;
    return {reinterpret_cast<const char*>(first), static_cast<std::size_t>(end - first)};
  }
  int startBlock();
  int endHere();
  // Whether none of `bytes` is in the block, as its source has told.
  template <std::size_t N>
  [[nodiscard]] bool noneInBlock(const std::array<unsigned char, N>& bytes) const {
    for (const unsigned char byte : bytes) {
      if ((absent_[byte / 64U] & (std::uint64_t{1} << (byte % 64U))) == 0) return false;
    }
    return true;
  }

  static constexpr auto kLineFeed = static_cast<unsigned char>(map_bytes::kLineFeed);

  const unsigned char* next_ = nullptr;
  const unsigned char* last_ = nullptr;
  bool lineFeedsOnly_ = false;             // every byte of the block in hand is a line feed
  std::array<std::uint64_t, 4> absent_{};  // by byte: none of it is in the block in hand
  bool ended_ = false;
  bool started_ = false;
  std::function<void()> blockHook_;
};

// Bytes held in memory, handed out in blocks of `blockSize` (one byte each
// by default, so that every block boundary is a place a test can reach). The
// view must outlive the source.
class MemoryByteSource : public MapByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes, std::size_t blockSize = 1)
      : bytes_(bytes), blockSize_(blockSize == 0 ? 1 : blockSize) {}
  // How many bytes have been fetched so far (taken or looked at).
  [[nodiscard]] std::size_t fetched() const { return position_; }

 protected:
  std::span<const unsigned char> fetchBlock() override;

 private:
  std::string_view bytes_;
  std::size_t blockSize_;
  std::size_t position_ = 0;
};

// Where written bytes go. A write error throws MapFileError.
class MapByteSink {
 public:
  MapByteSink() = default;
  MapByteSink(const MapByteSink&) = default;
  MapByteSink& operator=(const MapByteSink&) = default;
  MapByteSink(MapByteSink&&) = default;
  MapByteSink& operator=(MapByteSink&&) = default;
  virtual ~MapByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

// Collects written bytes in memory.
class MemoryByteSink : public MapByteSink {
 public:
  void write(std::string_view bytes) override { bytes_.append(bytes); }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Only this many characters of an item matter to decoding, one per column.
inline constexpr std::size_t kMapItemKept = kMapColumns;

// A line as the writer writes it: a double quote, 30 tile letters, a double
// quote and CR LF; every file it makes is 15 of them.
inline constexpr std::size_t kWrittenLineSize = kMapColumns + 4;
inline constexpr std::size_t kWrittenMapFileSize = kMapRows * kWrittenLineSize;

// The 30 letters of line `row` (1 to 15) of `bytes`, a file of
// kWrittenMapFileSize bytes, when that line stands in the writer's frame: its
// quotes and its line end where the writer puts them (the letters between
// them unlooked at); else nothing.
inline std::optional<std::string_view> writtenRowLetters(std::string_view bytes, int row) {
  const std::string_view line =
      bytes.substr(static_cast<std::size_t>(row - 1) * kWrittenLineSize, kWrittenLineSize);
  if (line[0] != map_bytes::kQuote || line[kWrittenLineSize - 3] != map_bytes::kQuote ||
      line[kWrittenLineSize - 2] != map_bytes::kCarriageReturn ||
      line[kWrittenLineSize - 1] != map_bytes::kLineFeed) {
    return std::nullopt;
  }
  return line.substr(1, kMapColumns);
}
// The same without its carriage returns, as git may check a map out.
inline constexpr std::size_t kLfOnlyMapFileSize = kWrittenMapFileSize - kMapRows;

// `mapName` followed by ".dat"; the case of the letters is kept.
std::string mapFileName(std::string_view mapName);

// The tile letters of columns 1 to 30 of `row` (1 to 15). A cell outside 0 to
// 17 adds no letter.
std::string encodeMapRow(const MapGrid& grid, int row);

// Writes one line: a double quote, the text as it is, a double quote, CR LF.
void writeMapLine(MapByteSink& file, std::string_view text);

// The whole file of `grid`: writeMapLine of encodeMapRow for rows 1 to 15, the
// 510 bytes that Save writes.
std::string encodeMapFile(const MapGrid& grid);

// Reads the next item, starting where the previous read stopped, and returns
// its first kMapItemKept characters: all that decodeMapRow uses. An item has no
// length limit in the file; a longer one costs reading time but no memory, and
// what is returned is exactly the beginning of the whole item. Throws
// MapFileEnd when the file ends before the item's first byte, and lets the
// source's MapFileError through.
std::string readMapItem(MapByteSource& file);
// The same into `item`, whose memory is used again.
void readMapItem(MapByteSource& file, std::string& item);

// Sets cell (x, row) for each x whose character in `item` is a tile letter;
// every other cell of the row, and every cell past the item's end, keeps its
// code. Characters after the 30th are ignored. No placement rule applies.
void decodeMapRow(MapGrid& grid, int row, std::string_view item);

// Reads the rows of a map file over `grid` as Load reads them: row 1 from the
// first item on, one item a row, until the 15th row or the end of the bytes.
// `beforeRow`, when given, is called with a row's number once its item has
// bytes left to read. Returns how many rows were read; with fewer than
// kMapRows, Load refuses the file. The source's errors go through.
int readMapRows(MapByteSource& file, MapGrid& grid, const std::function<void(int row)>& beforeRow = {});

// The grid whose file `bytes` are, when they are exactly what encodeMapFile
// makes of some grid; else none. That grid is what readMapRows reads from
// those bytes over any grid, so a caller may take it without reading: it is
// found with one look at each byte, where the reader and the checker spend
// many on the rules that files of other shapes need.
std::optional<MapGrid> gridOfWrittenFile(std::string_view bytes);

// Where a reader of whole blocks takes the bytes of a file from, in order:
// each call returns the next block, which stays valid until the next call,
// and an empty block at the end of the file. What it throws goes through.
using MapBlockReader = std::function<std::string_view()>;

// The blocks of a file, with a look ahead that knows a file the writer's size
// which came whole in its first block: the tools and the checker take such a
// file at once, and it is the file of nearly every map. So it knows one of
// that size without its carriage returns, which --print refuses at once.
// Otherwise the blocks
// go on as they came, the ones read ahead first; after the empty block that
// ends the file, the underlying reader is not called again (standard input
// on a terminal would wait for a second end).
class MapFileBlocks {
 public:
  explicit MapFileBlocks(MapBlockReader next);

  // The bytes of the file, when they are kWrittenMapFileSize and all there is.
  [[nodiscard]] std::optional<std::string_view> wholeWrittenSize() const;
  // The same, when they are kLfOnlyMapFileSize.
  [[nodiscard]] std::optional<std::string_view> wholeLfOnlySize() const;
  // gridOfWrittenFile of those bytes: the file's grid when it is the writer's.
  [[nodiscard]] std::optional<MapGrid> writtenGrid() const;
  // The next block, starting again with the ones read ahead.
  std::string_view nextBlock();

 private:
  MapBlockReader next_;
  std::array<char, kWrittenMapFileSize> held_{};  // the first block, when a second was read after it
  std::array<std::string_view, 2> ahead_;         // the blocks read ahead, in order
  std::size_t readAhead_ = 0;
  std::size_t handedOut_ = 0;
  bool ended_ = false;
};

// The catalogue's letters by byte, the first code of a letter winning as in a
// search from code 0; kNoTileCode where no letter matches. Built before main,
// from the catalogue.
inline constexpr TileCode kNoTileCode = -1;
extern const std::array<TileCode, 256> kTileOfByte;

// Whether every character of `letters` is some tile's file letter.
inline bool allTileLetters(std::string_view letters) {
  // kNoTileCode is the one negative code: one look at each letter, no branch.
  TileCode any = 0;
  for (const char letter : letters)
    any = static_cast<TileCode>(any | kTileOfByte[static_cast<unsigned char>(letter)]);
  return any >= 0;
}

// The code whose file letter is `letter` (matched exactly), or none.
inline std::optional<TileCode> tileForLetter(char letter) {
  const TileCode code = kTileOfByte[static_cast<unsigned char>(letter)];
  if (code == kNoTileCode) return std::nullopt;
  return code;
}

}  // namespace fs2edit
