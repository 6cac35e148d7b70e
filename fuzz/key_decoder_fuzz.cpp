// SPDX-License-Identifier: MIT
// The key decoder over arbitrary terminal input. The first byte chooses the
// size of the reads the rest arrives in. Beyond crashes and sanitizer reports
// it stops on a broken promise: decoding that depends on how the bytes were
// split into reads, a press that is not a well-formed key text, more presses
// than bytes, a read or a flush that gives more presses than heldPresses()
// promised, more held than its bounds, or anything still held after a flush.
// As from inside a multiplexer, where ESC and a key in one read are Escape and
// then the key, so that the reads matter, it keeps every promise but the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "screen/vt/key_decoder.h"

namespace {

using namespace fs2edit;

// A feed of n bytes gives at most n presses beyond those the held bytes might
// give, less those they might still give after; a flush at most those held.
void checkHeld(const KeyDecoder& decoder, std::size_t given, std::size_t fed, std::size_t heldBefore) {
  if (given + decoder.heldPresses() > fed + heldBefore) std::abort();
  if (decoder.heldPresses() > 2 || decoder.heldBytes() > KeyDecoder::kMaxHeldBytes) std::abort();
  if ((decoder.heldPresses() == 0) == decoder.pending()) std::abort();
}

KeyQueue decodeInReads(std::string_view bytes, std::size_t readSize,
                       KeyDecoder::Source source = KeyDecoder::Source::Terminal) {
  KeyDecoder decoder(source);
  KeyQueue presses;
  for (std::size_t at = 0; at < bytes.size(); at += readSize) {
    const std::size_t before = presses.size();
    const std::size_t heldBefore = decoder.heldPresses();
    const std::string_view read = bytes.substr(at, readSize);
    decoder.feed(read, presses);
    checkHeld(decoder, presses.size() - before, read.size(), heldBefore);
  }
  const std::size_t before = presses.size();
  const std::size_t heldBefore = decoder.heldPresses();
  decoder.flush(presses);
  checkHeld(decoder, presses.size() - before, 0, heldBefore);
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
  for (const std::size_t reads : {bytes.size() + 1, readSize}) {
    const KeyQueue multiplexed = decodeInReads(bytes, reads, KeyDecoder::Source::Multiplexer);
    if (multiplexed.size() > bytes.size()) std::abort();
    for (const KeyText& press : multiplexed) {
      if (!wellFormed(press)) std::abort();
    }
  }
  return 0;
}
