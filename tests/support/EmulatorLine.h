#pragma once
// A link driver talking to an emulated register, for end-to-end tests: the
// emulator's pseudo-terminal is bound as a COM port in a registry store of
// its own, and the driver's sequence counters live next to it, in a
// temporary folder that goes away with the line. Needs zelvo_link and
// zelvo_emulator.
//
//   EmulatorLine::TEmulatorLine line;            // register 2, default state
//   untCmd::TECRState state;
//   line.Driver().Execute(state);
//   EXPECT_EQ(state.Operator, line.State().Operator);
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "emulator/Emulator.h"
#include "platform/Registry.h"
#include "platform/WinTypes.h"

namespace EmulatorLine {

// ZELVO_REGISTRY and ZELVO_COUNTERS pointing into a new temporary folder
// while it lives.
class TTempEnvironment {
public:
  TTempEnvironment() {
    char pattern[] = "/tmp/zelvo-line-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a temporary folder");
    FDir = pattern;
    setenv("ZELVO_REGISTRY", (FDir / "registry.reg").c_str(), 1);
    setenv("ZELVO_COUNTERS", (FDir / "counters.dat").c_str(), 1);
    RegReloadStores();
  }
  ~TTempEnvironment() {
    unsetenv("ZELVO_COUNTERS");
    unsetenv("ZELVO_REGISTRY");
    RegReloadStores();
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  TTempEnvironment(const TTempEnvironment&) = delete;
  TTempEnvironment& operator=(const TTempEnvironment&) = delete;

  const std::filesystem::path& Dir() const { return FDir; }

private:
  std::filesystem::path FDir;
};

// The state with the port that faces the PC at baud-rate code, so that
// exchanges and their time-outs are short.
inline EmuState::TState AtBaudCode(EmuState::TState state, BYTE code) {
  if (state.Ports.size() <= state.Port) state.Ports.resize(state.Port + 1);
  state.Ports[state.Port].BaudRate = code;
  return state;
}

class TEmulatorLine {
public:
  static constexpr int DefaultCom = 7;

  // One register at address with state on COM<com>, and a link driver
  // enabled to it at the speed of the register's facing port.
  explicit TEmulatorLine(BYTE address = 2, const EmuState::TState& state = EmuState::DefaultState(),
                         int com = DefaultCom)
      : FAddress(address) {
    Emulator::TOptions options;
    options.BindCom = com;
    FEmu = std::make_unique<Emulator::TEmulator>(options);
    FEmu->AddRegister(address, state);
    FEmu->Start();
    FDriver = std::make_unique<untDriver::TDriver>();
    untDevice::TDrvDevice& device = FDriver->Devices().Current();
    device.SetPortNumber(com);
    device.SetBaudRate(state.Port < state.Ports.size() ? state.Ports[state.Port].BaudRate : 0);
    device.SetAddress(address);
    FDriver->SetEnabled(true);
  }
  TEmulatorLine(const TEmulatorLine&) = delete;
  TEmulatorLine& operator=(const TEmulatorLine&) = delete;

  Emulator::TEmulator& Emu() { return *FEmu; }
  untDriver::TDriver& Driver() { return *FDriver; }
  BYTE Address() const { return FAddress; }
  EmuState::TState State() const { return FEmu->State(FAddress); }
  const std::filesystem::path& Dir() const { return FEnvironment.Dir(); }

  // Good frames the register received or sent, oldest first.
  std::vector<Emulator::TLogRecord> Frames(Emulator::TDirection direction) const {
    std::vector<Emulator::TLogRecord> frames;
    for (const Emulator::TLogRecord& r : FEmu->Records())
      if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == direction && r.ChecksumOk)
        frames.push_back(r);
    return frames;
  }

private:
  // Declared first: the driver and the emulator go before the environment
  // they were set up in.
  TTempEnvironment FEnvironment;
  BYTE FAddress;
  std::unique_ptr<Emulator::TEmulator> FEmu;
  std::unique_ptr<untDriver::TDriver> FDriver;
};

}  // namespace EmulatorLine
