// Figures of `zelvo table N` for a table of 30 rows x 2 fields, printed: the
// cold run (descriptions from the register, then cached) against the warm one
// (descriptions from the table cache), each beside the model time of the
// exchanges it made at that baud rate. The register is emulated at the line
// speed behind a model of the PC's UART, the program runs as a child process
// through the driver registered in a store of its own.
// Usage: bench_tables [RATE...] (9600 and 115200 when none is given)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchLine.h"
#include "emulator/Emulator.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"

namespace fs = std::filesystem;
using namespace BenchLine;

namespace {

constexpr int BenchPort = 31;
constexpr int Table = 2;  // the cashiers of the default state: 30 rows of a number and a name
constexpr int Runs = 3;

// Runs zelvo with args (words without quotes) to its end, output discarded;
// its wall time in ms. A failed run ends the benchmark: its figure means
// nothing.
double RunZelvo(const std::string& args) {
  const std::string command = std::string("'") + ZELVO_CLI_PATH + "' " + args + " >/dev/null";
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) Fail("failed: zelvo " + args);
  return Ms(Clock::now() - start);
}

struct TFigures {
  double Ms = 0;
  TExchanges Model;
};

// The median of Runs runs; cold ones start without a cache.
TFigures Measure(Emulator::TEmulator& emulator, int rate, bool cold) {
  std::vector<double> times;
  TExchanges model;
  for (int i = 0; i < Runs; ++i) {
    if (cold) TRegistry().DeleteKey("Software\\Kelvora\\Zelvo\\Zelvo2\\TableDefs");
    emulator.ClearRecords();
    times.push_back(RunZelvo(Format("table %d --port %d --baud %d", Table, BenchPort, rate)));
    model = ModelOfRecords(emulator.Records(), rate);
  }
  return {Median(times), model};
}

void TablesBench(int rate) {
  const std::unique_ptr<Emulator::TEmulator> emulator = StartRegister(EmuState::DefaultState().Address, rate);
  TPcUart uart(emulator->PortPath(), rate);
  BindPort(BenchPort, uart.PortPath());

  const TFigures cold = Measure(*emulator, rate, true);
  const TFigures warm = Measure(*emulator, rate, false);
  for (const auto& [name, f] : {std::pair{"cold", cold}, std::pair{"warm", warm}})
    std::printf("  %-7d %-5s %9d %11.0f %10.0f %+7.1f%% %6.2f\n", rate, name, f.Model.Count, f.Ms, f.Model.ModelMs,
                100.0 * (f.Ms - f.Model.ModelMs) / f.Model.ModelMs, f.Ms / f.Model.ModelMs);
  std::vector<double> startUp;
  for (int i = 0; i < Runs; ++i) startUp.push_back(RunZelvo("devices"));
  std::printf("  %-7d warm/cold %.2f, %d exchanges saved by the cache; starting zelvo without an exchange "
              "%.0f ms\n",
              rate, warm.Ms / cold.Ms, cold.Model.Count - warm.Model.Count, Median(startUp));
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramName("bench_tables");
  const fs::path dir = PrivateStore("zelvo-bench-tables");
  const std::string regsvr = std::string("'") + ZELVO_REGSVR_PATH + "' '" + ZELVO_DRV_PATH + "' >/dev/null";
  if (std::system(regsvr.c_str()) != 0) Fail("cannot register the driver");

  std::vector<int> rates;
  for (int i = 1; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {9600, 115200};
  std::printf("zelvo table %d (30 rows x 2 fields, 12 tables on the register), median of %d runs\n", Table, Runs);
  std::printf("  %-7s %-5s %9s %11s %10s %8s %6s\n", "baud", "run", "exchanges", "measured ms", "model ms", "diff",
              "ratio");
  try {
    for (int rate : rates) TablesBench(rate);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  std::printf("  (model: per exchange the request's bytes, then the reply's bytes or the turn-around\n"
              "   pause, whichever is longer; measured includes starting zelvo and the driver object;\n"
              "   ratio: measured / model)\n");
  fs::remove_all(dir);
  return 0;
}
