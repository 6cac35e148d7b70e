/* SPDX-License-Identifier: MIT */
/* The yardstick of the first frame: an ncurses program that draws a screen of
 * 80x25 cells given in a file, as the editor draws its own, and waits for one
 * key before it ends.
 *
 *   fs2edit_ncurses_peer CELLS
 *
 * CELLS holds one line per cell, row by row: the Unicode code point of its
 * character, then its foreground and background in each of three forms: the
 * ANSI index (0-15), the index in the 256-colour palette, and 0xRRGGBB. The
 * form used is the one the terminal's description can show (COLORS): 24-bit
 * colour for a direct-colour terminal, the 256-colour index, the ANSI index,
 * or with 8 colours the dark half of it and bold for a bright foreground.
 * Each pair of colours is made once (init_extended_pair), each cell written
 * with mvadd_wch, and the whole screen sent with one refresh. */
#define _XOPEN_SOURCE_EXTENDED 1
#include <curses.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

enum { kRows = 25, kColumns = 80, kCells = kRows * kColumns };

struct PeerCell {
  long codePoint;
  long ansi[2]; /* foreground, background */
  long indexed256[2];
  long rgb[2];
};

static struct PeerCell cells[kCells];

static int readCells(const char* path) {
  FILE* file = fopen(path, "r");
  if (!file) return 0;
  int count = 0;
  while (count < kCells &&
         fscanf(file, "%li %li %li %li %li %li %li", &cells[count].codePoint, &cells[count].ansi[0],
                &cells[count].ansi[1], &cells[count].indexed256[0], &cells[count].indexed256[1],
                &cells[count].rgb[0], &cells[count].rgb[1]) == 7) {
    ++count;
  }
  fclose(file);
  return count == kCells;
}

/* The colour pair of each (foreground, background) seen so far. */
static int pairForeground[kCells + 1];
static int pairBackground[kCells + 1];
static int pairCount = 0;

static int pairOf(int foreground, int background) {
  for (int pair = 1; pair <= pairCount; ++pair) {
    if (pairForeground[pair] == foreground && pairBackground[pair] == background) return pair;
  }
  ++pairCount;
  pairForeground[pairCount] = foreground;
  pairBackground[pairCount] = background;
  init_extended_pair(pairCount, foreground, background);
  return pairCount;
}

int main(int argc, char** argv) {
  if (argc != 2 || !readCells(argv[1])) {
    fprintf(stderr, "usage: fs2edit_ncurses_peer CELLS (2000 lines of 7 numbers)\n");
    return 2;
  }
  setlocale(LC_ALL, "");
  initscr();
  raw();
  noecho();
  start_color();
  curs_set(0);
  const int colours = COLORS;
  for (int index = 0; index < kCells; ++index) {
    const struct PeerCell* cell = &cells[index];
    int colour[2];
    attr_t attributes = A_NORMAL;
    for (int side = 0; side < 2; ++side) {
      if (colours >= 0x1000000) {
        colour[side] = (int)cell->rgb[side];
      } else if (colours >= 256) {
        colour[side] = (int)cell->indexed256[side];
      } else if (colours >= 16) {
        colour[side] = (int)cell->ansi[side];
      } else {
        colour[side] = (int)(cell->ansi[side] & 7);
        if (side == 0 && cell->ansi[side] >= 8) attributes |= A_BOLD;
      }
    }
    int pair = pairOf(colour[0], colour[1]);
    wchar_t text[2] = {(wchar_t)cell->codePoint, L'\0'};
    cchar_t character;
    setcchar(&character, text, attributes, 0, &pair);
    mvadd_wch(index / kColumns, index % kColumns, &character);
  }
  refresh();
  getch();
  endwin();
  return 0;
}
