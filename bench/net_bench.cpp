// The exchange over a network port against the same exchange on a
// pseudo-terminal, printed: the state query at 9600 and 115200 baud, the
// register's line paced at the baud rate, on the pseudo-terminal (with and
// without the PC's UART modelled) and behind Debian's ser2net as an RFC 2217 terminal server on
// 127.0.0.1, with the model time and the ratio network / pseudo-terminal
// (target at most 1.1).
// Usage: bench_net
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchLine.h"
#include "driver/commands/untCmd.h"
#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "emulator/Emulator.h"
#include "platform/Sync.h"
#include "tests/support/Ser2net.h"

namespace fs = std::filesystem;
using namespace BenchLine;

namespace {

constexpr int BenchPort = 30;
constexpr BYTE EcrAddr = 2;
constexpr int Count = 200;

struct TFigures {
  double Median = 0, Model = 0;
};

// Median and model time of the state query through COM<BenchPort>.
TFigures Measure(Emulator::TEmulator& emulator, int rate) {
  untDriver::TDriver driver;
  untDevice::TDrvDevice& device = driver.Devices().Current();
  device.SetPortNumber(BenchPort);
  device.SetBaudRate(BaudCode(rate));
  device.SetAddress(EcrAddr);
  driver.SetEnabled(true);
  untCmd::TECRState state;
  driver.Execute(state);  // settle the line
  std::vector<double> times, models;
  for (int i = 0; i < Count; ++i) {
    emulator.ClearRecords();
    Sleep(5);
    const Clock::time_point start = Clock::now();
    driver.Execute(state);
    times.push_back(Ms(Clock::now() - start));
    models.push_back(ModelOfRecords(emulator.Records(), rate).ModelMs);
  }
  return {Median(times), Median(models)};
}

void ExchangeBench() {
  if (!Ser2net::Missing().empty()) Fail(Ser2net::Missing());
  std::printf("Exchange time over RFC 2217 (ser2net on 127.0.0.1), state query (0x11), median of %d\n", Count);
  std::printf("  %-7s %-22s %10s %10s %8s\n", "baud", "line", "median ms", "model ms", "/ pty");
  for (int rate : {9600, 115200}) {
    std::unique_ptr<Emulator::TEmulator> emulator = StartRegister(EcrAddr, rate);
    TFigures pty;
    {
      TPcUart uart(emulator->PortPath(), rate);
      BindPort(BenchPort, uart.PortPath());
      pty = Measure(*emulator, rate);
    }
    BindPort(BenchPort, emulator->PortPath());
    const TFigures bare = Measure(*emulator, rate);
    Ser2net::TSer2net server(emulator->PortPath(), true, 9600);
    BindPort(BenchPort, server.Url());
    const TFigures net = Measure(*emulator, rate);
    std::printf("  %-7d %-22s %10.2f %10.2f\n", rate, "pty, PC's UART modelled", pty.Median, pty.Model);
    std::printf("  %-7d %-22s %10.2f %10.2f\n", rate, "bare pty", bare.Median, bare.Model);
    std::printf("  %-7d %-22s %10.2f %10.2f %8.3f %s\n", rate, "rfc2217 via ser2net", net.Median, net.Model,
                net.Median / pty.Median, net.Median <= 1.1 * pty.Median ? "PASS" : "FAIL (target 1.1)");
  }
  std::printf("  (the ratio is against the pseudo-terminal whose PC bytes leave at the line speed,\n"
              "   as a real port's and a terminal server's do; a bare one sends them at once)\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramName("bench_net");
  const fs::path dir = PrivateStore("zelvo-bench-net");
  RunBenches(argc, argv, {{"exchange", ExchangeBench}});
  fs::remove_all(dir);
  return 0;
}
