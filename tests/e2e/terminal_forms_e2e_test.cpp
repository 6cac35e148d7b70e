// SPDX-License-Identifier: MIT
// The forms the editor's screen takes on different terminals: the colours that TERM, COLORTERM
// and the GNU screen and tmux sessions select, the terminal left behind where there is no
// alternate screen, and plain ASCII where the locale's character set is not UTF-8.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../child_wait.h"
#include "editor_screen.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

bool sends24BitColour(const std::string& output) {
  return output.find("38;2;") != std::string::npos || output.find("48;2;") != std::string::npos;
}

struct ColourCase {
  const char* name;
  std::vector<std::string> environment;
  ColourForm form;
  bool everyCellPainted = false;  // inside GNU screen
};
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

class ColourFormE2e : public testing::TestWithParam<ColourCase> {};

// Every cell in the colours of the form the environment selects; 24-bit colours only where
// that form is true colour.
TEST_P(ColourFormE2e, TheScreenIsInTheColoursTheTerminalCanShow) {
  const ColourCase& c = GetParam();
  SessionOptions options = editorOptions();
  options.environment = c.environment;
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  ASSERT_TRUE(session.type("+"));
  ExpectedScreen expected;
  expected.setColourForm(c.form);
  expected.setCurrentTile(1);
  EXPECT_TRUE(expected.matches(session));
  EXPECT_EQ(sends24BitColour(session.output()), c.form == ColourForm::TrueColour);
  // Inside GNU screen, which erases in the terminal's own background, every cell is painted;
  // elsewhere the first frame clears to black and skips the blanks.
  EXPECT_EQ(session.output().find("\x1b[2J") == std::string::npos, c.everyCellPainted);

  // The cursor block stays apart from the grey of an empty cell and of a wall.
  const Cell cursor = session.cell(4, 25);
  const Cell emptyCell = session.cell(4, 26);
  EXPECT_EQ(cursor.fg, expectedColour(kWhite, c.form));
  EXPECT_EQ(emptyCell.fg, expectedColour(kGrey, c.form));
  EXPECT_NE(cursor.fg, emptyCell.fg);
  quitAndCheckTerminal(session);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, ColourFormE2e,
    testing::Values(
        ColourCase{"Xterm256", {}, ColourForm::Xterm256},
        ColourCase{"Xterm16", {"TERM=xterm"}, ColourForm::Ansi16},
        ColourCase{"TermUnset", {"TERM"}, ColourForm::Ansi16},
        ColourCase{"XtermTrueColour", {"COLORTERM=truecolor"}, ColourForm::TrueColour},
        ColourCase{"GnuScreen256",
                   {"TERM=screen-256color", "STY=4242.pts-1.host", "COLORTERM=truecolor"},
                   ColourForm::Xterm256,
                   true},
        ColourCase{"GnuScreenWithOuterTerm",
                   {"TERM=xterm-256color", "STY=4242.pts-1.host", "COLORTERM=truecolor"},
                   ColourForm::Xterm256,
                   true},
        ColourCase{"GnuScreenByTerm", {"TERM=screen", "COLORTERM=truecolor"}, ColourForm::Ansi16, true},
        ColourCase{"TmuxTrueColour",
                   {"TERM=screen-256color", "TMUX=/tmp/tmux-0/default,4242,0", "COLORTERM=truecolor"},
                   ColourForm::TrueColour},
        ColourCase{
            "Tmux256", {"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,4242,0"}, ColourForm::Xterm256}),
    [](const testing::TestParamInfo<ColourCase>& param) { return param.param.name; });

// The grey of the PC and its white, as the 256-colour palette shows them.
TEST(TerminalFormsE2e, Xterm256ColorShowsGreyAndWhiteFarApart) {
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  EXPECT_EQ(session.cell(1, 1).fg, CellColour::palette(248)) << "title bar, #A8A8A8 for #AAAAAA";
  EXPECT_EQ(session.cell(1, 29).bg, CellColour::palette(248)) << "behind the title";
  EXPECT_EQ(session.cell(1, 29).fg, CellColour::palette(16)) << "the title's black";
  EXPECT_EQ(session.cell(4, 25).fg, CellColour::palette(231)) << "cursor block, #FFFFFF";
  EXPECT_EQ(session.cell(24, 1).bg, CellColour::palette(16)) << "an empty row's black";
  quitAndCheckTerminal(session);
}

// Where the terminal has no alternate screen, the editor's last screen stays: the shell's prompt
// must then begin at the top left, not where the exit question was.
TEST(TerminalFormsE2e, WithoutAnAlternateScreenTheCursorEndsAtTheTopLeft) {
  SessionOptions options = editorOptions();
  options.alternateScreen = false;
  options.environment = {"TERM=screen-256color", "STY=4242.pts-1.host"};
  PtySession session(options);
  ASSERT_TRUE(session.waitIdle());
  ASSERT_TRUE(session.press(VTERM_KEY_DOWN));
  quitAndCheckTerminal(session);
  const VTermPos cursor = session.cursor();
  EXPECT_EQ(cursor.row, 1);
  EXPECT_EQ(cursor.col, 1);
  EXPECT_TRUE(session.cursorVisible());
}

