#include "screen/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs2edit {
namespace {

using Presses = std::vector<KeyText>;

const KeyText kNoKey{};
const KeyText kEscape{"\x1b"};
KeyText ext(int scanCode) { return extendedKey(scanCode); }

Presses feedAll(KeyDecoder& decoder, std::string_view bytes) {
  KeyQueue queue;
  decoder.feed(bytes, queue);
  return {queue.begin(), queue.end()};
}

// The presses of `bytes` when nothing follows them.
Presses decodeThenFlush(std::string_view bytes) {
  KeyDecoder decoder;
  KeyQueue queue;
  decoder.feed(bytes, queue);
  decoder.flush(queue);
  return {queue.begin(), queue.end()};
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7F) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  Presses presses;
};

std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.name; }

class KeyDecoderTableTest : public testing::TestWithParam<DecodeCase> {};

// Every case decodes alike however the bytes are split across reads, and
// leaves nothing held.
TEST_P(KeyDecoderTableTest, DecodesWholeSplitAndByteByByte) {
  const DecodeCase& c = GetParam();
  SCOPED_TRACE(printable(c.bytes));
  {
    KeyDecoder decoder;
    EXPECT_EQ(feedAll(decoder, c.bytes), c.presses);
    EXPECT_FALSE(decoder.pending());
  }
  for (std::size_t split = 1; split < c.bytes.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    KeyDecoder decoder;
    KeyQueue queue;
    decoder.feed(std::string_view(c.bytes).substr(0, split), queue);
    decoder.feed(std::string_view(c.bytes).substr(split), queue);
    EXPECT_EQ(Presses(queue.begin(), queue.end()), c.presses);
    EXPECT_FALSE(decoder.pending());
  }
  {
    KeyDecoder decoder;
    KeyQueue queue;
    for (const char byte : c.bytes) decoder.feed(std::string_view(&byte, 1), queue);
    EXPECT_EQ(Presses(queue.begin(), queue.end()), c.presses) << "byte by byte";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoderTableTest,
    testing::Values(
        // Cursor keys in their CSI and SS3 spellings; modifiers give the plain key.
        DecodeCase{"UpCsi", "\x1b[A", {ext(72)}}, DecodeCase{"UpSs3", "\x1bOA", {ext(72)}},
        DecodeCase{"DownCsi", "\x1b[B", {ext(80)}}, DecodeCase{"DownSs3", "\x1bOB", {ext(80)}},
        DecodeCase{"RightCsi", "\x1b[C", {ext(77)}}, DecodeCase{"RightSs3", "\x1bOC", {ext(77)}},
        DecodeCase{"LeftCsi", "\x1b[D", {ext(75)}}, DecodeCase{"LeftSs3", "\x1bOD", {ext(75)}},
        DecodeCase{"CtrlUpXterm", "\x1b[1;5A", {ext(72)}},
        DecodeCase{"ShiftLeftXterm", "\x1b[1;2D", {ext(75)}}, DecodeCase{"ShiftUpRxvt", "\x1b[a", {ext(72)}},
        DecodeCase{"CtrlLeftRxvt", "\x1bOd", {ext(75)}}, DecodeCase{"HomeCsi", "\x1b[H", {ext(71)}},
        DecodeCase{"HomeSs3", "\x1bOH", {ext(71)}}, DecodeCase{"HomeVt220", "\x1b[1~", {ext(71)}},
        DecodeCase{"HomeRxvt", "\x1b[7~", {ext(71)}}, DecodeCase{"EndCsi", "\x1b[F", {ext(79)}},
        DecodeCase{"EndSs3", "\x1bOF", {ext(79)}}, DecodeCase{"EndVt220", "\x1b[4~", {ext(79)}},
        DecodeCase{"EndRxvt", "\x1b[8~", {ext(79)}}, DecodeCase{"CtrlHomeXterm", "\x1b[1;5H", {ext(71)}},
        DecodeCase{"KeypadFiveLinux", "\x1b[G", {ext(76)}}, DecodeCase{"PageUp", "\x1b[5~", {ext(73)}},
        DecodeCase{"PageDown", "\x1b[6~", {ext(81)}}, DecodeCase{"Insert", "\x1b[2~", {ext(82)}},
        DecodeCase{"Delete", "\x1b[3~", {ext(83)}}, DecodeCase{"ShiftInsertRxvt", "\x1b[2$", {ext(82)}},
        DecodeCase{"ShiftTab", "\x1b[Z", {ext(15)}},
        // Function keys and their modifiers: Alt before Ctrl before Shift.
        DecodeCase{"F1Ss3", "\x1bOP", {ext(59)}}, DecodeCase{"F4Ss3", "\x1bOS", {ext(62)}},
        DecodeCase{"F1Vt220", "\x1b[11~", {ext(59)}}, DecodeCase{"F5", "\x1b[15~", {ext(63)}},
        DecodeCase{"F6", "\x1b[17~", {ext(64)}}, DecodeCase{"F10", "\x1b[21~", {ext(68)}},
        DecodeCase{"F11", "\x1b[23~", {ext(133)}}, DecodeCase{"F12", "\x1b[24~", {ext(134)}},
        DecodeCase{"F1Linux", "\x1b[[A", {ext(59)}}, DecodeCase{"F5Linux", "\x1b[[E", {ext(63)}},
        DecodeCase{"AltF1", "\x1b[1;3P", {ext(104)}}, DecodeCase{"ShiftF2", "\x1b[1;2Q", {ext(85)}},
        DecodeCase{"CtrlF5", "\x1b[15;5~", {ext(98)}}, DecodeCase{"AltF10", "\x1b[21;3~", {ext(113)}},
        DecodeCase{"ShiftF10", "\x1b[21;2~", {ext(93)}}, DecodeCase{"CtrlAltF4", "\x1b[1;7S", {ext(107)}},
        DecodeCase{"CtrlF1OldXterm", "\x1bO5P", {ext(94)}}, DecodeCase{"CtrlF1Rxvt", "\x1b[11^", {ext(94)}},
        DecodeCase{"ShiftF3Rxvt", "\x1b[25~", {ext(86)}}, DecodeCase{"ShiftF4Rxvt", "\x1b[26~", {ext(87)}},
        DecodeCase{"ShiftF5Rxvt", "\x1b[28~", {ext(88)}}, DecodeCase{"ShiftF6Rxvt", "\x1b[29~", {ext(89)}},
        DecodeCase{"ShiftF7Rxvt", "\x1b[31~", {ext(90)}}, DecodeCase{"ShiftF8Rxvt", "\x1b[32~", {ext(91)}},
        DecodeCase{"ShiftF9Rxvt", "\x1b[33~", {ext(92)}}, DecodeCase{"ShiftF10Rxvt", "\x1b[34~", {ext(93)}},
        DecodeCase{"CtrlShiftF10Rxvt", "\x1b[34^", {ext(103)}},
        DecodeCase{"ShiftF11", "\x1b[23;2~", {ext(135)}}, DecodeCase{"CtrlF12", "\x1b[24;5~", {ext(138)}},
        DecodeCase{"AltF12", "\x1b[24;3~", {ext(140)}},
        // Meta (xterm's bit 8) counts as Alt, alone or with Ctrl.
        DecodeCase{"MetaF1", "\x1b[1;9P", {ext(104)}}, DecodeCase{"MetaF5", "\x1b[15;9~", {ext(108)}},
        DecodeCase{"CtrlMetaF2Ss3", "\x1bO13Q", {ext(105)}},
        // Alt + key arrives as ESC + key.
        DecodeCase{"AltX", "\x1bx", {ext(45)}}, DecodeCase{"AltShiftX", "\x1bX", {ext(45)}},
        DecodeCase{"Alt1",
                   "\x1b"
                   "1",
                   {ext(120)}},
        DecodeCase{"Alt0",
                   "\x1b"
                   "0",
                   {ext(129)}},
        DecodeCase{"AltMinus", "\x1b-", {ext(130)}}, DecodeCase{"AltEquals", "\x1b=", {ext(131)}},
        DecodeCase{"AltSlash", "\x1b/", {ext(53)}}, DecodeCase{"AltQuestionMark", "\x1b?", {ext(53)}},
        DecodeCase{"AltEnter", "\x1b\r", {ext(28)}}, DecodeCase{"AltBackspace", "\x1b\x7f", {ext(14)}},
        DecodeCase{"AltSpace", "\x1b ", {" "}},
        // Alt with a letter the PC has no Alt code for is one press without a key.
        DecodeCase{"AltAccentedLetter", "\x1b\xc3\xa9x", {"", "x"}},
        // A second Escape ends the first one at once.
        DecodeCase{"EscapeThenUp", "\x1b\x1b[A", {kEscape, ext(72)}},
        DecodeCase{"EscapeBeforeControl", "\x1b\x03", {kEscape, "\x03"}},
        // Single bytes.
        DecodeCase{"Enter", "\r", {"\r"}}, DecodeCase{"LineFeedIsEnter", "\n", {"\r"}},
        DecodeCase{"Tab", "\t", {"\t"}}, DecodeCase{"BackspaceDel", "\x7f", {"\b"}},
        DecodeCase{"BackspaceBs", "\b", {"\b"}}, DecodeCase{"CtrlC", "\x03", {"\x03"}},
        DecodeCase{"CtrlBackslash", "\x1c", {"\x1c"}}, DecodeCase{"CtrlZ", "\x1a", {"\x1a"}},
        DecodeCase{"CtrlSpaceIsNul", std::string(1, '\0'), {ext(3)}},
        DecodeCase{"Letters", "aZ+", {"a", "Z", "+"}}, DecodeCase{"KeypadEnterApplication", "\x1bOM", {"\r"}},
        DecodeCase{"KeypadZeroApplication", "\x1bOp", {"0"}},
        // Unknown sequences: one press, no key, nothing of them left over.
        DecodeCase{"UnknownTilde", "\x1b[99~x", {kNoKey, "x"}},
        DecodeCase{"DeviceAttributes", "\x1b[?1;2c", {kNoKey}},
        DecodeCase{"BracketedPasteMarks", "\x1b[200~ab\x1b[201~", {kNoKey, "a", "b", kNoKey}},
        DecodeCase{"ModifyOtherKeys", "\x1b[27;5;13~", {kNoKey}},
        DecodeCase{"KittyKey", "\x1b[97;5u", {kNoKey}}, DecodeCase{"Intermediate", "\x1b[1 q", {kNoKey}},
        DecodeCase{"UnknownSs3", "\x1bO2z", {kNoKey}}, DecodeCase{"UnknownLinux", "\x1b[[Z", {kNoKey}},
        DecodeCase{"TooManyParameters", "\x1b[1;2;3~", {kNoKey}},
        DecodeCase{"BrokenOffByControl", "\x1b[1;\x03", {kNoKey, "\x03"}},
        DecodeCase{"BrokenOffByEscape", "\x1b[\x1b[A", {kNoKey, ext(72)}},
        // UTF-8: code page 437 characters are their codes, the rest no key.
        DecodeCase{"EAcute", "\xc3\xa9", {"\x82"}}, DecodeCase{"LightShade", "\xe2\x96\x91", {"\xb0"}},
        DecodeCase{"NoBreakSpace", "\xc2\xa0", {"\xff"}}, DecodeCase{"Euro", "\xe2\x82\xac", {kNoKey}},
        DecodeCase{"Emoji", "\xf0\x9f\x98\x80", {kNoKey}},
        DecodeCase{"StrayContinuation", "\x80x", {kNoKey, "x"}}, DecodeCase{"InvalidByte", "\xff", {kNoKey}},
        DecodeCase{"TruncatedCharacter",
                   "\xc3"
                   "a",
                   {kNoKey, "a"}},
        DecodeCase{"Overlong", "\xe0\x80\xb0", {kNoKey}},
        // Overlong forms of a character the code page has (C cedilla, C3 87) are still refused.
        DecodeCase{"CCedilla", "\xc3\x87", {"\x80"}},
        DecodeCase{"OverlongThreeBytes", "\xe0\x83\x87", {kNoKey}},
        DecodeCase{"OverlongFourBytes", "\xf0\x80\x83\x87", {kNoKey}},
        DecodeCase{"OverlongTwoBytes", "\xc0\xaf", {kNoKey, kNoKey}},
        DecodeCase{"Surrogate", "\xed\xa0\x80", {kNoKey}}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

TEST(KeyDecoderTest, AltLetterIsTheLettersScanCode) {
  // The letter keys' scan codes run along the keyboard's rows.
  const struct {
    std::string_view keys;
    int first;
  } rows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}, {"1234567890", 120}};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.keys.size(); ++i) {
      const char key = row.keys[i];
      SCOPED_TRACE(std::string(1, key));
      const KeyText expected = ext(row.first + static_cast<int>(i));
      EXPECT_EQ(decodeThenFlush(std::string("\x1b") + key), Presses{expected});
      if (key >= 'a' && key <= 'z') {
        // Alt+Shift+O is ESC O, the start of an SS3 sequence: it needs the flush.
        EXPECT_EQ(decodeThenFlush(std::string("\x1b") + static_cast<char>(key - 32)), Presses{expected});
      }
    }
  }
}

