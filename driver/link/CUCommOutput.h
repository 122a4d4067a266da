#pragma once
// Written bytes on their way to a device that takes what it can without
// blocking (a descriptor or a socket in non-blocking mode): what it does not
// take at once waits here and goes, in order, with Flush from the port's
// event thread. Once the device failed (Lose), writing raises EIO until it
// is closed.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "driver/link/CUCommDevice.h"

namespace CUCommOutput {

class TOutput {
public:
  // The device's send: the bytes it took (0 when it takes none now), or -1
  // with error set to the system's number of its refusal.
  using TSend = std::function<long long(const char* bytes, std::size_t count, int& error)>;
  // Raises the number of a refusal as the port's failure (it never returns).
  using TRaise = void (*)(int error);
  TOutput(TSend send, TRaise raise) : FSend(std::move(send)), FRaise(raise) {}

  // Raises a refusal (EIO once lost). Control bytes of a protocol (data
  // false) are not awaited by Settle.
  void Write(const std::string& bytes, bool data = true);
  // Control bytes for the next Flush, without sending now: the event
  // thread's own answers, whose refusal shows at its Flush. Dropped once lost.
  void Queue(const std::string& bytes);
  // Sends what waits; true when bytes remain. error: the number of a
  // refusal (the queue is then dropped).
  bool Flush(int& error);
  // The bytes written that the device has not taken yet.
  std::size_t Waiting();
  // Nothing waits here any more: found gets evTxEmpty once everything
  // written since the last evTxEmpty has left the device, which is when
  // remainingMs() (the ms until the device's own buffer may be empty) gives
  // 0; under the queue's lock, so that a write meanwhile is not taken for
  // sent. Returns the ms to look again (-1: no need).
  int Settle(const std::function<int()>& remainingMs, CUCommDevice::TLineEvents& found);
  // The device failed: found reports ceDeviceLost, and writing raises.
  void Lose(CUCommDevice::TLineEvents& found);
  bool Lost();

private:
  TSend FSend;
  TRaise FRaise;
  std::mutex FLock;
  std::string FPending;
  bool FWritten = false;  // data written since the last evTxEmpty
  bool FLost = false;
};

}  // namespace CUCommOutput
