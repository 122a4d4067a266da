// The late-bound cost of the driver from C++, the figure the Python package
// is measured against (bench/python_dispatch.py runs this program): the
// register's state read through IDispatch by name and all its properties
// read, against an emulated register at 115200 baud, and one property read
// alone (no exchange).
// Prints: cycle_ms=<median of a cycle> get_us=<mean of one property read>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/Emulator.h"
#include "platform/Com.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int BenchPort = 30;
const char* const StateProperties[] = {"Operator", "SoftwareVersion", "SoftwareBuild", "SoftwareDate",
                                       "DocNumber", "Mode",            "SubMode",       "Port",
                                       "ECRDate",   "Flags"};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One cycle: the sub-object, its Read, every property.
void Cycle(IDispatch* driver) {
  TOleVariant state = OleGetProperty(driver, "ECRState");
  OleCallMethod(state.pdispVal, "Read");
  for (const char* name : StateProperties) OleGetProperty(state.pdispVal, name);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/zelvo-bench-dispatch-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  setenv("ZELVO_REGISTRY", (dir / "registry.reg").c_str(), 1);
  setenv("ZELVO_COUNTERS", (dir / "counters.dat").c_str(), 1);
  RegReloadStores();
  const std::string regsvr = std::string("'") + ZELVO_REGSVR_PATH + "' -s '" + ZELVO_DRV_PATH + "' >/dev/null";
  if (std::system(regsvr.c_str()) != 0) return 1;
  {
    Emulator::TOptions options;
    options.BindCom = BenchPort;
    Emulator::TEmulator emulator(options);
    EmuState::TState state = EmuState::DefaultState();
    state.Ports[state.Port].BaudRate = 8;
    emulator.AddRegister(2, state);
    emulator.Start();

    CoInitialize(nullptr);
    {
      TComPtr<IDispatch> driver = CreateOleObject("Addin.Zelvo");
      OleSetProperty(driver.Get(), "PortNumber", TOleVariant(LONG(BenchPort)));
      OleSetProperty(driver.Get(), "BaudRate", TOleVariant(LONG(8)));
      OleSetProperty(driver.Get(), "DeviceEnabled", TOleVariant(true));
      for (int i = 0; i < 10; ++i) Cycle(driver.Get());
      std::vector<double> cycles;
      for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        Cycle(driver.Get());
        cycles.push_back(Ms(Clock::now() - start));
      }
      std::sort(cycles.begin(), cycles.end());
      TOleVariant state = OleGetProperty(driver.Get(), "ECRState");
      constexpr int gets = 20000;
      const auto start = Clock::now();
      for (int i = 0; i < gets; ++i) OleGetProperty(state.pdispVal, "Operator");
      const double getUs = Ms(Clock::now() - start) * 1000 / gets;
      std::printf("cycle_ms=%.3f get_us=%.3f\n", cycles[cycles.size() / 2], getUs);
      state.Clear();
    }
    CoUninitialize();
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
