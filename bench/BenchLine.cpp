/*
 * Provides the parts of a timed exchange: a private store, an emulated register on a line, a relay
 * that slows the PC's bytes to line speed, and the model time to compare with. A program calls
 * SetProgramName first, since Fail prints that name, then PrivateStore, so that BindPort writes
 * the port map into the temporary registry. A COM number then leads either to the emulator's line
 * or to a TPcUart in front of it. After an exchange the emulator's log goes through
 * ModelOfRecords, which pairs requests with replies.
 */
#include "bench/BenchLine.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "driver/link/untDriver.h"
#include "driver/link/untECR.h"
#include "platform/Registry.h"

namespace BenchLine {

namespace {

std::string& ProgramName() {
  static std::string name = "bench";
  return name;
}

// A rate outside the table makes at() throw std::out_of_range; inside a benchmark RunBenches turns
// that into Fail.
speed_t Speed(int rate) {
  static const std::map<int, speed_t> speeds = {{1200, B1200},   {2400, B2400},   {4800, B4800},
                                                {9600, B9600},   {19200, B19200}, {38400, B38400},
                                                {57600, B57600}, {115200, B115200}};
  return speeds.at(rate);
}

}  // namespace

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), what.c_str());
  std::exit(1);
}

void SetProgramName(const std::string& name) { ProgramName() = name; }

std::string PrivateStore(const std::string& prefix) {
  std::string dir = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so dir holds the real folder name afterwards.
  if (!mkdtemp(dir.data())) Fail("no temporary folder");
  setenv("ZELVO_REGISTRY", (dir + "/registry.reg").c_str(), 1);
  setenv("ZELVO_COUNTERS", (dir + "/counters.dat").c_str(), 1);
  unsetenv("ZELVO_TRACE");
  // Comes after the variables are set, so that this process picks up the new paths; programs it
  // starts inherit them through the environment.
  RegReloadStores();
  return dir;
}

void RunBenches(int argc, char** argv, const TBenches& benches) {
  std::vector<std::string> chosen(argv + 1, argv + argc);
  if (chosen.empty())
    for (const auto& bench : benches) chosen.push_back(bench.first);
  try {
    for (const std::string& name : chosen) {
      auto bench = std::find_if(benches.begin(), benches.end(), [&](const auto& b) { return b.first == name; });
      // A name is looked up when its turn comes, so benchmarks named before an unknown one have
      // already run.
      if (bench == benches.end()) Fail("unknown benchmark " + name);
      bench->second();
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// Takes a copy because it sorts. The list must not be empty. {5, 1, 3} gives 3, and {4, 1, 3, 2}
// gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int BaudCode(int rate) {
  static const std::map<int, int> codes = {{1200, 1},  {2400, 2},  {4800, 3},  {9600, 4},
                                           {19200, 5}, {38400, 6}, {57600, 7}, {115200, 8}};
  return codes.at(rate);
}

EmuState::TState RegisterState(BYTE address, int rate) {
  EmuState::TState state = EmuState::DefaultState();
  state.Address = address;
  // Port is an index into Ports, so the list must have at least Port + 1 entries before the next
  // line writes there.
  if (state.Ports.size() <= state.Port) state.Ports.resize(state.Port + 1);
  state.Ports[state.Port].BaudRate = static_cast<BYTE>(BaudCode(rate));
  return state;
}

std::unique_ptr<Emulator::TEmulator> StartRegister(BYTE address, int rate, int bindCom) {
  Emulator::TOptions options;
  options.Pace = true;
  options.CheckSpeed = false;
  options.BindCom = bindCom;
  auto emulator = std::make_unique<Emulator::TEmulator>(options);
  emulator->AddRegister(address, RegisterState(address, rate));
  emulator->Start();
  return emulator;
}

void BindPort(int com, const std::string& path) {
  TRegistry registry;
  if (!registry.OpenKey("Software\\Kelvora\\Zelvo\\Ports", true)) Fail("cannot write the port map");
  registry.WriteString("COM" + std::to_string(com), path);
}

void SetRaw(int fd, int rate) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) Fail(std::strerror(errno));
  // Raw mode turns off echo, line editing and character translation, which would alter binary
  // frames.
  cfmakeraw(&t);
  if (rate) cfsetspeed(&t, Speed(rate));
  tcsetattr(fd, TCSANOW, &t);
}

