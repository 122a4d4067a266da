#pragma once
// What the POSIX device backends share: the event thread's wait on one
// descriptor with a wake-up, and the descriptor's writes as the queue of
// written bytes (CUCommOutput) takes them.
#include <sys/types.h>

#include <functional>

#include "driver/link/CUCommOutput.h"

namespace CUCommPosix {

// Whether fd reports a hang-up, an error or a closed far side now.
bool HungUp(int fd);

// An epoll on one descriptor, edge-triggered for input (a wake-up per
// arrival, so bytes a reader leaves do not make the thread spin), output
// watched only while asked for, and an eventfd that WakeUp signals.
class TPoll {
public:
  // Raises the system's error.
  explicit TPoll(int fd);
  ~TPoll();
  TPoll(const TPoll&) = delete;
  TPoll& operator=(const TPoll&) = delete;

  struct TReady {
    bool Input = false;
    bool Hangup = false;
    int Failure = 0;  // errno of a failed wait
  };
  // Waits up to timeoutMs (-1: no limit) for the descriptor or WakeUp.
  TReady Wait(int timeoutMs);
  void WakeUp();
  void WatchOutput(bool on);
  // Stops watching the descriptor (it failed); only WakeUp ends a wait then.
  void Forget();

private:
  int FFd;
  int FPoll = -1;
  int FWake = -1;
  bool FOutput = false;
};

// A descriptor's write or send (a count, or -1 with errno) as CUCommOutput
// sends: an interrupted call is made again, one that would block took
// nothing.
CUCommOutput::TOutput::TSend Sender(std::function<ssize_t(const char* bytes, std::size_t count)> write);

}  // namespace CUCommPosix
