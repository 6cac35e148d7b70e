/* SPDX-License-Identifier: MIT */
/* The yardstick of a key's round trip: the least a program on a terminal can
 * do for a key that redraws the screen. It takes the terminal out of its line
 * mode (no echo, no line editing, no signals from keys, output as it is),
 * then for each byte it reads writes REPLY_FILE's bytes to the terminal (the
 * editor's frame for the same key, so that the reply is as long as the frame
 * and the terminal on the other side reads the same bytes), until the
 * terminal closes or a signal ends it.
 *
 *   fs2edit_echo_peer REPLY_FILE
 *
 * Its status is 1 when the file cannot be read or the terminal set. */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char reply[1 << 16];
  if (argc != 2) return 1;
  const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (file < 0) return 1;
  size_t size = 0;
  ssize_t got = 0;
  while (size < sizeof reply && (got = read(file, reply + size, sizeof reply - size)) > 0)
    size += (size_t)got;
  close(file);
  if (got < 0 || size == 0) return 1;

  struct termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return 1;
  modes.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_iflag &= ~(tcflag_t)(ICRNL | IXON);
  modes.c_oflag &= ~(tcflag_t)OPOST;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) return 1;

  char key;
  while (read(STDIN_FILENO, &key, 1) == 1) {
    size_t written = 0;
    while (written < size) {
      const ssize_t result = write(STDOUT_FILENO, reply + written, size - written);
      if (result <= 0) return 1;
      written += (size_t)result;
    }
  }
  return 0;
}
