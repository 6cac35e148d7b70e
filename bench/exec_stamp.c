/* SPDX-License-Identifier: MIT */
/* The start of a program's own time, for the start-up figures: it writes the
 * CLOCK_MONOTONIC time in nanoseconds to FILE, then executes PROGRAM with
 * its arguments in its own place (the same process, descriptors and
 * terminal), so that a figure runs from the exec of the program to its first
 * frame, without the fork and the harness's set-up before it.
 *
 *   fs2edit_exec_stamp FILE PROGRAM [ARG...]
 *
 * Its status is 126 when FILE cannot be written, 127 when PROGRAM cannot be
 * executed. */
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 126;
  /* Opened before the time is taken: what comes after it, one write, is all
   * the program under the figure is charged for besides its own exec. */
  const int stamp = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (stamp < 0) return 126;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char text[32];
  const int length =
      snprintf(text, sizeof text, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  if (length <= 0 || write(stamp, text, (size_t)length) != length) return 126;
  execv(argv[2], argv + 2);
  return 127;
}
