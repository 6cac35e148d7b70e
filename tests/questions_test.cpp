// SPDX-License-Identifier: MIT
#include "editor/questions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_fixture.h"

namespace fs2edit {
namespace {

using namespace testing_support;

class QuestionsTest : public EditorFixture {
 protected:
  // Markers around the place of every question on row 21.
  void markRow() { mark(21, 20, std::string(40, 'Z')); }
};

struct AnswerCase {
  const char* label;
  std::vector<KeyText> keys;
  Answer answer;
};

TEST_F(QuestionsTest, AQuestionTakesOnlyYOrNAndErasesItselfOnlyOnNo) {
  const Question question{35, "Load? (Y/N)", 9};  // narrower than its text, to show the width is kept
  const AnswerCase cases[] = {
      {"lowerCaseYes", {"y"}, Answer::Yes},
      {"upperCaseNo", {"N"}, Answer::No},
      {"otherKeysWaitedOut", {"x", kEscape, kEnter, " ", kUp, "n"}, Answer::No},
  };
  startUp();
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.label);
    markRow();
    for (const KeyText& key : c.keys) backend.press(key);

    EXPECT_EQ(ask(console, question), c.answer);

    EXPECT_EQ(shown(21, 34, 13), "ZLoad? (Y/N)Z");
    EXPECT_EQ(backend.pressesLeft(), 0U);
    if (c.answer == Answer::Yes) {
      EXPECT_EQ(text(21, 34, 13), "ZLoad? (Y/N)Z");
    } else {
      // Appended, not "Z" + ...: g++ 12 warns falsely (-Wrestrict) on that inlined concatenation.
      EXPECT_EQ(text(21, 34, 13), std::string("Z").append(spaces(9)).append("N)Z"));
    }
  }
}

TEST_F(QuestionsTest, TheExitQuestionIsErasedOneCellWiderThanItsText) {
  startUp();
  markRow();
  backend.press("n");
  EXPECT_EQ(confirmExit(editor), 0);
  EXPECT_EQ(shown(21, 29, 21), "ZExit FS2Edit? (Y/N)Z");
  EXPECT_EQ(text(21, 29, 22), std::string("Z").append(spaces(20)).append("Z"));

  backend.press("Y");
  EXPECT_EQ(confirmExit(editor), 1);
  EXPECT_EQ(text(21, 30, 20), "Exit FS2Edit? (Y/N) ");
}

TEST_F(QuestionsTest, ExitQuestionStaysUntilYesOrNo) {
  backend.type({kEscape, kEscape, kUp, kEnter, "x"}).pressNothing().press("n");
  EXPECT_EQ(runUntilScriptEnds(), kScriptEndedStatus);
  EXPECT_EQ(editor.state.quitRequested, 0);
  EXPECT_EQ(text(21, 30, 20), spaces(20));
  EXPECT_EQ(editor.state.cursorX, 1);
  EXPECT_EQ(editor.state.cursorY, 1);
}

TEST_F(QuestionsTest, AYesTypedAheadIsTakenOnlyAfterTheNextPress) {
  // Escape and Y arrive together; the question waits for a further press and
  // then reads the Y, the oldest key.
  backend.burst({kEscape, "Y"}).press(kRight);
  EXPECT_EQ(runUntilScriptEnds(), 0);
  EXPECT_EQ(backend.waits(), 2u);
  EXPECT_EQ(editor.state.cursorX, 1);
}

}  // namespace
}  // namespace fs2edit
