#include "screen/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "screen/cp437.h"
#include "screen/frame_renderer.h"
#include "screen/terminal_guard.h"

namespace fs2edit {
namespace {

// ---------------------------------------------------------------------------
// Colour tables

// PC colour -> ANSI colour: black blue green cyan red magenta brown grey, then the bright ones.
constexpr std::array<int, 16> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
constexpr std::array<std::uint32_t, 16> kVgaRgb = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                                   0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                                   0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

TEST(ColourTableTest, PcColoursSwapRedAndBlueForAnsi) {
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(colour);
    EXPECT_EQ(ansiColour(colour), kAnsiOfPc[static_cast<std::size_t>(colour)]);
    const Rgb rgb = vgaColour(colour);
    EXPECT_EQ((rgb.red << 16) | (rgb.green << 8) | rgb.blue, kVgaRgb[static_cast<std::size_t>(colour)]);
  }
}

TEST(ColourTableTest, ParametersOfEachPalette) {
  const std::array<const char*, 16> indexedForegrounds = {"30", "34", "32", "36", "31", "35", "33", "37",
                                                          "90", "94", "92", "96", "91", "95", "93", "97"};
  const std::array<const char*, 16> linuxForegrounds = {"30",   "34",   "32",   "36",   "31",   "35",
                                                        "33",   "37",   "1;30", "1;34", "1;32", "1;36",
                                                        "1;31", "1;35", "1;33", "1;37"};
  const std::array<const char*, 8> backgrounds = {"40", "44", "42", "46", "41", "45", "43", "47"};
  for (int foreground = 0; foreground < 16; ++foreground) {
    SCOPED_TRACE(foreground);
    const auto f = static_cast<std::size_t>(foreground);
    const auto b = f % 8;
    const int background = static_cast<int>(b);
    EXPECT_EQ(colourParameters(Palette::Indexed, foreground, background),
              std::string(indexedForegrounds[f]) + ";" + backgrounds[b]);
    EXPECT_EQ(colourParameters(Palette::LinuxConsole, foreground, background),
              std::string(linuxForegrounds[f]) + ";" + backgrounds[b]);
    const auto rgb = [](const char* selector, std::uint32_t value) {
      return std::string(selector) + ";2;" + std::to_string(value >> 16) + ";" +
             std::to_string((value >> 8) & 0xFF) + ";" + std::to_string(value & 0xFF);
    };
    EXPECT_EQ(colourParameters(Palette::TrueColour, foreground, background),
              rgb("38", kVgaRgb[f]) + ";" + rgb("48", kVgaRgb[b]));
  }
  EXPECT_EQ(colourParameters(Palette::TrueColour, 6, 0), "38;2;170;85;0;48;2;0;0;0");  // brown, not yellow
}

TEST(ColourTableTest, PaletteFollowsTermAndColorterm) {
  const struct {
    const char* term;
    const char* colourTerm;
    Palette palette;
  } cases[] = {
      {"xterm-256color", "", Palette::Indexed},
      {"xterm-256color", "truecolor", Palette::TrueColour},
      {"tmux-256color", "24bit", Palette::TrueColour},
      {"xterm", "yes", Palette::Indexed},
      {"linux", "", Palette::LinuxConsole},
      {"linux", "truecolor", Palette::LinuxConsole},
      {"", "", Palette::Indexed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " / " + c.colourTerm);
    EXPECT_EQ(choosePalette(c.term, c.colourTerm), c.palette);
  }
}

// ---------------------------------------------------------------------------
// A small model of a terminal: enough of the sequences the renderer sends to
// check that its frames leave the screen showing the cells. It fails the
// test on anything it does not know, and on writes outside the screen.

class ScreenModel {
 public:
  struct Shown {
    char32_t character = 0;        // 0: never written
    std::int64_t foreground = -1;  // -1: the terminal's default
    std::int64_t background = -1;
  };

  ScreenModel(int rows, int columns)
      : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

