// SPDX-License-Identifier: MIT
// What the editor's screen must look like, built from its fixed layout and the state a test has
// driven it into, for comparison cell by cell with what the terminal emulator shows.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "pty_session.h"

namespace fs2edit::e2e {

// The editor binary of this build, or the one the environment names (see ProgramUnderTest).
inline const ProgramUnderTest& theEditor() { return programUnderTest(FS2EDIT_BINARY); }

// Why the running test cannot show anything when the editor runs under an emulator, or empty: the
// tests that depend on something qemu-user does otherwise than the kernel, each with the reason,
// are one list (kEmulatorGaps in editor_screen.cpp). Such a test starts with
// FS2EDIT_SKIP_WHERE_EMULATED().
std::string emulatorGap();
#define FS2EDIT_SKIP_WHERE_EMULATED()                                                             \
  do {                                                                                            \
    if (const std::string why = ::fs2edit::e2e::emulatorGap(); !why.empty()) GTEST_SKIP() << why; \
  } while (false)

// A session that runs that editor.
inline SessionOptions editorOptions() {
  SessionOptions options;
  options.program = theEditor().program;
  if (theEditor().emulated()) options.launcher = {theEditor().emulator};
  return options;
}

// The terminal as the user had it before the editor: cursor shown, main screen, the same modes.
testing::AssertionResult terminalRestored(PtySession& session);

// Escape, Y: the way out that every test takes. Checks the exit question, the exit status 0 and
// the terminal afterwards.
void quitAndCheckTerminal(PtySession& session);

// Cell by cell, the screen of `ascii` is the editor's ASCII form of the screen of `pictures`: only
// printable ASCII, text as it is, a stand-in for each picture, and the same colours.
void expectAsciiFormOf(const PtySession& ascii, const PtySession& pictures);

// DOS text colours by name.
enum DosColour : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kRed = 4,
  kGrey = 7,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kYellow = 14,
  kWhite = 15,
};

// The terminal palette index that shows a DOS colour: DOS and ANSI order the red and blue bits
// the other way round; 8 to 15 are the bright colours in both.
constexpr int ansiColour(int dos) { return (dos & 0b1010) | ((dos & 0b0001) << 2) | ((dos & 0b0100) >> 2); }

// How the DOS colours reach the terminal: the 16 ANSI colours where TERM claims only those
// (xterm), the nearest of the 256-colour palette where it says 256 colours (the sessions' own
// TERM=xterm-256color), the exact VGA colours where COLORTERM says true colour.
enum class ColourForm { Ansi16, Xterm256, TrueColour };
CellColour expectedColour(int dos, ColourForm form = ColourForm::Xterm256);

// How a tile looks on the screen and what it is called in a map file.
struct TileLook {
  char32_t glyph;             // the code page 437 picture as Unicode
  int colour;                 // DOS colour of the glyph
  std::u32string_view label;  // status-panel text after the glyph and one blank
  char fileLetter;
};
const TileLook& tileLook(int code);  // code 0 to 17

inline constexpr int kMapColumns = 30;
inline constexpr int kMapRows = 15;

class ExpectedScreen {
 public:
  // The screen right after start-up: an empty map named "noname", nothing on the prompt line.
  ExpectedScreen();

  void setTile(int x, int y, int code);  // map cell, column and row from 1
  int tile(int x, int y) const;
  void setCursor(int x, int y);
  int cursorX() const { return cursorX_; }
  int cursorY() const { return cursorY_; }
  void setNameFocus(bool onName) { nameFocus_ = onName; }
  void setPen(bool on) { penOn_ = on; }
  void setName(std::u32string name) { name_ = std::move(name); }
  void setCurrentTile(int code) { currentTile_ = code; }
  int currentTile() const { return currentTile_; }
  void clearMap();
  // A prompt-line text in the prompt's grey on black; clearPrompt blanks rows 21 and 22.
  void putPrompt(int row, int col, std::u32string text);
  void clearPrompt() { prompts_.clear(); }
  void setColourForm(ColourForm form) { colourForm_ = form; }

  // The 15 lines a save of this map must write, 510 bytes.
  std::string mapFileBytes() const;

  // Every cell: its character and background; the foreground of every non-blank; no reverse video.
  testing::AssertionResult matches(const PtySession& session) const;

 private:
  struct Expected {
    char32_t ch = U' ';
    int fg = kGrey;
    int bg = kBlack;
  };
  struct PromptText {
    int row;
    int col;
    std::u32string text;
  };
  using Cells = std::array<std::array<Expected, 80>, 25>;
  Cells render() const;

  std::array<std::array<int, kMapColumns>, kMapRows> grid_{};
  int cursorX_ = 1;
  int cursorY_ = 1;
  bool nameFocus_ = false;
  bool penOn_ = false;
  std::u32string name_ = U"noname";
  int currentTile_ = 0;
  std::vector<PromptText> prompts_;
  ColourForm colourForm_ = ColourForm::Xterm256;
};

}  // namespace fs2edit::e2e
