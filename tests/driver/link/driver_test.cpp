// The link driver end to end over a pseudo-terminal, against a scripted
// register on the other side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/commands/untCmd.h"
#include "driver/commands/untError.h"
#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "driver/link/untECR.h"
#include "driver/requests/untECRCmd.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/Sync.h"
#include "platform/Trace.h"

using namespace untDriver;
using untECR::TRawFrame;
namespace fs = std::filesystem;

namespace {

constexpr int TestPort = 7;
constexpr BYTE EcrAddr = 2;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string ReplyFrom(BYTE source, const std::string& data, BYTE n2 = 0) {
  return untECR::EncodeFrame(untECR::PCAddress, source, untECR::FrameTypeReply, 0, n2, data);
}

// The register's side of the line: a pseudo-terminal master that assembles
// the PC's frames and answers them through a script.
class TScriptedPeer {
public:
  // Wire bytes to send back for a frame from the PC (may be empty).
  using TAnswer = std::function<std::string(const TRawFrame&)>;
  void SetAnswer(TAnswer answer) {
    std::lock_guard<std::mutex> lock(FLock);
    FAnswer = std::move(answer);
  }

  TScriptedPeer() {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0) throw std::runtime_error("no pty");
    SlavePath = ptsname(FMaster);
    // Held open so that the master never sees a hang-up between two opens.
    FSlave = open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(FSlave, &raw);
    cfmakeraw(&raw);
    tcsetattr(FSlave, TCSANOW, &raw);
    FThread = std::thread([this] { Run(); });
  }
  ~TScriptedPeer() {
    FStop = true;
    FThread.join();
    Unplug();
    close(FSlave);
  }

  void Send(const std::string& wire) {
    std::lock_guard<std::mutex> lock(FWriteLock);
    if (FMaster >= 0 && write(FMaster, wire.data(), wire.size()) != static_cast<ssize_t>(wire.size()))
      ADD_FAILURE() << "short write to the pty";
  }
  // Closes the register's side, as pulling the cable would.
  void Unplug() {
    std::lock_guard<std::mutex> lock(FWriteLock);
    if (FMaster >= 0) close(FMaster);
    FMaster = -1;
  }

  std::vector<TRawFrame> Frames() {
    std::lock_guard<std::mutex> lock(FLock);
    return FFrames;
  }
  std::vector<std::string> Wire() {
    std::lock_guard<std::mutex> lock(FLock);
    return FWire;
  }
  bool WaitFrames(std::size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FFrames.size() >= n; });
  }

  std::string SlavePath;

private:
  void Run() {
    untECR::TFrameReceiver receiver;
    std::string current;
    receiver.OnFrame = [&](const TRawFrame& frame) {
      if (!frame.ChecksumOk) return;
      TAnswer answer;
      {
        std::lock_guard<std::mutex> lock(FLock);
        FFrames.push_back(frame);
        FWire.push_back(current);
        answer = FAnswer;
      }
      FChanged.notify_all();
      if (answer) {
        const std::string reply = answer(frame);
        if (!reply.empty()) Send(reply);
      }
    };
    while (!FStop) {
      int fd;
      {
        std::lock_guard<std::mutex> lock(FWriteLock);
        fd = FMaster;
      }
      if (fd < 0) return;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char buffer[512];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\x7E') current.clear();
        current.push_back(buffer[i]);
        receiver.Feed(static_cast<BYTE>(buffer[i]));
      }
    }
  }

  int FMaster = -1;
  int FSlave = -1;
  std::atomic<bool> FStop{false};
  std::mutex FWriteLock;
  std::mutex FLock;
  std::condition_variable FChanged;
  TAnswer FAnswer;
  std::vector<TRawFrame> FFrames;
  std::vector<std::string> FWire;
  std::thread FThread;
};

// The state query with a short reply time-out for the tests.
class TQuickState : public untCmd::TECRState {
public:
  explicit TQuickState(int timeoutMs) : FTimeout(timeoutMs) {}
  int BaseTimeout() const override { return FTimeout; }

private:
  int FTimeout;
};

// Records the modem lines the driver switches.
class TLineProbe : public TDriver {
public:
  ~TLineProbe() override { SetEnabled(false); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }

protected:
  void SetRTS(bool on) override { Record(on ? "RTS+" : "RTS-"); }
  void SetDTR(bool on) override { Record(on ? "DTR+" : "DTR-"); }

private:
  void Record(const char* line) {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.push_back(line);
  }
  std::mutex FLock;
  std::vector<std::string> FLines;
};

