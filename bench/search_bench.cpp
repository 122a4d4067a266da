// Figures of the ECR search against emulated registers, printed:
//   combination  time per combination of one port beside the model: the
//                quiet time of the collection plus a port reopen, and for a
//                combination that finds a register one more reopen and the
//                name's exchange
//   parallel     zelvo search over 4 ports x 8 baud rates beside the same
//                over 1 port (one engine and driver object per port)
// Usage: bench_search [combination|parallel]... (all when none is named)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchLine.h"
#include "cli/cliCommands.h"
#include "driver/automation/ZelvoDrv_TLB.h"
#include "driver/search/Search.h"
#include "driver/search/untDrvX.h"
#include "emulator/Emulator.h"
#include "platform/Com.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;
using BenchLine::Clock;
using BenchLine::Fail;
using BenchLine::Median;
using namespace ZelvoDrv_TLB;

namespace {

constexpr int FirstPort = 21;  // COM21..COM24, out of the way of real ports
constexpr int PortCount = 4;
constexpr BYTE LineBaudCode = 5;  // 19200: found at the fifth of eight combinations

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A register at address 2 whose active port is set to code 5. Unlike BenchLine::StartRegister, it
// leaves pacing and the speed check at the emulator's defaults.
std::unique_ptr<Emulator::TEmulator> StartLine(int com) {
  Emulator::TOptions options;
  options.BindCom = com;
  auto emu = std::make_unique<Emulator::TEmulator>(options);
  EmuState::TState state = EmuState::DefaultState();
  state.Ports[state.Port].BaudRate = LineBaudCode;
  emu->AddRegister(2, state);
  emu->Start();
  return emu;
}

// Needs the library registered and COM initialized, both done in main. The returned pointer holds
// the reference to the new object.
TComPtr<IZelvo> CreateDriver() {
  TComPtr<IZelvo> driver;
  OleCheck(CoCreateInstance(ProgIDToClassID("Addin.Zelvo"), nullptr, CLSCTX_INPROC_SERVER, IID_IZelvo,
                            driver.PutVoid()));
  return driver;
}

// Measures a port reopen and a name exchange on their own, builds the model from them, then times
// a real search over eight baud codes against it.
void CombinationBench() {
  auto line = StartLine(FirstPort);
  untDrvX::TDriver driver(CreateDriver());
  driver.SetPortNumber(FirstPort);
  driver.SetBaudRate(LineBaudCode);
  driver.SetRepeatCount(1);

  std::vector<double> reopen, name;
  for (int i = 0; i < 20; ++i) {
    const Clock::time_point start = Clock::now();
    // Off and on again makes one full reopen, the cost the search pays for a combination.
    driver.SetDeviceEnabled(false);
    driver.SetDeviceEnabled(true);
    reopen.push_back(MsSince(start));
    // The clock starts again with the port open, so the name's time contains no reopen.
    const Clock::time_point asked = Clock::now();
    driver.ReadDeviceName();
    name.push_back(MsSince(asked));
  }
  const double reopenMs = Median(reopen), nameMs = Median(name);

  // The time from one step to the next is one combination.
  Search::TECRSearch search(driver);
  // Guards steps, which the search's callbacks fill while this function waits.
  std::mutex lock;
  std::vector<Clock::time_point> steps;
  TEvent finished;
  search.OnStep = [&](Search::TECRSearch&) {
    std::lock_guard<std::mutex> guard(lock);
    steps.push_back(Clock::now());
  };
  search.OnFinish = [&](Search::TECRSearch&) {
    std::lock_guard<std::mutex> guard(lock);
    // Closes the last combination: eight steps and this stamp give nine moments, hence eight
    // intervals.
    steps.push_back(Clock::now());
    // Signalled after the last stamp is stored, so the waiting function finds the list complete.
    finished.SetEvent();
  };
  const Clock::time_point start = Clock::now();
  // The search takes baud codes 1 to 8, not rates in bit/s.
  search.Start({FirstPort}, {1, 2, 3, 4, 5, 6, 7, 8}, {Search::ecrOrdinary});
  finished.WaitFor(INFINITE);
  const double totalMs = MsSince(start);
  search.Stop();

  std::vector<double> quiet;
  double foundMs = 0;
  // Written as i + 1 < size because size - 1 would wrap around on an empty list.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const double ms = std::chrono::duration<double, std::milli>(steps[i + 1] - steps[i]).count();
    // The index starts at 0 and the codes at 1: code 5 is i = 4, the time from steps[4] to
    // steps[5]. The other seven intervals go to quiet.
    if (static_cast<int>(i) + 1 == LineBaudCode) foundMs = ms;
    else quiet.push_back(ms);
  }
  const double window = Search::TECRSearch::DefaultCollectMs;
  // With a 200 ms window, a 10 ms reopen and a 30 ms name exchange, a quiet combination comes to
  // 210 ms and the found one to 210 + 10 + 30 = 250 ms.
  const double quietModel = window + reopenMs, foundModel = quietModel + reopenMs + nameMs;
  std::printf("Search combinations, 1 port x 8 baud rates, a register at code %d\n", LineBaudCode);
  std::printf("  port reopen %.2f ms, name exchange %.2f ms (medians of 20)\n", reopenMs, nameMs);
  std::printf("  %-26s %10s %10s %8s\n", "combination", "measured", "model ms", "diff");
  std::printf("  %-26s %10.1f %10.1f %+7.1f%%\n", "nothing answers (median)", Median(quiet), quietModel,
              (Median(quiet) / quietModel - 1) * 100);
  std::printf("  %-26s %10.1f %10.1f %+7.1f%%\n", "one register found", foundMs, foundModel,
              (foundMs / foundModel - 1) * 100);
  // Seven quiet combinations and one that finds the register; with the figures above, 7 * 210 +
  // 250 = 1720 ms.
  std::printf("  whole search %.0f ms, model %.0f ms\n\n", totalMs, 7 * quietModel + foundModel);
}

