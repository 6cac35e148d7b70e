// SPDX-License-Identifier: MIT
// The Windows console's key events as PC key texts: a table of key events as
// the console reports them (virtual key, scan code, character, control-key
// state), most of them as wine's console reported them for a terminal's keys,
// against the key texts the editor expects.
#include "screen/windows/console_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "key_texts.h"

namespace fs2edit {
namespace {

using namespace testing_support;
using namespace console_state;

// Virtual-key codes of the keys in the table that console_keys.h does not name.
constexpr std::uint16_t kVkBack = 0x08;
constexpr std::uint16_t kVkTab = 0x09;
constexpr std::uint16_t kVkReturn = 0x0D;
constexpr std::uint16_t kVkShift = 0x10;
constexpr std::uint16_t kVkControl = 0x11;
constexpr std::uint16_t kVkCapital = 0x14;
constexpr std::uint16_t kVkEscape = 0x1B;
constexpr std::uint16_t kVkSpace = 0x20;
// A keypad digit has a virtual key of its own, unlike the digit row, where the code is the digit's
// character.
constexpr std::uint16_t kVkNumpad8 = 0x68;
constexpr std::uint16_t kVkPlus = 0xBB;   // the = and + key
constexpr std::uint16_t kVkMinus = 0xBD;  // the - and _ key

// Leaves the repeat count at its default; repeated() sets it where a test needs another.
ConsoleKeyEvent down(std::uint16_t virtualKey, std::uint16_t scanCode, char16_t character,
                     std::uint32_t state = 0) {
  return {true, virtualKey, scanCode, character, state};
}

// A release can carry a character too: letting go of Alt after typing a number on the keypad
// delivers one that way.
ConsoleKeyEvent up(std::uint16_t virtualKey, std::uint16_t scanCode, char16_t character,
                   std::uint32_t state = 0) {
  return {false, virtualKey, scanCode, character, state};
}

// A letter key: its virtual key is the upper-case letter.
ConsoleKeyEvent letter(char16_t character, std::uint16_t scanCode, std::uint32_t state = 0) {
  // 'a' is 97 and gives 65, the code of 'A'. Anything below 'a' passes unchanged, so capitals stay
  // as they are and '@' in the AltGr case yields 0x40.
  const auto upper = static_cast<std::uint16_t>(character >= u'a' ? character - 32 : character);
  return down(upper, scanCode, character, state);
}

// Differs from an empty KeyText{}: that is a press which gives no key, this is an event that is no
// press at all.
const std::optional<KeyText> kNoPress = std::nullopt;

// The name becomes part of the test's name, so it may hold only letters and digits and must be
// unique within its table. The same name in two tables is fine, because each suite has its own
// prefix.
struct KeyCase {
  const char* name;
  ConsoleKeyEvent event;
  std::optional<KeyText> press;
};

// GoogleTest finds this overload through the type's namespace and uses it to describe a failing
// case. The stream is set back to decimal at the end, because std::hex would otherwise stay in
// force for whatever is printed next.
void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name << " (" << (c.event.keyDown ? "down" : "up") << " vk " << c.event.virtualKey << " scan "
       << c.event.scanCode << " char " << static_cast<unsigned>(c.event.character) << " state 0x" << std::hex
       << c.event.controlKeys << std::dec << ")";
}

std::string caseName(const testing::TestParamInfo<KeyCase>& param) { return param.param.name; }

class ConsoleKeysTest : public testing::TestWithParam<KeyCase> {};

TEST_P(ConsoleKeysTest, TranslatesTheEvent) {
  const KeyCase& c = GetParam();
  // Compares optionals, so an expected kNoPress is not met by an empty key, nor the other way
  // round.
  EXPECT_EQ(translateKeyEvent(c.event), c.press);
}

// Every key of the main loop's table, and the keys of the prompts.
const KeyCase kCommandKeys[] = {
    {"Escape", down(kVkEscape, 1, u'\x1b'), kEscape},
    {"EscapeWithoutCharacter", down(kVkEscape, 1, 0), kEscape},
    {"Up", down(console_vk::kUp, 72, 0), kUp},
    {"Home", down(console_vk::kHome, 71, 0), kHome},
    {"PgUp", down(console_vk::kPageUp, 73, 0), kPgUp},
    {"Left", down(console_vk::kLeft, 75, 0), kLeft},
    {"Right", down(console_vk::kRight, 77, 0), kRight},
    {"Down", down(console_vk::kDown, 80, 0), kDown},
    {"End", down(console_vk::kEnd, 79, 0), kEnd},
    {"PgDn", down(console_vk::kPageDown, 81, 0), kPgDn},
    {"Space", down(kVkSpace, 57, u' '), " "},
    {"Tab", down(kVkTab, 15, u'\t'), kTab},
    {"Plus", down(kVkPlus, 13, u'+', kShift), "+"},
    {"Minus", down(kVkMinus, 12, u'-'), "-"},
    {"l", letter(u'l', 38), "l"},
    {"L", letter(u'L', 38, kShift), "L"},
    {"s", letter(u's', 31), "s"},
    {"n", letter(u'n', 49), "n"},
    {"p", letter(u'p', 25), "p"},
    {"y", letter(u'y', 21), "y"},
    {"Digit7", down(u'7', 8, u'7'), "7"},
    {"Enter", down(kVkReturn, 28, u'\r'), kEnter},
    {"KeypadEnter", down(kVkReturn, 28, u'\r', kEnhancedKey), kEnter},
    {"Backspace", down(kVkBack, 14, u'\b'), kBackspace},
    {"CtrlH", down(u'H', 35, u'\b', kLeftCtrl), kBackspace},
};
// The cursor keys here have character 0, so they must be told by their codes. Escape has to work
// with or without its character, and the keypad's Enter, marked only by kEnhancedKey, gives the
// same key as the main one. Ctrl+H reports the same '\b' as Backspace and must end up as the same
// key.
INSTANTIATE_TEST_SUITE_P(CommandKeys, ConsoleKeysTest, testing::ValuesIn(kCommandKeys), caseName);

// The separate cursor block reports ENHANCED_KEY and the keypad's scan codes;
// the keypad with Num Lock off is the same keys without the flag, and with Num
// Lock on its digits.
const KeyCase kCursorBlock[] = {
    {"Up", down(console_vk::kUp, 72, 0, kEnhancedKey), kUp},
    {"Home", down(console_vk::kHome, 71, 0, kEnhancedKey), kHome},
    {"PgUp", down(console_vk::kPageUp, 73, 0, kEnhancedKey), kPgUp},
    {"Left", down(console_vk::kLeft, 75, 0, kEnhancedKey), kLeft},
    {"Right", down(console_vk::kRight, 77, 0, kEnhancedKey), kRight},
    {"Down", down(console_vk::kDown, 80, 0, kEnhancedKey), kDown},
    {"End", down(console_vk::kEnd, 79, 0, kEnhancedKey), kEnd},
    {"PgDn", down(console_vk::kPageDown, 81, 0, kEnhancedKey), kPgDn},
    {"Insert", down(console_vk::kInsert, 82, 0, kEnhancedKey), extendedKey(scan::kInsert)},
    {"Delete", down(console_vk::kDelete, 83, 0, kEnhancedKey), extendedKey(scan::kDelete)},
    {"CtrlRight", down(console_vk::kRight, 77, 0, kEnhancedKey | kLeftCtrl), kRight},
    {"ShiftEnd", down(console_vk::kEnd, 79, 0, kEnhancedKey | kShift), kEnd},
    {"Keypad5", down(console_vk::kClear, 76, 0), extendedKey(scan::kCentre)},
    {"Keypad8WithNumLock", down(kVkNumpad8, 72, u'8'), "8"},
    {"UpWithoutScanCode", down(console_vk::kUp, 0, 0), kUp},
    {"PgDnWithoutScanCode", down(console_vk::kPageDown, 0, 0, kEnhancedKey), kPgDn},
};
// Scan code 72 is both Up and the keypad's 8, so the character '8' has to win when it is there.
// With scan code 0 the virtual key alone must be enough. Ctrl and Shift leave Right and End as
// they are.
INSTANTIATE_TEST_SUITE_P(CursorBlock, ConsoleKeysTest, testing::ValuesIn(kCursorBlock), caseName);

// Function keys, Alt and Ctrl take their codes from the PC's tables.
const KeyCase kModifiedKeys[] = {
    {"AltAlone", down(console_vk::kMenu, 56, 0, kLeftAlt), KeyText{}},
    {"AltF1", down(console_vk::kF1, 59, 0, kLeftAlt), kAltF1},
    {"F1", down(console_vk::kF1, 59, 0), kF1},
    {"ShiftF1", down(console_vk::kF1, 59, 0, kShift), extendedKey(scan::kShiftF1)},
    {"CtrlF1", down(console_vk::kF1, 59, 0, kRightCtrl), extendedKey(scan::kCtrlF1)},
    {"F10", down(console_vk::kF1 + 9, 68, 0), extendedKey(scan::kF1 + 9)},
    {"AltF10", down(console_vk::kF1 + 9, 68, 0, kLeftAlt), extendedKey(scan::kAltF1 + 9)},
    {"F11", down(console_vk::kF12 - 1, 87, 0), extendedKey(scan::kF11)},
    {"AltF12", down(console_vk::kF12, 88, 0, kRightAlt), extendedKey(scan::kAltF11 + 1)},
    {"AltA", letter(u'a', 30, kLeftAlt), extendedKey(30)},
    {"RightAltX", letter(u'x', 45, kRightAlt), extendedKey(45)},
    {"AltShiftX", letter(u'X', 45, kLeftAlt | kShift), extendedKey(45)},
    {"Alt1", down(u'1', 2, u'1', kLeftAlt), extendedKey(scan::kAlt1)},
    {"AltEnter", down(kVkReturn, 28, u'\r', kLeftAlt), extendedKey(scan::kAltEnter)},
    {"AltTab", down(kVkTab, 15, u'\t', kLeftAlt), extendedKey(scan::kAltTab)},
    {"AltBackspace", down(kVkBack, 14, u'\b', kLeftAlt), extendedKey(scan::kAltBackspace)},
    {"AltSpace", down(kVkSpace, 57, u' ', kLeftAlt), " "},
    {"AltGrAt", letter(u'@', 16, kRightAlt | kLeftCtrl), "@"},
    {"ShiftTab", down(kVkTab, 15, u'\t', kShift), extendedKey(scan::kShiftTab)},
    {"CtrlC", down(u'C', 46, u'\x03', kLeftCtrl), "\x03"},
    {"Ctrl2", down(u'2', 3, 0, kLeftCtrl), extendedKey(scan::kCtrlAt)},
    {"TwoAloneWithoutCharacter", down(u'2', 3, 0), KeyText{}},
};
// Alt with a letter gives the key's scan code and drops the character, so Alt+A is extendedKey(30)
// and Shift makes no difference. Right Alt alone counts as Alt, but together with left Ctrl it is
// AltGr, and the '@' it types must come through as text. Alt+Space stays a plain space. The 2 key
// without a character gives a key only when Ctrl is held.
INSTANTIATE_TEST_SUITE_P(ModifiedKeys, ConsoleKeysTest, testing::ValuesIn(kModifiedKeys), caseName);

// Presses that give no key, releases that are no press, and characters
// beyond ASCII.
const KeyCase kOtherEvents[] = {
    {"ShiftAlone", down(kVkShift, 42, 0, kShift), KeyText{}},
    {"CtrlAlone", down(kVkControl, 29, 0, kLeftCtrl), KeyText{}},
    {"CapsLock", down(kVkCapital, 58, 0), KeyText{}},
    {"UpReleased", up(console_vk::kUp, 72, 0, kEnhancedKey), kNoPress},
    {"LetterReleased", up(u'A', 30, u'a'), kNoPress},
    {"EscapeReleased", up(kVkEscape, 1, u'\x1b'), kNoPress},
    {"ShiftReleased", up(kVkShift, 42, 0), kNoPress},
    {"AltReleased", up(console_vk::kMenu, 56, 0), kNoPress},
    {"AltNumberCharacter", up(console_vk::kMenu, 56, u'\u00e9'), plainKey('\x82')},
    {"AccentedLetter", down(0, 0, u'\u00e9'), plainKey('\x82')},
    {"BoxDrawing", down(0, 0, u'\u2592'), plainKey('\xb1')},
    {"CharacterOutsideTheCodePage", down(0, 0, u'\u20ac'), KeyText{}},
    {"HalfOfASurrogatePair", down(0, 0, u'\xd83d'), KeyText{}},
    {"AltWithAccentedLetter", down(0, 0, u'\u00e9', kLeftAlt), KeyText{}},
};
// An Alt release is no press unless it brings a character, as a typed Alt number does. Characters
// beyond ASCII turn into their code page 437 bytes, 0x82 for the accented e and 0xB1 for the
// shaded block. The euro sign and half a surrogate pair have no byte there, so they are presses
// with an empty key.
INSTANTIATE_TEST_SUITE_P(OtherEvents, ConsoleKeysTest, testing::ValuesIn(kOtherEvents), caseName);

// A held key: the console host merges its repeats into one event.
ConsoleKeyEvent repeated(ConsoleKeyEvent event, std::uint16_t count) {
  // The event was passed by value, so the count goes into a copy.
  event.repeatCount = count;
  return event;
}

// A press counts as its repeat count, cut down to the limit but never below one: 3000 repeats with
// room for 1024 give 1024, while a count of 0 or a limit of 0 still gives 1. One press is thus
// kept even when there is no room.
TEST(ConsoleKeyRepeatsTest, EventStandsForAsManyPressesAsItsRepeatCountAndTheRoom) {
  struct RepeatCase {
    const char* name;
    ConsoleKeyEvent event;
    // The most presses the caller has room for.
    std::size_t limit;
    // Compared only when count is above zero; the release that gives no presses has an empty key
    // here just to fill the field.
    KeyText key;
    std::size_t count;
  };
  // Held Shift still counts its five presses, though they carry no key. For an Alt release with a
  // character the repeat count is ignored: three repeats give one character.
  const RepeatCase kCases[] = {
      {"RightHeldThrice", repeated(down(console_vk::kRight, 77, 0, kEnhancedKey), 3), 100, kRight, 3},
      {"LetterHeldTwice", repeated(letter(u'a', 30), 2), 100, plainKey('a'), 2},
      {"SpaceOnce", down(kVkSpace, 57, u' '), 100, plainKey(' '), 1},
      {"CountZeroIsOnce", repeated(letter(u'a', 30), 0), 100, plainKey('a'), 1},
      {"ShiftHeldGivesKeylessPresses", repeated(down(kVkShift, 42, 0, kShift), 5), 100, KeyText{}, 5},
      {"MoreThanTheRoom", repeated(down(console_vk::kDown, 80, 0, kEnhancedKey), 3000), 1024, kDown, 1024},
      {"NoRoomStillOnce", repeated(letter(u'a', 30), 4), 0, plainKey('a'), 1},
      {"ReleaseIsNone", repeated(up(console_vk::kRight, 77, 0, kEnhancedKey), 3), 100, KeyText{}, 0},
      {"AltReleaseWithACharacterIsOnce", repeated(up(console_vk::kMenu, 56, u'\u00e9'), 3), 100,
       plainKey('\x82'), 1},
  };
  for (const RepeatCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const KeyPresses presses = pressesOf(c.event, c.limit);
    EXPECT_EQ(presses.count, c.count);
    // With no presses there is no key to speak of, so its value is left unchecked.
    if (c.count > 0) {
      EXPECT_EQ(presses.key, c.key);
    }
  }
}

}  // namespace
}  // namespace fs2edit