std::string StateReply() {
  return Bytes({0x11, 0x00, 0x1E, '2', '7', 0x34, 0x12, 0x0F, 0x0C, 0x19, 0x05, 0x00, 0x03, 0x00, 0x04, 0x01,
                0x01, 0x12, 0x0C, 0x1A, 0x17, 0x3A, 0x3B});
}

class LinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvo-link-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    setenv("ZELVO_REGISTRY", (Dir / "registry.reg").c_str(), 1);
    setenv("ZELVO_COUNTERS", (Dir / "counters.dat").c_str(), 1);
    RegReloadStores();
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\Kelvora\\Zelvo\\Ports", true));
    registry.WriteString("COM" + std::to_string(TestPort), Peer.SlavePath);
    SetTraceSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(FTraceLock);
      FTrace.push_back(line);
    });
  }
  void TearDown() override {
    SetTraceSink({});
    unsetenv("ZELVO_COUNTERS");
    unsetenv("ZELVO_REGISTRY");
    RegReloadStores();
    fs::remove_all(Dir);
  }

  void Configure(TCustomDriver& driver, bool fuel = false) {
    untDevice::TDrvDevice& device = driver.Devices().Current();
    device.SetPortNumber(TestPort);
    device.SetBaudRate(8);
    device.SetAddress(EcrAddr);
    device.SetFuel(fuel);
  }
  void Enable(TCustomDriver& driver, bool fuel = false) {
    Configure(driver, fuel);
    driver.SetEnabled(true);
  }

  // Event names of the trace, without time stamps and data.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(FTraceLock);
    std::vector<std::string> names;
    for (const std::string& line : FTrace) {
      const std::size_t start = line.find(' ') + 1;
      names.push_back(line.substr(start, line.find(':', start) - start));
    }
    return names;
  }
  std::vector<std::string> TraceLines() {
    std::lock_guard<std::mutex> lock(FTraceLock);
    return FTrace;
  }

  static int CodeOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const untError::ECustomError& e) {
      return e.Code;
    }
    return 0;
  }

  fs::path Dir;
  TScriptedPeer Peer;
  std::mutex FTraceLock;
  std::vector<std::string> FTrace;
};

}  // namespace

TEST_F(LinkTest, ExecutesACommandAndDecodesItsReply) {
  Peer.SetAnswer([](const TRawFrame& f) { return ReplyFrom(f.Destination, StateReply(), 7); });
  TDriver driver;
  Enable(driver);
  untCmd::TECRState state;
  driver.Execute(state);
  EXPECT_EQ(state.ResultByte(), 0);
  EXPECT_EQ(state.Operator, 0x1E);
  EXPECT_EQ(state.SoftwareVersion, "2.7");
  EXPECT_EQ(state.SoftwareBuild, 0x1234);
  EXPECT_EQ(state.ECRSecond, 0x3B);

  const std::vector<TRawFrame> frames = Peer.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Destination, EcrAddr);
  EXPECT_EQ(frames[0].Source, untECR::PCAddress);
  EXPECT_EQ(frames[0].Type, untECR::FrameTypeRequest);
  EXPECT_EQ(frames[0].Data, "\x11");
  EXPECT_EQ(driver.LastFrame().Data, StateReply());

  EXPECT_EQ(Events(), (std::vector<std::string>{"TXDATA", "WAIT", "RXDATA", "RXCADR"}))
      << "one read of the reply expected; a split read is legal but rare";
  const std::vector<std::string> lines = TraceLines();
  ASSERT_FALSE(lines.empty());
  // "nn.ss.zzz TXDATA: 7E 02 01 ..."
  EXPECT_EQ(lines[0].size(), 9 + 9 + 3 * Peer.Wire()[0].size());
  EXPECT_EQ(lines[0].substr(2, 1) + lines[0].substr(5, 1), "..");
  EXPECT_EQ(lines[0].substr(9, 18), " TXDATA: 7E 02 01 ");

  // The reply moved the request numbers on; the next request carries them.
  driver.Execute(state);
  ASSERT_TRUE(Peer.WaitFrames(2));
  EXPECT_EQ(Peer.Frames()[1].N1, static_cast<BYTE>(frames[0].N1 + 1));
  EXPECT_EQ(Peer.Frames()[1].N2, 7);
}