// ---------------------------------------------------------------------------
// A locale whose character set is not UTF-8.

// The locale is compiled into a directory of the test's own (LOCPATH), so nothing is installed
// on the machine; that needs localedef and the locale sources of Debian's "locales" package.
class Latin1LocaleE2e : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ =
        (std::filesystem::temp_directory_path() / ("fs2edit-locale-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(directory_);
    std::string program = "/usr/bin/localedef";
    std::string output = directory_ + "/" + kLocale;
    std::vector<std::string> args = {program, "-i", "en_US", "-f", "ISO-8859-1", output};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return;
    const std::optional<int> status = testing_support::waitForChild(pid, kWaitTimeout);
    if (!status) return;
    made_ = std::filesystem::exists(output + "/LC_CTYPE");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(directory_); }

  // Skipped where the sources are missing, except in CI, whose set-up installs them: there a
  // missing locale must not pass unnoticed.
  void SetUp() override {
    if (made_) return;
    const char* message =
        "cannot make the en_US.ISO-8859-1 locale: needs /usr/bin/localedef and the locale sources "
        "/usr/share/i18n/locales/en_US and charmaps/ISO-8859-1.gz (Debian package \"locales\")";
    if (std::getenv("CI") != nullptr) FAIL() << message;
    GTEST_SKIP() << message;
  }

  static SessionOptions latin1Options() {
    SessionOptions options = editorOptions();
    options.environment = {"LOCPATH=" + directory_, std::string("LANG=") + kLocale};
    return options;
  }

  static constexpr const char* kLocale = "en_US.ISO-8859-1";
  static inline std::string directory_;
  static inline bool made_ = false;
};

// Places the tiles 1 to 17 in the first map row, one after the other, from the left; the cursor
// ends on column 18.
void placeEveryTile(PtySession& session) {
  for (int code = 1; code <= 17; ++code) {
    session.queueText("+ ");
    session.queueKey(VTERM_KEY_RIGHT);
  }
  session.flushInput();
  ASSERT_TRUE(session.waitIdle());
}

TEST_F(Latin1LocaleE2e, EveryCellIsOneAsciiByteAndEveryTileStillLooksDifferent) {
  PtySession latin1(latin1Options());
  PtySession unicode(editorOptions());
  for (PtySession* session : {&latin1, &unicode}) {
    ASSERT_TRUE(session->waitIdle());
    ASSERT_NO_FATAL_FAILURE(placeEveryTile(*session));
  }
  ASSERT_EQ(unicode.cell(4, 41).ch, tileLook(17).glyph) << "the UTF-8 run shows the tiles:\n"
                                                        << unicode.dump();

  for (const char byte : latin1.output()) {
    ASSERT_EQ(static_cast<unsigned char>(byte) & 0x80, 0) << "a byte outside ASCII was sent";
  }
  // Cell by cell: ASCII text as it is, a stand-in of one printable character for each picture,
  // and the same colours as in UTF-8.
  expectAsciiFormOf(latin1, unicode);

  EXPECT_EQ(latin1.text(3, 23, 3), "+--");
  EXPECT_EQ(latin1.text(3, 54, 3), "--+");
  EXPECT_EQ(latin1.text(4, 23, 1), "|");
  EXPECT_EQ(latin1.text(19, 23, 2), "+-");
  EXPECT_EQ(latin1.text(1, 1, 3), "###") << "the title bar's blocks";
  EXPECT_EQ(latin1.text(5, 25, 1), ".") << "Nothing";

  // The 18 tiles and the cursor block, each different from all the others.
  std::vector<std::pair<std::string, Cell>> looks = {{"Nothing", latin1.cell(5, 25)},
                                                     {"the cursor", latin1.cell(4, 42)}};
  for (int code = 1; code <= 17; ++code) {
    looks.push_back({"tile " + std::to_string(code), latin1.cell(4, 24 + code)});
  }
  for (std::size_t a = 0; a < looks.size(); ++a) {
    for (std::size_t b = a + 1; b < looks.size(); ++b) {
      const Cell& first = looks[a].second;
      const Cell& second = looks[b].second;
      EXPECT_FALSE(first.ch == second.ch && first.fg == second.fg)
          << looks[a].first << " and " << looks[b].first << " both show '" << utf8(first.ch) << "' in "
          << describe(first.fg);
    }
  }
  for (PtySession* session : {&latin1, &unicode}) quitAndCheckTerminal(*session);
}

}  // namespace
}  // namespace fs2edit::e2e
