#include "driver/link/CUCommWin32.h"

#include "platform/SystemHeaders.h"
// The project's trace channel (platform/Trace.h), not the system's debug
// output of that name.
#undef OutputDebugString

#include <system_error>
#include <vector>

#include "driver/commands/untError.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace CUCommWin32 {

struct TWin32Device::TSystem {
  HANDLE Port = INVALID_HANDLE_VALUE;
  HANDLE Wake = nullptr;  // auto-reset: ends one WaitEvents
  DWORD Mask = 0;         // what WaitCommEvent found
  OVERLAPPED EventWait{};
  OVERLAPPED Writing{};
  OVERLAPPED Reading{};
  bool WriteUnderWay = false;
};

namespace {

// The line's events; a device without modem lines or status counters (a
// pseudo-terminal under wine) refuses to wait for those, and then only the
// data events are watched.
constexpr DWORD WatchedEvents = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD |
                                EV_BREAK | EV_ERR | EV_RING;
constexpr DWORD DataEvents = EV_RXCHAR | EV_TXEMPTY;

// The system's message, for the trace only: it follows the user's display
// language, the client gets the driver's own text.
std::string SystemText(DWORD error) {
  return Format("error %lu: %s", error, std::system_category().message(int(error)).c_str());
}

// A refusal of the system on the open port: -3 "Порт недоступен: <reason>".
[[noreturn]] void RaiseLastError() { untError::RaiseWin32PortFailure(GetLastError()); }

// A device without that modem line refuses to switch it (a pseudo-terminal
// under wine: not supported); anything else is the device failing.
bool NoSuchLine(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
}

std::wstring WidePath(const std::string& path) {
  // Device names are ASCII ("\\.\COM5"); the port map may hold any text of
  // the system's code page.
  const int n = MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), nullptr, 0);
  std::wstring wide(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), wide.data(), n);
  return wide;
}

HANDLE NewEvent(bool manualReset) { return CreateEventW(nullptr, manualReset, FALSE, nullptr); }

// Waits for an overlapped operation the system took; false when it failed.
bool Finish(HANDLE port, OVERLAPPED& ov, DWORD& done) {
  return GetOverlappedResult(port, &ov, &done, TRUE) != 0;
}

}  // namespace

}  // namespace CUCommWin32

namespace CUCommDevice {

std::unique_ptr<TCommDevice> OpenSerialDevice(const std::string& port, const std::string& path) {
  return std::make_unique<CUCommWin32::TWin32Device>(port, path);
}

// Ports above COM9 need the device namespace; the lower ones take it too.
std::string SerialDevicePath(int portNumber) { return "\\\\.\\COM" + std::to_string(portNumber); }

}  // namespace CUCommDevice

