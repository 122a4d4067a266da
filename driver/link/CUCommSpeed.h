#pragma once
// Any bit rate on a Linux terminal device (termios2 with BOTHER). Kept apart
// because the kernel's termios2 header cannot be included next to <termios.h>.
namespace CUCommSpeed {

// Both return 0 or the errno of the refusal.
int SetLineSpeed(int fd, unsigned bitsPerSecond);
int GetLineSpeed(int fd, unsigned& input, unsigned& output);

}  // namespace CUCommSpeed
