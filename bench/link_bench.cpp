// Figures of the serial link against the emulated register, printed:
//   exchange  median time of the state query at 9600 and 115200 baud beside
//             the model time of the exchange
//   idle      CPU time of an open port without traffic
//   soak      exchanges with faults injected into the replies
// Usage: bench_link [exchange|idle|soak]... (all when none is named)
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchLine.h"
#include "driver/commands/untCmd.h"
#include "driver/commands/untError.h"
#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "emulator/Emulator.h"
#include "platform/Registry.h"
#include "platform/Sync.h"

namespace fs = std::filesystem;
using namespace BenchLine;

namespace {

constexpr int BenchPort = 31;
constexpr BYTE EcrAddr = 2;

// Covers all threads of the process, so an emulator running here would be counted too.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::unique_ptr<Emulator::TEmulator> StartEmulator(int rate, bool bind) {
  // Without binding, the COM number stays free for MeasureExchanges to lead to the relay.
  return StartRegister(EcrAddr, rate, bind ? BenchPort : 0);
}

// Settings are made before the port is enabled. The device takes a baud code, not a rate: 115200
// becomes 8.
void Enable(untDriver::TDriver& driver, int rate) {
  untDevice::TDrvDevice& device = driver.Devices().Current();
  device.SetPortNumber(BenchPort);
  device.SetBaudRate(BaudCode(rate));
  device.SetAddress(EcrAddr);
  device.SetFuel(false);
  driver.SetEnabled(true);
}

// ---- Exchange time ----------------------------------------------------------

struct TExchangeFigures {
  double Median = 0, Model = 0;
};

// Times 200 state queries and takes the model of each from the emulator's log, so both medians
// describe the same exchanges.
TExchangeFigures MeasureExchanges(int rate, bool pcUart) {
  constexpr int Count = 200;
  // Either the emulator or BindPort below claims the COM number, depending on pcUart.
  std::unique_ptr<Emulator::TEmulator> emulator = StartEmulator(rate, !pcUart);
  std::unique_ptr<TPcUart> uart;
  if (pcUart) {
    uart = std::make_unique<TPcUart>(emulator->PortPath(), rate);
    BindPort(BenchPort, uart->PortPath());
  }
  // Declared after the emulator and the relay, so it is destroyed first, while its line still
  // exists.
  untDriver::TDriver driver;
  Enable(driver, rate);
  std::vector<double> times, models;
  untCmd::TECRState state;
  driver.Execute(state);  // settle the line
  for (int i = 0; i < Count; ++i) {
    // Emptied before each query, so that the records read afterwards belong to this exchange
    // alone.
    emulator->ClearRecords();
    // The pause lies outside the timed span and separates one exchange from the next.
    Sleep(5);
    const Clock::time_point start = Clock::now();
    driver.Execute(state);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    models.push_back(ModelOfRecords(emulator->Records(), rate).ModelMs);
  }
  return {Median(times), Median(models)};
}

void ExchangeBench() {
  std::printf("Exchange time, state query (0x11), median of 200\n");
  std::printf("  %-7s %-28s %10s %10s %8s\n", "baud", "line", "median ms", "model ms", "diff");
  for (int rate : {9600, 115200})
    for (bool pcUart : {true, false}) {
      const TExchangeFigures f = MeasureExchanges(rate, pcUart);
      // The difference is relative to the model: 52 ms measured against 50 ms prints +4.0%.
      std::printf("  %-7d %-28s %10.2f %10.2f %+7.1f%%\n", rate,
                  pcUart ? "PC bytes at line speed" : "bare pseudo-terminal", f.Median, f.Model,
                  100.0 * (f.Median - f.Model) / f.Model);
    }
  std::printf("  (a pseudo-terminal sends the PC's bytes at once; the first line of each rate\n"
              "   models the PC's UART, which the model time assumes)\n\n");
}

// ---- Idle cost ------------------------------------------------------------------

void IdleBench() {
  // A bare line with nothing answering at the other end. No emulator is started here, so its
  // threads cannot add to the CPU time.
  TPty line;
  BindPort(BenchPort, line.SlavePath);
  untDriver::TDriver driver;
  Enable(driver, 115200);
  // Lets the work of opening the port end before the first CPU reading.
  Sleep(200);
  const double before = CpuMs();
  const Clock::time_point start = Clock::now();
  Sleep(5000);
  const double used = CpuMs() - before;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // The target is printed for the reader; exceeding it does not change the exit status.
  std::printf("Idle cost: port open, no traffic, %.1f s: %.2f ms CPU (target < 5 ms)\n\n", wall, used);
}

