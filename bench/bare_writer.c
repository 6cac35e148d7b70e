/* SPDX-License-Identifier: MIT */
/* The yardstick of start-up: the least a program can do that shows a screen,
 * one write of 4 KB to its standard output (the terminal), then its end. */
#include <string.h>
#include <unistd.h>

int main(void) {
  static char screen[4096];
  memset(screen, 'x', sizeof screen);
  size_t written = 0;
  while (written < sizeof screen) {
    const ssize_t result = write(STDOUT_FILENO, screen + written, sizeof screen - written);
    if (result <= 0) return 1;
    written += (size_t)result;
  }
  return 0;
}
