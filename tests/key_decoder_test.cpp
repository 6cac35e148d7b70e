// SPDX-License-Identifier: MIT
#include "screen/vt/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "key_texts.h"

namespace fs2edit {
namespace {

using namespace testing_support;

using Presses = std::vector<KeyText>;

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

// Feeds `bytes` and checks the promise that lets a caller bound what it holds: no more presses
// than the bytes fed and the presses the held bytes might give, less those they might still give
// after; and what is held within its bounds.
void feedChecked(KeyDecoder& decoder, std::string_view bytes, KeyQueue& queue) {
  const std::size_t before = queue.size();
  const std::size_t heldBefore = decoder.heldPresses();
  decoder.feed(bytes, queue);
  EXPECT_LE(queue.size() - before + decoder.heldPresses(), bytes.size() + heldBefore)
      << "after " << printable(bytes);
  EXPECT_LE(decoder.heldPresses(), 2U);
  EXPECT_EQ(decoder.heldPresses() == 0, !decoder.pending());
  EXPECT_LE(decoder.heldBytes(), KeyDecoder::kMaxHeldBytes);
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  Presses presses;
};

// A case prints as its name and its bytes, so a failure says what was typed.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name << " (" << printable(c.bytes) << ")"; }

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
    feedChecked(decoder, std::string_view(c.bytes).substr(0, split), queue);
    feedChecked(decoder, std::string_view(c.bytes).substr(split), queue);
    EXPECT_EQ(Presses(queue.begin(), queue.end()), c.presses);
    EXPECT_FALSE(decoder.pending());
  }
  {
    KeyDecoder decoder;
    KeyQueue queue;
    for (const char byte : c.bytes) feedChecked(decoder, std::string_view(&byte, 1), queue);
    EXPECT_EQ(Presses(queue.begin(), queue.end()), c.presses) << "byte by byte";
  }
}

