#pragma once
// What the serial port needs from the thing behind it. TCustomComm (CUComm)
// keeps the properties, the lock, the event thread and the dispatch to the
// handlers; a backend unit supplies one open device: the local serial device
// of the platform (CUCommTermios on POSIX, CUCommWin32 on Windows) or a
// network connection (CUCommNetPosix, CUCommNetWin32, on what CUCommNet has
// for both). A backend for one system carries the system in its name and is
// built there only. A new kind of device is a new unit implementing
// TCommDevice, not a branch inside the port.
#include <functional>
#include <memory>
#include <string>

#include "driver/link/CUCommTyp.h"

namespace CUCommDevice {

using namespace CUCommTyp;

// The line settings as the port's properties hold them.
struct TLineSettings {
  TBaudrate BaudRate = br9600;
  TParity Parity = paNone;
  TStopbits Stopbits = sb10;
  TDatabits Databits = da8;
  TFlowControl FlowControl = fcDefault;
  TCommOptions Options;
  char XonChar = 17;
  char XoffChar = 19;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  int ReadBufSize = 4096;
  int WriteBufSize = 2048;
};

// What one return of WaitEvents found.
struct TLineEvents {
  TCommEventTypes Events;
  TCommErrors Errors;  // with evError
  int Waiting = 0;     // bytes Read can take now, with evRxChar
};

enum TModemLine { mlRTS, mlDTR };

// One open device; destroying it lets what was written leave (AwaitOutput),
// discards what is still buffered and closes it.
// Write, Read and SetModemLine are called from any thread (the port
// serialises Write and Read); WaitEvents runs on the port's event thread
// only, WakeUp on any.
class TCommDevice {
public:
  TCommDevice() = default;
  virtual ~TCommDevice() = default;
  TCommDevice(const TCommDevice&) = delete;
  TCommDevice& operator=(const TCommDevice&) = delete;

  // Applies the settings; a refusal raises -3 with its reason (RaiseOSError;
  // untError::RaiseWin32PortFailure on Windows).
  virtual void Configure(const TLineSettings& settings) = 0;
  // Takes all bytes without blocking; what the device cannot take now is
  // sent from WaitEvents, in order. Raises once the device is lost.
  virtual void Write(const std::string& data) = 0;
  // Up to count bytes of those that have arrived; 0 when none has.
  virtual int Read(void* buffer, int count) = 0;
  // Ignored by a device without that line.
  virtual void SetModemLine(TModemLine line, bool on) = 0;
  // Blocks until there are events or WakeUp is called (then possibly none).
  // evTxEmpty: everything written has left. A device that went away reports
  // evError with ceDeviceLost once; after that only WakeUp ends the wait.
  virtual TLineEvents WaitEvents() = 0;
  virtual void WakeUp() = 0;
  // Any thread: true when the device is seen to be gone at once (a hang-up
  // waiting on it), before the event thread has reported it. A backend that
  // cannot tell leaves it to the event thread.
  virtual bool HungUp() const { return false; }
};

// The platform's local serial device at path (the port map's value, or
// SerialDevicePath); port names it on the trace. Defined by the platform's
// serial backend unit. Failure: -3 "Порт недоступен", the reason traced.
std::unique_ptr<TCommDevice> OpenSerialDevice(const std::string& port, const std::string& path);
// The device port number n stands for when the port map has no entry.
std::string SerialDevicePath(int portNumber);
// The network port at url (CUNetAddress), connected within timeoutMs.
// Defined by the platform's network backend unit (CUCommNetPosix on POSIX,
// CUCommNetWin32 on Windows). Failure: -3 "Порт недоступен", the reason
// traced; a connection the system could not make adds the driver's text of
// its error ("Порт недоступен: В соединении отказано").
std::unique_ptr<TCommDevice> OpenNetworkDevice(const std::string& port, const std::string& url, int timeoutMs);

// Traces why port (at target) cannot be opened and raises -3, its message
// followed by ": text" when text (the driver's own words for the cause) is
// given.
[[noreturn]] void RaiseUnavailable(const std::string& port, const std::string& target, const std::string& reason,
                                   const std::string& text = {});
// Waits while the bytes written before a close leave the device: a reply
// whose client closes the port as soon as it has answered still reaches
// the register. remaining() sends what it can and gives the bytes still to
// go (negative: the device failed). The wait ends once none is left, or
// after StallMs in which the count did not change (a line held by its
// handshake, nobody reading). Returns the bytes left then (negative: failed).
constexpr int StallMs = 500;
long AwaitOutput(const std::function<long()>& remaining);

// A refusal of the system on an open device: -3 "Порт недоступен" with the
// driver's own text of the errno value (untError::SystemErrorText).
[[noreturn]] void RaiseOSError(int err);
// The system's message, for the trace.
std::string ErrnoText(int err);

}  // namespace CUCommDevice
