// SPDX-License-Identifier: MIT
#include "app/tools/map_tools.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>

#include "app/command_line.h"
#include "app/tools/tool_streams.h"
#include "mapfile/map_check.h"
#include "mapfile/map_files.h"
#include "mapfile/map_format.h"
#include "screen/cp437.h"
#include "screen/vt/vt_sequences.h"

namespace fs2edit {

namespace {

// A file named on the command line, open for reading, its bytes read in
// blocks of the size Load reads, so that the memory a tool needs does not
// grow with the file: a regular file by its path, or standard input, as it
// is (a pipe, a terminal, a file), for "-". Every failure throws
// MapFileError.
//
// A regular file has ended once as many bytes as it held when it was opened
// have been read: a read after them would only say so (or take what was
// added since, which a reading a moment earlier would not have seen either),
// and for most maps it would be one system call in four.
//
// The hole of a sparse file after a block that ends with a NUL byte can be
// passed over (skipHole) instead of read, as Load passes it over; never one
// in the first block, whose bytes tell why --print refuses a file, so that
// those are the same however the file is stored.
//
// The streams' errno values become MapFileError here, with the user's words
// for them (errorText) as what(): what the map reader lets through.
class ToolInput {
 public:
  ToolInput(const std::string& file, ToolStream standardInput) {
    if (file == kStandardInput) {
      stream_ = standardInput;
      return;
    }
    RegularFile opened{};
    if (const int error = openRegularFile(file, opened); error != 0) {
      throw MapFileError(errorText(error, ErrorSubject::MapFile), error);
    }
    stream_ = opened.stream;
    size_ = opened.size;
    owned_ = true;
  }
  ToolInput(const ToolInput&) = delete;
  ToolInput& operator=(const ToolInput&) = delete;
  ToolInput(ToolInput&&) = delete;
  ToolInput& operator=(ToolInput&&) = delete;
  // Standard input stays open, for a later "-" and for whoever shares it.
  // A failure to close a file that was only read takes nothing from what was read of it.
  ~ToolInput() {
    if (owned_) static_cast<void>(closeToolStream(stream_));
  }

  // The next block, empty at the end of the file.
  std::string_view nextBlock() {
    if (size_ > 0 && read_ >= size_) return {};
    std::size_t count = 0;
    if (const int error = readToolStream(stream_, buffer_.get(), MapInputFile::kBlockSize, count);
        error != 0) {
      throw MapFileError(errorText(error), error);
    }
    read_ += count;
    afterNul_ = count > 0 && buffer_[count - 1] == '\0';
    return {buffer_.get(), count};
  }

  // Passes over the hole after the last block, if it ended with a NUL byte
  // and the system can tell where the data goes on: how many NUL bytes it
  // held, else 0 (they are read then).
  std::uint64_t skipHole() {
    if (!afterNul_ || !holesCanBeFound_ || read_ < MapInputFile::kBlockSize) return 0;
    const std::optional<std::uint64_t> hole = skipToolStreamHole(stream_);
    if (!hole) {
      holesCanBeFound_ = false;
      return 0;
    }
    read_ += *hole;
    return *hole;
  }

 private:
  ToolStream stream_ = 0;
  std::uint64_t size_ = 0;  // of a regular file when it was opened; 0: read until a read gives nothing
  std::uint64_t read_ = 0;
  bool afterNul_ = false;        // the last block ended with a NUL byte
  bool holesCanBeFound_ = true;  // until the system says it cannot tell
  bool owned_ = false;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(MapInputFile::kBlockSize);
};

// The bytes of a ToolInput as the map reader takes them, keeping the first
// block's worth of those it hands out, which tell why the editor refuses a
// file (refusalOf), as they tell the editor.
class ToolMapSource final : public MapByteSource {
 public:
  explicit ToolMapSource(MapFileBlocks& blocks) : blocks_(blocks) {}
  [[nodiscard]] const std::string& firstBytes() const { return firstBytes_; }

 protected:
  std::span<const unsigned char> fetchBlock() override {
    const std::string_view block = blocks_.nextBlock();
    firstBytes_ += block.substr(0, MapInputFile::kBlockSize - firstBytes_.size());
    return {reinterpret_cast<const unsigned char*>(block.data()), block.size()};
  }

