// SPDX-License-Identifier: MIT
// The yes/no questions of the prompt line: the wait for Y or N, a question
// that erases itself when the answer is No, and the exit question. The
// commands that ask (New map, Save, Load, Escape in the main loop) sit above.
#pragma once

#include <string_view>

#include "editor/editor.h"

namespace fs2edit {

enum class Answer { Yes, No };

// A question on row 21: where it starts, its text, and the blanks that erase it.
struct Question {
  int column;
  std::string_view text;
  int eraseWidth;
};

// Waits for the next key press, reads one key, and repeats until it is Y or N
// (either case). The caller has written its question on row 21.
Answer askYesNo(TextConsole& console);

// Writes the question and waits for Y or N. On No the question is erased; on
// Yes it stays, and the command that asked carries on over it.
Answer ask(TextConsole& console, const Question& question);

// Asks "Exit FS2Edit? (Y/N)": 1 to leave the editor, 0 to stay.
int confirmExit(Editor& editor);

}  // namespace fs2edit
