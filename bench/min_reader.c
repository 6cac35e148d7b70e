/* SPDX-License-Identifier: MIT */
/* The yardstick of the map tools: the least a program can do with each file
 * named on its command line, open it, read it to its end in 64 KiB blocks and
 * close it. Its status is 1 when a file could not be read. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char block[65536];
  int status = 0;
  for (int index = 1; index < argc; ++index) {
    const int file = open(argv[index], O_RDONLY | O_CLOEXEC);
    if (file < 0) {
      status = 1;
      continue;
    }
    ssize_t got;
    while ((got = read(file, block, sizeof block)) > 0) {
    }
    if (got < 0) status = 1;
    close(file);
  }
  return status;
}
