// SPDX-License-Identifier: MIT
// Turns the bytes a terminal sends for key presses into the key texts of the
// PC keyboard: one character for an ordinary key, NUL and the scan code for an
// extended key. Owns the byte state machine and the table of terminal
// spellings (which sequence is which key). It takes every PC code from
// pc_keys.h and the characters from cp437.h, and touches nothing else: no
// I/O, no clock, no other state than its own. The caller feeds it whatever
// it read, and calls flush when no byte has followed a held partial sequence
// for the escape time, which is how a lone Escape is told from the start of
// a sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/pc_keys.h"
#include "screen/text_console.h"
#include "screen/vt/terminal_query.h"

namespace fs2edit {

class KeyDecoder {
 public:
  // Where the bytes come from. A terminal multiplexer (tmux, GNU screen)
  // holds a lone Escape for an escape time of its own (500 ms and 300 ms by
  // default) and hands it over with the next key in one write, so that
  // Escape and then Y typed at a normal pace arrive as ESC y. Inside one, ESC
  // and a printable character or Enter in the same read are therefore Escape
  // and then that key, not Alt with it; ESC and a complete key sequence
  // (ESC ESC [ A) stay Alt with its key, as from a terminal.
  enum class Source { Terminal, Multiplexer };

  explicit KeyDecoder(Source source = Source::Terminal) : source_(source) {}

  // Longest parameter text kept; longer sequences are still consumed whole,
  // so garbage costs bounded memory.
  static constexpr std::size_t kMaxParameters = 16;
  // A bound on the bytes a held sequence keeps: two ESCs, two introducers
  // (ESC [ [) and the parameters.
  static constexpr std::size_t kMaxHeldBytes = 4 + kMaxParameters;

  // Decodes `bytes`, appending one entry per complete key press, oldest
  // first: its KeyText, or the empty text for a press that gives no key (an
  // unrecognised or malformed sequence, consumed whole, or a character that
  // code page 437 lacks). An unfinished sequence at the end is held for the
  // next call, so a sequence split across reads is still one press.
  void feed(std::string_view bytes, KeyQueue& presses);

  // True while bytes of an unfinished sequence (a lone Escape among them)
  // are held.
  [[nodiscard]] bool pending() const { return state_ != State::Ground; }

  // How many presses the held bytes may still give, at most 2 (ESC ESC, which
  // a further byte can make two Escapes and a key). A feed of n bytes appends
  // at most n + heldPresses() before it, less heldPresses() after it; flush
  // appends at most heldPresses(). So a caller that keeps room for
  // heldPresses() presses, and feeds no more bytes than the rest of its room,
  // stays within it.
  [[nodiscard]] std::size_t heldPresses() const;
  // The bytes of the unfinished sequence that are kept, at most kMaxHeldBytes
  // (parameters beyond kMaxParameters are counted in the sequence, not kept).
  [[nodiscard]] std::size_t heldBytes() const;

  // Ends a held sequence as if nothing will follow it, appending its press:
  // Escape alone is the Escape key, and two are two; ESC [ and ESC O alone are
  // Alt+[ and Alt+O (after a further ESC, Escape and then that); anything else
  // unfinished is a press without a key. Does nothing when nothing is held.
  void flush(KeyQueue& presses);

  // Cursor position reports (ESC [ row ; column R, the answers to the
  // start-up question) are never keys: while `count` answers are awaited each
  // report is kept as one of them, and every other is dropped (the shape that
  // tells a late answer from F3 with modifiers is cursorReportOf's).
  void awaitCursorReports(int count) { awaitedReports_ = count; }
  [[nodiscard]] int awaitedCursorReports() const { return awaitedReports_; }
  // The reports kept since the last call, oldest first.
  std::vector<CursorReport> takeCursorReports() { return std::exchange(reports_, {}); }

 private:
  // SecondEscape: ESC ESC, which is two Escapes, or the Alt+ of a terminal
  // that sends Alt with a cursor or function key as ESC and the key's own
  // sequence (ESC ESC [ C for Alt+Right).
  enum class State { Ground, Escape, SecondEscape, Csi, Ss3, LinuxFunction, Utf8 };

  // Handles one byte in the current state. Each state has its own method;
  // those return false when the byte ended a sequence without belonging to it
  // and must be handled again from the ground state.
  bool step(unsigned char byte, KeyQueue& presses);
  void ground(unsigned char byte, KeyQueue& presses);
  bool afterEscape(unsigned char byte, KeyQueue& presses);
  bool afterSecondEscape(unsigned char byte, KeyQueue& presses);
  bool inCsi(unsigned char byte, KeyQueue& presses);
  bool takeCursorReport(KeyQueue& presses);
  bool inSs3(unsigned char byte, KeyQueue& presses);
  bool inLinuxFunction(unsigned char byte, KeyQueue& presses);
  bool inCharacter(unsigned char byte, KeyQueue& presses);

  void startCharacter(unsigned char lead, bool withAlt);
  void startSequence(State state, bool withAlt = false);
  void addParameter(unsigned char byte);
  // Appends the press that ends the held sequence and returns to the ground state.
  void finish(KeyText press, KeyQueue& presses);

  State state_ = State::Ground;
  std::string parameters_;
  bool overflow_ = false;
  char32_t codePoint_ = 0;
  int utf8Remaining_ = 0;
  int utf8Length_ = 0;
  // The character came after ESC (a press without a key), or the sequence
  // after ESC ESC (Alt with its key).
  bool withAlt_ = false;
  Source source_;
  // The last ESC came in the bytes of this feed.
  bool escapeInThisRead_ = false;
  int awaitedReports_ = 0;
  std::vector<CursorReport> reports_;  // at most the count awaited
};

}  // namespace fs2edit
