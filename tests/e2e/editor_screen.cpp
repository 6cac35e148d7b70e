// SPDX-License-Identifier: MIT
#include "editor_screen.h"

#include <sstream>
#include <stdexcept>

#include "../xterm_palette.h"

namespace fs2edit::e2e {
namespace {

// Glyphs as the code page 437 pictures of the tile catalogue, labels as the status panel shows
// them (their trailing blanks are blanks on the screen, which the comparison checks anyway).
constexpr std::array<TileLook, 18> kTiles = {{
    {U'\u2591', kGrey, U"Nothing", ' '},
    {U'\u263B', kYellow, U"Start Location", '*'},
    {U'\u2660', kGreen, U"Tree (Unpassable)", 'T'},
    {U'\u263C', kLightGreen, U"Bush (Passable)", 'B'},
    {U'\u2588', kGrey, U"Wall (Unpassable)", 'W'},
    {U'\u25D8', kGrey, U"Wall2 (Unpassable)", 'V'},
    {U'\u2593', kGrey, U"Ruins (Unpassable)", 'R'},
    {U'\u2550', kGrey, U"Door (Needs Key)", 'D'},
    {U'|', kYellow, U"Door (Exit Level)", 'Y'},
    {U'\u2190', kWhite, U"Arrows (3)", 'A'},
    {U'!', kLightRed, U"Magic (2)", 'M'},
    {U'~', kYellow, U"Key", 'K'},
    {U'\u2666', kYellow, U"Jewel", 'J'},
    {U'$', kYellow, U"Gold", '$'},
    {U'&', kBlue, U"Item (Wins Level)", 'I'},
    {U'\u00F7', kRed, U"Trap", 'F'},
    {U'\u03A9', kRed, U"Orc (Random)", 'P'},
    {U'\u263A', kRed, U"Troll (Targeting)", 'C'},
}};

// render() writes these from row 7, column 1, one entry to a row, so they fill rows 7 to 15. The
// longest has 21 characters and must stay clear of the map's box at column 23.
constexpr std::array<std::u32string_view, 9> kKeyHelp = {
    U"Keys:",
    U"Switch Field....Tab",
    U"Adjust Tile.....+/-",
    U"Select/Place....Space",
    U"Pen On/Off......P",
    U"New Map.........N",
    U"Load Map........L",
    U"Save Map........S",
    U"Quit/Cancel.....Esc",
};

constexpr char32_t kFullBlock = U'\u2588';

// The end-to-end tests that cannot run under qemu-user, by their full names (a name that ends in
// '*': every test whose name begins with the rest), and why.
struct EmulatorGap {
  // Compared with the suite name, a dot and the test name, so for a parameterised test it includes
  // the instantiation prefix before the first slash and the parameter's name after the last.
  std::string_view test;
  std::string_view reason;
};
constexpr std::string_view kRealTimeSignals =
    "qemu-user moves the real-time signals by two (the program's SIGRTMIN+n is the host's "
    "SIGRTMIN+n+2), so one sent from outside reaches the program as another signal or not at all";
constexpr std::string_view kPeakMemory =
    "the peak resident memory is qemu's (about 19 MB with its translated code), not the program's, "
    "and a paste of 10 MB through the emulated program took from 67 s to over 120 s here";
constexpr std::string_view kNoZlib =
    "the builds for other processors are made without zlib (no zlib of those processors is "
    "installed here), so they have no --png";
// The first entry that matches supplies the reason. The signal entries are spelled out in full,
// because a wildcard after RTMIN would take in RTMINplus1 as well.
constexpr std::array<EmulatorGap, 5> kEmulatorGaps = {{
    {"CommandLineE2e.PngDrawsTheMapInTheTextModesColours", kNoZlib},
    {"Signals/EndingSignalE2e.KeepsTheMapRestoresTheTerminalAndEndsWith128PlusTheSignal/RTMIN",
     kRealTimeSignals},
    {"Signals/EndingSignalE2e.KeepsTheMapRestoresTheTerminalAndEndsWith128PlusTheSignal/RTMINplus1",
     kRealTimeSignals},
    {"Signals/EndingSignalE2e.KeepsTheMapRestoresTheTerminalAndEndsWith128PlusTheSignal/RTMAX",
     kRealTimeSignals},
    {"Pastes/PasteE2e.TenMegabytesAreTakenInWithBoundedMemoryAndTheEditorStillAnswers/*", kPeakMemory},
}};

}  // namespace

std::string emulatorGap() {
  if (!theEditor().emulated()) return "";
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  // GoogleTest has no current test outside a running one, for example during static set-up, and
  // then there is no name to look up.
  if (test == nullptr) return "";
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (const EmulatorGap& gap : kEmulatorGaps) {
    const bool prefix = gap.test.ends_with('*');
    // Without its star, the paste entry ends in a slash and so covers each parameter of that test.
    // An entry without a star must equal the whole name.
    const bool matches =
        prefix ? name.starts_with(gap.test.substr(0, gap.test.size() - 1)) : name == gap.test;
    if (matches) return "under " + theEditor().emulator + ": " + std::string(gap.reason);
  }
  return "";
}

CellColour expectedColour(int dos, ColourForm form) {
  switch (form) {
    // Leaves the switch for the ANSI conversion at the end. Red, DOS 4, becomes palette index 1;
    // yellow, DOS 14, becomes 11.
    case ColourForm::Ansi16:
      break;
    case ColourForm::Xterm256:
      return CellColour::palette(testing_palette::nearestXterm256(dos));
    case ColourForm::TrueColour:
      return {CellColour::Kind::Rgb, -1, testing_palette::kVgaRgb[static_cast<std::size_t>(dos & 15)]};
  }
  return CellColour::palette(ansiColour(dos));
}

// The code is the position in kTiles, so reordering that table changes the meaning of the codes
// tests pass in: 2 is the tree, 4 the wall. A code outside 0 to 17 throws.
const TileLook& tileLook(int code) {
  if (code < 0 || code >= static_cast<int>(kTiles.size())) throw std::out_of_range("tile code");
  return kTiles[static_cast<std::size_t>(code)];
}

ExpectedScreen::ExpectedScreen() = default;

// The outer index is the row, so y comes first. A coordinate of 0 turns into a huge index after
// the subtraction and the cast, and at() throws. The code itself is not checked until render() or
// mapFileBytes() looks it up.
void ExpectedScreen::setTile(int x, int y, int code) {
  grid_.at(static_cast<std::size_t>(y - 1)).at(static_cast<std::size_t>(x - 1)) = code;
}

int ExpectedScreen::tile(int x, int y) const {
  return grid_.at(static_cast<std::size_t>(y - 1)).at(static_cast<std::size_t>(x - 1));
}

void ExpectedScreen::setCursor(int x, int y) {
  cursorX_ = x;
  cursorY_ = y;
}

// Code 0 is the "Nothing" tile, which the grid also starts with. The cursor, name, pen and
// selected tile keep their values.
void ExpectedScreen::clearMap() {
  for (auto& row : grid_) row.fill(0);
}

// Texts pile up until clearPrompt(). They are drawn in the order they were added, so a later one
// replaces an earlier one where they overlap.
void ExpectedScreen::putPrompt(int row, int col, std::u32string text) {
  prompts_.push_back({row, col, std::move(text)});
}

// A row gives 34 bytes: a quote, 30 tile letters, a quote, carriage return and line feed. Fifteen
// rows make 510.
std::string ExpectedScreen::mapFileBytes() const {
  std::string bytes;
  for (const auto& row : grid_) {
    bytes += '"';
    for (const int code : row) bytes += tileLook(code).fileLetter;
    bytes += "\"\r\n";
  }
  return bytes;
}

// Paints in layers over grey-on-black blanks, and a later put() replaces what an earlier one left.
// The order therefore matters: title after bar, cursor after tiles, prompts last.
ExpectedScreen::Cells ExpectedScreen::render() const {
  Cells cells{};
  // Takes rows and columns from 1 and does not wrap: text that runs past column 80 makes at()
  // throw.
  auto put = [&cells](int row, int col, std::u32string_view text, int fg, int bg = kBlack) {
    for (const char32_t ch : text) {
      cells.at(static_cast<std::size_t>(row - 1)).at(static_cast<std::size_t>(col - 1)) = {ch, fg, bg};
      ++col;
    }
  };

  for (int col = 1; col <= 80; ++col) put(1, col, std::u32string(1, kFullBlock), kGrey);
  put(1, 29, U"Fernshade 2 Map Editor", kBlack, kGrey);
  put(2, 36, U"By: Quil", kGrey);

  // The focused field is the light cyan one: the box while the map has the focus, the name line
  // below while the name has it.
  const int boxColour = nameFocus_ ? kGrey : kLightCyan;
  // With its corners the rule spans columns 23 to 56. The map takes columns 25 to 54, which leaves
  // one blank column inside each side.
  const std::u32string rule(32, U'\u2500');
  put(3, 23, U"\u250C" + rule + U"\u2510", boxColour);
  for (int row = 4; row <= 18; ++row) {
    put(row, 23, U"\u2502", boxColour);
    put(row, 56, U"\u2502", boxColour);
  }
  put(19, 23, U"\u2514" + rule + U"\u2518", boxColour);

  for (std::size_t i = 0; i < kKeyHelp.size(); ++i) {
    put(7 + static_cast<int>(i), 1, kKeyHelp[i], kGrey);
  }

  put(9, 58, nameFocus_ ? U"Current Field = Name " : U"Current Field = Map  ", kGrey);
  put(10, 58, penOn_ ? U"Pen Mode = On " : U"Pen Mode = Off", kGrey);
  // The label takes 11 columns from 58, so the name starts at column 69 and has room for 12
  // characters.
  put(11, 58, U"Map Name = " + name_, nameFocus_ ? kLightCyan : kGrey);
  put(12, 58, U"Current Tile:", kGrey);
  const TileLook& current = tileLook(currentTile_);
  put(13, 58, std::u32string(1, current.glyph), current.colour);
  put(13, 60, current.label, kGrey);

  for (int y = 1; y <= kMapRows; ++y) {
    for (int x = 1; x <= kMapColumns; ++x) {
      const TileLook& look = tileLook(tile(x, y));
      // Map cell (1, 1) lands on row 4, column 25, and (30, 15) on row 18, column 54.
      put(y + 3, x + 24, std::u32string(1, look.glyph), look.colour);
    }
  }
  // Drawn after the tiles because the cursor hides the one beneath it. A test that wants to see a
  // painted tile must move the cursor away first.
  put(cursorY_ + 3, cursorX_ + 24, std::u32string(1, kFullBlock), kWhite);

  for (const PromptText& prompt : prompts_) put(prompt.row, prompt.col, prompt.text, kGrey);
  return cells;
}

testing::AssertionResult ExpectedScreen::matches(const PtySession& session) const {
  // Checked first, so that a wrong size is reported as such and not as a long list of differing
  // cells.
  if (session.rows() != 25 || session.cols() != 80) {
    return testing::AssertionFailure()
           << "the terminal is " << session.cols() << "x" << session.rows() << ", not 80x25";
  }
  const Cells cells = render();
  int differences = 0;
  std::ostringstream report;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const Expected& want = cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
      const Cell shown = session.cell(row, col);
      const CellColour fg = expectedColour(want.fg, colourForm_);
      const CellColour bg = expectedColour(want.bg, colourForm_);
      // A blank shows no foreground, so its colour is not compared, but its background is. Reverse
      // video fails even where the colours agree.
      const bool same =
          shown.ch == want.ch && !shown.reverse && shown.bg == bg && (want.ch == U' ' || shown.fg == fg);
      if (same) continue;
      // Counts before it tests the limit, so the total stays exact while only the first 12
      // differences are described.
      if (++differences > 12) continue;
      report << "\n  row " << row << " col " << col << ": " << describe(shown) << ", expected '"
             << utf8(want.ch) << "' fg " << (want.ch == U' ' ? std::string("any") : describe(fg)) << " bg "
             << describe(bg);
    }
  }
  if (differences == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences
                                     << " cells differ from the expected screen:" << report.str()
                                     << "\nscreen:\n"
                                     << session.dump();
}