  void apply(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[at]);
      if (byte == 0x1b) {
        ASSERT_LT(at + 1, bytes.size());
        ASSERT_EQ(bytes[at + 1], '[') << "only CSI sequences are expected";
        std::size_t end = at + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
        ASSERT_LT(end, bytes.size()) << "unfinished sequence";
        control(bytes.substr(at + 2, end - at - 2), bytes[end]);
        at = end + 1;
      } else {
        ASSERT_GE(byte, 0x20) << "a control byte reached the terminal";
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? byte : byte & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) {
          point = (point << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3Fu);
        }
        print(point);
        at += length;
      }
    }
  }

  [[nodiscard]] const Shown& at(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
  }
  [[nodiscard]] bool synchronized() const { return synchronized_; }

  // Colour values as the model stores them, for comparison.
  static std::int64_t indexed(int index) { return index; }
  static std::int64_t rgb(std::uint32_t value) { return 0x1000000 | value; }

 private:
  static std::vector<int> numbers(std::string_view text) {
    std::vector<int> result{0};
    for (const char c : text) {
      if (c == ';') {
        result.push_back(0);
      } else {
        result.back() = result.back() * 10 + (c - '0');
      }
    }
    return result;
  }

  void control(std::string_view parameters, char final) {
    if (!parameters.empty() && parameters[0] == '?') {
      ASSERT_EQ(parameters, "?2026") << "unexpected mode in a frame";
      ASSERT_TRUE(final == 'h' || final == 'l');
      synchronized_ = final == 'h';
      return;
    }
    const std::vector<int> n = numbers(parameters);
    const int first = n[0] == 0 ? 1 : n[0];
    switch (final) {
      case 'H':
        row_ = first;
        column_ = n.size() > 1 && n[1] != 0 ? n[1] : 1;
        break;
      case 'A':
        row_ -= first;
        break;
      case 'B':
        row_ += first;
        break;
      case 'C':
        column_ += first;
        break;
      case 'D':
        column_ -= first;
        break;
      case 'G':
        column_ = first;
        break;
      case 'd':
        row_ = first;
        break;
      case 'm':
        sgr(n);
        break;
      case 'J':
        ASSERT_EQ(n[0], 2);
        for (auto& cell : cells_) cell = Shown{U' ', -1, background_};
        break;
      default:
        FAIL() << "unexpected sequence ending in " << final;
    }
    ASSERT_TRUE(row_ >= 1 && row_ <= rows_ && column_ >= 1 && column_ <= columns_)
        << "cursor outside the screen at " << row_ << "," << column_;
  }

  void sgr(const std::vector<int>& n) {
    for (std::size_t i = 0; i < n.size(); ++i) {
      const int p = n[i];
      if (p == 0) {
        bold_ = false;
        foregroundBase_ = -1;
        background_ = -1;
      } else if (p == 1) {
        bold_ = true;
      } else if (p == 22) {
        bold_ = false;
      } else if (p >= 30 && p <= 37) {
        foregroundBase_ = p - 30;
      } else if (p >= 90 && p <= 97) {
        foregroundBase_ = p - 90 + 8;
      } else if (p >= 40 && p <= 47) {
        background_ = p - 40;
      } else if ((p == 38 || p == 48) && i + 4 < n.size() && n[i + 1] == 2) {
        const std::int64_t value =
            rgb(static_cast<std::uint32_t>((n[i + 2] << 16) | (n[i + 3] << 8) | n[i + 4]));
        (p == 38 ? foregroundBase_ : background_) = value;
        i += 4;
      } else {
        FAIL() << "unexpected SGR parameter " << p;
      }
    }
  }

  void print(char32_t point) {
    Shown& cell = cells_[static_cast<std::size_t>((row_ - 1) * columns_ + column_ - 1)];
    cell.character = point;
    // Bold brightens the eight base colours, as the Linux console shows them.
    cell.foreground =
        bold_ && foregroundBase_ >= 0 && foregroundBase_ < 8 ? foregroundBase_ + 8 : foregroundBase_;
    cell.background = background_;
    if (column_ < columns_) ++column_;  // autowrap is off
  }

  int rows_;
  int columns_;
  std::vector<Shown> cells_;
  int row_ = 1;
  int column_ = 1;
  bool bold_ = false;
  std::int64_t foregroundBase_ = -1;
  std::int64_t background_ = -1;
  bool synchronized_ = false;
};

