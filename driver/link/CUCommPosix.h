#pragma once
// What the POSIX device backends share: the event thread's wait on one
// descriptor with a wake-up, and the queue of written bytes the descriptor
// has not taken yet.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>

#include "driver/link/CUCommDevice.h"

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

// Written bytes on their way to a descriptor that may refuse to block: what
// it does not take at once waits here and goes, in order, with Flush. Once
// the descriptor failed (Lose), writing raises EIO until the device is
// closed.
class TOutput {
public:
  // The descriptor's write: a count, or -1 with errno.
  using TSend = std::function<ssize_t(const char* bytes, std::size_t count)>;
  explicit TOutput(TSend send) : FSend(std::move(send)) {}

  // Raises the system's error (EIO once lost). Control bytes of a protocol
  // (data false) are not awaited by Drain.
  void Write(const std::string& bytes, bool data = true);
  // Sends what waits; true when bytes remain. error: errno of a refusal
  // (the queue is then dropped).
  bool Flush(int& error);
  // Nothing waits here any more: -1 when nothing was written since Drain
  // last returned 0, else remainingMs() (the ms until the device's own
  // buffer may be empty, 0 when it is), under the queue's lock so that a
  // write meanwhile is not taken for sent.
  int Drain(const std::function<int()>& remainingMs);
  void Lose();
  bool Lost();

private:
  TSend FSend;
  std::mutex FLock;
  std::string FPending;
  bool FWritten = false;  // bytes written since Drain last returned 0
  bool FLost = false;
};

// The two ends of an event thread's turn that every descriptor backend
// shares. LoseDevice: the descriptor failed; it is no longer watched,
// writing raises EIO, and found reports ceDeviceLost. AwaitOutput: nothing
// failed; output is watched while bytes wait (pending), and once none does,
// found gets evTxEmpty when everything written has left. Returns the ms to
// look again for that (-1: no limit).
void LoseDevice(TPoll& poll, TOutput& output, CUCommDevice::TLineEvents& found);
int AwaitOutput(TPoll& poll, TOutput& output, bool pending, const std::function<int()>& remainingMs,
                CUCommDevice::TLineEvents& found);

}  // namespace CUCommPosix