// Stops at the first thing that is wrong; the terminal modes are compared last, against those the
// session recorded at its start.
testing::AssertionResult terminalRestored(PtySession& session) {
  if (!session.cursorVisible()) return testing::AssertionFailure() << "the cursor is still hidden";
  if (session.altScreen()) return testing::AssertionFailure() << "the alternate screen is still on";
  return sameTermios(session.initialTermios(), session.currentTermios());
}

// A failed ASSERT returns from this function alone, so the calling test carries on after it.
void quitAndCheckTerminal(PtySession& session) {
  ASSERT_TRUE(session.press(VTERM_KEY_ESCAPE));
  EXPECT_EQ(session.text(21, 30, 19), "Exit FS2Edit? (Y/N)");
  session.queueText("y");
  session.flushInput();
  // Must hold before the next line, which dereferences the wait status.
  ASSERT_TRUE(session.waitExit());
  EXPECT_EQ(describeWaitStatus(*session.waitStatus()), "exited with status 0");
  EXPECT_TRUE(terminalRestored(session));
}

void expectAsciiFormOf(const PtySession& ascii, const PtySession& pictures) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      SCOPED_TRACE("row " + std::to_string(row) + " col " + std::to_string(col));
      const Cell shown = ascii.cell(row, col);
      const Cell picture = pictures.cell(row, col);
      ASSERT_GE(shown.ch, U' ');
      ASSERT_LT(shown.ch, 0x7Fu);
      // ASCII characters must come through unchanged, such as the '|' of the exit door. For a
      // picture like the tree's, any printable character passes: which one stands in for it is not
      // checked here.
      if (picture.ch < 0x80) {
        EXPECT_EQ(shown.ch, picture.ch);
      }
      EXPECT_EQ(shown.bg, picture.bg);
      if (picture.ch != U' ') {
        EXPECT_EQ(shown.fg, picture.fg);
      }
    }
  }
}

}  // namespace fs2edit::e2e
