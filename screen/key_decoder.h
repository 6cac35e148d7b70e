// Turns the bytes a terminal sends for key presses into the key texts of the
// PC keyboard: one character for an ordinary key, NUL and the scan code for an
// extended key. Pure: it does no I/O and knows no clock. The caller feeds it
// whatever it read, and calls flush when no byte has followed a held partial
// sequence for the escape time, which is how a lone Escape is told from the
// start of a sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "screen/text_console.h"

namespace fs2edit {

// Scan codes of the extended keys, as the PC keyboard reports them.
namespace scan {
inline constexpr int kHome = 71;
inline constexpr int kUp = 72;
inline constexpr int kPageUp = 73;
inline constexpr int kLeft = 75;
inline constexpr int kCentre = 76;  // keypad 5
inline constexpr int kRight = 77;
inline constexpr int kEnd = 79;
inline constexpr int kDown = 80;
inline constexpr int kPageDown = 81;
inline constexpr int kInsert = 82;
inline constexpr int kDelete = 83;
inline constexpr int kF1 = 59;         // F1 to F10 are 59 to 68
inline constexpr int kShiftF1 = 84;    // 84 to 93
inline constexpr int kCtrlF1 = 94;     // 94 to 103
inline constexpr int kAltF1 = 104;     // 104 to 113
inline constexpr int kF11 = 133;       // F12 is 134
inline constexpr int kShiftF11 = 135;  // 136
inline constexpr int kCtrlF11 = 137;   // 138
inline constexpr int kAltF11 = 139;    // 140
inline constexpr int kShiftTab = 15;
inline constexpr int kCtrlAt = 3;  // Ctrl+2, the NUL byte
inline constexpr int kAltBackspace = 14;
inline constexpr int kAltEnter = 28;
inline constexpr int kAltTab = 165;
}  // namespace scan

// The extended key Alt+`character` gives on the PC (Alt+X is NUL + 45), for
// the letters of either case, the digits (Alt+1 to Alt+0 are 120 to 129) and
// the punctuation keys, shifted or not; the empty text for anything else.
KeyText altKey(char character);

class KeyDecoder {
 public:
  // Decodes `bytes`, appending one entry per complete key press, oldest
  // first: its KeyText, or the empty text for a press that gives no key (an
  // unrecognised or malformed sequence, consumed whole, or a character that
  // code page 437 lacks). An unfinished sequence at the end is held for the
  // next call, so a sequence split across reads is still one press.
  void feed(std::string_view bytes, KeyQueue& presses);

  // True while bytes of an unfinished sequence (a lone Escape among them)
  // are held.
  [[nodiscard]] bool pending() const { return state_ != State::Ground; }

  // Ends a held sequence as if nothing will follow it, appending its press:
  // Escape alone is the Escape key; ESC [ and ESC O alone are Alt+[ and Alt+O;
  // anything else unfinished is a press without a key. Does nothing when
  // nothing is held.
  void flush(KeyQueue& presses);

 private:
  enum class State { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };

  // Longest parameter text kept; longer sequences are still consumed whole,
  // so garbage costs bounded memory.
  static constexpr std::size_t kMaxParameters = 16;

  // Handles one byte; false when the byte ended a sequence without belonging
  // to it and must be handled again from the ground state.
  bool step(unsigned char byte, KeyQueue& presses);
  void ground(unsigned char byte, KeyQueue& presses);
  void addParameter(unsigned char byte);
  void startCharacter(unsigned char lead, bool withAlt);
  void startSequence(State state);
  void finishCsi(char final, KeyQueue& presses);
  void finishSs3(char final, KeyQueue& presses);

  State state_ = State::Ground;
  std::string parameters_;
  bool overflow_ = false;
  char32_t codePoint_ = 0;
  int utf8Remaining_ = 0;
  int utf8Length_ = 0;
  bool withAlt_ = false;  // the character came after ESC: a press without a key
};

}  // namespace fs2edit
