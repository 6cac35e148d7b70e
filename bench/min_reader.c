/* SPDX-License-Identifier: MIT */
/* The yardstick of the map tools: the least a program can do with each file
 * named on its command line that the tools must do too: open it, fstat it
 * (the tools refuse what is no regular file), read it in 64 KiB blocks until
 * the size fstat gave has come (or a read gives nothing), and close it. Its
 * status is 1 when a file could not be read. */
#include <fcntl.h>
#include <sys/stat.h>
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
    struct stat about;
    if (fstat(file, &about) != 0 || !S_ISREG(about.st_mode)) {
      status = 1;
      close(file);
      continue;
    }
    /* Like the tools, it stops once the size fstat gave has come. */
    off_t left = about.st_size;
    ssize_t got = 0;
    while ((about.st_size == 0 || left > 0) && (got = read(file, block, sizeof block)) > 0) left -= got;
    if (got < 0) status = 1;
    close(file);
  }
  return status;
}