const DecodeCase kDecodeCases[] = {
    // Cursor keys in their CSI and SS3 spellings; modifiers give the plain key.
    {"UpCsi", "\x1b[A", {kUp}},
    {"UpSs3", "\x1bOA", {kUp}},
    {"DownCsi", "\x1b[B", {kDown}},
    {"DownSs3", "\x1bOB", {kDown}},
    {"RightCsi", "\x1b[C", {kRight}},
    {"RightSs3", "\x1bOC", {kRight}},
    {"LeftCsi", "\x1b[D", {kLeft}},
    {"LeftSs3", "\x1bOD", {kLeft}},
    {"CtrlUpXterm", "\x1b[1;5A", {kUp}},
    {"ShiftLeftXterm", "\x1b[1;2D", {kLeft}},
    {"ShiftUpRxvt", "\x1b[a", {kUp}},
    {"CtrlLeftRxvt", "\x1bOd", {kLeft}},
    {"HomeCsi", "\x1b[H", {kHome}},
    {"HomeSs3", "\x1bOH", {kHome}},
    {"HomeVt220", "\x1b[1~", {kHome}},
    {"HomeRxvt", "\x1b[7~", {kHome}},
    {"EndCsi", "\x1b[F", {kEnd}},
    {"EndSs3", "\x1bOF", {kEnd}},
    {"EndVt220", "\x1b[4~", {kEnd}},
    {"EndRxvt", "\x1b[8~", {kEnd}},
    {"CtrlHomeXterm", "\x1b[1;5H", {kHome}},
    {"KeypadFiveLinux", "\x1b[G", {ext(scan::kCentre)}},
    {"PageUp", "\x1b[5~", {kPgUp}},
    {"PageDown", "\x1b[6~", {kPgDn}},
    {"Insert", "\x1b[2~", {ext(scan::kInsert)}},
    {"Delete", "\x1b[3~", {ext(scan::kDelete)}},
    {"ShiftInsertRxvt", "\x1b[2$", {ext(scan::kInsert)}},
    {"ShiftTab", "\x1b[Z", {ext(scan::kShiftTab)}},
    // Function keys and their modifiers: Alt before Ctrl before Shift.
    {"F1Ss3", "\x1bOP", {kF1}},
    {"F4Ss3", "\x1bOS", {ext(scan::kF1 + 3)}},
    {"F1Vt220", "\x1b[11~", {kF1}},
    {"F5", "\x1b[15~", {ext(scan::kF1 + 4)}},
    {"F6", "\x1b[17~", {ext(scan::kF1 + 5)}},
    {"F10", "\x1b[21~", {ext(scan::kF1 + 9)}},
    {"F11", "\x1b[23~", {ext(scan::kF11)}},
    {"F12", "\x1b[24~", {ext(scan::kF11 + 1)}},
    {"F1Linux", "\x1b[[A", {kF1}},
    {"F5Linux", "\x1b[[E", {ext(scan::kF1 + 4)}},
    {"AltF1", "\x1b[1;3P", {kAltF1}},
    {"ShiftF2", "\x1b[1;2Q", {ext(scan::kShiftF1 + 1)}},
    {"CtrlF5", "\x1b[15;5~", {ext(scan::kCtrlF1 + 4)}},
    {"AltF10", "\x1b[21;3~", {ext(scan::kAltF1 + 9)}},
    {"ShiftF10", "\x1b[21;2~", {ext(scan::kShiftF1 + 9)}},
    {"CtrlAltF4", "\x1b[1;7S", {ext(scan::kAltF1 + 3)}},
    {"CtrlF1OldXterm", "\x1bO5P", {ext(scan::kCtrlF1)}},
    {"CtrlF1Rxvt", "\x1b[11^", {ext(scan::kCtrlF1)}},
    // The VT220's F13 to F20, which rxvt sends for Shift+F3 to Shift+F10.
    {"ShiftF3Rxvt", "\x1b[25~", {ext(scan::kShiftF1 + 2)}},
    {"ShiftF4Rxvt", "\x1b[26~", {ext(scan::kShiftF1 + 3)}},
    {"ShiftF5Rxvt", "\x1b[28~", {ext(scan::kShiftF1 + 4)}},
    {"ShiftF6Rxvt", "\x1b[29~", {ext(scan::kShiftF1 + 5)}},
    {"ShiftF7Rxvt", "\x1b[31~", {ext(scan::kShiftF1 + 6)}},
    {"ShiftF8Rxvt", "\x1b[32~", {ext(scan::kShiftF1 + 7)}},
    {"ShiftF9Rxvt", "\x1b[33~", {ext(scan::kShiftF1 + 8)}},
    {"ShiftF10Rxvt", "\x1b[34~", {ext(scan::kShiftF1 + 9)}},
    {"CtrlShiftF10Rxvt", "\x1b[34^", {ext(scan::kCtrlF1 + 9)}},
    {"ShiftF11", "\x1b[23;2~", {ext(scan::kShiftF11)}},
    {"CtrlF12", "\x1b[24;5~", {ext(scan::kCtrlF11 + 1)}},
    {"AltF12", "\x1b[24;3~", {ext(scan::kAltF11 + 1)}},
    // Meta (xterm's bit 8) counts as Alt, alone or with Ctrl.
    {"MetaF1", "\x1b[1;9P", {kAltF1}},
    {"MetaF5", "\x1b[15;9~", {ext(scan::kAltF1 + 4)}},
    {"CtrlMetaF2Ss3", "\x1bO13Q", {ext(scan::kAltF1 + 1)}},
    // Alt + key arrives as ESC + key. The scan codes of the letter and punctuation
    // keys are written here from the keyboard, to check the table in pc_keys.cpp.
    {"AltX", "\x1bx", {ext(45)}},
    {"AltShiftX", "\x1bX", {ext(45)}},
    {"Alt1",
     "\x1b"
     "1",
     {ext(scan::kAlt1)}},
    {"Alt0",
     "\x1b"
     "0",
     {ext(scan::kAlt1 + 9)}},
    {"AltMinus", "\x1b-", {ext(130)}},
    {"AltEquals", "\x1b=", {ext(131)}},
    {"AltSlash", "\x1b/", {ext(53)}},
    {"AltQuestionMark", "\x1b?", {ext(53)}},
    {"AltEnter", "\x1b\r", {ext(scan::kAltEnter)}},
    {"AltBackspace", "\x1b\x7f", {ext(scan::kAltBackspace)}},
    {"AltSpace", "\x1b ", {" "}},
    // Alt with a letter the PC has no Alt code for is one press without a key.
    {"AltAccentedLetter", "\x1b\xc3\xa9x", {"", "x"}},
    // Alt with a cursor, editing or function key, as rxvt and mlterm send it: ESC and the key's
    // own sequence, one press that gives what the xterm spelling gives (ESC [ 1;3 C is Right).
    {"AltUpRxvt", "\x1b\x1b[A", {kUp}},
    {"AltRightRxvt", "\x1b\x1b[C", {kRight}},
    {"AltRightSs3", "\x1b\x1bOC", {kRight}},
    {"AltHomeRxvt", "\x1b\x1b[7~", {kHome}},
    {"AltPageDownRxvt", "\x1b\x1b[6~", {kPgDn}},
    {"AltF1Ss3", "\x1b\x1bOP", {kAltF1}},
    {"AltF1Vt220", "\x1b\x1b[11~", {kAltF1}},
    {"AltF1Linux", "\x1b\x1b[[A", {kAltF1}},
    {"AltF5", "\x1b\x1b[15~", {ext(scan::kAltF1 + 4)}},
    {"AltShiftF3Rxvt", "\x1b\x1b[25~", {ext(scan::kAltF1 + 2)}},
    {"AltCtrlF1Rxvt", "\x1b\x1b[11^", {ext(scan::kAltF1)}},
    {"AltCtrlF2Xterm", "\x1b\x1b[1;5Q", {ext(scan::kAltF1 + 1)}},
    {"AltKeypadZeroIsNoKey", "\x1b\x1bOp", {kNoKey}},
    {"AltUnknownIsOneNoKey", "\x1b\x1b[99~x", {kNoKey, "x"}},
    // Two Escapes before anything else are two presses; Alt with a character stays as it is.
    {"EscapeThenAltX", "\x1b\x1bx", {kEscape, ext(45)}},
    {"EscapeBeforeControl", "\x1b\x03", {kEscape, "\x03"}},
    {"EscapeEscapeBeforeControl", "\x1b\x1b\x03", {kEscape, kEscape, "\x03"}},
    {"EscapeEscapeEnter", "\x1b\x1b\r", {kEscape, ext(scan::kAltEnter)}},
    // Single bytes.
    {"Enter", "\r", {kEnter}},
    {"LineFeedIsEnter", "\n", {kEnter}},
    {"Tab", "\t", {kTab}},
    {"BackspaceDel", "\x7f", {kBackspace}},
    {"BackspaceBs", "\b", {kBackspace}},
    {"CtrlC", "\x03", {"\x03"}},
    {"CtrlBackslash", "\x1c", {"\x1c"}},
    {"CtrlZ", "\x1a", {"\x1a"}},
    {"CtrlSpaceIsNul", std::string(1, '\0'), {ext(scan::kCtrlAt)}},
    {"Letters", "aZ+", {"a", "Z", "+"}},
    {"KeypadEnterApplication", "\x1bOM", {kEnter}},
    {"KeypadZeroApplication", "\x1bOp", {"0"}},
    // Unknown sequences: one press, no key, nothing of them left over.
    {"UnknownTilde", "\x1b[99~x", {kNoKey, "x"}},
    {"DeviceAttributes", "\x1b[?1;2c", {kNoKey}},
    {"BracketedPasteMarks", "\x1b[200~ab\x1b[201~", {kNoKey, "a", "b", kNoKey}},
    {"ModifyOtherKeys", "\x1b[27;5;13~", {kNoKey}},
    {"KittyKey", "\x1b[97;5u", {kNoKey}},
    {"Intermediate", "\x1b[1 q", {kNoKey}},
    {"UnknownSs3", "\x1bO2z", {kNoKey}},
    {"UnknownLinux", "\x1b[[Z", {kNoKey}},
    {"TooManyParameters", "\x1b[1;2;3~", {kNoKey}},
    {"BrokenOffByControl", "\x1b[1;\x03", {kNoKey, "\x03"}},
    {"BrokenOffByEscape", "\x1b[\x1b[A", {kNoKey, kUp}},
    // UTF-8: code page 437 characters are their codes, the rest no key.
    {"EAcute", "\xc3\xa9", {"\x82"}},
    {"LightShade", "\xe2\x96\x91", {"\xb0"}},
    {"NoBreakSpace", "\xc2\xa0", {"\xff"}},
    {"Euro", "\xe2\x82\xac", {kNoKey}},
    {"Emoji", "\xf0\x9f\x98\x80", {kNoKey}},
    {"StrayContinuation", "\x80x", {kNoKey, "x"}},
    {"InvalidByte", "\xff", {kNoKey}},
    {"TruncatedCharacter",
     "\xc3"
     "a",
     {kNoKey, "a"}},
    {"Overlong", "\xe0\x80\xb0", {kNoKey}},
    // Overlong forms of a character the code page has (C cedilla, C3 87) are still refused.
    {"CCedilla", "\xc3\x87", {"\x80"}},
    {"OverlongThreeBytes", "\xe0\x83\x87", {kNoKey}},
    {"OverlongFourBytes", "\xf0\x80\x83\x87", {kNoKey}},
    {"OverlongTwoBytes", "\xc0\xaf", {kNoKey, kNoKey}},
    {"Surrogate", "\xed\xa0\x80", {kNoKey}},
    // Cursor position reports, answers to the start-up question that came late, are no presses;
    // ESC [ 1 ; m R stays F3 with the modifiers of m.
    {"LateCursorReport", "\x1b[21;9R", {}},
    {"LateCursorReportAtTheTopLeft", "\x1b[1;1R", {}},
    {"LateCursorReportBetweenKeys", "a\x1b[2;13Rb", {"a", "b"}},
    {"EscapeThenALateCursorReport", "\x1b\x1b[21;9R", {kEscape}},
    {"CtrlF3AsXtermSendsIt", "\x1b[1;5R", {ext(scan::kCtrlF1 + 2)}},
    {"ShiftF3AsXtermSendsIt", "\x1b[1;2R", {ext(scan::kShiftF1 + 2)}},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderTableTest, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& param) {
                           return std::string(param.param.name);
                         });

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

