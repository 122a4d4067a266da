#pragma once
// What the benchmark programs share: a pseudo-terminal line, the PC's UART
// that a pseudo-terminal lacks, the port map entry that leads a COM number to
// a line, and the model time of one exchange at a baud rate.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "emulator/Emulator.h"

namespace BenchLine {

using Clock = std::chrono::steady_clock;

// Prints "<program>: what" on stderr and ends the program with status 1.
[[noreturn]] void Fail(const std::string& what);
// The program's name in Fail's messages.
void SetProgramName(const std::string& name);

// Runs the benchmarks named on the command line, all of them in this order
// when none is; an unknown name or an escaping exception Fails.
using TBenches = std::vector<std::pair<std::string, std::function<void()>>>;
void RunBenches(int argc, char** argv, const TBenches& benches);

// A new temporary folder with the registry store and the sequence counters
// of this program (and of the programs it starts) in it.
std::string PrivateStore(const std::string& prefix);

double Median(std::vector<double> values);
double Ms(Clock::duration d);
// 1..8 for 1200..115200 bit/s.
int BaudCode(int rate);
// The built-in state of a register at address whose line runs at rate.
EmuState::TState RegisterState(BYTE address, int rate);
// A register of RegisterState on a new emulated line, its replies paced at
// rate, the speed the PC sets not checked; bound as COM<bindCom> when above 0.
std::unique_ptr<Emulator::TEmulator> StartRegister(BYTE address, int rate, int bindCom = 0);
// COM<com> of the port map leads to path.
void BindPort(int com, const std::string& path);
// Raw mode at rate (0: keep the speed).
void SetRaw(int fd, int rate);

// A new pseudo-terminal; the slave is held open so the master never sees a
// hang-up while the driver reopens it.
struct TPty {
  int Master = -1, Slave = -1;
  std::string SlavePath;
  TPty();
  ~TPty();
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;
};

// What a pseudo-terminal lacks: the PC's UART. The driver's bytes reach the
// emulator at the line speed, one character per 10 bit times, as they would
// leave a real port; the register's bytes (paced by the emulator) pass at once.
class TPcUart {
public:
  TPcUart(const std::string& emulatorPath, int rate);
  ~TPcUart();
  TPcUart(const TPcUart&) = delete;
  TPcUart& operator=(const TPcUart&) = delete;
  const std::string& PortPath() const { return FPty.SlavePath; }

private:
  void Run();

  TPty FPty;
  int FEmulator = -1;
  const std::chrono::nanoseconds FByte;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Bytes of the frame on the wire.
std::size_t WireLength(const Emulator::TLogRecord& r);
// The time one exchange takes on a line at rate: the request's bytes, then
// the reply's bytes or the driver's turn-around pause, whichever is longer.
double ModelExchangeMs(std::size_t requestBytes, std::size_t replyBytes, int rate);

// The exchanges in the emulator's log: each request with the reply after it.
struct TExchanges {
  int Count = 0;
  double ModelMs = 0;
};
TExchanges ModelOfRecords(const std::vector<Emulator::TLogRecord>& records, int rate);

}  // namespace BenchLine
