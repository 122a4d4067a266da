// A long run of dump reads through the link driver against the paced
// emulator, as the service program's dump page reads, looking for a stall:
//   gap      from a reply accepted to the next request written (the caller's
//            turn: its return, the next call, the lock, the wait for the line)
//   latency  from a request written to its reply accepted
//   call     one Execute, as the caller sees it
// each with median, 99.9th percentile and maximum, the calls that failed and
// the time-outs. Run it beside a CPU load on the same cores, e.g.
//   taskset -c 10,11 stress-ng --cpu 2 --timeout 900s &
//   taskset -c 10,11 bench_soak 20000 115200
// Usage: bench_soak [exchanges [baud]] (20000 at 115200 by default). It stops
// after the exchanges, or after a call that takes longer than its attempts
// could.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchLine.h"
#include "driver/commands/untCmd.h"
#include "driver/commands/untError.h"
#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "platform/Trace.h"

namespace fs = std::filesystem;
using namespace BenchLine;

namespace {

constexpr int SoakPort = 30;
constexpr BYTE EcrAddr = 2;
constexpr BYTE DumpDevice = 1;

// The moments of the trace lines that matter, taken as they are written.
class TLineClock {
public:
  TLineClock() {
    SetTraceSink([this](const std::string& line) { Note(line); });
  }
  ~TLineClock() { SetTraceSink({}); }
  TLineClock(const TLineClock&) = delete;
  TLineClock& operator=(const TLineClock&) = delete;

  struct TFigures {
    std::vector<double> Gaps, Latencies;
    int Timeouts = 0;
  };
  TFigures Take() {
    std::lock_guard<std::mutex> lock(FLock);
    return FFigures;
  }

private:
  // "nn.ss.zzz NAME..." from the link driver.
  void Note(const std::string& line) {
    const Clock::time_point now = Clock::now();
    const std::size_t start = line.find(' ') + 1;
    std::lock_guard<std::mutex> lock(FLock);
    if (line.compare(start, 7, "TXDATA:") == 0) {
      if (FReplied) FFigures.Gaps.push_back(Ms(now - FReplyAt));
      FReplied = false;
      FRequestAt = now;
    } else if (line.compare(start, 7, "RXCADR:") == 0) {
      FFigures.Latencies.push_back(Ms(now - FRequestAt));
      FReplied = true;
      FReplyAt = now;
    } else if (line.compare(start, 7, "TIMEOUT") == 0) {
      ++FFigures.Timeouts;
    }
  }

  std::mutex FLock;
  TFigures FFigures;
  bool FReplied = false;
  Clock::time_point FRequestAt, FReplyAt;
};

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()));
  return values[at];
}

void PrintRow(const char* name, const std::vector<double>& values) {
  const double max = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  std::printf("  %-8s %8zu %10.2f %10.2f %10.2f\n", name, values.size(),
              values.empty() ? 0 : Median(values), Percentile(values, 0.999), max);
}

void Soak(int count, int rate) {
  Emulator::TOptions options;
  options.Pace = true;
  options.BindCom = SoakPort;
  options.LogCapacity = 1000;  // the figures come from the PC's side
  Emulator::TEmulator emulator(options);
  const EmuState::TState state = RegisterState(EcrAddr, rate);
  if (state.DumpDevices.size() < DumpDevice) Fail("the default state has no dump device 1");
  const WORD blocks = state.DumpDevices[DumpDevice - 1].BlockCount;
  if (blocks == 0) Fail("dump device 1 has no blocks");
  emulator.AddRegister(EcrAddr, state);
  emulator.Start();

  TLineClock clock;
  untDriver::TDriver driver;
  untDevice::TDrvDevice& device = driver.Devices().Current();
  device.SetPortNumber(SoakPort);
  device.SetBaudRate(BaudCode(rate));
  device.SetAddress(EcrAddr);
  driver.SetEnabled(true);

  std::vector<double> calls;
  calls.reserve(static_cast<std::size_t>(count));
  int failed = 0, wrong = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    untCmd::TDump dump;
    dump.DeviceNumber = DumpDevice;
    dump.BlockNumber = static_cast<WORD>(i % blocks);
    const Clock::time_point t0 = Clock::now();
    try {
      driver.Execute(dump);
      if (dump.ResultByte() != 0 || dump.BlockData != EmuState::DumpBlock(DumpDevice, dump.BlockNumber))
        ++wrong;
    } catch (const untError::ECustomError& e) {
      ++failed;
      std::printf("  call %d (block %u) failed: %d after %.0f ms\n", i, dump.BlockNumber, e.Code,
                  Ms(Clock::now() - t0));
    }
    calls.push_back(Ms(Clock::now() - t0));
    // Longer than every attempt's time-out: the stall itself; stop here.
    const double bound = driver.ReplyTimeout() * (driver.RepeatCount() + untDriver::TCustomDriver::FreeMismatches) + 1000.0;
    if (calls.back() > bound) {
      std::printf("  call %d took %.0f ms, beyond its attempts (%.0f ms): stopped\n", i, calls.back(), bound);
      break;
    }
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  driver.SetEnabled(false);
  const TLineClock::TFigures f = clock.Take();

  std::printf("Soak: %zu dump reads (0x01) at %d baud, paced register, %.1f s\n", calls.size(), rate, total);
  std::printf("  %-8s %8s %10s %10s %10s\n", "ms", "count", "median", "99.9 %", "max");
  PrintRow("gap", f.Gaps);
  PrintRow("latency", f.Latencies);
  PrintRow("call", calls);
  std::printf("  time-outs %d, failed calls %d, wrong blocks %d\n", f.Timeouts, failed, wrong);
  std::printf("  %s\n\n", failed == 0 && wrong == 0 && f.Timeouts == 0 ? "PASS: no time-out, no stall"
                                                                       : "FAIL");
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramName("bench_soak");
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 115200;
  if (count <= 0) Fail("the number of exchanges must be above 0");
  const fs::path dir = PrivateStore("zelvo-soak");
  try {
    BaudCode(rate);
  } catch (const std::exception&) {
    Fail("no such baud rate: " + std::string(argv[2]));
  }
  try {
    Soak(count, rate);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  fs::remove_all(dir);
  return 0;
}