// Inside a multiplexer, ESC and a character or Enter in one read are Escape and then that key: the
// multiplexer held the Escape and sent it with the key. From a terminal they are Alt with the key.
// After ESC a complete key sequence stays Alt with its key, and Tab and Backspace stay Alt+Tab and
// Alt+Backspace, in both.
TEST(KeyDecoderTest, InsideAMultiplexerEscapeAndAKeyInOneReadAreEscapeThenTheKey) {
  const struct {
    const char* name;
    std::string bytes;
    Presses inMultiplexer;
    Presses fromTerminal;
  } cases[] = {
      {"Escape, y", "\x1by", {kEscape, "y"}, {ext(21)}},
      {"Escape, Y", "\x1bY", {kEscape, "Y"}, {ext(21)}},
      {"Escape, n after keys", "ab\x1bn", {"a", "b", kEscape, "n"}, {"a", "b", ext(49)}},
      {"Escape, Enter", "\x1b\r", {kEscape, kEnter}, {ext(scan::kAltEnter)}},
      {"Escape, line feed", "\x1b\n", {kEscape, kEnter}, {ext(scan::kAltEnter)}},
      {"Escape, Space", "\x1b ", {kEscape, " "}, {" "}},
      {"Escape, e acute", "\x1b\xc3\xa9", {kEscape, "\x82"}, {kNoKey}},
      {"two Escapes, y", "\x1b\x1by", {kEscape, kEscape, "y"}, {kEscape, ext(21)}},
      {"Escape, Tab", "\x1b\t", {ext(scan::kAltTab)}, {ext(scan::kAltTab)}},
      {"Escape, Backspace", "\x1b\x7f", {ext(scan::kAltBackspace)}, {ext(scan::kAltBackspace)}},
      {"Alt+Up as ESC ESC [ A", "\x1b\x1b[A", {kUp}, {kUp}},
      {"Alt+F1 as ESC ESC O P", "\x1b\x1bOP", {kAltF1}, {kAltF1}},
      {"Escape, Up", "\x1b\x1b[Ay", {kUp, "y"}, {kUp, "y"}},
      {"Up", "\x1b[A", {kUp}, {kUp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto source : {KeyDecoder::Source::Multiplexer, KeyDecoder::Source::Terminal}) {
      KeyDecoder decoder(source);
      KeyQueue queue;
      feedChecked(decoder, c.bytes, queue);
      decoder.flush(queue);
      EXPECT_EQ(Presses(queue.begin(), queue.end()),
                source == KeyDecoder::Source::Multiplexer ? c.inMultiplexer : c.fromTerminal);
    }
  }
  // ESC held at the end of one read and a key in the next came from the terminal as they are.
  KeyDecoder decoder(KeyDecoder::Source::Multiplexer);
  KeyQueue queue;
  feedChecked(decoder, "x\x1b", queue);
  feedChecked(decoder, "y", queue);
  EXPECT_EQ(Presses(queue.begin(), queue.end()), (Presses{"x", ext(21)}));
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
      {"Escape, then Alt+[", "\x1b\x1b[", {kEscape, ext(26)}},
      {"Escape, then Alt+O", "\x1b\x1bO", {kEscape, ext(24)}},
      {"three Escapes", "\x1b\x1b\x1b", {kEscape, kEscape, kEscape}},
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
    for (const char byte : c.bytes) feedChecked(decoder, std::string_view(&byte, 1), queue);
    EXPECT_TRUE(decoder.pending());
    const std::size_t before = queue.size();
    const std::size_t held = decoder.heldPresses();
    decoder.flush(queue);
    EXPECT_LE(queue.size() - before, held) << "the flush gave more presses than were held";
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(Presses(queue.begin(), queue.end()), c.presses);
    // The decoder starts afresh.
    EXPECT_EQ(feedAll(decoder, "\x1b[B"), Presses{kDown});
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
  EXPECT_EQ(Presses(queue.begin(), queue.end()), Presses{kUp});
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
  EXPECT_EQ(Presses(queue.begin(), queue.end()), (Presses{kNoKey, kDown}));
}

TEST(KeyDecoderTest, BurstOfKeysArrivesInOrder) {
  std::string bytes;
  Presses expected;
  for (int i = 0; i < 300; ++i) {
    switch (i % 4) {
      case 0:
        bytes += "\x1b[C";
        expected.push_back(kRight);
        break;
      case 1:
        bytes += "\x1bOB";
        expected.push_back(kDown);
        break;
      case 2:
        bytes += static_cast<char>('a' + i % 26);
        expected.emplace_back(1, static_cast<char>('a' + i % 26));
        break;
      default:
        bytes += "\x1b[1;3P";
        expected.push_back(kAltF1);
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

// While answers are awaited every report is one, whatever its shape, and keys around and between
// them still arrive; once the count is met, ESC [ 1 ; 5 R is Ctrl+F3 again.
TEST(KeyDecoderTest, AwaitedCursorReportsAreKeptAndTheKeysAroundThemArrive) {
  KeyDecoder decoder;
  decoder.awaitCursorReports(2);
  KeyQueue queue;
  for (const std::string_view bytes : {"x\x1b[1;", "5R\x1b[2;1", "3Ry"}) feedChecked(decoder, bytes, queue);
  EXPECT_EQ(Presses(queue.begin(), queue.end()), (Presses{"x", "y"}));
  EXPECT_EQ(decoder.takeCursorReports(), (std::vector<CursorReport>{{1, 5}, {2, 13}}));
  EXPECT_EQ(decoder.awaitedCursorReports(), 0);
  EXPECT_TRUE(decoder.takeCursorReports().empty());
  EXPECT_EQ(feedAll(decoder, "\x1b[1;5R\x1b[3;4R"), (Presses{ext(scan::kCtrlF1 + 2)}));
  EXPECT_TRUE(decoder.takeCursorReports().empty()) << "a report nobody awaits is dropped";
}

}  // namespace
}  // namespace fs2edit