TEST_F(LinkTest, AClosedPortFailsBeforeAnythingIsSent) {
  TDriver driver;
  Configure(driver);
  untCmd::TECRState state;
  EXPECT_EQ(CodeOf([&] { driver.Execute(state); }), untError::errNotEnabled);
  for (const std::string& e : Events()) EXPECT_TRUE(e != "TXDATA" && e != "WAIT") << e;
}

TEST_F(LinkTest, ASilentRegisterGetsRepeatCountIdenticalFrames) {
  TDriver driver;
  Enable(driver);
  driver.SetRepeatCount(3);
  TQuickState state(150);
  try {
    driver.Execute(state);
    FAIL() << "no reply, yet Execute returned";
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(e.Code, untError::errNoConnection);
    EXPECT_EQ(AnsiToUtf8(e.what()), "Нет связи");
  }
  const std::vector<std::string> wire = Peer.Wire();
  ASSERT_EQ(wire.size(), 3u);
  EXPECT_EQ(wire[1], wire[0]);
  EXPECT_EQ(wire[2], wire[0]);
  EXPECT_EQ(Events(), (std::vector<std::string>{"TXDATA", "WAIT", "TIMEOUT", "TXDATA", "WAIT", "TIMEOUT",
                                                "TXDATA", "WAIT", "TIMEOUT"}));
}

TEST_F(LinkTest, RepliesFromElsewhereAreIgnored) {
  Peer.SetAnswer([](const TRawFrame&) {
    // Another register answering, and a reply that is not for the PC.
    return ReplyFrom(9, StateReply()) +
           untECR::EncodeFrame(5, EcrAddr, untECR::FrameTypeReply, 0, 0, StateReply());
  });
  TDriver driver;
  Enable(driver);
  driver.SetRepeatCount(1);
  TQuickState state(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CodeOf([&] { driver.Execute(state); }), untError::errNoConnection);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_EQ(Peer.Frames().size(), 1u);
}

TEST_F(LinkTest, AnotherCommandCodeIsResentAtOnce) {
  std::atomic<int> calls{0};
  Peer.SetAnswer([&](const TRawFrame& f) {
    return ReplyFrom(f.Destination, ++calls == 1 ? Bytes({0x12, 0x00}) : StateReply());
  });
  TDriver driver;
  Enable(driver);
  TQuickState state(2000);
  const auto start = std::chrono::steady_clock::now();
  driver.Execute(state);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(state.Operator, 0x1E);
  EXPECT_EQ(Peer.Frames().size(), 2u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"TXDATA", "WAIT", "RXDATA", "RXCADR", "TXDATA", "WAIT",
                                                "RXDATA", "RXCADR"}));
}

TEST_F(LinkTest, AStaleReplyForeverEndsWithNoConnection) {
  Peer.SetAnswer([](const TRawFrame& f) { return ReplyFrom(f.Destination, Bytes({0x12, 0x00})); });
  TDriver driver;
  Enable(driver);
  driver.SetRepeatCount(2);
  TQuickState state(1000);
  EXPECT_EQ(CodeOf([&] { driver.Execute(state); }), untError::errNoConnection);
  EXPECT_EQ(Peer.Frames().size(), static_cast<std::size_t>(TCustomDriver::FreeMismatches + 2));
}

TEST_F(LinkTest, TheSearchBroadcastReportsEveryAnsweringAddress) {
  Peer.SetAnswer([](const TRawFrame& f) {
    if (f.Destination != untECR::BroadcastAddress) return std::string();
    return ReplyFrom(7, Bytes({0xFA, 0x00})) + ReplyFrom(9, Bytes({0xFA, 0x00}));
  });
  TDriver driver;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> found;
  driver.SetOnSearchReply([&](TCustomDriver* sender, BYTE address) {
    EXPECT_EQ(sender, &driver);
    std::lock_guard<std::mutex> guard(lock);
    found.push_back(address);
    changed.notify_all();
  });
  Enable(driver);
  untCmd::TSearch search;
  const auto start = std::chrono::steady_clock::now();
  driver.Execute(search);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  std::unique_lock<std::mutex> guard(lock);
  EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(3), [&] { return found.size() >= 2; }));
  EXPECT_EQ(found, (std::vector<int>{7, 9}));
}

namespace {
struct PetrolCase {
  const char* Name;
  int N1;  // relative to the last request: 1 = next, 2 = one skipped
  std::string Data;
  bool Handler;
  std::string Reply;  // empty: none expected
};
}  // namespace