 private:
  MapFileBlocks& blocks_;
  std::string firstBytes_;
};

// The grid Load makes of a file over an empty map, or why the editor would
// refuse the file (refusalOf): it holds fewer than 15 items; with the first block of the
// file's bytes when they were asked for (--as-text), and whether there were
// more.
struct LoadedMap {
  std::optional<MapGrid> grid;
  std::string refusal;
  std::string firstBlock;
  bool beyondFirstBlock = false;
};

LoadedMap loadMap(const std::string& file, ToolStream standardInput, bool keepFirstBlock) {
  ToolInput input(file, standardInput);
  LoadedMap loaded{MapGrid{}, {}, {}, false};
  // The NUL bytes of a hole lengthen a run that the reader takes as one.
  // Holes are never passed over in the first block, which is kept whole.
  MapFileBlocks blocks([&input, &loaded, keepFirstBlock] {
    input.skipHole();
    const std::string_view block = input.nextBlock();
    if (keepFirstBlock) {
      const std::size_t room = MapInputFile::kBlockSize - loaded.firstBlock.size();
      loaded.firstBlock += block.substr(0, room);
      loaded.beyondFirstBlock = loaded.beyondFirstBlock || block.size() > room;
    }
    return block;
  });
  if (std::optional<MapGrid> grid = blocks.writtenGrid()) return {grid, {}, {}, false};
  // The writer's file without its CRs, whole: known at one look, not read by the rules.
  if (const std::optional<std::string_view> whole = blocks.wholeLfOnlySize();
      whole && isLfOnlyWrittenShape(*whole)) {
    loaded.grid.reset();
    loaded.refusal = lfOnlyMessage(2);
    return loaded;
  }
  ToolMapSource source(blocks);
  const int rowsRead = readMapRows(source, *loaded.grid);
  if (std::optional<std::string> refusal = refusalOf(source.firstBytes(), rowsRead)) {
    loaded.grid.reset();
    loaded.refusal = *std::move(refusal);
  }
  return loaded;
}

// --as-text of a file the editor would not load: why, then its lines as
// they are, each ended at a line feed (and a carriage return before it),
// every other control byte shown as '?'. The lines of the first block only,
// so that a file of any size gives a few pages at most.
std::string textOfRefusedFile(const LoadedMap& loaded) {
  std::string text = "fs2edit would not load this file: " + loaded.refusal + "\n";
  std::string_view rest = loaded.firstBlock;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view lineBytes = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (end != std::string_view::npos && lineBytes.ends_with('\r')) lineBytes.remove_suffix(1);
    text += shownArgument(lineBytes);
    text += '\n';
  }
  if (loaded.beyondFirstBlock) {
    text += "(only the first " + std::to_string(MapInputFile::kBlockSize) + " bytes are shown)\n";
  }
  return text;
}

// What went to `out` before comes first when both streams are one terminal.
void reportFailure(std::ostream& out, std::ostream& err, const std::string& file, const std::string& reason) {
  out.flush();
  err << "fs2edit: " << shownFile(file) << ": " << reason << '\n';
}

}  // namespace

std::string shownFile(const std::string& file) {
  return file == kStandardInput ? std::string(kStandardInputShown) : shownArgument(file);
}

bool printInColour(ColourChoice choice, bool outputIsTerminal, std::string_view noColor,
                   std::string_view term) {
  switch (choice) {
    case ColourChoice::Always:
      return true;
    case ColourChoice::Never:
      return false;
    case ColourChoice::Auto:
      break;
  }
  return outputIsTerminal && noColor.empty() && term != "dumb";
}

