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

// The cancel flag was cleared by Start: a Stop that comes before the worker
// is under way must still hold.
void TECRSearch::Execute() {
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
  // Closed again when the combination is over: an answer that comes late
  // would otherwise be taken for one at the next combination's settings.
  struct TClosing {
    untDrvX::TDriver& Driver;
    ~TClosing() {
      try {
        Driver.SetDeviceEnabled(false);
      } catch (const std::exception&) {
        // Closing a port does not fail; nothing to do if it did.
      }
    }
  } closing{FDriver};
  FDriver.Search();
  // Stop sets the flag before the event, so a wake-up lost to the reset is
  // seen in the flag.
  for (;;) {
    FEvent.ResetEvent();
    if (FCancel || FEvent.WaitFor(FCollectMs) != TWaitResult::wrSignaled) break;
  }
  if (FCancel) return;
  {
    std::lock_guard<std::mutex> lock(FFoundLock);
    for (int i = 0; i < FFound.Count(); ++i) found.push_back(FFound.Items(i).Data());
  }
  for (TECRRec& data : found) {
    if (FCancel) break;
    if (Address(data)) {
      Reopen();
      try {
        data.Name = FDriver.ReadDeviceName();
      } catch (const untError::ECustomError& e) {
        data.Name = e.Message();
      }
    }
    if (OnDeviceFound) OnDeviceFound(*this, data);
  }
}

// A station that answers from an address no register may have (0, 1) cannot
// be asked for its name: asking at the previous address would give another
// register's. It is reported with the driver's refusal as its name.
bool TECRSearch::Address(TECRRec& data) {
  try {
    FDriver.SetECRAddress(data.Addr);
    FDriver.Check(FDriver.ResultCode());  // refused without failing the call
    return true;
  } catch (const Exception& e) {
    data.Name = e.Message();
    return false;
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
