// SPDX-License-Identifier: MIT
// The map checker over arbitrary bytes. Beyond crashes and sanitizer reports
// it stops when the checker disagrees with the reader: a file must be clean
// exactly when the grid the reader loads from it over an empty map is written
// back to the same bytes and keeps every placement limit. The written-back
// bytes of each input are checked too, so that clean files, which random bytes
// seldom are, get their share: they must be clean unless a limit is broken.
//
// The checker reads a file block by block without the reader telling it where
// each row begins, so the fuzzer also holds it to what a plain reading shows:
// the findings are the same whatever the blocks, each tile limit broken is
// reported on the line where its row's item begins, and the LF-only cause
// names the number of rows the reader takes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/map_grid.h"
#include "editor/tile_catalogue.h"
#include "mapfile/map_check.h"
#include "mapfile/map_format.h"
#include "tests/map_oracle.h"

namespace {

using namespace fs2edit;

// Findings name a line of the file (or the one after its last), in order,
// each message a single non-empty line.
void checkWellFormed(std::string_view bytes, const std::vector<MapFinding>& findings) {
  std::int64_t lines = 1;
  for (const char byte : bytes) lines += byte == '\n' ? 1 : 0;
  std::int64_t previous = 1;
  for (const MapFinding& finding : findings) {
    if (finding.line < previous || finding.line > lines) std::abort();
    if (finding.message.empty() || finding.message.find('\n') != std::string::npos) std::abort();
    previous = finding.line;
  }
}

void checkBlocksDoNotMatter(std::string_view bytes, const std::vector<MapFinding>& findings) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    std::size_t at = 0;
    const MapBlockReader blocks = [&]() {
      const std::string_view block = bytes.substr(at, std::min(size, bytes.size() - at));
      at += block.size();
      return block;
    };
    if (checkMapFile(blocks) != findings) std::abort();
  }
}

// What a plain reading gives: the rows the reader takes, and the line on
// which each row's item begins (the line of its first byte that is no line
// end), from a source that tells after each byte how far it has got.
struct PlainReading {
  MapGrid grid;
  int rows = 0;
  std::vector<std::int64_t> rowLines;
};

PlainReading readPlainly(std::string_view bytes) {
  PlainReading reading;
  MemoryByteSource source(bytes);
  for (int row = 1; row <= kMapRows; ++row) {
    if (source.peek() == MapByteSource::kEnd) break;
    const std::size_t content = std::min(bytes.find_first_not_of("\r\n", source.fetched() - 1), bytes.size());
    reading.rowLines.push_back(
        1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(content), '\n'));
    try {
      decodeMapRow(reading.grid, row, readMapItem(source));
    } catch (const MapFileEnd&) {
      break;
    }
    reading.rows = row;
  }
  return reading;
}

// The limit findings, as (line, count) in the order of the findings, must be
// those of the plain reading.
void checkLimitLines(const PlainReading& reading, const std::vector<MapFinding>& findings) {
  std::vector<std::pair<std::int64_t, int>> expected;
  for (const TileInfo& info : TileCatalogue) {
    if (info.placementLimit == kNoLimit) continue;
    int count = 0;
    std::int64_t line = 0;
    for (int row = 1; row <= reading.rows; ++row) {
      for (int column = 1; column <= kMapColumns; ++column) {
        if (reading.grid.at(column, row) != info.code) continue;
        if (++count == info.placementLimit + 1) line = reading.rowLines[static_cast<std::size_t>(row - 1)];
      }
    }
    if (count > info.placementLimit) expected.emplace_back(line, count);
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::int64_t, int>> reported;
  for (const MapFinding& finding : findings) {
    if (finding.message.find("; at most ") == std::string::npos) continue;
    reported.emplace_back(finding.line, std::atoi(finding.message.c_str()));
  }
  if (reported != expected) std::abort();
}

// The LF-only cause is reported exactly when lfOnlyRowsRead() says the lines
// end in LF alone and the reader takes fewer than 15 rows, with that number.
void checkLfOnlyCause(std::string_view bytes, const PlainReading& reading,
                      const std::vector<MapFinding>& findings) {
  const std::optional<int> rows = lfOnlyRowsRead(bytes);
  if (rows && *rows != reading.rows) std::abort();
  const bool named = std::any_of(findings.begin(), findings.end(), [&](const MapFinding& finding) {
    return finding.message == lfOnlyMessage(reading.rows);
  });
  if (named != (rows && *rows < kMapRows)) std::abort();
}

void checkAgainstOracle(std::string_view bytes) {
  const std::vector<MapFinding> findings = checkMapFile(bytes);
  checkWellFormed(bytes, findings);
  if (findings.empty() != cleanByTheReader(bytes)) std::abort();
  checkBlocksDoNotMatter(bytes, findings);
  const PlainReading reading = readPlainly(bytes);
  checkLimitLines(reading, findings);
  checkLfOnlyCause(bytes, reading, findings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkAgainstOracle(bytes);
  const std::string written = encodeMapFile(readOverEmptyMap(bytes).grid);
  checkAgainstOracle(written);
  return 0;
}