std::string mapPicture(const MapGrid& grid, std::optional<Palette> colours) {
  // Each kind's glyph in UTF-8, looked up once rather than for every cell; a
  // glyph is copied as its four bytes and counted as its length, so that a
  // row is put together without a call per cell.
  struct Glyph {
    std::array<char, 4> bytes{};
    std::size_t length = 0;
  };
  static const std::array<Glyph, kTileCount> kGlyphs = [] {
    std::array<Glyph, kTileCount> glyphs{};
    for (const TileInfo& info : TileCatalogue) {
      const std::string_view utf8 = cp437ToUtf8(info.glyph);
      Glyph& glyph = glyphs[static_cast<std::size_t>(info.code)];
      glyph.length = std::min(utf8.size(), glyph.bytes.size() - 1);
      std::copy_n(utf8.begin(), glyph.length, glyph.bytes.begin());
    }
    return glyphs;
  }();
  constexpr std::size_t kLongestGlyph = 3;
  std::string text;
  text.reserve(static_cast<std::size_t>(kMapRows) * (kMapColumns * kLongestGlyph + 1));
  // The glyphs since the last colour change, the last one's spare byte included.
  std::array<char, kMapColumns * kLongestGlyph + 1> run{};
  for (int row = 1; row <= kMapRows; ++row) {
    std::size_t used = 0;
    const auto put = [&](TileCode code) {
      const Glyph& glyph = kGlyphs[static_cast<std::size_t>(code)];
      std::memcpy(run.data() + used, glyph.bytes.data(), glyph.bytes.size());
      used += glyph.length;
    };
    if (!colours) {
      for (int column = 1; column <= kMapColumns; ++column) put(grid.at(column, row));
      text.append(run.data(), used);
      text += '\n';
      continue;
    }
    // Each row starts from the terminal's defaults, the reset in a sequence
    // of its own: mlterm drops a 24-bit background that follows a reset in
    // the same sequence, and would show its own. After it, every colour
    // change gives both colours.
    text += vt::kAttributesReset;
    int shown = -1;
    for (int column = 1; column <= kMapColumns; ++column) {
      const TileCode code = grid.at(column, row);
      const int colour = tileInfo(code).colour;
      if (colour != shown) {
        text.append(run.data(), used);
        used = 0;
        text += vt::kCsi;
        text += colourParameters(*colours, colour, 0);
        text += 'm';
        shown = colour;
      }
      put(code);
    }
    text.append(run.data(), used);
    text += vt::kAttributesReset;
    text += '\n';
  }
  return text;
}

namespace {

int printFiles(const std::vector<std::string>& files, std::optional<Palette> colours, bool asText,
               std::ostream& out, std::ostream& err, ToolStream standardInput) {
  int status = 0;
  bool first = true;
  for (const std::string& file : files) {
    LoadedMap loaded;
    try {
      loaded = loadMap(file, standardInput, asText);
    } catch (const MapFileError& error) {
      reportFailure(out, err, file, error.what());
      status = 1;
      continue;
    }
    if (!loaded.grid && !asText) {
      reportFailure(out, err, file, loaded.refusal);
      status = 1;
      continue;
    }
    if (files.size() > 1) {
      if (!first) out << '\n';
      out << shownFile(file) << ":\n";
    }
    first = false;
    out << (loaded.grid ? mapPicture(*loaded.grid, colours) : textOfRefusedFile(loaded));
  }
  out.flush();
  return status;
}

}  // namespace

int printMaps(const std::vector<std::string>& files, std::optional<Palette> colours, std::ostream& out,
              std::ostream& err, ToolStream standardInput) {
  return printFiles(files, colours, false, out, err, standardInput);
}

int printMapsAsText(const std::vector<std::string>& files, std::optional<Palette> colours, std::ostream& out,
                    std::ostream& err, ToolStream standardInput) {
  return printFiles(files, colours, true, out, err, standardInput);
}

std::optional<MapGrid> loadToolMap(const std::string& file, std::ostream& out, std::ostream& err,
                                   ToolStream standardInput) {
  try {
    LoadedMap loaded = loadMap(file, standardInput, false);
    if (!loaded.grid) reportFailure(out, err, file, loaded.refusal);
    return loaded.grid;
  } catch (const MapFileError& error) {
    reportFailure(out, err, file, error.what());
    return std::nullopt;
  }
}

int checkMaps(const std::vector<std::string>& files, std::ostream& out, std::ostream& err,
              ToolStream standardInput) {
  int status = kCheckClean;
  for (const std::string& file : files) {
    std::vector<MapFinding> findings;
    try {
      ToolInput input(file, standardInput);
      findings = checkMapFile([&input] { return input.nextBlock(); }, [&input] { return input.skipHole(); });
    } catch (const MapFileError& error) {
      reportFailure(out, err, file, error.what());
      status = kCheckTrouble;
      continue;
    }
    if (findings.empty()) continue;
    const std::string shown = shownFile(file);
    for (const MapFinding& finding : findings) {
      out << shown << ':' << finding.line << ": " << finding.message << '\n';
    }
    status = std::max(status, kCheckFindings);
  }
  out.flush();
  return status;
}

}  // namespace fs2edit
