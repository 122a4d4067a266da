#pragma once
// What the search tests share: lines of emulated registers bound as COM
// ports, ports that cannot be opened, and a recorder of the engine's
// notifications.
#include <memory>
#include <mutex>
#include <vector>

#include "driver/search/Search.h"
#include "emulator/Emulator.h"
#include "platform/Sync.h"
#include "tests/driver/automation/AutomationTest.h"

namespace SearchTest {

struct TLineOptions {
  std::vector<BYTE> Addresses = {2};
  BYTE BaudCode = 3;  // the speed the registers talk at (4800)
  int StaggerMs = 20;
};

// A line of registers bound as COM<com>; register A is named "ККМ A" (UTF-8).
std::unique_ptr<Emulator::TEmulator> StartLine(int com, const TLineOptions& options = {});

// COM<com> mapped to a path that does not exist, while this lives.
class TDeadPort {
public:
  explicit TDeadPort(int com);
  ~TDeadPort();
  TDeadPort(const TDeadPort&) = delete;
  TDeadPort& operator=(const TDeadPort&) = delete;

private:
  int FCom;
};

// What the engine reported, in order.
class TRecorder {
public:
  struct TStep {
    int Port, BaudRate, ECRType;
    bool operator==(const TStep&) const = default;
  };

  explicit TRecorder(Search::TECRSearch& search);
  // Before a new run.
  void Rearm() { FFinished.ResetEvent(); }
  // True when OnFinish came within timeoutMs.
  bool WaitFinished(std::uint32_t timeoutMs) { return FFinished.WaitFor(timeoutMs) == TWaitResult::wrSignaled; }
  // Set at the first OnStep.
  bool WaitFirstStep(std::uint32_t timeoutMs) { return FStepped.WaitFor(timeoutMs) == TWaitResult::wrSignaled; }

  int Starts() const;
  std::vector<TStep> Steps() const;
  std::vector<untECRs::TECRRec> Found() const;

private:
  mutable std::mutex FLock;
  int FStarts = 0;
  std::vector<TStep> FSteps;
  std::vector<untECRs::TECRRec> FFound;
  TEvent FFinished, FStepped;
};

}  // namespace SearchTest
