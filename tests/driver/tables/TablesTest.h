#pragma once
// What the table job tests share: an emulated register with a state of the
// test's choosing on the automation tests' line, a driver object created
// through the registry and enabled to it, its dialog wrapper, and a progress
// display that records what it showed and can cancel at a chosen position.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "driver/search/untDrvX.h"
#include "driver/tables/untWork.h"
#include "emulator/Emulator.h"
#include "tests/driver/automation/AutomationTest.h"

namespace TablesTest {

// What a progress display showed when its job ended (texts UTF-8).
struct TSeen {
  int Displays = 0;  // progress displays created
  std::string Caption, Info, Info2;
  int Maximum = 0, Position = 0;
  bool Completed = false;  // ShowModal returned true
};

// Cancels as the user would when the worker reaches CancelAt, and holds the
// worker there until the job has taken the cancel, so that what the job read
// before it is exact.
class TTestProgress : public untWork::TProgressWait {
public:
  TTestProgress(TSeen& seen, int cancelAt) : FSeen(seen), FCancelAt(cancelAt) { ++FSeen.Displays; }
  ~TTestProgress() override;
  void SetPosition(int position) override;
  bool ShowModal() override;

private:
  TSeen& FSeen;
  int FCancelAt;
  std::atomic<bool> FShowEnded{false};
};

class TTablesTest : public ::testing::Test {
protected:
  // The default state at 115200 baud, so that a table costs little time.
  static EmuState::TState FastState();

  void SetUp() override { Start(FastState()); }
  void TearDown() override;
  // (Re)starts the line with one register at address 2 in this state.
  void Start(const EmuState::TState& state);

  // An owner whose display records into Seen and cancels at cancelAt (0: never).
  untWork::TProgressOwner Owner(int cancelAt = 0);
  std::size_t Requests(BYTE code) const { return AutomationTest::RequestsReceived(*FEmu, code); }

  Emulator::TEmulator& Emu() { return *FEmu; }
  untDrvX::TDriver& Driver() { return *FDriver; }
  TSeen Seen;

private:
  std::unique_ptr<Emulator::TEmulator> FEmu;
  std::unique_ptr<untDrvX::TDriver> FDriver;
};

}  // namespace TablesTest