std::int64_t expectedForeground(Palette palette, int pcColour) {
  return palette == Palette::TrueColour ? ScreenModel::rgb(kVgaRgb[static_cast<std::size_t>(pcColour)])
                                        : ScreenModel::indexed(kAnsiOfPc[static_cast<std::size_t>(pcColour)]);
}

// Compares every cell the terminal can show: the 80x25 screen clipped to the
// terminal, and black blanks around it.
void expectShows(const ScreenModel& model, const CellGrid& cells, Palette palette, int rows, int columns) {
  int mismatches = 0;
  for (int row = 1; row <= rows && mismatches < 5; ++row) {
    for (int column = 1; column <= columns && mismatches < 5; ++column) {
      const ScreenModel::Shown& shown = model.at(row, column);
      Cell expected{' ', 7, 0};
      if (row <= kScreenRows && column <= kScreenColumns) expected = cells[cellIndex(row, column)];
      const bool outside = row > kScreenRows || column > kScreenColumns;
      const bool same = shown.character == cp437ToUnicode(expected.character) &&
                        (outside || shown.foreground == expectedForeground(palette, expected.foreground)) &&
                        shown.background == expectedForeground(palette, expected.background);
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << "cell " << row << "," << column << " shows U+" << std::hex
                      << static_cast<std::uint32_t>(shown.character) << " fg " << shown.foreground << " bg "
                      << shown.background << std::dec << ", expected code " << int{expected.character}
                      << " in " << int{expected.foreground} << " on " << int{expected.background};
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Frames

const Cell kBlank{' ', 7, 0};

CellGrid blankGrid() {
  CellGrid cells;
  cells.fill(kBlank);
  return cells;
}

struct RendererCase {
  const char* name;
  Palette palette;
  int rows;
  int columns;
};

class FrameRendererModelTest : public testing::TestWithParam<RendererCase> {};

// Random edits, small and large, with repaints in between: after every frame
// the terminal shows exactly the cells, in the palette's colours.
TEST_P(FrameRendererModelTest, FramesKeepTheTerminalShowingTheCells) {
  const RendererCase& c = GetParam();
  std::mt19937 random(12345);
  const auto pick = [&random](int from, int to) {
    return std::uniform_int_distribution<int>(from, to)(random);
  };
  const auto randomCell = [&]() {
    // Few colours and characters, so that runs of equal cells occur too.
    return Cell{static_cast<std::uint8_t>(pick(0, 3) == 0   ? pick(0, 255)
                                          : pick(0, 1) == 0 ? ' '
                                                            : 176),
                static_cast<std::uint8_t>(pick(0, 2) == 0 ? pick(0, 15) : 7),
                static_cast<std::uint8_t>(pick(0, 4) == 0 ? pick(0, 7) : 0)};
  };
  CellGrid cells;
  for (auto& cell : cells) cell = randomCell();
  FrameRenderer renderer(c.palette);
  renderer.setTerminalSize(c.rows, c.columns);
  ScreenModel model(c.rows, c.columns);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      const int edits = pick(0, 9) == 0 ? 400 : pick(1, 6);
      for (int i = 0; i < edits; ++i)
        cells[cellIndex(pick(1, kScreenRows), pick(1, kScreenColumns))] = randomCell();
      if (pick(0, 30) == 0) renderer.invalidate();
    }
    const std::string frame = renderer.frame(cells);
    ASSERT_NO_FATAL_FAILURE(model.apply(frame));
    EXPECT_FALSE(model.synchronized());
    expectShows(model, cells, c.palette, c.rows, c.columns);
    if (testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Palettes, FrameRendererModelTest,
                         testing::Values(RendererCase{"Indexed80x25", Palette::Indexed, 25, 80},
                                         RendererCase{"TrueColour80x25", Palette::TrueColour, 25, 80},
                                         RendererCase{"Linux80x25", Palette::LinuxConsole, 25, 80},
                                         RendererCase{"Indexed80x24", Palette::Indexed, 24, 80},
                                         RendererCase{"Linux132x43", Palette::LinuxConsole, 43, 132}),
                         [](const testing::TestParamInfo<RendererCase>& param) { return param.param.name; });

class FrameRendererTest : public testing::Test {
 protected:
  void SetUp() override {
    renderer.setTerminalSize(25, 80);
    first = renderer.frame(cells);
  }
  Cell& at(int row, int column) { return cells[cellIndex(row, column)]; }

  CellGrid cells = blankGrid();
  FrameRenderer renderer{Palette::Indexed};
  std::string first;
};

TEST_F(FrameRendererTest, FirstFrameIsWholeWithExplicitColoursAndSynchronized) {
  EXPECT_EQ(first.rfind("\x1b[?2026h\x1b[H\x1b[0;37;40m", 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 8), "\x1b[?2026l");
  std::size_t moves = 0;
  for (int row = 2; row <= kScreenRows; ++row) moves += ("\x1b[" + std::to_string(row) + "H").size();
  EXPECT_EQ(first.size(), 8 + 3 + 10 + std::size_t{kScreenRows * kScreenColumns} + moves + 8)
      << "every cell once, a move to the start of each row after the first";
  EXPECT_EQ(renderer.frame(cells), "") << "nothing changed, nothing sent";
}

TEST_F(FrameRendererTest, SmallChangesCostOnlyTheirCells) {
  at(4, 25) = Cell{219, 15, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[4;25H\x1b[97m\xe2\x96\x88");
  // The block moves one column right: a step back, and colours only where they change.
  at(4, 25) = Cell{176, 7, 0};
  at(4, 26) = Cell{219, 15, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[D\x1b[37m\xe2\x96\x91\x1b[97m\xe2\x96\x88");
  // One row down: relative moves, shorter than a full position.
  at(4, 26) = Cell{176, 7, 0};
  at(5, 26) = Cell{219, 15, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[D\x1b[37m\xe2\x96\x91\x1b[B\x1b[D\x1b[97m\xe2\x96\x88");
  // A gap of one unchanged cell in the current colours is cheaper to write again than to skip.
  at(7, 10) = Cell{'a', 15, 0};
  at(7, 12) = Cell{'b', 15, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[7;10Ha\x1b[Cb");
  at(8, 10) = Cell{'a', 7, 0};
  at(8, 12) = Cell{'b', 7, 0};
  EXPECT_EQ(renderer.frame(cells), "\x1b[8;10H\x1b[37ma b");
  // A background change sets the background alone.
  at(8, 13) = Cell{'c', 7, 4};
  EXPECT_EQ(renderer.frame(cells), "\x1b[41mc");
}

TEST_F(FrameRendererTest, RepaintAfterInvalidateOrResize) {
  renderer.invalidate();
  EXPECT_EQ(renderer.frame(cells), first);
  renderer.setTerminalSize(24, 80);
  const std::string shorter = renderer.frame(cells);
  EXPECT_EQ(shorter.find("\x1b[25H"), std::string::npos) << "row 25 is drawn only when it exists";
  EXPECT_LT(shorter.size(), first.size());
}

TEST_F(FrameRendererTest, TooSmallNoticeIsCentredAndForcesARepaint) {
  renderer.setTerminalSize(20, 70);
  ScreenModel model(20, 70);
  ASSERT_NO_FATAL_FAILURE(model.apply(renderer.tooSmallNotice()));
  const std::string text = "FS2Edit needs 80x24, this terminal is 70x20";
  EXPECT_EQ(tooSmallText(20, 70), text);
  const int column = (70 - static_cast<int>(text.size())) / 2 + 1;
  std::string shown;
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    shown += static_cast<char>(model.at(10, column + i).character);
  }
  EXPECT_EQ(shown, text);
  EXPECT_EQ(model.at(10, column - 1).character, U' ');
  renderer.setTerminalSize(25, 80);
  (void)renderer.tooSmallNotice();
  EXPECT_EQ(renderer.frame(cells), first);
}

// ---------------------------------------------------------------------------
// Restore sequence

TEST(RestoreSequenceTest, UndoesEveryModeTheRunSets) {
  const std::string_view enter = terminalEnterSequence();
  const std::string_view restore = terminalRestoreSequence();
  int modes = 0;
  for (std::size_t at = enter.find("\x1b[?"); at != std::string_view::npos;
       at = enter.find("\x1b[?", at + 1)) {
    const std::size_t end = enter.find_first_not_of("0123456789", at + 3);
    ASSERT_NE(end, std::string_view::npos);
    const std::string mode(enter.substr(at + 3, end - at - 3));
    const char set = enter[end];
    if (set == 's') continue;  // saving a setting changes nothing
    ASSERT_TRUE(set == 'h' || set == 'l') << mode;
    SCOPED_TRACE(mode);
    ++modes;
    const std::string undo = "\x1b[?" + mode + (set == 'h' ? "l" : "h");
    EXPECT_NE(restore.find(undo), std::string_view::npos);
    EXPECT_EQ(restore.find("\x1b[?" + mode + set), std::string_view::npos);
  }
  EXPECT_EQ(modes, 4) << "alternate screen, Alt sends ESC, autowrap, cursor";
  EXPECT_NE(restore.find("\x1b[0m"), std::string_view::npos);
  EXPECT_NE(restore.find("\x1b[?2026l"), std::string_view::npos);
  EXPECT_NE(restore.find("\x1b[?25h"), std::string_view::npos);
  EXPECT_NE(restore.find("\x1b[?1049l"), std::string_view::npos);
}

// ---------------------------------------------------------------------------
// The backend on a pseudo-terminal

class PtyTest : public testing::Test {
 protected:
  void SetUp() override {
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
  }
  void TearDown() override {
    if (master >= 0) close(master);
    close(slave);
  }

  void type(std::string_view bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything the program has written so far.
  std::string output() {
    std::string out;
    std::array<char, 4096> buffer{};
    for (;;) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) break;
      const ssize_t got = read(master, buffer.data(), buffer.size());
      if (got <= 0) break;
      out.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return out;
  }

  void resize(int rows, int columns) const {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    raise(SIGWINCH);  // the pty is not our controlling terminal, so the kernel sends none
  }

  void expectModesAsBefore() const {
    struct termios now {};
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    EXPECT_EQ(now.c_cflag, before.c_cflag);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(now.c_cc[i], before.c_cc[i]) << "c_cc " << i;
  }

  static std::vector<KeyText> keysOf(const KeyQueue& keys) { return {keys.begin(), keys.end()}; }

  // Runs `body` on the pty; a ConsoleClosed, which leaves runOnTerminal with
  // the terminal put back, gives its status, as runEditor makes of it.
  int runUntilClosed(const std::function<int(ConsoleBackend&)>& body) const {
    try {
      return runOnTerminal(slave, slave, body);
    } catch (const ConsoleClosed& closed) {
      return closed.exitStatus;
    }
  }

  int master = -1;
  int slave = -1;
  struct termios before {};
  CellGrid cells = blankGrid();
};

TEST_F(PtyTest, NotATerminalPrintsOneLineAndTouchesNothing) {
  std::array<int, 2> pipeEnds{};
  ASSERT_EQ(pipe(pipeEnds.data()), 0);
  const struct {
    int input;
    int output;
    std::string message;
  } cases[] = {
      {pipeEnds[0], slave,
       "fs2edit: needs a terminal: file descriptor " + std::to_string(pipeEnds[0]) + " is not a tty\n"},
      {slave, pipeEnds[1],
       "fs2edit: needs a terminal: file descriptor " + std::to_string(pipeEnds[1]) + " is not a tty\n"},
  };
  for (const auto& c : cases) {
    bool ran = false;
    testing::internal::CaptureStderr();
    const int status = runOnTerminal(c.input, c.output, [&ran](ConsoleBackend&) {
      ran = true;
      return 0;
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(output(), "");
  expectModesAsBefore();
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST_F(PtyTest, RawModeWhileRunningAndEverythingBackAfterwards) {
  const int status = runOnTerminal(slave, slave, [this](ConsoleBackend&) {
    struct termios raw {};
    EXPECT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    return 7;
  });
  EXPECT_EQ(status, 7);
  expectModesAsBefore();
  const std::string written = output();
  EXPECT_EQ(written.rfind(terminalEnterSequence(), 0), 0u);
  ASSERT_GE(written.size(), terminalRestoreSequence().size());
  EXPECT_EQ(written.substr(written.size() - terminalRestoreSequence().size()), terminalRestoreSequence());
}

TEST_F(PtyTest, ExceptionLeavesTheTerminalRestored) {
  EXPECT_THROW(runOnTerminal(slave, slave, [](ConsoleBackend&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  expectModesAsBefore();
  const std::string written = output();
  EXPECT_NE(written.find(terminalRestoreSequence()), std::string::npos);
}

TEST_F(PtyTest, KeysAreDecodedAndSplitSequencesJoined) {
  std::vector<KeyText> first;
  std::vector<KeyText> second;
  std::vector<KeyText> third;
  bool nothingYet = false;
  const int status = runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    KeyQueue keys;
    type("\x1b[Ax\x1bOP");
    backend.waitUntilKeyWaiting(cells, keys);
    first = keysOf(keys);
    keys.clear();
    type("\x1b");
    backend.collectKeys(keys);  // never blocks; the Escape may be a sequence's start
    type("[B");
    nothingYet = keys.empty();
    backend.waitUntilKeyWaiting(cells, keys);
    second = keysOf(keys);
    keys.clear();
    type("\x1b");
    backend.waitUntilKeyWaiting(cells, keys);  // ends when the wait for more bytes runs out
    third = keysOf(keys);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, (std::vector<KeyText>{extendedKey(72), "x", extendedKey(59)}));
  EXPECT_TRUE(nothingYet);
  EXPECT_EQ(second, (std::vector<KeyText>{extendedKey(80)}));
  EXPECT_EQ(third, (std::vector<KeyText>{"\x1b"}));
}

// A key typed before waitKeystroke is a waiting key: the wait still lasts
// until the next press, and then both are handed out, oldest first.
TEST_F(PtyTest, WaitKeystrokeNeedsAPressAfterTheCall) {
  std::vector<KeyText> got;
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    KeyQueue keys;
    backend.collectKeys(keys);
    type("y");
    pollfd ready{slave, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 2000), 1);  // "y" waits in the terminal's queue
    std::thread later([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_EQ(write(master, "z", 1), 1);
    });
    backend.waitKeystroke(cells, keys);
    got = keysOf(keys);
    later.join();
    return 0;
  });
  EXPECT_EQ(got, (std::vector<KeyText>{"y", "z"}));
}

TEST_F(PtyTest, BurstOfKeysIsHandedOutInOrder) {
  std::string bytes;
  std::vector<KeyText> expected;
  for (int i = 0; i < 400; ++i) {
    bytes += i % 2 == 0 ? "\x1b[C" : "p";
    expected.push_back(i % 2 == 0 ? extendedKey(77) : "p");
  }
  std::vector<KeyText> got;
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    type(bytes);
    KeyQueue keys;
    while (keys.size() < expected.size()) backend.waitUntilKeyWaiting(cells, keys);
    got = keysOf(keys);
    return 0;
  });
  EXPECT_EQ(got, expected);
}

TEST_F(PtyTest, FrameIsDrawnBeforeWaiting) {
  cells[cellIndex(1, 1)] = Cell{219, 15, 0};
  std::string drawn;
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    output();  // the modes
    type("q");
    KeyQueue keys;
    backend.waitUntilKeyWaiting(cells, keys);
    drawn = output();
    return 0;
  });
  ScreenModel model(25, 80);
  ASSERT_NO_FATAL_FAILURE(model.apply(drawn));
  expectShows(
      model, cells,
      choosePalette(getenv("TERM") ? getenv("TERM") : "", getenv("COLORTERM") ? getenv("COLORTERM") : ""), 25,
      80);
}

TEST_F(PtyTest, TooSmallTerminalHoldsKeysUntilItIsBigEnough) {
  std::string notice;
  std::vector<KeyText> whileSmall;
  std::vector<KeyText> afterwards;
  std::string repaint;
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    KeyQueue keys;
    backend.present(cells);
    output();
    resize(20, 70);
    type("ab");
    backend.collectKeys(keys);
    whileSmall = keysOf(keys);
    notice = output();
    resize(25, 80);
    type("c");
    backend.waitUntilKeyWaiting(cells, keys);
    afterwards = keysOf(keys);
    repaint = output();
    return 0;
  });
  EXPECT_NE(notice.find("FS2Edit needs 80x24, this terminal is 70x20"), std::string::npos);
  EXPECT_TRUE(whileSmall.empty());
  EXPECT_EQ(afterwards, (std::vector<KeyText>{"a", "b", "c"}));
  EXPECT_GT(repaint.size(), std::size_t{kScreenRows * kScreenColumns}) << "the whole screen again";
}

TEST_F(PtyTest, HangUpEndsTheRunWithSighupStatus) {
  const int status = runUntilClosed([&](ConsoleBackend& backend) {
    close(master);
    master = -1;
    KeyQueue keys;
    backend.waitKeystroke(cells, keys);
    ADD_FAILURE() << "the wait returned";
    return 0;
  });
  EXPECT_EQ(status, 128 + SIGHUP);
}

TEST_F(PtyTest, EndingSignalsGive128PlusTheirNumber) {
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    SCOPED_TRACE(signal);
    struct sigaction former {};
    ASSERT_EQ(sigaction(signal, nullptr, &former), 0);
    for (const bool waiting : {false, true}) {
      const int status = runUntilClosed([&](ConsoleBackend& backend) {
        raise(signal);
        KeyQueue keys;
        if (waiting) {
          backend.waitKeystroke(cells, keys);
        } else {
          backend.collectKeys(keys);
        }
        ADD_FAILURE() << "the run went on";
        return 0;
      });
      EXPECT_EQ(status, 128 + signal);
      expectModesAsBefore();
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, former.sa_handler) << "the former handling is back";
  }
}

// A crash in the editor, or a run that is stuck: the child restores the
// terminal from the signal handler, then the signal takes its former course.
TEST_F(PtyTest, CrashRestoresTheTerminalThenTakesItsCourse) {
  const struct {
    const char* name;
    int signal;
    void (*crash)();
  } cases[] = {
      {"abort", SIGABRT, [] { std::abort(); }},
      {"fault", SIGSEGV,
       [] {
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
      {"sent", SIGFPE, [] { raise(SIGFPE); }},
      // A run stuck where it never looks at signals ends at the second one.
      {"stuck", SIGTERM,
       [] {
         raise(SIGTERM);
         raise(SIGTERM);
         for (;;) pause();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const struct rlimit noCore {};
      setrlimit(RLIMIT_CORE, &noCore);
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, STDERR_FILENO);
      runOnTerminal(slave, slave, [&c](ConsoleBackend&) {
        c.crash();
        return 0;
      });
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The signal goes on to whoever handled it before the run: the default
    // action kills, a sanitizer's handler reports and exits.
    struct sigaction former {};
    ASSERT_EQ(sigaction(c.signal, nullptr, &former), 0);
    if (former.sa_handler == SIG_DFL) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
          << "status " << status;
    }
    expectModesAsBefore();
    const std::string written = output();
    ASSERT_GE(written.size(), terminalRestoreSequence().size());
    EXPECT_EQ(written.substr(written.size() - terminalRestoreSequence().size()), terminalRestoreSequence());
  }
}

}  // namespace
}  // namespace fs2edit