TEST_F(LinkTest, PetrolRequestsAreAnsweredAsTheirKindRequires) {
  const std::string payIn = Bytes({0x50, 0x39, 0x30, 0, 0, 0, 0, 31, 12, 5, 23, 59, 58, 3, 1, 0, 2, 0});
  const PetrolCase cases[] = {
      {"unknown code, no client", 1, Bytes({0x53}), false, Bytes({0x53, 0xC9})},
      {"too short", 1, Bytes({0x50}), true, Bytes({0x50, 0xCA})},
      {"out of sequence before the code", 2, Bytes({0x53}), true, Bytes({0x53, 0xCC})},
      {"no client connected", 1, payIn, false, ""},
      {"answered by the client", 1, payIn, true, Bytes({0x50, 0x2A})},
  };
  TDriver driver;
  std::atomic<int> asked{0};
  Enable(driver);
  const BYTE source = 5;
  // The register's numbers: N1 counts its requests, N2 echoes the PC's replies.
  BYTE n1 = 0, n2 = 0;
  std::size_t seen = 0;
  for (const PetrolCase& c : cases) {
    SCOPED_TRACE(c.Name);
    driver.SetOnRequest(nullptr);
    if (c.Handler)
      driver.SetOnRequest([&](TCustomDriver*, untECRCmd::TEcrCmd& request) {
        ++asked;
        EXPECT_EQ(request.Addr, source);
        EXPECT_TRUE(request.Commit);
        auto& pay = dynamic_cast<untECRCmd::TPayIn&>(request);
        EXPECT_EQ(pay.Summ, 12345);
        request.Result = 0x2A;
      });
    n1 = static_cast<BYTE>(n1 + c.N1);
    Peer.Send(untECR::EncodeFrame(untECR::PCAddress, source, untECR::FrameTypeRequest, n1, n2++, c.Data));
    if (c.Reply.empty()) {
      Sleep(300);
      EXPECT_EQ(Peer.Frames().size(), seen);
      continue;
    }
    ASSERT_TRUE(Peer.WaitFrames(seen + 1));
    const TRawFrame reply = Peer.Frames()[seen++];
    EXPECT_EQ(reply.Data, c.Reply);
    EXPECT_EQ(reply.Destination, source);
    EXPECT_TRUE(reply.IsReply());
    EXPECT_EQ(driver.LastFrame().Data, c.Data);
  }
  EXPECT_EQ(asked, 1);
}

TEST_F(LinkTest, RTSFollowsTheTransmissionsOutsideFuelMode) {
  Peer.SetAnswer([](const TRawFrame& f) { return ReplyFrom(f.Destination, StateReply()); });
  {
    TLineProbe driver;
    Enable(driver, false);
    untCmd::TECRState state;
    driver.Execute(state);
    // The end of transmission raises RTS again after the turn-around pause.
    for (int i = 0; i < 100 && driver.Lines().size() < 3; ++i) Sleep(10);
    EXPECT_EQ(driver.Lines(), (std::vector<std::string>{"RTS+", "RTS-", "RTS+"}));
  }
  TLineProbe fuel;
  Enable(fuel, true);
  EXPECT_TRUE(fuel.FuelMode());
  untCmd::TECRState state;
  fuel.Execute(state);
  fuel.Execute(state);
  Sleep(100);
  EXPECT_EQ(fuel.Lines(), (std::vector<std::string>{"RTS-", "DTR+"}));
}

TEST_F(LinkTest, APortOpensOnceOnly) {
  TDriver first, second;
  Enable(first);
  EXPECT_TRUE(first.Enabled());
  first.SetEnabled(true);  // changes nothing
  EXPECT_TRUE(first.Enabled());
  Configure(second);
  EXPECT_EQ(CodeOf([&] { second.SetEnabled(true); }), untError::errPortUnavailable);
  EXPECT_FALSE(second.Enabled());
  first.SetEnabled(false);
  EXPECT_FALSE(first.Enabled());
  second.SetEnabled(true);
  EXPECT_TRUE(second.Enabled());
}

TEST_F(LinkTest, UnpluggingDoesNotSpinTheEventThread) {
  TDriver driver;
  Enable(driver);
  Peer.Unplug();
  Sleep(100);
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  Sleep(1000);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 300.0);
  // The line is gone: a command fails (the write's own error or no reply).
  TQuickState state(100);
  driver.SetRepeatCount(1);
  EXPECT_ANY_THROW(driver.Execute(state));
}
