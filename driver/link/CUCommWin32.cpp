#include "driver/link/CUCommWin32.h"

#include <windows.h>

#include <system_error>
#include <vector>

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

std::string SystemText(DWORD error) { return std::system_category().message(int(error)); }

[[noreturn]] void RaiseLastError() {
  throw std::system_error(int(GetLastError()), std::system_category());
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
  // Unsent bytes are discarded; the operations under way end before their
  // records go (a new event mask ends a WaitCommEvent, where cancelling
  // alone may not). A device that never finishes them is closed after a
  // while, which ends them too.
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
  if (!WriteFile(s.Port, FInFlight.data(), DWORD(FInFlight.size()), nullptr, &s.Writing) &&
      GetLastError() != ERROR_IO_PENDING) {
    FInFlight.clear();
    FLost = true;
    RaiseLastError();
  }
  // Done at once or later: the event thread collects the result.
  s.WriteUnderWay = true;
}

void TWin32Device::Write(const std::string& data) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FLost) throw std::system_error(int(ERROR_GEN_FAILURE), std::system_category());
    FPending += data;
    FTxWaiting = true;
    StartWrite();
  }
  // The event thread waits for this write's end from its next turn on.
  WakeUp();
}

void TWin32Device::WriteDone(TLineEvents& found) {
  TSystem& s = *FSystem;
  std::lock_guard<std::mutex> lock(FLock);
  if (!s.WriteUnderWay || WaitForSingleObject(s.Writing.hEvent, 0) != WAIT_OBJECT_0) return;
  DWORD done = 0;
  const bool ok = Finish(s.Port, s.Writing, done);
  s.WriteUnderWay = false;
  if (ok && done < FInFlight.size()) FPending.insert(0, FInFlight, done, std::string::npos);
  FInFlight.clear();
  if (!ok) {
    FLost = true;
    FPending.clear();
    found.Events.Include(evError);
    found.Errors.Include(ceDeviceLost);
    return;
  }
  StartWrite();
  if (!s.WriteUnderWay && FTxWaiting) {
    FTxWaiting = false;
    found.Events.Include(evTxEmpty);
  }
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
    if (GetLastError() != ERROR_IO_PENDING || !Finish(s.Port, s.Reading, got)) return 0;
  }
  return int(got);
}

void TWin32Device::SetModemLine(TModemLine line, bool on) {
  const DWORD function = line == mlRTS ? (on ? SETRTS : CLRRTS) : (on ? SETDTR : CLRDTR);
  // A device without the line (a pseudo-terminal under wine) refuses it.
  EscapeCommFunction(FSystem->Port, function);
}

void TWin32Device::LineState(TLineEvents& found) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(FSystem->Port, &errors, &status)) return;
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
  if (!FWaiting && !FLost) {
    ResetEvent(s.EventWait.hEvent);
    s.Mask = 0;
    BOOL started = WaitCommEvent(s.Port, &s.Mask, &s.EventWait);
    if (!started && GetLastError() == ERROR_NOT_SUPPORTED && SetCommMask(s.Port, DataEvents))
      started = WaitCommEvent(s.Port, &s.Mask, &s.EventWait);
    if (started) {
      SetEvent(s.EventWait.hEvent);  // found at once
    } else if (GetLastError() != ERROR_IO_PENDING) {
      std::lock_guard<std::mutex> lock(FLock);
      FLost = true;
      found.Events.Include(evError);
      found.Errors.Include(ceDeviceLost);
      return found;
    }
    FWaiting = true;
  }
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
    if (!Finish(s.Port, s.EventWait, ignored)) {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FLost) {
        FLost = true;
        found.Events.Include(evError);
        found.Errors.Include(ceDeviceLost);
      }
      return found;
    }
    const DWORD mask = s.Mask;
    if (mask & EV_BREAK) found.Events.Include(evBreak);
    if (mask & EV_CTS) found.Events.Include(evCts);
    if (mask & EV_DSR) found.Events.Include(evDsr);
    if (mask & EV_RING) found.Events.Include(evRing);
    if (mask & EV_RLSD) found.Events.Include(evRlsd);
    if (mask & EV_RXFLAG) found.Events.Include(evRxFlag);
  }
  // Bytes that arrived and errors are read from the line's state, whatever
  // woke the thread, so that none waits for the next event.
  LineState(found);
  WriteDone(found);
  return found;
}

void TWin32Device::WakeUp() { SetEvent(FSystem->Wake); }

}  // namespace CUCommWin32
