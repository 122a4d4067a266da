#pragma once
// The serial port: opens a numbered port exclusively, applies the line
// settings, writes without blocking, reads what has arrived, switches RTS and
// DTR, and reports line events from its own thread (TCommEventThread). The
// device behind it is a CUCommDevice backend.
//
// Port n is the logical name "COM<n>". Its device is the string value
// "COM<n>" under HKEY_CURRENT_USER\Software\Kelvora\Zelvo\Ports when present,
// else the platform's serial device for n (/dev/ttyS<n-1> on Linux).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "driver/link/CUCommDevice.h"
#include "driver/link/CUCommTyp.h"

namespace CUComm {

using namespace CUCommTyp;

class TCustomComm;

// The special characters of the line, kept among the owning port's line
// settings. Changing one re-applies them.
class TCommEventChars {
public:
  explicit TCommEventChars(TCustomComm* owner) : FOwner(owner) {}
  TCommEventChars(const TCommEventChars&) = delete;
  TCommEventChars& operator=(const TCommEventChars&) = delete;

  char XonChar() const;
  char XoffChar() const;
  char ErrorChar() const;
  char EofChar() const;
  char EvtChar() const;
  void SetXonChar(char value);
  void SetXoffChar(char value);
  void SetErrorChar(char value);
  void SetEofChar(char value);
  void SetEvtChar(char value);
  void Assign(const TCommEventChars& source);

private:
  CUCommDevice::TLineSettings& Line() const;
  void Change(char& field, char value);
  TCustomComm* FOwner;
};

// Waits for the events of an open port's device and dispatches them to the
// port's handlers.
class TCommEventThread {
public:
  TCommEventThread(TCustomComm& comm, CUCommDevice::TCommDevice& device, TCommEventTypes events);
  // Tells the thread to terminate, wakes it and waits for it.
  ~TCommEventThread();
  TCommEventThread(const TCommEventThread&) = delete;
  TCommEventThread& operator=(const TCommEventThread&) = delete;

private:
  void Execute();

  TCustomComm& FComm;
  CUCommDevice::TCommDevice& FDevice;
  TCommEventTypes FEvents;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

class TCustomComm {
public:
  TCustomComm();
  virtual ~TCustomComm();
  TCustomComm(const TCustomComm&) = delete;
  TCustomComm& operator=(const TCustomComm&) = delete;

  // Raises ECustomError -3 "Порт недоступен" when the port is missing, busy or
  // not a serial device; the port then stays closed. A refusal of the system
  // on the open port (a setting, a read, a write, a hang-up) is -3 too, with
  // the system error's text after the message.
  void Open();
  // Stops the event thread, discarding unsent bytes, and closes the device.
  // Not allowed from a handler (the thread would wait for itself).
  void Close();
  bool IsOpen() const { return FOpen; }
  // The device hung up, its connection dropped or it refused a read, a write
  // or a modem line: open, but every write fails until it is closed and
  // opened again. A hang-up the device shows already counts, even before the
  // event thread has reported it. Any thread, also while another one opens
  // or closes the port.
  bool Lost() const;
  // True on this port's event thread, i.e. inside one of its handlers.
  bool InEventThread() const;
  void SetActive(bool active);

  // Starts sending all bytes and returns their count at once; what the device
  // does not take now is sent by the event thread, in order. Closed: -11.
  int Write(const std::string& data);
  // Up to count bytes of those that have arrived, without waiting.
  int Read(void* buffer, int count);
  // Nothing when closed or when the device has no modem lines.
  void SetRTS(bool on);
  void SetDTR(bool on);

  int PortNumber() const { return FPortNumber; }
  void SetPortNumber(int value) { FPortNumber = value; }
  // The device path port number n stands for.
  static std::string PortDevicePath(int portNumber);

  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int value) { FReadTimeout = value; }
  int WriteTimeout() const { return FWriteTimeout; }
  void SetWriteTimeout(int value) { FWriteTimeout = value; }
  int ReadBufSize() const { return FLine.ReadBufSize; }
  void SetReadBufSize(int value) { FLine.ReadBufSize = value; }
  int WriteBufSize() const { return FLine.WriteBufSize; }
  void SetWriteBufSize(int value) { FLine.WriteBufSize = value; }
  TCommEventTypes MonitorEvents() const { return FMonitorEvents; }
  void SetMonitorEvents(TCommEventTypes value) { FMonitorEvents = value; }

  TBaudrate BaudRate() const { return FLine.BaudRate; }
  void SetBaudRate(TBaudrate value);
  TParity Parity() const { return FLine.Parity; }
  void SetParity(TParity value);
  TStopbits Stopbits() const { return FLine.Stopbits; }
  void SetStopbits(TStopbits value);
  TDatabits Databits() const { return FLine.Databits; }
  void SetDatabits(TDatabits value);
  TFlowControl FlowControl() const { return FLine.FlowControl; }
  void SetFlowControl(TFlowControl value);
  TCommOptions Options() const { return FLine.Options; }
  void SetOptions(TCommOptions value);
  TCommEventChars& EventChars() { return FEventChars; }

  // Set before Open; they run on the event thread.
  TNotifyEvent OnBreak, OnCts, OnDsr, OnRing, OnRlsd, OnRxFlag, OnTxEmpty;
  TCommErrorEvent OnError;
  TCommRxCharEvent OnRxChar;

protected:
  // Opens the device of the port; a subclass may open something else.
  virtual std::unique_ptr<CUCommDevice::TCommDevice> CreateHandle();

private:
  friend class TCommEventChars;
  friend class TCommEventThread;

  template <typename T>
  void Change(T& field, T value);
  void ApplySettings();
  // Close under FStateLock.
  void CloseDevice();
  void Dispatch(const CUCommDevice::TLineEvents& found, TCommEventTypes monitored);

  std::atomic<bool> FOpen{false};
  std::atomic<bool> FLost{false};
  int FPortNumber = 2;
  int FReadTimeout = 1000;
  int FWriteTimeout = 1000;  // kept, no effect
  TCommEventTypes FMonitorEvents = AllCommEvents;
  CUCommDevice::TLineSettings FLine;  // as the device gets them
  TCommEventChars FEventChars{this};

  // Serialises opening and closing: a close waits for the event thread with
  // the port still open, and a second close meanwhile must not take the
  // device from under it.
  std::mutex FStateLock;
  mutable std::mutex FLock;  // serialises reads, writes, opening, closing and Lost
  std::unique_ptr<CUCommDevice::TCommDevice> FDevice;
  std::unique_ptr<TCommEventThread> FEventThread;
};

class TComm : public TCustomComm {};

}  // namespace CUComm
