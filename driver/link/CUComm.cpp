// The serial port above its device backend.
#include "driver/link/CUComm.h"

#include "driver/commands/untError.h"
#include "driver/link/CUNetAddress.h"
#include "platform/ComTypes.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace CUComm {

namespace {

const char* const PortsKey = "Software\\Kelvora\\Zelvo\\Ports";

// The port whose event thread this is; nullptr on every other thread.
thread_local const TCustomComm* EventThreadComm = nullptr;

// A device that refuses a read, a write or a modem line is gone, as after a
// hang-up: the port is lost at once, not when its event thread gets round to
// the hang-up, so the next command reopens it.
template <typename F>
auto LosingOnFailure(std::atomic<bool>& lost, F&& call) {
  try {
    return call();
  } catch (...) {
    lost = true;
    throw;
  }
}

}  // namespace

// ---- TCommEventChars ----

CUCommDevice::TLineSettings& TCommEventChars::Line() const { return FOwner->FLine; }

char TCommEventChars::XonChar() const { return Line().XonChar; }
char TCommEventChars::XoffChar() const { return Line().XoffChar; }
char TCommEventChars::ErrorChar() const { return Line().ErrorChar; }
char TCommEventChars::EofChar() const { return Line().EofChar; }
char TCommEventChars::EvtChar() const { return Line().EvtChar; }
void TCommEventChars::SetXonChar(char value) { Change(Line().XonChar, value); }
void TCommEventChars::SetXoffChar(char value) { Change(Line().XoffChar, value); }
void TCommEventChars::SetErrorChar(char value) { Change(Line().ErrorChar, value); }
void TCommEventChars::SetEofChar(char value) { Change(Line().EofChar, value); }
void TCommEventChars::SetEvtChar(char value) { Change(Line().EvtChar, value); }

void TCommEventChars::Change(char& field, char value) {
  field = value;
  FOwner->ApplySettings();
}

void TCommEventChars::Assign(const TCommEventChars& source) {
  CUCommDevice::TLineSettings& line = Line();
  const CUCommDevice::TLineSettings& from = source.Line();
  line.XonChar = from.XonChar;
  line.XoffChar = from.XoffChar;
  line.ErrorChar = from.ErrorChar;
  line.EofChar = from.EofChar;
  line.EvtChar = from.EvtChar;
  FOwner->ApplySettings();
}

// ---- TCommEventThread ----

TCommEventThread::TCommEventThread(TCustomComm& comm, CUCommDevice::TCommDevice& device, TCommEventTypes events)
    : FComm(comm), FDevice(device), FEvents(events), FThread(&TCommEventThread::Execute, this) {}

TCommEventThread::~TCommEventThread() {
  FTerminated = true;
  FDevice.WakeUp();
  FThread.join();
}

void TCommEventThread::Execute() {
  EventThreadComm = &FComm;
  // Handlers run here call COM objects (the Port object's event sink): the
  // thread joins the multithreaded apartment, where a sink from another
  // apartment is a proxy that may be called from any of its threads.
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  while (true) {
    CUCommDevice::TLineEvents found = FDevice.WaitEvents();
    if (FTerminated) break;
    FComm.Dispatch(found, FEvents);
  }
  if (SUCCEEDED(apartment)) CoUninitialize();
}

// ---- TCustomComm ----

TCustomComm::TCustomComm() = default;

TCustomComm::~TCustomComm() { Close(); }

std::string TCustomComm::PortDevicePath(int portNumber) {
  std::string name = Format("COM%d", portNumber);
  TRegistry registry(KEY_READ);
  if (registry.OpenKeyReadOnly(PortsKey) && registry.ValueExists(name)) {
    std::string path = registry.ReadString(name);
    if (!path.empty()) return path;
  }
  return CUCommDevice::SerialDevicePath(portNumber);
}

std::unique_ptr<CUCommDevice::TCommDevice> TCustomComm::CreateHandle() {
  const std::string port = Format("COM%d", FPortNumber);
  std::string path;
  try {
    path = PortDevicePath(FPortNumber);
  } catch (const ERegistryException& e) {
    CUCommDevice::RaiseUnavailable(port, "?", e.what());
  }
  if (CUNetAddress::IsNetworkUrl(path)) return CUCommDevice::OpenNetworkDevice(port, path, FReadTimeout);
  return CUCommDevice::OpenSerialDevice(port, path);
}

