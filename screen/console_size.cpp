// SPDX-License-Identifier: MIT
// The too-small notice; see console_size.h.
#include "screen/console_size.h"

#include <algorithm>

namespace fs2edit {

std::string tooSmallText(int rows, int columns) {
  return "FS2Edit needs " + std::to_string(kNeededColumns) + "x" + std::to_string(kNeededRows) +
         ", this terminal is " + std::to_string(columns) + "x" + std::to_string(rows);
}

std::vector<std::string> tooSmallLines(int rows, int columns) {
  const std::string needs = std::to_string(kNeededColumns) + "x" + std::to_string(kNeededRows);
  const std::string has = std::to_string(columns) + "x" + std::to_string(rows);
  const auto fits = [columns](const std::vector<std::string>& lines) {
    return std::all_of(lines.begin(), lines.end(), [columns](const std::string& line) {
      return line.size() <= static_cast<std::size_t>(columns);
    });
  };
  // Widest form first, since the loop below returns the first that fits. On a 60x20 console the
  // single line takes 43 characters and fits; at 30x10 the first two-line form, 22 at its widest,
  // is chosen.
  std::vector<std::vector<std::string>> forms = {{tooSmallText(rows, columns)}};
  // One row cannot show a second line, so the two-line forms are left out.
  if (rows >= 2) {
    forms.push_back({"FS2Edit needs " + needs + ",", "this terminal is " + has});
    forms.push_back({"Needs " + needs + ",", "this one is " + has});
  }
  forms.push_back({"Needs " + needs + ", is " + has});
  for (const auto& form : forms) {
    if (fits(form)) return form;
  }
  // Reached when not even the shortest form fits; it is returned regardless, so the result is
  // never empty.
  return forms.back();
}

}  // namespace fs2edit
