/*
 * Turns the bytes a terminal sends into PC key texts, appended to a queue in the order they were
 * typed. feed passes each byte to step, a state machine whose state, parameters and partial
 * character live in the decoder, so a sequence split between two calls still decodes. Complete
 * escape sequences go to finishCsi or finishSs3, which translate the final byte and its numbers
 * through the helper tables. Input that maps to no key yields an empty text, so the press is still
 * counted. A sequence still open when input pauses stays pending until flush settles it, which is
 * how a lone Escape comes out.
 */
#include "screen/key_decoder.h"

#include <array>
#include <optional>

#include "screen/cp437.h"

namespace fs2edit {

namespace {

constexpr unsigned char kEsc = 0x1B;

// The modifiers of a key as xterm encodes them: parameter 1 + a bit mask of
// Shift 1, Alt 2, Ctrl 4, Meta 8 (Meta counts as Alt).
struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

Modifiers xtermModifiers(int parameter) {
  // 0 (missing) and 1 both mean no modifier. Otherwise 1 is taken off to get the mask: 6 gives 5,
  // Shift and Ctrl. The mask 10 below tests Alt and Meta together.
  if (parameter < 2) return {};
  const int bits = parameter - 1;
  return Modifiers{(bits & 1) != 0, (bits & 10) != 0, (bits & 4) != 0};
}

// F1 to F12 with modifiers; the PC gives Alt priority over Ctrl over Shift.
// F1 to F10 and F11, F12 each run in blocks of scan codes, one per modifier.
KeyText functionKey(int number, Modifiers modifiers) {
  struct Block {
    int plain;
    int shift;
    int ctrl;
    int alt;
  };
  constexpr Block kF1ToF10{scan::kF1, scan::kShiftF1, scan::kCtrlF1, scan::kAltF1};
  constexpr Block kF11AndF12{scan::kF11, scan::kShiftF11, scan::kCtrlF11, scan::kAltF11};
  const Block& block = number <= 10 ? kF1ToF10 : kF11AndF12;
  // The number must be 1 to 12. F12 with Ctrl and Shift takes the Ctrl block of F11 and F12 with
  // offset 1, the Shift being dropped.
  const int offset = number <= 10 ? number - 1 : number - 11;
  const int first = modifiers.alt     ? block.alt
                    : modifiers.ctrl  ? block.ctrl
                    : modifiers.shift ? block.shift
                                      : block.plain;
  return extendedKey(first + offset);
}

// Cursor keys with any modifier are the plain cursor key.
std::optional<int> cursorKeyScan(char final) {
  // Both finish functions ask here before looking at other finals, so a letter added to this table
  // would hide any meaning it has there. The lower-case letters are rxvt's arrows with a modifier.
  switch (final) {
    case 'A':
    case 'a':
      return scan::kUp;
    case 'B':
    case 'b':
      return scan::kDown;
    case 'C':
    case 'c':
      return scan::kRight;
    case 'D':
    case 'd':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    case 'E':
    case 'G':  // the Linux console's keypad 5
      return scan::kCentre;
    default:
      return std::nullopt;
  }
}

// The keys of the VT220 form ESC [ n ~ (and rxvt's ^ $ @ endings).
KeyText tildeKey(int number, Modifiers modifiers) {
  // The modifiers matter for the function keys alone; Home, Insert, Delete, End and the page keys
  // give the same code with or without them.
  switch (number) {
    case 1:
    case 7:
      return extendedKey(scan::kHome);
    case 2:
      return extendedKey(scan::kInsert);
    case 3:
      return extendedKey(scan::kDelete);
    case 4:
    case 8:
      return extendedKey(scan::kEnd);
    case 5:
      return extendedKey(scan::kPageUp);
    case 6:
      return extendedKey(scan::kPageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // The VT220 numbering skips 16 and 22, so the amount taken off grows by one after each gap:
      // 15 is F5, 17 is F6, 21 is F10 and 23 is F11.
      return functionKey(number - 10, modifiers);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return functionKey(number - 11, modifiers);
    case 23:
    case 24:
      return functionKey(number - 12, modifiers);
    // Shift+F3 to Shift+F10 of rxvt and the VT220 keys F13 to F20.
    case 25:
    case 26:
      // Shift is implied by the number: 25 becomes Shift+F3. Gaps at 27 and 30 shift the offset
      // again, so 28 is Shift+F5 and 31 is Shift+F7. Alt or Ctrl sent along still wins in
      // functionKey.
      return functionKey(number - 22, Modifiers{true, modifiers.alt, modifiers.ctrl});
    case 28:
    case 29:
      return functionKey(number - 23, Modifiers{true, modifiers.alt, modifiers.ctrl});
    case 31:
    case 32:
    case 33:
    case 34:
      return functionKey(number - 24, Modifiers{true, modifiers.alt, modifiers.ctrl});
    default:
      return {};
  }
}

// Splits "n;m" into at most two numbers; nullopt unless the text is only
// digits and at most one ';'. Missing numbers are 0.
std::optional<std::array<int, 2>> parseNumbers(const std::string& text, int& count) {
  std::array<int, 2> numbers{0, 0};
  // Counts the numbers, empty ones included, and doubles as the index of the current one plus 1.
  // Empty text gives 0, "5" gives 1, and ";5" gives 2 with the numbers 0 and 5.
  count = text.empty() ? 0 : 1;
  for (const char c : text) {
    if (c == ';') {
      if (count == 2) return std::nullopt;
      ++count;
    } else if (c >= '0' && c <= '9') {
      int& number = numbers[static_cast<std::size_t>(count - 1)];
      // Further digits are dropped once the number has five significant digits, so it stays at or
      // below 99999 and cannot overflow.
      if (number < 10000) number = number * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

KeyText keypadKey(char final) {
  // The numeric keypad in application mode: ESC O p is 0 ... ESC O y is 9.
  if (final >= 'j' && final <= 'y') {
    // One character for each final from j to y, in order: j is the asterisk, o the slash, p the 0.
    static constexpr std::string_view kKeypad = "*+,-./0123456789";
    return KeyText(1, kKeypad[static_cast<std::size_t>(final - 'j')]);
  }
  if (final == 'M') return "\r";
  if (final == 'X') return "=";
  return {};
}

}  // namespace

KeyText altKey(char character) {
  // PC scan codes of the letter keys, a to z.
  static constexpr std::array<int, 26> kLetters = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                   49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (character >= 'a' && character <= 'z')
    return extendedKey(kLetters[static_cast<std::size_t>(character - 'a')]);
  if (character >= 'A' && character <= 'Z')
    return extendedKey(kLetters[static_cast<std::size_t>(character - 'A')]);
  // The digit row is numbered 1 to 9 and then 0, so Alt+1 is 120, Alt+9 is 128 and Alt+0 is 129.
  if (character >= '1' && character <= '9') return extendedKey(120 + (character - '1'));
  if (character == '0') return extendedKey(129);
  // Punctuation keys of the US layout, with their shifted characters.
  struct Punctuation {
    char plain;
    char shifted;
    int scanCode;
  };
  static constexpr std::array<Punctuation, 11> kPunctuation = {{{'-', '_', 130},
                                                                {'=', '+', 131},
                                                                {'[', '{', 26},
                                                                {']', '}', 27},
                                                                {';', ':', 39},
                                                                {'\'', '"', 40},
                                                                {'`', '~', 41},
                                                                {'\\', '|', 43},
                                                                {',', '<', 51},
                                                                {'.', '>', 52},
                                                                {'/', '?', 53}}};
  for (const auto& key : kPunctuation) {
    if (character == key.plain || character == key.shifted) return extendedKey(key.scanCode);
  }
  // The shifted digit row: !@#$%^&*() are Alt+1 to Alt+0.
  static constexpr std::string_view kShiftedDigits = "!@#$%^&*()";
  // The position in the string is the offset from Alt+1: the exclamation mark gives 120, the
  // closing parenthesis 129.
  if (const auto at = kShiftedDigits.find(character); at != std::string_view::npos) {
    return extendedKey(120 + static_cast<int>(at));
  }
  return {};
}

void KeyDecoder::feed(std::string_view bytes, KeyQueue& presses) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // False means the byte does not belong to the sequence under way, whose press step has already
    // queued. The state is reset before the byte is read again, because ground may itself open a
    // new sequence: ESC [ ESC gives one empty press and leaves the second ESC pending.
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
      // The same byte starts every escape sequence, so it counts as the Escape key once nothing
      // has followed it.
      presses.emplace_back(1, static_cast<char>(kEsc));
      break;
    case State::Csi:
      // ESC [ with nothing after it is what Alt+[ sends. With parameters it is a sequence cut
      // short, which becomes one empty press; ESC O below works the same way.
      presses.push_back(parameters_.empty() && !overflow_ ? altKey('[') : KeyText{});
      break;
    case State::Ss3:
      presses.push_back(parameters_.empty() && !overflow_ ? altKey('O') : KeyText{});
      break;
    case State::LinuxFunction:
    case State::Utf8:
      presses.emplace_back();
      break;
  }
  state_ = State::Ground;
}

void KeyDecoder::startCharacter(unsigned char lead, bool withAlt) {
  state_ = State::Utf8;
  withAlt_ = withAlt;
  // Expects a lead byte from 0xC2 to 0xF4, which both callers check. The mask below keeps the
  // payload bits: five, four or three for two, three or four bytes.
  utf8Length_ = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  utf8Remaining_ = utf8Length_ - 1;
  codePoint_ = lead & (0x7Fu >> utf8Length_);
}

void KeyDecoder::startSequence(State state) {
  state_ = state;
  parameters_.clear();
  overflow_ = false;
}

void KeyDecoder::addParameter(unsigned char byte) {
  if (parameters_.size() < kMaxParameters) {
    parameters_.push_back(static_cast<char>(byte));
  } else {
    // The excess byte is dropped but remembered. The sequence is still consumed up to its final
    // byte, then gives an empty press instead of a key read from cut-off numbers.
    overflow_ = true;
  }
}

void KeyDecoder::ground(unsigned char byte, KeyQueue& presses) {
  if (byte == kEsc) {
    // Nothing is queued yet, as the next byte decides between a lone Escape, an Alt key and a
    // sequence.
    state_ = State::Escape;
  } else if (byte == '\r' || byte == '\n') {
    presses.emplace_back("\r");
  } else if (byte == 0x7F || byte == 0x08) {
    presses.emplace_back("\b");
  } else if (byte == 0) {
    presses.push_back(extendedKey(scan::kCtrlAt));
  } else if (byte < 0x80) {
    // Control bytes not handled above pass through as their own code, so Ctrl+A arrives as 1.
    presses.emplace_back(1, static_cast<char>(byte));
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    startCharacter(byte, false);
  } else {
    presses.emplace_back();  // a stray continuation byte or a byte UTF-8 never uses
  }
}

// Takes one byte in the current state. On false the byte was not used and the caller must read it
// again from Ground; the broken sequence has been queued by then.
bool KeyDecoder::step(unsigned char byte, KeyQueue& presses) {
  switch (state_) {
    case State::Ground:
      ground(byte, presses);
      return true;

    case State::Escape:
      if (byte == '[') {
        startSequence(State::Csi);
      } else if (byte == 'O') {
        startSequence(State::Ss3);
      } else if (byte == kEsc) {
        // The state stays Escape for the second byte, which may still begin a sequence of its own.
        presses.emplace_back(1, static_cast<char>(kEsc));  // the first was a lone Escape
      } else if (byte == ' ') {
        presses.emplace_back(" ");
        state_ = State::Ground;
      } else if (byte > ' ' && byte < 0x7F) {
        // [ and O were taken above as sequence starts, so Alt with either comes out through flush.
        presses.push_back(altKey(static_cast<char>(byte)));
        state_ = State::Ground;
      } else if (byte == '\r' || byte == '\n') {
        presses.push_back(extendedKey(scan::kAltEnter));
        state_ = State::Ground;
      } else if (byte == '\t') {
        presses.push_back(extendedKey(scan::kAltTab));
        state_ = State::Ground;
      } else if (byte == 0x7F || byte == 0x08) {
        presses.push_back(extendedKey(scan::kAltBackspace));
        state_ = State::Ground;
      } else if (byte >= 0xC2 && byte <= 0xF4) {
        // The whole character must be collected even though it ends as an empty press, or its
        // remaining bytes would count as stray presses.
        startCharacter(byte, true);  // Alt with a letter the PC has no Alt code for
      } else {
        presses.emplace_back(1, static_cast<char>(kEsc));
        return false;
      }
      return true;

    case State::Csi:
      if (byte == '[' && parameters_.empty() && !overflow_) {
        state_ = State::LinuxFunction;
      } else if (byte == '$' && !parameters_.empty() &&
                 parameters_.find_first_not_of("0123456789") == std::string::npos) {
        finishCsi('$', presses);  // rxvt's Shift forms end in $
      } else if (byte >= 0x20 && byte <= 0x3F) {
        addParameter(byte);
      } else if (byte >= 0x40 && byte <= 0x7E) {
        finishCsi(static_cast<char>(byte), presses);
      } else {
        presses.emplace_back();  // a control byte breaks the sequence off
        return false;
      }
      return true;

    case State::Ss3:
      if (byte >= 0x30 && byte <= 0x3F) {
        addParameter(byte);
      } else if (byte >= 0x40 && byte <= 0x7E) {
        finishSs3(static_cast<char>(byte), presses);
      } else {
        presses.emplace_back();
        return false;
      }
      return true;

    case State::LinuxFunction:
      if (byte >= 'A' && byte <= 'E') {
        // The Linux console sends ESC [ [ A to E for F1 to F5.
        presses.push_back(functionKey(byte - 'A' + 1, {}));
      } else if (byte >= 0x20 && byte <= 0x7E) {
        presses.emplace_back();
      } else {
        presses.emplace_back();
        return false;
      }
      state_ = State::Ground;
      return true;

    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        presses.emplace_back();  // the character broke off
        return false;
      }
      // Each continuation byte adds six bits. For é, 0xC3 leaves 3 and 0xA9 adds 0x29, giving
      // 0xE9, which the table turns into code 130.
      codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
      if (--utf8Remaining_ > 0) return true;
      state_ = State::Ground;
      {
        // The smallest code point each length may carry, indexed by the length. It rejects
        // overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes need.
        static constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
        const bool valid = codePoint_ >= kSmallest[static_cast<std::size_t>(utf8Length_)] &&
                           codePoint_ <= 0x10FFFF && (codePoint_ < 0xD800 || codePoint_ > 0xDFFF);
        const auto code = valid && !withAlt_ ? unicodeToCp437(codePoint_) : std::nullopt;
        if (code) {
          presses.emplace_back(1, static_cast<char>(*code));
        } else {
          presses.emplace_back();
        }
      }
      return true;
  }
  return true;
}

void KeyDecoder::finishCsi(char final, KeyQueue& presses) {
  state_ = State::Ground;
  int count = 0;
  // Too many parameters and malformed ones end alike, as one empty press, before the final byte is
  // looked at.
  const auto numbers = overflow_ ? std::nullopt : parseNumbers(parameters_, count);
  if (!numbers) {
    presses.emplace_back();
    return;
  }
  const int first = (*numbers)[0];
  const int second = (*numbers)[1];
  if (const auto cursor = cursorKeyScan(final)) {
    presses.push_back(extendedKey(*cursor));
    return;
  }
  switch (final) {
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      // The modifier is the second number, so ESC [ 1;5 P is Ctrl+F1; with fewer numbers, 1 stands
      // for no modifier.
      presses.push_back(functionKey(final - 'P' + 1, xtermModifiers(count == 2 ? second : 1)));
      return;
    case 'Z':
      presses.push_back(extendedKey(scan::kShiftTab));
      return;
    case '~':
      presses.push_back(tildeKey(first, xtermModifiers(count == 2 ? second : 1)));
      return;
    case '^':
      // In rxvt's forms the ending itself is the modifier: ^ for Ctrl, @ for Ctrl with Shift, $
      // for Shift. So exactly one number, the key, is accepted: ESC [ 11 ^ is Ctrl+F1.
      presses.push_back(count == 1 ? tildeKey(first, Modifiers{false, false, true}) : KeyText{});
      return;
    case '@':
      presses.push_back(count == 1 ? tildeKey(first, Modifiers{true, false, true}) : KeyText{});
      return;
    case '$':
      presses.push_back(count == 1 ? tildeKey(first, Modifiers{true, false, false}) : KeyText{});
      return;
    default:
      presses.emplace_back();
      return;
  }
}

void KeyDecoder::finishSs3(char final, KeyQueue& presses) {
  state_ = State::Ground;
  int count = 0;
  const auto numbers = overflow_ ? std::nullopt : parseNumbers(parameters_, count);
  if (!numbers) {
    presses.emplace_back();
    return;
  }
  // ESC O 5 P and ESC O 1;5 P both carry the modifier last.
  const int modifier = count == 0 ? 1 : (*numbers)[static_cast<std::size_t>(count - 1)];
  if (const auto cursor = cursorKeyScan(final)) {
    presses.push_back(extendedKey(*cursor));
  } else if (final >= 'P' && final <= 'S') {
    presses.push_back(functionKey(final - 'P' + 1, xtermModifiers(modifier)));
  } else {
    // The keypad finals are understood without parameters only; with any, the press is kept as an
    // empty one.
    presses.push_back(count == 0 ? keypadKey(final) : KeyText{});
  }
}

}  // namespace fs2edit