namespace CUCommWin32 {

TWin32Device::TWin32Device(const std::string& port, const std::string& path)
    : FPort(port), FSystem(std::make_unique<TSystem>()) {
  TSystem& s = *FSystem;
  // No sharing: the port is the program's alone while open.
  s.Port = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (s.Port == INVALID_HANDLE_VALUE) RaiseUnavailable(port, path, SystemText(GetLastError()));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS timeouts{};
  // A read returns at once with what has arrived; writes have no limit.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  std::string refusal;
  if (!GetCommState(s.Port, &dcb))
    refusal = "not a serial device: " + SystemText(GetLastError());
  else if (!SetCommTimeouts(s.Port, &timeouts) || !SetCommMask(s.Port, WatchedEvents))
    refusal = SystemText(GetLastError());
  s.Wake = NewEvent(false);
  s.EventWait.hEvent = NewEvent(true);
  s.Writing.hEvent = NewEvent(true);
  s.Reading.hEvent = NewEvent(true);
  if (refusal.empty() && (!s.Wake || !s.EventWait.hEvent || !s.Writing.hEvent || !s.Reading.hEvent))
    refusal = SystemText(GetLastError());
  if (!refusal.empty()) {
    for (HANDLE h : {s.Wake, s.EventWait.hEvent, s.Writing.hEvent, s.Reading.hEvent})
      if (h) CloseHandle(h);
    CloseHandle(s.Port);
    RaiseUnavailable(port, path, refusal);
  }
  PurgeComm(s.Port, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

TWin32Device::~TWin32Device() {
  TSystem& s = *FSystem;
  AwaitOutput([this] { return OutputLeft(); });
  // What is still unsent is stuck, and discarded; the operations under way
  // end before their records go (a new event mask ends a WaitCommEvent,
  // where cancelling alone may not). A device that never finishes them is
  // closed after a while, which ends them too.
  SetCommMask(s.Port, 0);
  PurgeComm(s.Port, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
  CancelIoEx(s.Port, nullptr);
  bool finished = true;
  if (FWaiting) finished = WaitForSingleObject(s.EventWait.hEvent, 2000) == WAIT_OBJECT_0;
  if (s.WriteUnderWay && finished) finished = WaitForSingleObject(s.Writing.hEvent, 2000) == WAIT_OBJECT_0;
  CloseHandle(s.Port);
  if (!finished) Sleep(100);  // the closed handle's operations complete now
  for (HANDLE h : {s.Wake, s.EventWait.hEvent, s.Writing.hEvent, s.Reading.hEvent}) CloseHandle(h);
}

void TWin32Device::Configure(const TLineSettings& settings) {
  TSystem& s = *FSystem;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(s.Port, &dcb)) RaiseLastError();
  dcb.BaudRate = BaudrateToBits(settings.BaudRate);
  static const BYTE sizes[] = {4, 5, 6, 7, 8};
  dcb.ByteSize = sizes[settings.Databits];
  static const BYTE parities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
  dcb.Parity = parities[settings.Parity];
  static const BYTE stops[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
  dcb.StopBits = stops[settings.Stopbits];
  dcb.fBinary = TRUE;
  dcb.fParity = settings.Options.Contains(coParityCheck);
  dcb.fDsrSensitivity = settings.Options.Contains(coDsrSensitivity);
  dcb.fTXContinueOnXoff = !settings.Options.Contains(coIgnoreXOff);
  dcb.fErrorChar = settings.Options.Contains(coErrorChar);
  dcb.fNull = settings.Options.Contains(coNullStrip);
  dcb.fAbortOnError = FALSE;
  // fcDefault keeps the handshake the device has.
  if (settings.FlowControl != fcDefault) {
    const bool cts = settings.FlowControl == fcCTS, dtr = settings.FlowControl == fcDTR;
    const bool soft = settings.FlowControl == fcSoftware;
    dcb.fOutxCtsFlow = cts;
    dcb.fRtsControl = cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = dtr;
    dcb.fDtrControl = dtr ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
    dcb.fOutX = soft;
    dcb.fInX = soft;
  }
  dcb.XonChar = settings.XonChar;
  dcb.XoffChar = settings.XoffChar;
  dcb.ErrorChar = settings.ErrorChar;
  dcb.EofChar = settings.EofChar;
  dcb.EvtChar = settings.EvtChar;
  if (!SetCommState(s.Port, &dcb)) RaiseLastError();
  SetupComm(s.Port, DWORD(settings.ReadBufSize), DWORD(settings.WriteBufSize));
}

void TWin32Device::StartWrite() {
  TSystem& s = *FSystem;
  if (s.WriteUnderWay || FPending.empty()) return;
  FInFlight.swap(FPending);
  FPending.clear();
  ResetEvent(s.Writing.hEvent);
  s.Writing.Offset = s.Writing.OffsetHigh = 0;
  if (!WriteFile(s.Port, FInFlight.data(), DWORD(FInFlight.size()), nullptr, &s.Writing)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      FInFlight.clear();
      Lose(error);
      return;
    }
  }
  // Done at once or later: the event thread collects the result.
  s.WriteUnderWay = true;
}

void TWin32Device::Write(const std::string& data) {
  bool lost;
  DWORD error;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FLost) {
      FPending += data;
      FTxWaiting = true;
      StartWrite();
    }
    lost = FLost;
    error = FLostError;
  }
  // The event thread waits for this write's end from its next turn on, or
  // reports the loss.
  WakeUp();
  if (lost) untError::RaiseWin32PortFailure(error);
}

void TWin32Device::Lose(unsigned long error) {
  if (FLost) return;
  FLost = true;
  // A call that failed without saying why: the device does not work.
  FLostError = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
  FPending.clear();
}

bool TWin32Device::Lost() {
  std::lock_guard<std::mutex> lock(FLock);
  return FLost;
}

bool TWin32Device::ReportLoss(TLineEvents& found) {
  DWORD error;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FLost || FLossReported) return false;
    error = FLostError;
  }
  FLossReported = true;
  found = TLineEvents{};
  found.Events.Include(evError);
  found.Errors.Include(ceDeviceLost);
  OutputDebugString(Format("%s device lost: %s", FPort.c_str(), SystemText(error).c_str()));
  return true;
}

void TWin32Device::WriteDone(TLineEvents& found) {
  TSystem& s = *FSystem;
  std::lock_guard<std::mutex> lock(FLock);
  if (!s.WriteUnderWay || WaitForSingleObject(s.Writing.hEvent, 0) != WAIT_OBJECT_0) return;
  DWORD done = 0;
  const bool ok = Finish(s.Port, s.Writing, done);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  s.WriteUnderWay = false;
  if (ok && done < FInFlight.size()) FPending.insert(0, FInFlight, done, std::string::npos);
  FInFlight.clear();
  if (!ok) {
    Lose(error);
    return;
  }
  StartWrite();
  if (!s.WriteUnderWay && FTxWaiting) {
    FTxWaiting = false;
    found.Events.Include(evTxEmpty);
  }
}