struct FlushCase {
  const char* name;
  std::string bytes;
  Presses presses;
};

// What a held sequence is when no more bytes come in time.
TEST(KeyDecoderTest, FlushEndsAHeldSequence) {
  const FlushCase cases[] = {
      {"lone Escape", "\x1b", {kEscape}},
      {"keys then Escape", "ab\x1b", {"a", "b", kEscape}},
      {"Escape after Escape", "\x1b\x1b", {kEscape, kEscape}},
      {"Alt+[", "\x1b[", {ext(26)}},
      {"Alt+O", "\x1bO", {ext(24)}},
      {"unfinished parameters", "\x1b[1;", {kNoKey}},
      {"unfinished Linux function key", "\x1b[[", {kNoKey}},
      {"unfinished character", "\xe2\x96", {kNoKey}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    KeyQueue queue;
    decoder.feed(c.bytes, queue);
    EXPECT_TRUE(decoder.pending());
    decoder.flush(queue);
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(Presses(queue.begin(), queue.end()), c.presses);
    // The decoder starts afresh.
    EXPECT_EQ(feedAll(decoder, "\x1b[B"), Presses{ext(80)});
  }
}

TEST(KeyDecoderTest, NothingHeldMeansNothingToFlush) {
  KeyDecoder decoder;
  KeyQueue queue;
  EXPECT_FALSE(decoder.pending());
  decoder.flush(queue);
  EXPECT_TRUE(queue.empty());
  decoder.feed("\x1b[A", queue);
  EXPECT_FALSE(decoder.pending());
  decoder.flush(queue);
  EXPECT_EQ(Presses(queue.begin(), queue.end()), Presses{ext(72)});
}

TEST(KeyDecoderTest, EndlessGarbageSequenceIsOnePressAndDecodingGoesOn) {
  KeyDecoder decoder;
  KeyQueue queue;
  decoder.feed("\x1b[", queue);
  const std::string digits(100000, '1');
  for (int i = 0; i < 10; ++i) decoder.feed(digits, queue);
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(decoder.pending());
  decoder.feed("A", queue);  // ends it, but with too many digits it means nothing
  decoder.feed("\x1bOB", queue);
  EXPECT_EQ(Presses(queue.begin(), queue.end()), (Presses{kNoKey, ext(80)}));
}

TEST(KeyDecoderTest, BurstOfKeysArrivesInOrder) {
  std::string bytes;
  Presses expected;
  for (int i = 0; i < 300; ++i) {
    switch (i % 4) {
      case 0:
        bytes += "\x1b[C";
        expected.push_back(ext(77));
        break;
      case 1:
        bytes += "\x1bOB";
        expected.push_back(ext(80));
        break;
      case 2:
        bytes += static_cast<char>('a' + i % 26);
        expected.emplace_back(1, static_cast<char>('a' + i % 26));
        break;
      default:
        bytes += "\x1b[1;3P";
        expected.push_back(ext(104));
        break;
    }
  }
  // Split into reads of 7 bytes, which cut through most sequences.
  KeyDecoder decoder;
  KeyQueue queue;
  for (std::size_t at = 0; at < bytes.size(); at += 7)
    decoder.feed(std::string_view(bytes).substr(at, 7), queue);
  EXPECT_EQ(Presses(queue.begin(), queue.end()), expected);
}

}  // namespace
}  // namespace fs2edit
