/*
 * Sets and reads a terminal's bit rate as a plain number through termios2, reading the current
 * settings first so that the others stay.
 */
#include "driver/link/CUCommSpeed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace CUCommSpeed {

int SetLineSpeed(int fd, unsigned bitsPerSecond) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  // Input speed has its own bits, IBSHIFT higher; both fields need BOTHER for the numbers to
  // count.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = bitsPerSecond;
  t.c_ospeed = bitsPerSecond;
  return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

int GetLineSpeed(int fd, unsigned& input, unsigned& output) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  input = t.c_ispeed;
  output = t.c_ospeed;
  return 0;
}

}  // namespace CUCommSpeed
