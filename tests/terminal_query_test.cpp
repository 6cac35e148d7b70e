// SPDX-License-Identifier: MIT
// The start-up question: its bytes, the shape of a cursor position report, and what the answers
// decide.
#include "screen/vt/terminal_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "screen/cp437.h"
#include "screen/pc_keys.h"

namespace fs2edit {
namespace {

// The question leaves nothing on the screen, asks once without the pictures and twice with them,
// and writes the pictures in UTF-8 on the probe row, away from row 1.
TEST(TerminalQueryTest, TheQuestionLeavesNothingOnTheScreen) {
  // ESC [6n asks the terminal for its cursor position, so the number of answers to await equals
  // the number of times it is sent.
  EXPECT_EQ(startupQuestion(false), "\x1b[6n");
  EXPECT_EQ(answersAwaited(false), 1);
  const std::string question = startupQuestion(true);
  EXPECT_EQ(answersAwaited(true), 2);
  // rfind from position 0 can match only at the start, which makes this a prefix test. ESC [2H
  // then moves to row 2, the row on which the second answer is expected in the StartupAnswers
  // cases below.
  EXPECT_EQ(question.rfind("\x1b[6n\x1b[2H", 0), 0U) << "the shell's cursor asked before it moves";
  // The explicit std::uint8_t gives the list a single element type, without which the loop would
  // not compile.
  for (const std::uint8_t code :
       {pc::kFullBlock, std::uint8_t{176}, std::uint8_t{196}, std::uint8_t{1}, std::uint8_t{3}}) {
    EXPECT_NE(question.find(cp437ToUtf8(code)), std::string::npos) << "picture " << int{code};
  }
  // Two sequences of four bytes each make the 8. The question must come after the pictures, since
  // the column it reports shows how wide they were drawn.
  EXPECT_EQ(question.substr(question.size() - 8), "\x1b[6n\x1b[2K") << "asked, then the row erased";
}

// One parameter text and what cursorReportOf should make of it. The name also becomes part of the
// test's name, so it must be unique and made of letters and digits.
struct ReportCase {
  const char* name;
  // What stands between ESC [ and the final R: "21;9" for the report ESC [21;9R.
  std::string parameters;
  bool asked;
  // nullopt means that the sequence is not a cursor report.
  std::optional<CursorReport> report;
};
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class CursorReportTest : public testing::TestWithParam<ReportCase> {};

// A report and a modified F3 can be the same bytes: 1;5 is Ctrl+F3 when nothing is asked, but row
// 1, column 5 while an answer is awaited. Unasked, row 1 is taken for a key at the modifier values
// tried, 2, 5 and 16, while 1;1 and 1;17 lie outside the modifiers and are reports. Being asked
// does not excuse a bad shape: a missing, extra, marked or overlong number still gives nullopt.
TEST_P(CursorReportTest, ShapeAndQuestionTellAReportFromAKey) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(cursorReportOf(c.parameters, c.asked), c.report);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CursorReportTest,
                         testing::Values(ReportCase{"Asked", "21;9", true, CursorReport{21, 9}},
                                         ReportCase{"LateOnAnotherRow", "21;9", false, CursorReport{21, 9}},
                                         ReportCase{"LateProbeAnswer", "2;13", false, CursorReport{2, 13}},
                                         ReportCase{"LateTopLeft", "1;1", false, CursorReport{1, 1}},
                                         ReportCase{"LateRowOneBeyondTheModifiers", "1;17", false,
                                                    CursorReport{1, 17}},
                                         ReportCase{"CtrlF3WhenNothingIsAsked", "1;5", false, std::nullopt},
                                         ReportCase{"ShiftF3WhenNothingIsAsked", "1;2", false, std::nullopt},
                                         ReportCase{"MetaCtrlAltShiftF3", "1;16", false, std::nullopt},
                                         ReportCase{"RowOneWhileAsked", "1;5", true, CursorReport{1, 5}},
                                         ReportCase{"OneNumber", "5", true, std::nullopt},
                                         ReportCase{"NoNumbers", "", true, std::nullopt},
                                         ReportCase{"EmptyRow", ";5", true, std::nullopt},
                                         ReportCase{"ThreeNumbers", "1;2;3", true, std::nullopt},
                                         ReportCase{"PrivateMarker", "?1;2", true, std::nullopt},
                                         ReportCase{"HugeNumber", "123456;1", true, std::nullopt}),
                         [](const testing::TestParamInfo<ReportCase>& param) { return param.param.name; });

struct AnswersCase {
  const char* name;
  // In order of arrival: the shell's cursor first, then the cursor after the pictures.
  std::vector<CursorReport> reports;
  // False when the pictures were not sent; a second report then says nothing about width.
  bool probed;
  StartupAnswers answers;
};
void PrintTo(const AnswersCase& c, std::ostream* out) { *out << c.name; }

class StartupAnswersTest : public testing::TestWithParam<AnswersCase> {};

// The first report gives the row to park on, with row 1 when there is none or it says 0. The
// second gives the width: six pictures of two columns end on column 1 + 12 = 13, and a single wide
// one already ends on 8, which is enough to set the flag. A second report that is missing or on a
// row other than 2 leaves it false.
TEST_P(StartupAnswersTest, WhereToParkAndWhetherToDrawNarrow) {
  const AnswersCase& c = GetParam();
  EXPECT_EQ(readAnswers(c.reports, c.probed), c.answers);
}

// Six pictures from column 1: narrow ones end on column 7.
INSTANTIATE_TEST_SUITE_P(
    Answers, StartupAnswersTest,
    testing::Values(AnswersCase{"NoAnswer", {}, true, StartupAnswers{1, false}},
                    AnswersCase{"Narrow", {{21, 9}, {2, 7}}, true, StartupAnswers{21, false}},
                    AnswersCase{"AllWide", {{21, 9}, {2, 13}}, true, StartupAnswers{21, true}},
                    AnswersCase{"OneWide", {{5, 1}, {2, 8}}, true, StartupAnswers{5, true}},
                    AnswersCase{"OnlyTheFirstAnswer", {{21, 9}}, true, StartupAnswers{21, false}},
                    AnswersCase{
                        "SecondAnswerOnAnotherRow", {{21, 9}, {7, 13}}, true, StartupAnswers{21, false}},
                    AnswersCase{"NotProbed", {{21, 9}, {2, 13}}, false, StartupAnswers{21, false}},
                    AnswersCase{"RowZero", {{0, 0}, {2, 7}}, true, StartupAnswers{1, false}}),
    [](const testing::TestParamInfo<AnswersCase>& param) { return param.param.name; });

}  // namespace
}  // namespace fs2edit