long TWin32Device::OutputLeft() {
  TLineEvents ignored;
  WriteDone(ignored);
  std::lock_guard<std::mutex> lock(FLock);
  DWORD errors = 0;
  COMSTAT status{};
  if (FLost || !ClearCommError(FSystem->Port, &errors, &status)) return -1;
  return long(FPending.size() + (FSystem->WriteUnderWay ? FInFlight.size() : 0) + status.cbOutQue);
}

int TWin32Device::Read(void* buffer, int count) {
  TSystem& s = *FSystem;
  if (count <= 0) return 0;
  ResetEvent(s.Reading.hEvent);
  s.Reading.Offset = s.Reading.OffsetHigh = 0;
  DWORD got = 0;
  // The time-outs make the read return at once; the overlapped record is
  // only what a handle opened for overlapped I/O requires.
  if (!ReadFile(s.Port, buffer, DWORD(count), &got, &s.Reading)) {
    if (GetLastError() != ERROR_IO_PENDING || !Finish(s.Port, s.Reading, got)) RaiseLastError();
  }
  return int(got);
}

void TWin32Device::SetModemLine(TModemLine line, bool on) {
  const DWORD function = line == mlRTS ? (on ? SETRTS : CLRRTS) : (on ? SETDTR : CLRDTR);
  if (EscapeCommFunction(FSystem->Port, function)) return;
  const DWORD error = GetLastError();
  if (!NoSuchLine(error)) untError::RaiseWin32PortFailure(error);
}

void TWin32Device::LineState(TLineEvents& found) {
  DWORD errors = 0;
  COMSTAT status{};
  // Fails once the device is gone (a pseudo-terminal whose other side
  // closed, an adapter unplugged) while waiting for events may not.
  if (!ClearCommError(FSystem->Port, &errors, &status)) {
    const DWORD error = GetLastError();
    std::lock_guard<std::mutex> lock(FLock);
    Lose(error);
    return;
  }
  if (errors & CE_FRAME) found.Errors.Include(ceFrame);
  if (errors & CE_OVERRUN) found.Errors.Include(ceOverrun);
  if (errors & CE_RXPARITY) found.Errors.Include(ceRxParity);
  if (errors & CE_RXOVER) found.Errors.Include(ceRxOver);
  if (errors & CE_BREAK) found.Errors.Include(ceBreak);
  if (!found.Errors.Empty()) found.Events.Include(evError);
  if (status.cbInQue > 0) {
    found.Events.Include(evRxChar);
    found.Waiting = int(status.cbInQue);
  }
}

TLineEvents TWin32Device::WaitEvents() {
  TSystem& s = *FSystem;
  TLineEvents found;
  if (!FWaiting && !Lost()) {
    ResetEvent(s.EventWait.hEvent);
    s.Mask = 0;
    BOOL started = WaitCommEvent(s.Port, &s.Mask, &s.EventWait);
    if (!started && GetLastError() == ERROR_NOT_SUPPORTED && SetCommMask(s.Port, DataEvents))
      started = WaitCommEvent(s.Port, &s.Mask, &s.EventWait);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (started) SetEvent(s.EventWait.hEvent);  // found at once
    if (started || error == ERROR_IO_PENDING) {
      FWaiting = true;
    } else {
      std::lock_guard<std::mutex> lock(FLock);
      Lose(error);
    }
  }
  if (ReportLoss(found)) return found;
  std::vector<HANDLE> waits{s.Wake};
  if (FWaiting) waits.push_back(s.EventWait.hEvent);
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (s.WriteUnderWay) waits.push_back(s.Writing.hEvent);
  }
  WaitForMultipleObjects(DWORD(waits.size()), waits.data(), FALSE, INFINITE);
  if (FWaiting && WaitForSingleObject(s.EventWait.hEvent, 0) == WAIT_OBJECT_0) {
    FWaiting = false;
    DWORD ignored = 0;
    // A wait may end without an event (wine ends it at once on a device
    // without modem status, a pseudo-terminal): the line is fine, and
    // what arrived is read below; the next turn waits again.
    if (!Finish(s.Port, s.EventWait, ignored)) {
      const DWORD error = GetLastError();
      if (error != ERROR_OPERATION_ABORTED) {
        std::lock_guard<std::mutex> lock(FLock);
        Lose(error);
      }
    } else {
      const DWORD mask = s.Mask;
      if (mask & EV_BREAK) found.Events.Include(evBreak);
      if (mask & EV_CTS) found.Events.Include(evCts);
      if (mask & EV_DSR) found.Events.Include(evDsr);
      if (mask & EV_RING) found.Events.Include(evRing);
      if (mask & EV_RLSD) found.Events.Include(evRlsd);
      if (mask & EV_RXFLAG) found.Events.Include(evRxFlag);
    }
  }
  // Bytes that arrived and errors are read from the line's state, whatever
  // woke the thread, so that none waits for the next event.
  if (!Lost()) LineState(found);
  WriteDone(found);
  ReportLoss(found);
  return found;
}

void TWin32Device::WakeUp() { SetEvent(FSystem->Wake); }

}  // namespace CUCommWin32
