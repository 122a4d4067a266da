#include "driver/search/Search.h"

#include <stdexcept>

#include "driver/commands/untError.h"
#include "platform/CodePage.h"

namespace Search {

using untECRs::TECRRec;

// ---------------------------------------------------------------- TSearchEvent

void TSearchEvent::Detach() {
  std::lock_guard<std::mutex> lock(FLock);
  FCallback = nullptr;
}

HRESULT TSearchEvent::DeviceFound(BYTE PortNumber, BYTE BaudRate, BYTE Addr, VARIANT_BOOL Fuel) {
  return SafeCall([&] {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FCallback) return;
    TECRRec data;
    data.PortNumber = PortNumber;
    data.Fuel = Fuel != VARIANT_FALSE;
    data.BaudRate = BaudRate;
    data.Addr = Addr;
    FCallback(data);
  });
}

// ---------------------------------------------------------------- TSearchThread

TSearchThread::TSearchThread(TECRSearch& search) : FThread([&search] { search.Execute(); }) {}

TSearchThread::~TSearchThread() {
  if (FThread.joinable()) FThread.join();
}

// ---------------------------------------------------------------- TECRSearch

TECRSearch::TECRSearch(untDrvX::TDriver& driver, std::uint32_t collectMs)
    : FDriver(driver), FCollectMs(collectMs) {
  FDriver.OnDeviceFound = [this](const TECRRec& data) { DeviceFound(data); };
  try {
    FDriver.ConnectSearchEvent();
  } catch (...) {
    FDriver.OnDeviceFound = nullptr;
    throw;
  }
}

TECRSearch::~TECRSearch() {
  Stop();
  FDriver.DisconnectSearchEvent();
  FDriver.OnDeviceFound = nullptr;
}

TSearchThread& TECRSearch::Start(const std::vector<int>& ports, const std::vector<int>& baudRates,
                                 const std::vector<int>& ecrTypes) {
  if (IsRunning()) throw std::logic_error("TECRSearch::Start: a search is running");
  if (ports.empty()) throw Exception(Utf8ToAnsi("Не заданы COM порты."));
  if (baudRates.empty()) throw Exception(Utf8ToAnsi("Не заданы скорости COM порта."));
  FPorts = ports;
  FBaudRates = baudRates;
  FECRTypes = ecrTypes;
  FCancel = false;
  FThread = std::make_unique<TSearchThread>(*this);
  return *FThread;
}

void TECRSearch::Stop() {
  std::unique_lock<std::mutex> lock(FStopLock, std::try_to_lock);
  if (!lock.owns_lock() || !FThread) return;
  if (FThread->InThread()) throw std::logic_error("TECRSearch::Stop: called by its own worker");
  FCancel = true;
  FEvent.SetEvent();
  FThread.reset();  // joins
}

void TECRSearch::Notify(const TNotifyEvent& event) {
  if (event) event(*this);
}

void TECRSearch::Execute() {
  FCancel = false;
  try {
    Notify(OnStart);
    FDriver.SetRepeatCount(1);
    for (int port : FPorts) {
      FPort = port;
      FDriver.SetPortNumber(port);
      for (int baudRate : FBaudRates) {
        FBaudRate = baudRate;
        FDriver.SetBaudRate(baudRate);
        for (int ecrType : FECRTypes) {
          FECRType = ecrType;
          FDriver.SetFuel(ecrType == ecrFuel);
          try {
            RunCombination();
          } catch (const std::exception&) {
            // The port would not open or the register would not talk: the
            // next combination follows.
          }
        }
      }
    }
  } catch (...) {
    // A setting the driver refused ends the run; the consumer sees its end.
  }
  try {
    Notify(OnFinish);
  } catch (...) {
    // Nothing may leave the worker.
  }
}

void TECRSearch::Reopen() {
  FDriver.SetDeviceEnabled(false);
  FDriver.SetDeviceEnabled(true);
}

void TECRSearch::RunCombination() {
  Notify(OnStep);
  std::vector<TECRRec> found;
  {
    std::lock_guard<std::mutex> lock(FFoundLock);
    FFound.Clear();
  }
  if (FCancel) return;
  Reopen();
  FDriver.Search();
  TWaitResult wait;
  do {
    FEvent.ResetEvent();
    wait = FEvent.WaitFor(FCollectMs);
  } while (wait == TWaitResult::wrSignaled && !FCancel);
  if (FCancel) return;
  {
    std::lock_guard<std::mutex> lock(FFoundLock);
    for (int i = 0; i < FFound.Count(); ++i) found.push_back(FFound.Items(i).Data());
  }
  for (TECRRec& data : found) {
    if (FCancel) break;
    FDriver.SetECRAddress(data.Addr);
    Reopen();
    try {
      data.Name = FDriver.ReadDeviceName();
    } catch (const untError::ECustomError& e) {
      data.Name = e.Message();
    }
    if (OnDeviceFound) OnDeviceFound(*this, data);
  }
}

void TECRSearch::DeviceFound(const TECRRec& data) {
  {
    std::lock_guard<std::mutex> lock(FFoundLock);
    FFound.Add(data);
  }
  FEvent.SetEvent();
}

}  // namespace Search
