#pragma once
// The POSIX serial backend: a terminal device under termios. Also supplies
// CUCommDevice::OpenSerialDevice and SerialDevicePath on POSIX systems.
#include <atomic>
#include <string>

#include <linux/serial.h>

#include "driver/link/CUCommDevice.h"
#include "driver/link/CUCommPosix.h"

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
  bool HungUp() const override;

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
  // Ms until the kernel's output queue may be empty; 0 when it is.
  int OutputQueueMs() const;

  std::string FPort;
  int FHandle = -1;
  std::atomic<unsigned> FRateBits{9600};
  CUCommOutput::TOutput FOutput;
  std::unique_ptr<CUCommPosix::TPoll> FPoll;
  // Event thread only.
  TLineCounts FCounts;
  int FTimeout = -1;
};

}  // namespace CUCommTermios
