/*
 * Sets up what a port search runs against and records what it reports. Port mappings are registry
 * values named COM<n>, so a dead port is one value written by the constructor and deleted by the
 * destructor. The recorder's handlers append under one lock, its getters copy under the same lock,
 * and two events let a test wait for progress.
 */
#include "tests/driver/search/SearchTest.h"

#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace SearchTest {

namespace {
const char* const PortsKey = "Software\\Kelvora\\Zelvo\\Ports";
}

std::unique_ptr<Emulator::TEmulator> StartLine(int com, const TLineOptions& options) {
  Emulator::TOptions emuOptions;
  emuOptions.BindCom = com;
  emuOptions.SearchStaggerMs = options.StaggerMs;
  auto emu = std::make_unique<Emulator::TEmulator>(emuOptions);
  for (BYTE address : options.Addresses) {
    EmuState::TState state = EmuState::DefaultState();
    state.Address = address;
    // state.Port is the index into Ports, so only the register's current port changes speed.
    state.Ports[state.Port].BaudRate = options.BaudCode;
    state.DeviceInfo.Name = Utf8ToAnsi("ККМ ") + std::to_string(address);
    emu->AddRegister(address, state);
  }
  emu->Start();
  return emu;
}

TDeadPort::TDeadPort(int com) : FCom(com) {
  TRegistry registry;
  registry.OpenKey(PortsKey, true);
  registry.WriteString(Format("COM%d", com), Format("/nonexistent/zelvo-tty%d", com));
}

TDeadPort::~TDeadPort() {
  TRegistry registry;
  if (registry.OpenKey(PortsKey, false)) registry.DeleteValue(Format("COM%d", FCom));
}

TRecorder::TRecorder(Search::TECRSearch& search) {
  // The handlers capture this, so the recorder must outlive the last notification.
  search.OnStart = [this](Search::TECRSearch&) {
    std::lock_guard<std::mutex> lock(FLock);
    ++FStarts;
  };
  search.OnStep = [this](Search::TECRSearch& s) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FSteps.push_back({s.Port(), s.BaudRate(), s.ECRType()});
    }
    // Set after the inner scope has released FLock, so a test woken here can call Steps() without
    // blocking on this handler.
    FStepped.SetEvent();
  };
  search.OnDeviceFound = [this](Search::TECRSearch&, const untECRs::TECRRec& data) {
    std::lock_guard<std::mutex> lock(FLock);
    FFound.push_back(data);
  };
  search.OnFinish = [this](Search::TECRSearch&) { FFinished.SetEvent(); };
}

int TRecorder::Starts() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FStarts;
}

std::vector<TRecorder::TStep> TRecorder::Steps() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSteps;
}

std::vector<untECRs::TECRRec> TRecorder::Found() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFound;
}

}  // namespace SearchTest
