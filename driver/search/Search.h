#pragma once
// The ECR search: for every combination of port, baud rate and ECR type it
// points the driver object at it, broadcasts the search command, collects
// the addresses that answer and asks each register for its name.
//
//   untDrvX::TDriver driver(zelvo);
//   Search::TECRSearch search(driver);
//   search.OnDeviceFound = [](Search::TECRSearch&, const untECRs::TECRRec& r) { ... };
//   search.OnFinish = [&](Search::TECRSearch&) { done.SetEvent(); };
//   search.Start({1, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, {1});
//   done.WaitFor(INFINITE);
//   search.Stop();  // joins the finished worker
//
// The search leaves the driver object at the last combination's settings and
// the last address probed, with RepeatCount 1 and the port closed; putting
// the settings back is the caller's business.
//
// The notifications come on the engine's worker thread; a window moves them
// to its own thread. Stop may not be called from inside one of them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "driver/search/untDrvX.h"
#include "driver/search/untECRs.h"
#include "platform/Com.h"
#include "platform/Sync.h"

namespace Search {

// ECR types of the search.
inline constexpr int ecrOrdinary = 1;
inline constexpr int ecrFuel = 2;  // ОРВИН-01-03K in petrol mode

// The engine's ISearchEvent sink: each DeviceFound becomes a record (no
// name yet) for the callback. Detach stops the calls: once it returns none
// is running and none will come, so the callback's target may go.
class TSearchEvent : public TAutoObject<ZelvoDrv_TLB::ISearchEvent> {
public:
  using TCallback = std::function<void(const untECRs::TECRRec& data)>;
  explicit TSearchEvent(TCallback callback) : FCallback(std::move(callback)) {}

  void Detach();

  HRESULT STDMETHODCALLTYPE DeviceFound(BYTE PortNumber, BYTE BaudRate, BYTE Addr,
                                        VARIANT_BOOL Fuel) override;

private:
  std::mutex FLock;
  TCallback FCallback;
};

class TECRSearch;

// The worker thread of one search run; it runs from its creation until the
// run is over.
class TSearchThread {
public:
  explicit TSearchThread(TECRSearch& search);
  ~TSearchThread();  // waits for the run to end
  TSearchThread(const TSearchThread&) = delete;
  TSearchThread& operator=(const TSearchThread&) = delete;

  bool InThread() const { return std::this_thread::get_id() == FThread.get_id(); }

private:
  std::thread FThread;
};

class TECRSearch {
public:
  using TNotifyEvent = std::function<void(TECRSearch& sender)>;
  using TDeviceFoundEvent = std::function<void(TECRSearch& sender, const untECRs::TECRRec& data)>;

  // Quiet time after the last answer that ends the collection of one
  // combination.
  static constexpr std::uint32_t DefaultCollectMs = 700;

  // Connects the engine's sink to the driver object (driver is not owned
  // and must outlive the engine).
  explicit TECRSearch(untDrvX::TDriver& driver, std::uint32_t collectMs = DefaultCollectMs);
  // Stops a running search and disconnects the sink.
  ~TECRSearch();
  TECRSearch(const TECRSearch&) = delete;
  TECRSearch& operator=(const TECRSearch&) = delete;

  // Copies the lists and starts the worker at once. "Не заданы COM порты."
  // for no port, "Не заданы скорости COM порта." for no baud rate; an
  // empty type list runs no combination. std::logic_error while running.
  TSearchThread& Start(const std::vector<int>& ports, const std::vector<int>& baudRates,
                       const std::vector<int>& ecrTypes);
  // Cancels a running search and waits for its worker; also releases a
  // worker that has finished. Nothing while another Stop is under way.
  void Stop();
  // From Start until Stop.
  bool IsRunning() const { return FThread != nullptr; }

  // The lists of the current (or last) run.
  const std::vector<int>& Ports() const { return FPorts; }
  const std::vector<int>& BaudRates() const { return FBaudRates; }
  const std::vector<int>& ECRTypes() const { return FECRTypes; }
  int Combinations() const {
    return static_cast<int>(FPorts.size() * FBaudRates.size() * FECRTypes.size());
  }
  // The combination being tried; a consumer on another thread may see a
  // later one than the notification it handles.
  int Port() const { return FPort; }
  int BaudRate() const { return FBaudRate; }
  int ECRType() const { return FECRType; }
  bool Cancelled() const { return FCancel; }

  // Raised on the worker thread.
  TNotifyEvent OnStart;
  TNotifyEvent OnStep;
  TDeviceFoundEvent OnDeviceFound;
  TNotifyEvent OnFinish;

private:
  friend class TSearchThread;
  void Execute();
  void RunCombination();
  void Reopen();
  // Points the driver at the register's address; false, with the reason as
  // its name, when the driver refuses the address.
  bool Address(untECRs::TECRRec& data);
  // The search sink's callback, on the port's event thread.
  void DeviceFound(const untECRs::TECRRec& data);
  void Notify(const TNotifyEvent& event);

  untDrvX::TDriver& FDriver;
  const std::uint32_t FCollectMs;
  TEvent FEvent;  // manual reset: an answer came, or Stop
  std::mutex FFoundLock;
  untECRs::TECRs FFound;  // the current combination's answers
  std::unique_ptr<TSearchThread> FThread;
  std::vector<int> FPorts, FBaudRates, FECRTypes;
  std::atomic<int> FPort{0}, FBaudRate{0}, FECRType{0};
  std::atomic<bool> FCancel{false};
  std::mutex FStopLock;
};

}  // namespace Search