TPty::TPty() {
  Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) Fail("no pseudo-terminal");
  // ptsname returns a shared static buffer, so the name is copied at once.
  SlavePath = ptsname(Master);
  Slave = open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  SetRaw(Slave, 0);
}

TPty::~TPty() {
  close(Slave);
  close(Master);
}

TPcUart::TPcUart(const std::string& emulatorPath, int rate)
    : FByte(std::chrono::nanoseconds(10'000'000'000LL / rate)) {
  FEmulator = open(emulatorPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (FEmulator < 0) Fail("cannot open the emulator's line: " + std::string(std::strerror(errno)));
  SetRaw(FEmulator, rate);
  // Started last, because Run uses the descriptor and its raw settings at once.
  FThread = std::thread([this] { Run(); });
}

TPcUart::~TPcUart() {
  FStop = true;
  // Run sees the flag within about 20 ms, its longest wait. Joining before close keeps it from
  // polling a closed descriptor.
  FThread.join();
  close(FEmulator);
}

void TPcUart::Run() {
  // Bytes from the driver, each with the moment its last bit would have left a real port.
  std::deque<std::pair<Clock::time_point, char>> out;
  Clock::time_point lineFree = Clock::now();
  char buffer[512];
  while (!FStop) {
    const Clock::time_point now = Clock::now();
    while (!out.empty() && out.front().first <= now) {
      // A byte the line does not take stays at the front and is tried again on the next pass,
      // which keeps the order.
      if (write(FEmulator, &out.front().second, 1) != 1) break;
      out.pop_front();
    }
    auto wait = std::chrono::nanoseconds(20'000'000);
    // The front byte may already be overdue, and ppoll rejects a negative time, hence the floor of
    // 0.
    if (!out.empty()) wait = std::max(std::chrono::nanoseconds(0), out.front().first - now);
    const timespec timeout{0, static_cast<long>(wait.count())};
    pollfd fds[2] = {{FPty.Master, POLLIN, 0}, {FEmulator, POLLIN, 0}};
    if (ppoll(fds, 2, &timeout, nullptr) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(FPty.Master, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        // On an idle line the byte starts now, on a busy one after the byte before it. Three bytes
        // read together at 9600 baud fall due about 1.04, 2.08 and 3.12 ms later.
        lineFree = std::max(lineFree, Clock::now()) + FByte;
        out.emplace_back(lineFree, buffer[i]);
      }
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = read(FEmulator, buffer, sizeof buffer);
      if (n > 0 && write(FPty.Master, buffer, static_cast<std::size_t>(n)) != n) Fail("relay write");
    }
  }
}

std::size_t WireLength(const Emulator::TLogRecord& r) {
  return untECR::EncodeFrame(r.Destination, r.Source, r.Type, r.N1, r.N2, r.Data).size();
}

double ModelExchangeMs(std::size_t requestBytes, std::size_t replyBytes, int rate) {
  const double byteMs = 10000.0 / rate;
  const double turnAround = untDriver::TurnAroundMs(static_cast<unsigned>(rate));
  // At 9600 baud, 8 request and 40 reply bytes take 8.33 + 41.67 = 50 ms, if the turn-around is
  // shorter than the reply.
  return requestBytes * byteMs + std::max(turnAround, replyBytes * byteMs);
}

TExchanges ModelOfRecords(const std::vector<Emulator::TLogRecord>& records, int rate) {
  TExchanges result;
  std::size_t request = 0;
  for (const Emulator::TLogRecord& r : records) {
    if (r.Kind != Emulator::TRecordKind::Frame) continue;
    if (r.Direction == Emulator::TDirection::Received) {
      // A request repeated before its reply replaces the earlier one, and a reply with no request
      // pending is skipped: received, received, sent, sent counts as one exchange.
      request = WireLength(r);
    } else if (request != 0) {
      result.ModelMs += ModelExchangeMs(request, WireLength(r), rate);
      ++result.Count;
      request = 0;
    }
  }
  return result;
}

}  // namespace BenchLine
