// SPDX-License-Identifier: MIT
// The key decoder: first the terminal spellings, which say what a complete
// sequence means, then the state machine, one method per state, which finds
// where each press begins and ends.
#include "screen/vt/key_decoder.h"

#include <array>
#include <optional>
#include <utility>

#include "screen/cp437.h"
#include "screen/utf8.h"

namespace fs2edit {

namespace {

// The byte of the Escape key, which also starts every sequence.
constexpr auto kEsc = static_cast<unsigned char>(pc::kEscape);

// Terminals send CR or LF for Enter, DEL or BS for Backspace.
bool isEnterByte(unsigned char byte) { return byte == '\r' || byte == '\n'; }
bool isBackspaceByte(unsigned char byte) { return byte == 0x7F || byte == 0x08; }
bool isPrintableByte(unsigned char byte) { return byte >= ' ' && byte < 0x7F; }
// The first byte of a UTF-8 character of two bytes or more that may be
// well-formed (screen/utf8.h).
bool isLeadByte(unsigned char byte) { return utf8LengthOf(byte) > 1; }

// The modifiers of a key as xterm encodes them: parameter 1 + a bit mask of
// these (Meta counts as Alt).
constexpr int kShiftBit = 0b0001;
constexpr int kAltBit = 0b0010;
constexpr int kCtrlBit = 0b0100;
constexpr int kMetaBit = 0b1000;

Modifiers xtermModifiers(int parameter) {
  if (parameter < 2) return {};
  const int bits = parameter - 1;
  return Modifiers{(bits & kShiftBit) != 0, (bits & (kAltBit | kMetaBit)) != 0, (bits & kCtrlBit) != 0};
}

// The final bytes of the cursor keys, ESC [ final or ESC O final. With any
// modifier they are the plain cursor key; rxvt's lower-case forms are its
// Shift and Ctrl cursor keys, and G is the Linux console's keypad 5.
struct CursorKey {
  std::string_view finals;
  int scanCode;
};
constexpr CursorKey kCursorKeys[] = {
    {"Aa", scan::kUp},  {"Bb", scan::kDown}, {"Cc", scan::kRight},  {"Dd", scan::kLeft},
    {"H", scan::kHome}, {"F", scan::kEnd},   {"EG", scan::kCentre},
};

std::optional<int> cursorKeyScan(char final) {
  for (const CursorKey& key : kCursorKeys) {
    if (key.finals.find(final) != std::string_view::npos) return key.scanCode;
  }
  return std::nullopt;
}

// The keys of the VT220 form ESC [ n ~, by n: an editing key, or a function
// key with the sequence's modifiers. 25 to 34 are the VT220's F13 to F20,
// which rxvt sends for Shift+F3 to Shift+F10, so they add Shift.
struct TildeKey {
  int number;
  int scanCode;  // an editing key, or 0
  int function;  // F1 to F12, or 0
  bool shifted;
};
constexpr TildeKey editing(int number, int scanCode) { return {number, scanCode, 0, false}; }
constexpr TildeKey plainF(int number, int function) { return {number, 0, function, false}; }
constexpr TildeKey shiftF(int number, int function) { return {number, 0, function, true}; }

constexpr TildeKey kTildeKeys[] = {
    editing(1, scan::kHome),
    editing(2, scan::kInsert),
    editing(3, scan::kDelete),
    editing(4, scan::kEnd),
    editing(5, scan::kPageUp),
    editing(6, scan::kPageDown),
    editing(7, scan::kHome),
    editing(8, scan::kEnd),  // rxvt's Home and End
    plainF(11, 1),
    plainF(12, 2),
    plainF(13, 3),
    plainF(14, 4),
    plainF(15, 5),
    plainF(17, 6),
    plainF(18, 7),
    plainF(19, 8),
    plainF(20, 9),
    plainF(21, 10),
    plainF(23, 11),
    plainF(24, 12),
    shiftF(25, 3),
    shiftF(26, 4),
    shiftF(28, 5),
    shiftF(29, 6),
    shiftF(31, 7),
    shiftF(32, 8),
    shiftF(33, 9),
    shiftF(34, 10),
};

KeyText tildeKey(int number, Modifiers modifiers) {
  for (const TildeKey& key : kTildeKeys) {
    if (key.number != number) continue;
    if (key.function == 0) return extendedKey(key.scanCode);
    modifiers.shift = modifiers.shift || key.shifted;
    return functionKey(key.function, modifiers);
  }
  return {};
}

// rxvt ends ESC [ n ~ in another byte to carry the modifiers.
struct RxvtEnding {
  char final = 0;
  Modifiers modifiers;
};
constexpr RxvtEnding kRxvtEndings[] = {
    {'^', Modifiers{false, false, true}},  // Ctrl
    {'@', Modifiers{true, false, true}},   // Ctrl+Shift
    {'$', Modifiers{true, false, false}},  // Shift
};

// The numeric keypad in application mode, ESC O final: p is 0 ... y is 9.
KeyText keypadKey(char final) {
  if (final >= 'j' && final <= 'y') {
    static constexpr std::string_view kKeypad = "*+,-./0123456789";
    return plainKey(kKeypad[static_cast<std::size_t>(final - 'j')]);
  }
  if (final == 'M') return plainKey(pc::kEnter);
  if (final == 'X') return plainKey('=');
  return {};
}

// The parameter text "n;m": at most two numbers, missing ones 0.
struct Numbers {
  int count = 0;
  std::array<int, 2> values{0, 0};
  [[nodiscard]] int last() const { return count == 0 ? 0 : values[static_cast<std::size_t>(count - 1)]; }
};

// nullopt unless the text is only digits and at most one ';'.
std::optional<Numbers> parseNumbers(const std::string& text) {
  Numbers numbers;
  numbers.count = text.empty() ? 0 : 1;
  for (const char c : text) {
    if (c == ';') {
      if (numbers.count == 2) return std::nullopt;
      ++numbers.count;
    } else if (c >= '0' && c <= '9') {
      int& number = numbers.values[static_cast<std::size_t>(numbers.count - 1)];
      if (number < 10000) number = number * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

// The modifiers of a sequence with Alt added when it came after a further ESC.
Modifiers withAltIf(Modifiers modifiers, bool alt) {
  modifiers.alt = modifiers.alt || alt;
  return modifiers;
}

// The press of the whole sequence ESC [ `parameters` `final`; `alt` when it
// came after a further ESC, which some terminals send for Alt.
KeyText csiKey(const std::string& parameters, char final, bool alt) {
  const auto numbers = parseNumbers(parameters);
  if (!numbers) return {};
  if (const auto cursor = cursorKeyScan(final)) return extendedKey(*cursor);
  const Modifiers modifiers = withAltIf(xtermModifiers(numbers->count == 2 ? numbers->values[1] : 1), alt);
  if (final >= 'P' && final <= 'S') return functionKey(final - 'P' + 1, modifiers);
  if (final == 'Z') return extendedKey(scan::kShiftTab);
  if (final == '~') return tildeKey(numbers->values[0], modifiers);
  for (const RxvtEnding& ending : kRxvtEndings) {
    if (final == ending.final)
      return numbers->count == 1 ? tildeKey(numbers->values[0], withAltIf(ending.modifiers, alt)) : KeyText{};
  }
  return {};
}

// The press of the whole sequence ESC O `parameters` `final`; `alt` as for
// csiKey. A keypad key with a modifier is no key, with Alt as with any other.
KeyText ss3Key(const std::string& parameters, char final, bool alt) {
  const auto numbers = parseNumbers(parameters);
  if (!numbers) return {};
  if (const auto cursor = cursorKeyScan(final)) return extendedKey(*cursor);
  // ESC O 5 P and ESC O 1;5 P both carry the modifier last.
  if (final >= 'P' && final <= 'S') {
    return functionKey(final - 'P' + 1,
                       withAltIf(xtermModifiers(numbers->count == 0 ? 1 : numbers->last()), alt));
  }
  return numbers->count == 0 && !alt ? keypadKey(final) : KeyText{};
}

// The key ESC `byte` stands for, when the byte ends the press: Alt with the key.
std::optional<KeyText> altPress(unsigned char byte) {
  if (byte == ' ') return plainKey(' ');  // Alt+Space reads as Space on the PC
  if (byte > ' ' && byte < 0x7F) return altKey(static_cast<char>(byte));
  if (isEnterByte(byte)) return extendedKey(scan::kAltEnter);
  if (byte == '\t') return extendedKey(scan::kAltTab);
  if (isBackspaceByte(byte)) return extendedKey(scan::kAltBackspace);
  return std::nullopt;
}

// The press of the complete UTF-8 character of `length` bytes that decoded to
// `codePoint`: its code page 437 code, or no key. Overlong forms, surrogates
// and code points past U+10FFFF are no character at all, even when the value
// they spell is one the code page has.
KeyText characterKey(char32_t codePoint, int length) {
  if (!wellFormedUtf8(codePoint, static_cast<std::size_t>(length))) return {};
  const auto code = unicodeToCp437(codePoint);
  return code ? plainKey(static_cast<char>(*code)) : KeyText{};
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, KeyQueue& presses) {
  escapeInThisRead_ = false;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!step(byte, presses)) {
      state_ = State::Ground;
      ground(byte, presses);
    }
  }
}

void KeyDecoder::flush(KeyQueue& presses) {
  switch (state_) {
    case State::Ground:
      return;
    case State::Escape:
      finish(plainKey(pc::kEscape), presses);
      return;
    case State::SecondEscape:
      presses.push_back(plainKey(pc::kEscape));
      finish(plainKey(pc::kEscape), presses);
      return;
    case State::Csi:
    case State::Ss3:
      if (parameters_.empty() && !overflow_) {
        // ESC [ alone is Alt+[; after a further ESC, that ESC was an Escape.
        if (withAlt_) presses.push_back(plainKey(pc::kEscape));
        finish(altKey(state_ == State::Csi ? '[' : 'O'), presses);
      } else {
        finish({}, presses);
      }
      return;
    case State::LinuxFunction:
    case State::Utf8:
      finish({}, presses);
      return;
  }
}

std::size_t KeyDecoder::heldPresses() const {
  switch (state_) {
    case State::Ground:
      return 0;
    case State::SecondEscape:
      return 2;
    case State::Csi:
    case State::Ss3:
      return withAlt_ ? 2 : 1;  // after ESC ESC: Escape and Alt+[ or Alt+O
    case State::Escape:
    case State::LinuxFunction:
    case State::Utf8:
      return 1;
  }
  return 2;
}

std::size_t KeyDecoder::heldBytes() const {
  const std::size_t escapes = withAlt_ ? 2 : 1;
  switch (state_) {
    case State::Ground:
      return 0;
    case State::Escape:
      return 1;
    case State::SecondEscape:
      return 2;
    case State::Csi:
    case State::Ss3:
      return escapes + 1 + parameters_.size();
    case State::LinuxFunction:
      return escapes + 2;
    case State::Utf8:
      // After ESC the character is Alt with it.
      return (withAlt_ ? 1 : 0) + static_cast<std::size_t>(utf8Length_ - utf8Remaining_);
  }
  return kMaxHeldBytes;
}

bool KeyDecoder::step(unsigned char byte, KeyQueue& presses) {
  switch (state_) {
    case State::Ground:
      ground(byte, presses);
      return true;
    case State::Escape:
      return afterEscape(byte, presses);
    case State::SecondEscape:
      return afterSecondEscape(byte, presses);
    case State::Csi:
      return inCsi(byte, presses);
    case State::Ss3:
      return inSs3(byte, presses);
    case State::LinuxFunction:
      return inLinuxFunction(byte, presses);
    case State::Utf8:
      return inCharacter(byte, presses);
  }
  return true;
}

void KeyDecoder::ground(unsigned char byte, KeyQueue& presses) {
  if (byte == kEsc) {
    state_ = State::Escape;
    escapeInThisRead_ = true;
  } else if (isEnterByte(byte)) {
    presses.push_back(plainKey(pc::kEnter));
  } else if (isBackspaceByte(byte)) {
    presses.push_back(plainKey(pc::kBackspace));
  } else if (byte == 0) {
    presses.push_back(extendedKey(scan::kCtrlAt));
  } else if (byte < 0x80) {
    presses.push_back(plainKey(static_cast<char>(byte)));
  } else if (isLeadByte(byte)) {
    startCharacter(byte, false);
  } else {
    presses.emplace_back();  // a stray continuation byte or a byte UTF-8 never uses
  }
}

bool KeyDecoder::afterEscape(unsigned char byte, KeyQueue& presses) {
  // An Escape that a multiplexer held and sent with the key typed after it.
  const bool sentWithTheKey = source_ == Source::Multiplexer && escapeInThisRead_ &&
                              (isPrintableByte(byte) || isEnterByte(byte) || isLeadByte(byte));
  if (byte == '[') {
    startSequence(State::Csi);
  } else if (byte == 'O') {
    startSequence(State::Ss3);
  } else if (byte == kEsc) {
    state_ = State::SecondEscape;
    escapeInThisRead_ = true;
  } else if (isLeadByte(byte) && !sentWithTheKey) {
    startCharacter(byte, true);  // Alt with a letter the PC has no Alt code for
  } else if (auto press = altPress(byte); press && !sentWithTheKey) {
    finish(std::move(*press), presses);
  } else {
    presses.push_back(plainKey(pc::kEscape));
    return false;
  }
  return true;
}

// ESC ESC followed by a sequence is Alt with the sequence's key; followed by
// anything else, the first ESC was an Escape and the second starts afresh.
bool KeyDecoder::afterSecondEscape(unsigned char byte, KeyQueue& presses) {
  if (byte == '[' || byte == 'O') {
    startSequence(byte == '[' ? State::Csi : State::Ss3, true);
    return true;
  }
  presses.push_back(plainKey(pc::kEscape));
  state_ = State::Escape;
  return afterEscape(byte, presses);
}

bool KeyDecoder::inCsi(unsigned char byte, KeyQueue& presses) {
  if (byte == '[' && parameters_.empty() && !overflow_) {
    state_ = State::LinuxFunction;
  } else if (byte == '$' && !parameters_.empty() &&
             parameters_.find_first_not_of("0123456789") == std::string::npos) {
    finish(overflow_ ? KeyText{} : csiKey(parameters_, '$', withAlt_),
           presses);  // rxvt's Shift forms end in $
  } else if (byte >= 0x20 && byte <= 0x3F) {
    addParameter(byte);
  } else if (byte == 'R' && !overflow_ && takeCursorReport(presses)) {
    state_ = State::Ground;
  } else if (byte >= 0x40 && byte <= 0x7E) {
    finish(overflow_ ? KeyText{} : csiKey(parameters_, static_cast<char>(byte), withAlt_), presses);
  } else {
    presses.emplace_back();  // a control byte breaks the sequence off
    return false;
  }
  return true;
}

// A report gives no press; after a further ESC that ESC is the Escape key.
bool KeyDecoder::takeCursorReport(KeyQueue& presses) {
  const auto report = cursorReportOf(parameters_, awaitedReports_ > 0);
  if (!report) return false;
  if (withAlt_) presses.push_back(plainKey(pc::kEscape));
  if (awaitedReports_ > 0) {
    reports_.push_back(*report);
    --awaitedReports_;
  }
  return true;
}

bool KeyDecoder::inSs3(unsigned char byte, KeyQueue& presses) {
  if (byte >= 0x30 && byte <= 0x3F) {
    addParameter(byte);
  } else if (byte >= 0x40 && byte <= 0x7E) {
    finish(overflow_ ? KeyText{} : ss3Key(parameters_, static_cast<char>(byte), withAlt_), presses);
  } else {
    presses.emplace_back();
    return false;
  }
  return true;
}

// The Linux console's F1 to F5 are ESC [ [ A to ESC [ [ E.
bool KeyDecoder::inLinuxFunction(unsigned char byte, KeyQueue& presses) {
  if (byte >= 'A' && byte <= 'E') {
    finish(functionKey(byte - 'A' + 1, withAltIf({}, withAlt_)), presses);
  } else if (byte >= 0x20 && byte <= 0x7E) {
    finish({}, presses);
  } else {
    presses.emplace_back();
    return false;
  }
  return true;
}

bool KeyDecoder::inCharacter(unsigned char byte, KeyQueue& presses) {
  if (!isUtf8Continuation(byte)) {
    presses.emplace_back();  // the character broke off
    return false;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
  if (--utf8Remaining_ > 0) return true;
  finish(withAlt_ ? KeyText{} : characterKey(codePoint_, utf8Length_), presses);
  return true;
}

void KeyDecoder::startCharacter(unsigned char lead, bool withAlt) {
  state_ = State::Utf8;
  withAlt_ = withAlt;
  utf8Length_ = static_cast<int>(utf8LengthOf(lead));
  utf8Remaining_ = utf8Length_ - 1;
  codePoint_ = lead & (0x7Fu >> utf8Length_);
}

void KeyDecoder::startSequence(State state, bool withAlt) {
  state_ = state;
  withAlt_ = withAlt;
  parameters_.clear();
  overflow_ = false;
}

void KeyDecoder::addParameter(unsigned char byte) {
  if (parameters_.size() < kMaxParameters) {
    parameters_.push_back(static_cast<char>(byte));
  } else {
    overflow_ = true;
  }
}

void KeyDecoder::finish(KeyText press, KeyQueue& presses) {
  presses.push_back(std::move(press));
  state_ = State::Ground;
}

}  // namespace fs2edit
