// SPDX-License-Identifier: MIT
// The start-up question and its answers; the contract is in terminal_query.h.
#include "screen/vt/terminal_query.h"

#include <array>
#include <cstdint>

#include "screen/cp437.h"
#include "screen/pc_keys.h"

namespace fs2edit {

namespace {

constexpr std::string_view kAskCursorPosition = "\x1b[6n";  // DSR 6: ESC [ row ; column R
constexpr std::string_view kEraseLine = "\x1b[2K";          // EL 2, the whole row

// One picture of each kind the screen draws: the full block (title bar,
// cursor, walls), the light shade (an empty cell) and the medium one, a box
// line, a face and a card suit (tiles). Terminals set up for CJK draw most of
// them two cells wide; some draw only the faces so.
constexpr std::array<std::uint8_t, 6> kProbePictures = {pc::kFullBlock, 176, 177, 196, 1, 3};

std::string probeRowStart() { return "\x1b[" + std::to_string(kProbeRow) + "H"; }  // CUP row;1

}  // namespace

std::string startupQuestion(bool probeWidths) {
  std::string out(kAskCursorPosition);
  if (!probeWidths) return out;
  out += probeRowStart();
  for (const std::uint8_t code : kProbePictures) out += cp437ToUtf8(code);
  out += kAskCursorPosition;
  out += kEraseLine;
  return out;
}

int answersAwaited(bool probeWidths) { return probeWidths ? 2 : 1; }

std::optional<CursorReport> cursorReportOf(std::string_view parameters, bool asked) {
  const std::size_t semicolon = parameters.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view digits) -> std::optional<int> {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const auto row = number(parameters.substr(0, semicolon));
  const auto column = number(parameters.substr(semicolon + 1));
  if (!row || !column) return std::nullopt;
  constexpr int kLargestModifier = 16;  // 1 + Shift, Alt, Ctrl and Meta
  if (!asked && *row == 1 && *column >= 2 && *column <= kLargestModifier) return std::nullopt;
  return CursorReport{*row, *column};
}

StartupAnswers readAnswers(const std::vector<CursorReport>& reports, bool probeWidths) {
  StartupAnswers answers;
  if (!reports.empty() && reports[0].row >= 1) answers.shellRow = reports[0].row;
  if (probeWidths && reports.size() >= 2 && reports[1].row == kProbeRow) {
    const int cellsTaken = reports[1].column - 1;
    answers.narrowPictures = cellsTaken > static_cast<int>(kProbePictures.size());
  }
  return answers;
}

}  // namespace fs2edit