// Runs the command inside this process, so no program start is timed. Its output is collected in
// strings, and the error text is shown if it fails.
double TimeCommand(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const Clock::time_point start = Clock::now();
  if (cliCommands::Execute(args, out, err) != 0) Fail("zelvo search failed: " + err.str());
  return MsSince(start);
}

void ParallelBench() {
  std::vector<std::unique_ptr<Emulator::TEmulator>> lines;
  // All four lines run during both searches, so the two timings differ in the ports searched and
  // not in the load of the emulators.
  for (int i = 0; i < PortCount; ++i) lines.push_back(StartLine(FirstPort + i));
  const std::string first = std::to_string(FirstPort);
  // The range includes its last port: 21 + 4 - 1 gives "21-24".
  const std::string all = first + "-" + std::to_string(FirstPort + PortCount - 1);
  const double one = TimeCommand({"search", "--ports", first, "--bauds", "1-8"});
  const double four = TimeCommand({"search", "--ports", all, "--bauds", "1-8"});
  std::printf("zelvo search, 8 baud rates, one register a port\n");
  // Ports searched one after another would give a ratio near 4, fully parallel ones near 1. For
  // example, 2200 ms against 2000 ms prints 1.10x.
  std::printf("  1 port  %8.0f ms\n  %d ports %8.0f ms  (%.2fx one port; target within 1.2x)\n\n", one,
              PortCount, four, four / one);
}

}  // namespace

int main(int argc, char** argv) {
  BenchLine::SetProgramName("bench_search");
  const fs::path dir = BenchLine::PrivateStore("zelvo-bench-search");
  std::string message;
  // Done after PrivateStore and before the benchmarks, because CreateDriver looks the class up by
  // its ProgID.
  if (RegisterServerLibrary(ZELVO_DRV_PATH, false, message) != S_OK) Fail(message);
  CoInitialize(nullptr);

  BenchLine::RunBenches(argc, argv, {{"combination", CombinationBench}, {"parallel", ParallelBench}});
  // The benchmarks have released their driver objects by now. Unloading the libraries has to come
  // before CoUninitialize, while COM is still available.
  CoFreeUnusedLibraries();
  CoUninitialize();
  fs::remove_all(dir);
  return 0;
}
