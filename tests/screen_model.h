// SPDX-License-Identifier: MIT
// A small model of a terminal for the unit tests of the frame renderer and the terminal backend:
// enough of the sequences the renderer sends to check that its frames leave the screen showing the
// cells. It fails the test on anything it does not know, and on writes outside the screen; a
// complete emulator would accept what this one refuses (the end-to-end tests read the real
// program's screen through libvterm).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/cp437.h"
#include "screen/palette.h"
#include "screen/text_console.h"
#include "xterm_palette.h"

namespace fs2edit {

// The reference colours, written out rather than computed (the VGA ones in xterm_palette.h).
// PC colour -> ANSI colour: black blue green cyan red magenta brown grey, then the bright ones.
inline constexpr std::array<int, 16> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
using testing_palette::kVgaRgb;

// The 256-colour index nearest to each VGA colour, searched once: the model
// tests ask for it for every cell of every frame.
inline int nearestXterm256(int pcColour) {
  static const std::array<int, 16> nearest = [] {
    std::array<int, 16> result{};
    for (std::size_t colour = 0; colour < result.size(); ++colour) {
      result[colour] = testing_palette::nearestXterm256(static_cast<int>(colour));
    }
    return result;
  }();
  return nearest[static_cast<std::size_t>(pcColour & 15)];
}

class ScreenModel {
 public:
  struct Shown {
    char32_t character = 0;        // 0: never written
    std::int64_t foreground = -1;  // -1: the terminal's default
    std::int64_t background = -1;
  };

  // Terminals that misread a form of SGR the renderer could send.
  enum class SgrFault {
    None,
    // mlterm 3.9: a 24-bit background that follows a reset and a 24-bit
    // foreground in one SGR is dropped (the background stays the default).
    DropsBackgroundAfterResetAndRgbForeground,
  };

  ScreenModel(int rows, int columns, SgrFault fault = SgrFault::None)
      : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)), fault_(fault) {}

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
  [[nodiscard]] bool cursorVisible() const { return cursorVisible_; }
  [[nodiscard]] int cursorRow() const { return row_; }
  [[nodiscard]] int cursorColumn() const { return column_; }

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
      ASSERT_TRUE(parameters == "?2026" || parameters == "?25") << "unexpected mode in a frame";
      ASSERT_TRUE(final == 'h' || final == 'l');
      (parameters == "?25" ? cursorVisible_ : synchronized_) = final == 'h';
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
    bool reset = false;
    bool rgbForeground = false;
    for (std::size_t i = 0; i < n.size(); ++i) {
      const int p = n[i];
      if (p == 0) {
        reset = true;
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
      } else if ((p == 38 || p == 48) && i + 2 < n.size() && n[i + 1] == 5) {
        (p == 38 ? foregroundBase_ : background_) = indexed(n[i + 2]);
        i += 2;
      } else if ((p == 38 || p == 48) && i + 4 < n.size() && n[i + 1] == 2) {
        const std::int64_t value =
            rgb(static_cast<std::uint32_t>((n[i + 2] << 16) | (n[i + 3] << 8) | n[i + 4]));
        const bool dropped = p == 48 && reset && rgbForeground &&
                             fault_ == SgrFault::DropsBackgroundAfterResetAndRgbForeground;
        if (!dropped) (p == 38 ? foregroundBase_ : background_) = value;
        rgbForeground = rgbForeground || p == 38;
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
  SgrFault fault_;
  int row_ = 1;
  int column_ = 1;
  bool bold_ = false;
  std::int64_t foregroundBase_ = -1;
  std::int64_t background_ = -1;
  bool synchronized_ = false;
  bool cursorVisible_ = true;  // as a terminal starts
};

inline std::int64_t expectedForeground(Palette palette, int pcColour) {
  switch (palette) {
    case Palette::TrueColour:
      return ScreenModel::rgb(kVgaRgb[static_cast<std::size_t>(pcColour)]);
    case Palette::Indexed256:
      return ScreenModel::indexed(nearestXterm256(pcColour));
    case Palette::Indexed:
    case Palette::LinuxConsole:
      break;
  }
  return ScreenModel::indexed(kAnsiOfPc[static_cast<std::size_t>(pcColour)]);
}

inline char32_t expectedCharacter(Glyphs glyphs, std::uint8_t code) {
  return glyphs == Glyphs::Ascii ? static_cast<char32_t>(cp437ToAscii(code)) : cp437ToUnicode(code);
}

// Compares every cell the terminal can show: the 80x25 screen clipped to the
// terminal, and black blanks around it. A blank's foreground cannot be seen,
// so it is not compared.
inline void expectShows(const ScreenModel& model, const CellGrid& cells, Palette palette, int rows,
                        int columns, Glyphs glyphs = Glyphs::Utf8) {
  int mismatches = 0;
  for (int row = 1; row <= rows && mismatches < 5; ++row) {
    for (int column = 1; column <= columns && mismatches < 5; ++column) {
      const ScreenModel::Shown& shown = model.at(row, column);
      Cell expected{' ', 7, 0};
      if (row <= kScreenRows && column <= kScreenColumns) expected = cells[cellIndex(row, column)];
      const bool outside = row > kScreenRows || column > kScreenColumns;
      const bool blank = expected.character == ' ';
      const bool same =
          shown.character == expectedCharacter(glyphs, expected.character) &&
          (outside || blank || shown.foreground == expectedForeground(palette, expected.foreground)) &&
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

inline constexpr Cell kBlank{' ', 7, 0};

inline CellGrid blankGrid() {
  CellGrid cells;
  cells.fill(kBlank);
  return cells;
}

}  // namespace fs2edit
