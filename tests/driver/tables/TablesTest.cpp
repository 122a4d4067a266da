/*
 * Runs table jobs against one emulated register and keeps what their progress display showed.
 * Start() builds the line and then the driver, and Owner() hands out the displays. A display
 * cancels inside SetPosition() and waits there for ShowModal() to end, so the two must run on
 * different threads.
 */
#include "tests/driver/tables/TablesTest.h"

#include <chrono>
#include <thread>

#include "platform/CodePage.h"

namespace TablesTest {

using namespace ZelvoDrv_TLB;

TTestProgress::~TTestProgress() {
  // FSeen refers to a record outside the display, so the final view can still be read once the
  // display is gone.
  const TView view = View();
  FSeen.Caption = AnsiToUtf8(view.Caption);
  FSeen.Info = AnsiToUtf8(view.Info);
  FSeen.Info2 = AnsiToUtf8(view.Info2);
  FSeen.Maximum = view.Maximum;
  FSeen.Position = view.Position;
}

void TTestProgress::SetPosition(int position) {
  TProgressWait::SetPosition(position);
  if (position != FCancelAt) return;
  Cancel();
  while (!FShowEnded) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The job sets its cancel flag right after the display closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

bool TTestProgress::ShowModal() {
  FSeen.Completed = TProgressWait::ShowModal();
  // Releases the loop in SetPosition(), so it is set only after the base call has returned and
  // Completed is stored.
  FShowEnded = true;
  return FSeen.Completed;
}

EmuState::TState TTablesTest::FastState() {
  EmuState::TState state = EmuState::DefaultState();
  state.Ports.at(state.Port).BaudRate = 8;
  return state;
}

void TTablesTest::Start(const EmuState::TState& state) {
  // The old driver goes before its emulator, and both go before the new line binds the same COM
  // port.
  FDriver.reset();
  FEmu.reset();
  Emulator::TOptions options;
  options.BindCom = AutomationTest::LinePort;
  FEmu = std::make_unique<Emulator::TEmulator>(options);
  FEmu->AddRegister(2, state);
  FEmu->Start();
  FDriver = std::make_unique<untDrvX::TDriver>(AutomationTest::CreateDriver());
  FDriver->SetPortNumber(AutomationTest::LinePort);
  FDriver->SetBaudRate(state.Ports.at(state.Port).BaudRate);
  FDriver->SetECRAddress(2);
  FDriver->SetDeviceEnabled(true);
  FDriver->Check(FDriver->ResultCode());
}

void TTablesTest::TearDown() {
  FDriver.reset();
  FEmu.reset();
}

untWork::TProgressOwner TTablesTest::Owner(int cancelAt) {
  return [this, cancelAt]() -> std::unique_ptr<untWork::IProgress> {
    return std::make_unique<TTestProgress>(Seen, cancelAt);
  };
}

}  // namespace TablesTest
