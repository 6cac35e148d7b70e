// SPDX-License-Identifier: MIT
// The key decoder over arbitrary terminal input. The first byte chooses the
// size of the reads the rest arrives in. Beyond crashes and sanitizer reports
// it stops on a broken promise: decoding that depends on how the bytes were
// split into reads, a press that is not a well-formed key text, more presses
// than bytes, or anything still held after a flush.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "screen/posix/key_decoder.h"

namespace {

using namespace fs2edit;

KeyQueue decodeInReads(std::string_view bytes, std::size_t readSize) {
  KeyDecoder decoder;
  KeyQueue presses;
  for (std::size_t at = 0; at < bytes.size(); at += readSize)
    decoder.feed(bytes.substr(at, readSize), presses);
  decoder.flush(presses);
  if (decoder.pending()) std::abort();
  return presses;
}

bool wellFormed(const KeyText& press) {
  if (press.empty()) return true;  // a press without a key
  if (press.size() == 1) return press[0] != '\0';
  return press.size() == 2 && press[0] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t readSize = data[0] % 16 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const KeyQueue whole = decodeInReads(bytes, bytes.size() + 1);
  const KeyQueue pieces = decodeInReads(bytes, readSize);
  if (whole != pieces) std::abort();
  if (whole.size() > bytes.size()) std::abort();
  for (const KeyText& press : whole) {
    if (!wellFormed(press)) std::abort();
  }
  return 0;
}