void TCustomComm::Open() {
  // Also a handler's call while the port closes: it stays open till then.
  if (IsOpen()) return;
  std::lock_guard<std::mutex> state(FStateLock);
  if (IsOpen()) return;
  std::unique_ptr<CUCommDevice::TCommDevice> device = CreateHandle();
  {
    // The device is in place before the thread starts, so bytes or a hang-up
    // already waiting are handled at its first wake-up.
    std::lock_guard<std::mutex> lock(FLock);
    FDevice = std::move(device);
    FLost = false;
    try {
      FEventThread = std::make_unique<TCommEventThread>(*this, *FDevice, FMonitorEvents);
    } catch (...) {
      FDevice.reset();
      throw;
    }
    FOpen = true;
  }
  try {
    ApplySettings();
  } catch (...) {
    CloseDevice();
    throw;
  }
}

void TCustomComm::Close() {
  if (!IsOpen()) return;
  if (InEventThread())
    throw Exception("The port cannot be closed from its own event thread");
  std::lock_guard<std::mutex> state(FStateLock);
  CloseDevice();
}

void TCustomComm::CloseDevice() {
  if (!IsOpen()) return;
  std::unique_ptr<TCommEventThread> thread;
  {
    std::lock_guard<std::mutex> lock(FLock);
    thread = std::move(FEventThread);
  }
  // Outside the lock and with the port still open: a handler under way
  // finishes its exchange, so the register gets the reply to a request
  // that its client had answered.
  thread.reset();
  std::lock_guard<std::mutex> lock(FLock);
  FOpen = false;
  FDevice.reset();
}

bool TCustomComm::Lost() const {
  // Under the lock: Close on another thread may be taking the device away.
  std::lock_guard<std::mutex> lock(FLock);
  return FLost || (FOpen && FDevice->HungUp());
}

bool TCustomComm::InEventThread() const { return EventThreadComm == this; }

void TCustomComm::SetActive(bool active) {
  if (active)
    Open();
  else
    Close();
}

template <typename T>
void TCustomComm::Change(T& field, T value) {
  field = value;
  ApplySettings();
}

void TCustomComm::SetBaudRate(TBaudrate value) { Change(FLine.BaudRate, value); }
void TCustomComm::SetParity(TParity value) { Change(FLine.Parity, value); }
void TCustomComm::SetStopbits(TStopbits value) { Change(FLine.Stopbits, value); }
void TCustomComm::SetDatabits(TDatabits value) { Change(FLine.Databits, value); }
void TCustomComm::SetFlowControl(TFlowControl value) { Change(FLine.FlowControl, value); }
void TCustomComm::SetOptions(TCommOptions value) { Change(FLine.Options, value); }

void TCustomComm::ApplySettings() {
  if (IsOpen()) FDevice->Configure(FLine);
}

int TCustomComm::Write(const std::string& data) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!IsOpen()) untError::RaiseError(untError::errNotEnabled);
  LosingOnFailure(FLost, [&] { FDevice->Write(data); });
  return static_cast<int>(data.size());
}

int TCustomComm::Read(void* buffer, int count) {
  std::lock_guard<std::mutex> lock(FLock);
  if (count <= 0 || !FDevice) return 0;
  return LosingOnFailure(FLost, [&] { return FDevice->Read(buffer, count); });
}

void TCustomComm::SetRTS(bool on) {
  if (IsOpen()) LosingOnFailure(FLost, [&] { FDevice->SetModemLine(CUCommDevice::mlRTS, on); });
}

void TCustomComm::SetDTR(bool on) {
  if (IsOpen()) LosingOnFailure(FLost, [&] { FDevice->SetModemLine(CUCommDevice::mlDTR, on); });
}

void TCustomComm::Dispatch(const CUCommDevice::TLineEvents& found, TCommEventTypes monitored) {
  if (found.Errors.Contains(ceDeviceLost)) FLost = true;
  auto fire = [&](TCommEventType type, const auto& handler, auto... args) {
    if (!monitored.Contains(type) || !found.Events.Contains(type) || !handler) return;
    // A handler's failure must not end the event thread.
    try {
      handler(this, args...);
    } catch (const std::exception& e) {
      OutputDebugString(Format("COM%d event handler failed: %s", FPortNumber, e.what()));
    }
  };
  fire(evBreak, OnBreak);
  fire(evCts, OnCts);
  fire(evDsr, OnDsr);
  fire(evError, OnError, found.Errors);
  fire(evRing, OnRing);
  fire(evRlsd, OnRlsd);
  if (found.Waiting > 0) fire(evRxChar, OnRxChar, found.Waiting);
  fire(evRxFlag, OnRxFlag);
  fire(evTxEmpty, OnTxEmpty);
}

}  // namespace CUComm
