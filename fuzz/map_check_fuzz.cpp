// The map checker over arbitrary bytes. Beyond crashes and sanitizer reports
// it stops when the checker disagrees with the reader: a file must be clean
// exactly when the grid the reader loads from it over an empty map is written
// back to the same bytes and keeps every placement limit. The written-back
// bytes of each input are checked too, so that clean files, which random bytes
// seldom are, get their share: they must be clean unless a limit is broken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/map_check.h"
#include "mapfile/map_format.h"
#include "tests/map_oracle.h"

namespace {

using namespace fs2edit;

// Findings name a line of the file (or the one after its last), in order,
// each message a single non-empty line.
void checkWellFormed(std::string_view bytes, const std::vector<MapFinding>& findings) {
  int lines = 1;
  for (const char byte : bytes) lines += byte == '\n' ? 1 : 0;
  int previous = 1;
  for (const MapFinding& finding : findings) {
    if (finding.line < previous || finding.line > lines) std::abort();
    if (finding.message.empty() || finding.message.find('\n') != std::string::npos) std::abort();
    previous = finding.line;
  }
}

void checkAgainstOracle(std::string_view bytes) {
  const std::vector<MapFinding> findings = checkMapFile(bytes);
  checkWellFormed(bytes, findings);
  if (findings.empty() != cleanByTheReader(bytes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkAgainstOracle(bytes);
  const std::string written = encodeMapFile(readOverEmptyMap(bytes).grid);
  checkAgainstOracle(written);
  return 0;
}
