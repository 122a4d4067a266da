#pragma once
// The Win32 serial backend: a COM device opened for overlapped I/O, its line
// settings in a DCB, reads that return at once (COMMTIMEOUTS), writes that
// complete in the background, and its events from WaitCommEvent on the
// port's event thread. Also supplies CUCommDevice::OpenSerialDevice and
// SerialDevicePath on Windows. A refusal of the system is -3 with the driver's own text of
// its error code (untError::Win32ErrorText). A device that fails a write,
// the event wait or the line's state is lost: the event thread reports it,
// and every later write fails with that error until the port is closed (a
// failed read or modem line loses the port above it).
#include <memory>
#include <mutex>
#include <string>

#include "driver/link/CUCommDevice.h"

namespace CUCommWin32 {

using namespace CUCommDevice;

class TWin32Device : public TCommDevice {
public:
  // Opens path ("\\.\COMn") exclusively; -3 with the reason on the trace
  // when it is missing, busy or not a serial device.
  TWin32Device(const std::string& port, const std::string& path);
  ~TWin32Device() override;

  void Configure(const TLineSettings& settings) override;
  void Write(const std::string& data) override;
  int Read(void* buffer, int count) override;
  void SetModemLine(TModemLine line, bool on) override;
  TLineEvents WaitEvents() override;
  void WakeUp() override;

private:
  struct TSystem;  // the handles and OVERLAPPED records
  // Starts writing what is pending when no write is under way (FLock held);
  // a refusal loses the device.
  void StartWrite();
  // A finished write: the next one started, or evTxEmpty when none is left.
  void WriteDone(TLineEvents& found);
  void LineState(TLineEvents& found);
  // Collects a finished write and starts the next; the bytes not sent yet
  // (negative once lost).
  long OutputLeft();
  // The device failed with the system error code error (FLock held); the
  // first failure is the one kept.
  void Lose(unsigned long error);
  bool Lost();
  // Event thread: the loss, once, as evError with ceDeviceLost in place of
  // what else was found; true when it was reported now.
  bool ReportLoss(TLineEvents& found);

  std::string FPort;
  std::unique_ptr<TSystem> FSystem;
  bool FWaiting = false;       // event thread: a WaitCommEvent is under way
  bool FLossReported = false;  // event thread

  std::mutex FLock;         // the write and loss state, between writers and the event thread
  std::string FPending;     // written bytes not handed to the system yet
  std::string FInFlight;    // the bytes of the write under way
  bool FTxWaiting = false;  // bytes written since the last evTxEmpty
  bool FLost = false;
  unsigned long FLostError = 0;  // the system error code that lost the device
};

}  // namespace CUCommWin32
