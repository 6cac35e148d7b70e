// SPDX-License-Identifier: MIT
// The one question the editor asks the terminal as a run starts, and what it
// makes of the answers: where the shell's cursor is (where the hidden cursor
// is parked, so that a window made smaller keeps the shell's last lines), and
// whether the terminal draws the pictures of East Asian ambiguous width two
// cells wide (a terminal set up for CJK), in which case the screen is drawn in
// the ASCII form, one cell a character.
//
// Owns: the question's bytes, the shape of a cursor position report
// (ESC [ row ; column R) and the decision. May touch: nothing; it is pure, the
// terminal backend (screen/posix/terminal.cpp) sends the question and waits
// for the answers, and the key decoder picks the reports out of the input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs2edit {

// How long the backend waits for the answers before the first frame. A local
// terminal answers within a few milliseconds; one that never answers costs
// this much at start-up, and is drawn as if it had answered narrow.
inline constexpr int kAnswerWaitMilliseconds = 300;

// The row the pictures are tried on: not row 1, so that its answer can never
// be taken for F3 with modifiers (ESC [ 1 ; m R).
inline constexpr int kProbeRow = 2;

struct CursorReport {
  int row = 0;
  int column = 0;
  friend bool operator==(const CursorReport&, const CursorReport&) = default;
};

// The question, to be written on the alternate screen before the first frame:
// ask where the cursor is (still where the shell left it), then, when
// `probeWidths` (the pictures go out in UTF-8), write one picture of each kind
// the screen draws at the start of kProbeRow, ask again, and erase that row.
// So it leaves nothing on the screen; the first frame draws over all of it.
std::string startupQuestion(bool probeWidths);

// How many answers the question asks for.
int answersAwaited(bool probeWidths);

// The report that the parameters of ESC [ `parameters` R spell, or nothing.
// While a question waits for its answer (`asked`) every ESC [ row ; column R
// is a report. Otherwise ESC [ 1 ; m R with m from 2 to 16 is F3 with the
// modifiers of m, as xterm sends it, and every other ESC [ row ; column R is a
// report that came late: it is taken out of the keys all the same.
std::optional<CursorReport> cursorReportOf(std::string_view parameters, bool asked);

// What the answers say, in the order they came; missing answers say nothing.
struct StartupAnswers {
  int shellRow = 1;             // where the hidden cursor is parked
  bool narrowPictures = false;  // draw the ASCII form: some picture took two cells
  friend bool operator==(const StartupAnswers&, const StartupAnswers&) = default;
};
StartupAnswers readAnswers(const std::vector<CursorReport>& reports, bool probeWidths);

}  // namespace fs2edit