// ---- Fault soak -------------------------------------------------------------------

void SoakBench() {
  constexpr int Count = 1000;
  constexpr double FaultShare = 0.05;
  const Emulator::TFaultKind kinds[] = {
      Emulator::TFaultKind::Silent,       Emulator::TFaultKind::CorruptChecksum,
      Emulator::TFaultKind::Garbage,      Emulator::TFaultKind::Split,
      Emulator::TFaultKind::OtherAddress, Emulator::TFaultKind::OtherCode,
  };
  std::unique_ptr<Emulator::TEmulator> emulator = StartEmulator(115200, true);
  for (Emulator::TFaultKind kind : kinds) {
    Emulator::TFault fault;
    fault.Kind = kind;
    // The share is divided among the six kinds, 0.05 / 6 or about 0.0083 each, so that together
    // they come to 5%.
    fault.Probability = FaultShare / std::size(kinds);
    emulator->AddFault(fault);
  }
  // Taken before the first query, as the reference the fields of each answer are compared with.
  const EmuState::TState expected = emulator->State(EcrAddr);
  untDriver::TDriver driver;
  Enable(driver, 115200);

  int good = 0, noConnection = 0, wrong = 0, failed = 0;
  std::vector<double> times;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < Count; ++i) {
    // A new object for each call, so that values left from an earlier answer cannot pass as right.
    untCmd::TECRState state;
    const Clock::time_point t0 = Clock::now();
    try {
      driver.Execute(state);
      // Right means result 0 and six matching fields. A call that returns without an exception but
      // differs in one of them counts as wrong.
      const bool right = state.ResultByte() == 0 && state.Operator == expected.Operator &&
                         state.SoftwareBuild == expected.SoftwareBuild &&
                         state.DocNumber == expected.DocNumber && state.Flags == expected.Flags &&
                         state.Mode == expected.Mode && state.SubMode == expected.SubMode;
      (right ? good : wrong)++;
    } catch (const untError::ECustomError& e) {
      (e.Code == untError::errNoConnection ? noConnection : failed)++;
    } catch (const std::exception&) {
      ++failed;
    }
    // Failed calls are timed too, so the longest time includes those that used up their attempts.
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();

  std::map<std::string, int> injected;
  int retransmissions = 0;
  for (const Emulator::TLogRecord& r : emulator->Records()) {
    // The garbage itself has a record of its own besides the reply's.
    if (r.Kind == Emulator::TRecordKind::Bytes) continue;
    // One note can name several faults, so the search goes on after each hit. A note "x (fault: a,
    // fault: b)" adds one to a and one to b.
    for (std::size_t at = r.Note.find("fault: "); at != std::string::npos; at = r.Note.find("fault: ", at + 1)) {
      const std::size_t name = at + 7;
      // The name runs to the next comma or closing bracket, or to the end of the note when neither
      // follows.
      ++injected[r.Note.substr(name, r.Note.find_first_of(",)", name) - name)];
    }
    if (r.Note.find("retransmission") != std::string::npos) ++retransmissions;
  }
  std::printf("Fault soak: %d state queries at 115200 baud, faults in %.0f%% of the replies\n", Count,
              100 * FaultShare);
  std::printf("  right fields %d, -1 \"no connection\" %d, wrong values %d, other failures %d\n", good,
              noConnection, wrong, failed);
  std::printf("  faults logged:");
  for (const auto& [name, n] : injected) std::printf(" %s %d", name.c_str(), n);
  std::printf("\n  retransmissions the register saw %d\n", retransmissions);
  std::printf("  time per call: median %.2f ms, longest %.0f ms; total %.1f s\n", Median(times),
              *std::max_element(times.begin(), times.end()), total);
  std::printf("  %s\n\n", wrong == 0 && failed == 0 ? "PASS: no wrong value accepted, every call ended"
                                                    : "FAIL");
}

}  // namespace

int main(int argc, char** argv) {
  // Set before PrivateStore, which may already call Fail.
  SetProgramName("bench_link");
  // Must precede the benchmarks: they write COM31 into the port map, which then lies in this
  // folder.
  const fs::path dir = PrivateStore("zelvo-bench");

  // The order here is the order of a run without arguments.
  RunBenches(argc, argv, {{"exchange", ExchangeBench}, {"idle", IdleBench}, {"soak", SoakBench}});
  // The benchmarks' drivers and emulators are locals of their functions, so they are gone by the
  // time the folder is removed.
  fs::remove_all(dir);
  return 0;
}
