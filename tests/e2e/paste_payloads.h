// SPDX-License-Identifier: MIT
// Large pastes, shared by the end-to-end tests and the pty figures: three kinds of bytes, each
// made harmless at one of three places of the editor (the main loop, a yes/no question, the name
// field), the keys that bring the editor to each place and the check that it is still there and
// answers, and the peak memory of a process as /proc tells it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "pty_session.h"

namespace fs2edit::e2e {

enum class PastePlace { MainLoop, Question, NameField };
enum class PasteKind { Arrows, Letters, RandomBytes };

inline constexpr PastePlace kPastePlaces[] = {PastePlace::MainLoop, PastePlace::Question,
                                              PastePlace::NameField};
inline constexpr PasteKind kPasteKinds[] = {PasteKind::Arrows, PasteKind::Letters, PasteKind::RandomBytes};

inline std::string_view describe(PastePlace place) {
  switch (place) {
    case PastePlace::MainLoop:
      return "the main loop";
    case PastePlace::Question:
      return "Save? (Y/N)";
    case PastePlace::NameField:
      return "the name field";
  }
  return "?";
}

inline std::string_view describe(PasteKind kind) {
  switch (kind) {
    case PasteKind::Arrows:
      return "arrow keys";
    case PasteKind::Letters:
      return "\"\u00e9\"";
    case PasteKind::RandomBytes:
      return "random bytes";
  }
  return "?";
}

// The keys that bring the editor from its first screen to `place`: none; S, the question
// "Save? (Y/N)"; Tab and Space, the name field of a new name.
inline std::string keysToReach(PastePlace place) {
  switch (place) {
    case PastePlace::MainLoop:
      return "";
    case PastePlace::Question:
      return "s";
    case PastePlace::NameField:
      return "\t ";
  }
  return "";
}

// `size` bytes (down to whole keys) of `kind` after which the editor is still at `place`:
// - Arrows: Up and Left in turn, which in the main loop are moves that the map cursor, at the top
//   left corner, has no room for (each is handled, and nothing is drawn);
// - Letters: "é" as UTF-8 (in the name field it fills the name, and is then no key);
// - RandomBytes: random bytes of a fixed seed, those that would take the editor elsewhere
//   changed to 'z': at the question Y and N; in the main loop the command keys (S, L, N, P,
//   Space, Tab) and a lone Escape; in the name field Enter and a lone Escape. Where a lone Escape
//   would act, every ESC is followed by '[', which makes it the start of a sequence whatever
//   comes next (a sequence the decoder does not know is no key).
inline std::string pastePayload(PasteKind kind, PastePlace place, std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  switch (kind) {
    case PasteKind::Arrows:
      while (bytes.size() + 6 <= size) bytes += "\x1b[A\x1b[D";
      return bytes;
    case PasteKind::Letters:
      while (bytes.size() + 2 <= size) bytes += "\xc3\xa9";
      return bytes;
    case PasteKind::RandomBytes:
      break;
  }
  std::mt19937 random(20260103);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string_view acting = place == PastePlace::Question   ? "yYnN"
                                  : place == PastePlace::MainLoop ? "sSlLnNpP \t"
                                                                  : "\r\n";
  const bool escapeActs = place != PastePlace::Question;
  while (bytes.size() < size) {
    auto next = static_cast<char>(byte(random));
    if (acting.find(next) != std::string_view::npos) next = 'z';
    bytes += next;
    if (next == '\x1b' && escapeActs && bytes.size() < size) bytes += '[';
  }
  if (escapeActs && bytes.back() == '\x1b') bytes.back() = 'z';
  return bytes;
}

// Sends a paste so that no key in it is ever cut at the end of what the editor can read: a write
// ends before an ESC (the start of a sequence; what came before it is a key or a sequence the
// decoder does not know), or, away from any ESC, before a byte that begins a character. Cut
// anywhere, the harness kept from writing for longer than the editor waits after an ESC (a loaded
// machine) would turn the ESC of an arrow key into a lone Escape.
inline void sendInBlocks(PtySession& session, std::string_view bytes) {
  const auto mayCutBefore = [bytes](std::size_t index) {
    const auto at = [bytes](std::size_t place) { return static_cast<unsigned char>(bytes[place]); };
    if (at(index) == 0x1B) return true;
    if ((at(index) & 0xC0U) == 0x80U) return false;  // within a UTF-8 character
    for (std::size_t back = 1; back <= 8 && back <= index; ++back) {
      if (at(index - back) == 0x1B) return false;  // within a sequence
    }
    return true;
  };
  session.sendUncut(bytes, mayCutBefore);
}

// Sends a paste as fast as the terminal takes it, 64 KiB a write, cut wherever the terminal's
// queue is full, as a terminal emulator pastes: for the figures, which time the editor and not
// the harness's pace (a harness kept from writing for long may turn a cut ESC into an Escape).
inline void sendAsFastAsTaken(PtySession& session, std::string_view bytes) {
  constexpr std::size_t kBlock = 64 * 1024;
  for (std::size_t sent = 0; sent < bytes.size(); sent += kBlock) session.send(bytes.substr(sent, kBlock));
}

// More presses than the editor holds (1,024, its queue and the decoder's unfinished sequence
// together), and more than it holds unread (4 KiB).
inline constexpr std::size_t kMoreThanHeld = 8192;

// After a paste at `place`, with the program idle: the editor is still there, and it is back in
// the main loop after its answer (in the main loop S opens the question and N closes it; at the
// question N; in the name field Escape). At a question and in the name field each key is taken
// one press late, so the keys typed ahead of the answer, as many as the editor held of the paste,
// are taken by as many harmless presses after it ('z', which the name field takes in while it has
// room, and which does nothing in the main loop): with an unbounded queue they would not be enough.
inline testing::AssertionResult answersAt(PtySession& session, PastePlace place) {
  const auto shows = [&](int row, int column, std::string_view text) {
    return session.text(row, column, static_cast<int>(text.size())) == text;
  };
  if (place == PastePlace::MainLoop) {
    session.send("s");
    if (auto idle = session.waitIdle(); !idle) return idle << " (after S)";
  }
  if (place == PastePlace::NameField) {
    if (!shows(21, 33, "Enter new name:"))
      return testing::AssertionFailure() << "the name field was left:\n" << session.dump();
    session.send("\x1b");
  } else {
    if (!shows(21, 35, "Save? (Y/N)"))
      return testing::AssertionFailure() << "the question was left:\n" << session.dump();
    session.send("n");
  }
  if (auto idle = session.waitIdle(); !idle) return idle << " (after the answer)";
  if (place != PastePlace::MainLoop) {
    sendInBlocks(session, std::string(kMoreThanHeld, 'z'));
    if (auto idle = session.waitIdle(std::chrono::minutes(1)); !idle) return idle << " (after the presses)";
  }
  if (!shows(21, 33, std::string(15, ' ')))
    return testing::AssertionFailure() << "the prompt line was not cleared:\n" << session.dump();
  return testing::AssertionSuccess();
}

// The number on a line of /proc/PID/status, such as "VmHWM" (in kB), or -1.
inline long procStatusNumber(pid_t pid, std::string_view key) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(std::string(key) + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

}  // namespace fs2edit::e2e
