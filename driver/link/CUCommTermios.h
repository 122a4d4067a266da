#pragma once
// The POSIX serial backend: a terminal device under termios, its events from
// an epoll on the descriptor and an eventfd to wake it. Also supplies
// CUCommDevice::OpenSerialDevice and SerialDevicePath on POSIX systems.
#include <mutex>
#include <string>

#include <linux/serial.h>

#include "driver/link/CUCommDevice.h"

namespace CUCommTermios {

using namespace CUCommDevice;

class TTermiosDevice : public TCommDevice {
public:
  // Opens path exclusively; -3 with the reason on the trace when it is
  // missing, busy or not a terminal.
  TTermiosDevice(const std::string& port, const std::string& path);
  ~TTermiosDevice() override;

  void Configure(const TLineSettings& settings) override;
  void Write(const std::string& data) override;
  int Read(void* buffer, int count) override;
  void SetModemLine(TModemLine line, bool on) override;
  TLineEvents WaitEvents() override;
  void WakeUp() override;

private:
  // Line status counters of a serial driver; absent on devices without them
  // (pseudo-terminals, some adapters).
  struct TLineCounts {
    bool Valid = false;
    serial_icounter_struct Counts{};
  };
  TLineCounts TakeCounts() const;
  // Events and error flags between two readings of the counters.
  static void LineChanges(const TLineCounts& before, const TLineCounts& now, TLineEvents& found);
  void Watch(bool output);
  // Sends what Write left over; true when bytes remain, error is set when
  // the device refused them.
  bool FlushPending(int& error);
  // Nothing left to hand over: -1 nothing was written since the last
  // evTxEmpty, 0 all sent, else ms to look again.
  int DrainWait();

  std::string FPort;
  int FHandle = -1;
  int FPoll = -1;
  int FWake = -1;
  unsigned FRateBits = 9600;
  // Event thread only.
  TLineCounts FCounts;
  bool FWatchOutput = false;
  int FTimeout = -1;

  std::mutex FLock;         // the three below, between writers and the event thread
  std::string FPending;     // written bytes the kernel has not taken yet
  bool FTxWaiting = false;  // bytes written since the last evTxEmpty
  bool FLost = false;
};

}  // namespace CUCommTermios
