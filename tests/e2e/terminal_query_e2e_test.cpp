// SPDX-License-Identifier: MIT
// The start-up question. The hidden cursor parked on the row the shell's cursor was on. A terminal
// set up for CJK, which draws the pictures of East Asian ambiguous width two cells wide: the
// editor draws the ASCII form there, keeps the pictures where the terminal answers narrow or not
// at all, and takes no answer for a key, however late it comes.
#include <string>
#include <vector>

#include "editor_screen.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

SessionOptions cjkTerminal(Answers answers = Answers::AtOnce) {
  SessionOptions options = editorOptions();
  options.ambiguousWide = true;
  options.answers = answers;
  return options;
}

// A few moves and a tile placed: Right, Right, Down, then the tile after Nothing placed.
void moveAndPlace(PtySession& session) {
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  ASSERT_TRUE(session.press(VTERM_KEY_DOWN));
  ASSERT_TRUE(session.type("+ "));
}

void expectMovedAndPlaced(ExpectedScreen& expected) {
  expected.setCursor(3, 2);
  expected.setCurrentTile(1);
  expected.setTile(3, 2, 1);
}

// The places of the layout in the wide terminal, and every cell one ASCII character in the
// colours the pictures have in a narrow terminal given the same keys.
void expectAsciiFormInPlace(const PtySession& wide, const PtySession& narrow) {
  EXPECT_EQ(wide.text(1, 29, 22), "Fernshade 2 Map Editor") << wide.dump();
  EXPECT_EQ(wide.text(1, 1, 28), std::string(28, '#')) << "the title bar's blocks";
  EXPECT_EQ(wide.text(1, 51, 30), std::string(30, '#'));
  EXPECT_EQ(wide.text(3, 23, 34), "+" + std::string(32, '-') + "+") << "the box";
  EXPECT_EQ(wide.text(4, 56, 1), "|");
  EXPECT_EQ(wide.text(7, 1, 5), "Keys:");
  EXPECT_EQ(wide.text(8, 1, 21), "Switch Field....Tab  ") << "the key help";
  EXPECT_EQ(wide.text(14, 1, 21), "Save Map........S    ");
  EXPECT_EQ(wide.text(15, 1, 21), "Quit/Cancel.....Esc  ");
  EXPECT_EQ(wide.text(9, 58, 19), "Current Field = Map") << "the status panel";
  EXPECT_EQ(wide.text(11, 58, 17), "Map Name = noname");
  EXPECT_EQ(wide.text(12, 58, 13), "Current Tile:");
  expectAsciiFormOf(wide, narrow);
}

TEST(TerminalQueryE2e, WideTerminalGetsTheAsciiFormWithEveryPartInItsPlace) {
  PtySession wide(cjkTerminal());
  PtySession narrow(editorOptions());
  ExpectedScreen expected;
  for (PtySession* session : {&wide, &narrow}) ASSERT_TRUE(session->waitIdle());
  ASSERT_TRUE(expected.matches(narrow));
  ASSERT_NO_FATAL_FAILURE(expectAsciiFormInPlace(wide, narrow));
  EXPECT_EQ(wide.text(4, 25, 2), "#.") << "the cursor on an empty cell";

  for (PtySession* session : {&wide, &narrow}) ASSERT_NO_FATAL_FAILURE(moveAndPlace(*session));
  expectMovedAndPlaced(expected);
  ASSERT_TRUE(expected.matches(narrow));
  ASSERT_NO_FATAL_FAILURE(expectAsciiFormInPlace(wide, narrow));
  EXPECT_EQ(wide.text(5, 26, 3), ".#.") << "the cursor two right and one down";
  EXPECT_EQ(wide.text(13, 58, 3), "@ S") << "the current tile, the start location";
  for (PtySession* session : {&wide, &narrow}) quitAndCheckTerminal(*session);
}

// Where the terminal answers nothing the editor starts after its wait with the pictures, as
// before: in this terminal they push the title out of its place.
TEST(TerminalQueryE2e, NoAnswerKeepsThePictures) {
  PtySession wide(cjkTerminal(Answers::Never));
  ASSERT_TRUE(wide.waitIdle());
  EXPECT_EQ(wide.cell(1, 1).ch, kWideStandIn) << "the title bar's block, drawn wide";
  EXPECT_NE(wide.text(1, 29, 22), "Fernshade 2 Map Editor");
  EXPECT_NE(wide.output().find("\xe2\x96\x88"), std::string::npos) << "the full block in UTF-8";
  quitAndCheckTerminal(wide);
}

