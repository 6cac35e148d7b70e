// SPDX-License-Identifier: MIT
// The smallest console the editor's screen fits in, and the notice every
// backend shows instead of the screen while the console is smaller.
//
// Owns: that size and the notice's text. May touch: nothing; constants and
// pure functions shared by the terminal and the Windows console.
#pragma once

#include <string>
#include <vector>

#include "screen/text_console.h"

namespace fs2edit {

// The editor never writes row 25, so 24 rows are enough.
inline constexpr int kNeededRows = kScreenRows - 1;
inline constexpr int kNeededColumns = kScreenColumns;

// Whether a console of `rows` by `columns` shows the whole screen.
constexpr bool screenFits(int rows, int columns) { return rows >= kNeededRows && columns >= kNeededColumns; }

// The text shown instead of the screen while the console is too small, in
// one line.
std::string tooSmallText(int rows, int columns);

// The same text in as many lines as a console of `rows` and `columns` needs,
// each at most `columns` wide wherever the console has 20 columns or more:
// the one line when it fits, else two, shortened further when even those do
// not fit. Both sizes are always shown whole.
std::vector<std::string> tooSmallLines(int rows, int columns);

// Whether the notice is on the console: a backend writes it once while the
// console is too small, not with every frame, and again only after the
// screen fitted or the size changed.
class TooSmallNotice {
 public:
  // Each time the backend would show the screen, with whether it `fits`:
  // whether the notice must be written now.
  [[nodiscard]] bool due(bool fits) {
    if (fits) {
      shown_ = false;
      return false;
    }
    const bool first = !shown_;
    shown_ = true;
    return first;
  }
  // The size changed: the notice, if any, must be written again.
  void forget() { shown_ = false; }

 private:
  bool shown_ = false;
};

}  // namespace fs2edit
