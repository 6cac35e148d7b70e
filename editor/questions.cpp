// SPDX-License-Identifier: MIT
#include "editor/questions.h"

#include "prompts/prompt_line.h"

namespace fs2edit {

namespace {

// One cell wider than its text.
constexpr Question kExitQuestion{30, "Exit FS2Edit? (Y/N)", 20};

}  // namespace

Answer askYesNo(TextConsole& console) {
  for (;;) {
    // Blocks until a press, so the loop does not spin; a key other than Y or N is used up and the
    // wait starts again.
    console.waitKeystroke();
    const KeyText key = upperCase(console.pollKey());
    if (key == "Y") return Answer::Yes;
    if (key == "N") return Answer::No;
  }
}

Answer ask(TextConsole& console, const Question& question) {
  writePrompt(console, 21, question.column, question.text);
  const Answer answer = askYesNo(console);
  if (answer == Answer::No) erasePrompt(console, 21, question.column, question.eraseWidth);
  return answer;
}

// handleKey stores the result in quitRequested, and the main loop runs only while that is below 1.
int confirmExit(Editor& editor) { return ask(editor.console, kExitQuestion) == Answer::Yes ? 1 : 0; }

}  // namespace fs2edit