// What the editor writes after its question, up to the exit question: where the terminal answers
// narrow and where it answers nothing, the same bytes, frame for frame.
std::string framesAfterTheQuestion(Answers answers) {
  SessionOptions options = editorOptions();
  options.answers = answers;
  PtySession session(options);
  EXPECT_TRUE(session.waitIdle());
  EXPECT_TRUE(session.press(VTERM_KEY_RIGHT));
  EXPECT_TRUE(session.type("+ "));
  EXPECT_TRUE(session.press(VTERM_KEY_DOWN));
  std::string frames = session.output();
  quitAndCheckTerminal(session);
  const std::size_t question = frames.find("\x1b[6n");
  const std::size_t end = frames.find("\x1b[2K", question);
  EXPECT_NE(end, std::string::npos);
  return frames.erase(question, end + 4 - question);
}

TEST(TerminalQueryE2e, NarrowOrNoAnswerTheFramesAreTheSame) {
  const std::string narrow = framesAfterTheQuestion(Answers::AtOnce);
  EXPECT_EQ(narrow, framesAfterTheQuestion(Answers::Never));
  EXPECT_NE(narrow.find("\xe2\x96\x88"), std::string::npos) << "the pictures";
}

// The editor started by a shell that has written 20 lines and a prompt: its hidden cursor stays on
// the prompt's row, at the end of every frame and of the too-small notice, and on the last row of a
// terminal made lower than that, which a terminal that pushed the shell's lines up leaves there.
TEST(TerminalQueryE2e, TheCursorIsParkedOnTheRowOfTheShellsPrompt) {
  SessionOptions options = editorOptions();
  options.args = {"-c", "seq 1 20; printf 'prompt$ '; exec \"$@\"", "sh"};
  options.args.insert(options.args.end(), options.launcher.begin(), options.launcher.end());
  options.args.push_back(options.program);
  options.launcher.clear();
  options.program = "/bin/sh";
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  EXPECT_EQ(session.cursor().row, 21);
  EXPECT_EQ(session.cursor().col, 1);
  ASSERT_TRUE(session.press(VTERM_KEY_RIGHT));
  EXPECT_EQ(session.cursor().row, 21) << "after a frame of changes";
  session.resize(15, 60);
  ASSERT_TRUE(session.waitIdle());
  ASSERT_NE(session.dump().find("this terminal is 60x15"), std::string::npos) << session.dump();
  EXPECT_EQ(session.cursor().row, 15);
  session.resize(25, 80);
  ASSERT_TRUE(session.waitIdle());
  ExpectedScreen expected;
  expected.setCursor(2, 1);
  EXPECT_TRUE(expected.matches(session));
  EXPECT_EQ(session.cursor().row, 15);
  quitAndCheckTerminal(session);
}

// Over a slow link: the keys typed while the editor waits for the answers all arrive, in order,
// and the answers that come after the wait are not keys: a notice that any key ends stays.
TEST(TerminalQueryE2e, KeysTypedDuringTheWaitArriveAndLateAnswersAreNoKeys) {
  SessionOptions options = editorOptions();
  options.answers = Answers::Held;
  PtySession slow(options);
  ASSERT_TRUE(slow.waitOutput("\x1b[6n")) << "the question, asked in raw mode";
  slow.queueKey(VTERM_KEY_RIGHT);
  slow.queueKey(VTERM_KEY_RIGHT);
  slow.queueText("+");
  slow.flushInput();
  ASSERT_TRUE(slow.waitIdle());
  ExpectedScreen expected;
  expected.setCursor(3, 1);
  expected.setCurrentTile(1);
  EXPECT_TRUE(expected.matches(slow)) << "the pictures: no answer came in time";

  ASSERT_TRUE(slow.type("sy")) << "Save: a map called noname must be named first";
  const std::string notice = slow.text(22, 33, 15);
  ASSERT_EQ(notice, "(Press Any Key)") << slow.dump();
  slow.releaseAnswers();
  ASSERT_TRUE(slow.waitIdle());
  EXPECT_EQ(slow.text(22, 33, 15), notice) << "a late answer ended the notice";
  ASSERT_TRUE(slow.type("x"));
  EXPECT_NE(slow.text(22, 33, 15), notice) << "a key still ends it";
  quitAndCheckTerminal(slow);
}

}  // namespace
}  // namespace fs2edit::e2e
