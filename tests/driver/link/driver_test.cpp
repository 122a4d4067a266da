// The link driver end to end over a pseudo-terminal, against the emulated
// register.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/commands/untCUtil.h"
#include "driver/commands/untCmd.h"
#include "driver/commands/untError.h"
#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "driver/link/untECR.h"
#include "driver/requests/untECRCmd.h"
#include "emulator/Emulator.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/Sync.h"
#include "platform/Trace.h"

using namespace untDriver;
namespace fs = std::filesystem;

namespace {

// The emulator binds this port number and Configure gives the same one to the driver, so both ends
// meet on one line.
constexpr int TestPort = 7;
constexpr BYTE EcrAddr = 2;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Code 8 is 115200 baud, the same code that Configure gives the driver; a register answers only at
// its own speed, so the two must agree. The port list is extended first if the state's port index
// lies beyond it.
EmuState::TState RegisterAt115200(BYTE address) {
  EmuState::TState state = EmuState::DefaultState();
  state.Address = address;
  if (state.Ports.size() <= state.Port) state.Ports.resize(state.Port + 1);
  state.Ports[state.Port].BaudRate = 8;
  return state;
}

// A command with a short reply time-out for the tests.
template <class TCommand>
class TQuick : public TCommand {
public:
  explicit TQuick(int timeoutMs) : FTimeout(timeoutMs) {}
  // Only the base of the time-out: the driver adds time for the reply's bytes, so 300 becomes 564
  // ms at 1200 baud.
  int BaseTimeout() const override { return FTimeout; }

private:
  int FTimeout;
};
using TQuickState = TQuick<untCmd::TECRState>;

// Records the modem lines the driver switches.
class TLineProbe : public TDriver {
public:
  // Disabling here, while the object is still a TLineProbe, lets late line changes reach the
  // overrides and the lists. In the base destructor the overrides would no longer be called and
  // the lists would be gone.
  ~TLineProbe() override { SetEnabled(false); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }
  // Entry i belongs to entry i of Lines, since Record appends to both lists under one lock.
  std::vector<std::chrono::steady_clock::time_point> Times() {
    std::lock_guard<std::mutex> lock(FLock);
    return FTimes;
  }

protected:
  // The change is recorded instead of passed on, so the port's own line is not switched.
  void SetRTS(bool on) override { Record(on ? "RTS+" : "RTS-"); }
  void SetDTR(bool on) override { Record(on ? "DTR+" : "DTR-"); }

private:
  void Record(const char* line) {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.push_back(line);
    FTimes.push_back(std::chrono::steady_clock::now());
  }
  std::mutex FLock;
  std::vector<std::string> FLines;
  std::vector<std::chrono::steady_clock::time_point> FTimes;
};

// Runs an emulated register and the driver against each other through a real port. Registry and
// counters live in a temporary folder per test, so sequence numbers start from zero. Tests judge
// the driver from two sides: the emulator's log of frames and the driver's own trace.
class LinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvo-link-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    // Both variables are set before the emulator or a driver exists, so neither touches the user's
    // registry or counters.
    setenv("ZELVO_REGISTRY", (Dir / "registry.reg").c_str(), 1);
    setenv("ZELVO_COUNTERS", (Dir / "counters.dat").c_str(), 1);
    RegReloadStores();
    Emulator::TOptions options;
    options.BindCom = TestPort;
    Emu = std::make_unique<Emulator::TEmulator>(options);
    Emu->AddRegister(EcrAddr, RegisterAt115200(EcrAddr));
    Emu->Start();
    SetTraceSink([this](const std::string& line) {
      // Lines come from the driver's event thread as well as from the test thread.
      std::lock_guard<std::mutex> lock(FTraceLock);
      FTrace.push_back(line);
    });
  }
  void TearDown() override {
    // The sink captures this and has to go before the fixture. Drivers must be gone by now too,
    // since the emulator and the folder follow.
    SetTraceSink({});
    Emu.reset();
    unsetenv("ZELVO_COUNTERS");
    unsetenv("ZELVO_REGISTRY");
    RegReloadStores();
    fs::remove_all(Dir);
  }

  // Fills in the device settings without opening the port; they take effect when the driver is
  // enabled.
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

  // Tests pass either probability 1, to hit every reply, or probability 0 with nth set, to hit
  // just that one.
  void AddFault(Emulator::TFaultKind kind, double probability, std::uint64_t nth = 0) {
    Emulator::TFault fault;
    fault.Kind = kind;
    fault.Probability = probability;
    fault.Nth = nth;
    Emu->AddFault(fault);
  }

  // Good frames the register received, or sent.
  std::vector<Emulator::TLogRecord> Frames(Emulator::TDirection direction) {
    std::vector<Emulator::TLogRecord> frames;
    for (const Emulator::TLogRecord& r : Emu->Records())
      if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == direction && r.ChecksumOk)
        frames.push_back(r);
    return frames;
  }
  std::vector<Emulator::TLogRecord> Requests() { return Frames(Emulator::TDirection::Received); }

  // Event names of the trace, without time stamps and data.
  std::vector<std::string> Events() {
    std::vector<std::string> names;
    for (const std::string& line : TraceLines()) {
      // The time stamp uses dots, so the first colon ends the name: in "nn.ss.zzz TXDATA: 7E" the
      // name starts at 10 and is 6 long. A line without a colon, such as WAIT, yields everything
      // up to its end.
      const std::size_t start = line.find(' ') + 1;
      names.push_back(line.substr(start, line.find(':', start) - start));
    }
    return names;
  }
  std::vector<std::string> TraceLines() {
    std::lock_guard<std::mutex> lock(FTraceLock);
    return FTrace;
  }

  // Returns 0 when the call succeeded. Exceptions of other types are not caught and fail the test.
  static int CodeOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const untError::ECustomError& e) {
      return e.Code;
    }
    return 0;
  }

  fs::path Dir;
  std::unique_ptr<Emulator::TEmulator> Emu;
  std::mutex FTraceLock;
  std::vector<std::string> FTrace;
};

}  // namespace

TEST_F(LinkTest, ExecutesACommandAndDecodesItsReply) {
  TDriver driver;
  Enable(driver);
  untCmd::TECRState state;
  driver.Execute(state);
  const EmuState::TState expected = Emu->State(EcrAddr);
  EXPECT_EQ(state.ResultByte(), 0);
  EXPECT_EQ(state.Operator, expected.Operator);
  EXPECT_EQ(state.SoftwareVersion, std::string({expected.SoftwareVersion[0], '.', expected.SoftwareVersion[1]}));
  EXPECT_EQ(state.SoftwareBuild, expected.SoftwareBuild);
  EXPECT_EQ(state.DocNumber, expected.DocNumber);
  EXPECT_EQ(state.Mode, expected.Mode);
  // The last frame keeps the reply's data exactly as the command decoded it.
  EXPECT_EQ(driver.LastFrame().Data, state.Data());

  const std::vector<Emulator::TLogRecord> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Destination, EcrAddr);
  EXPECT_EQ(requests[0].Source, untECR::PCAddress);
  EXPECT_EQ(requests[0].Type, untECR::FrameTypeRequest);
  EXPECT_EQ(requests[0].Data, "\x11");

  // One line per event; the reply's lines may overtake TXDATA on a busy
  // machine (the bytes are traced once written), but WAIT always follows it.
  const std::vector<std::string> events = Events();
  auto count = [&](const char* name) { return std::count(events.begin(), events.end(), name); };
  EXPECT_EQ(count("TXDATA"), 1);
  EXPECT_EQ(count("WAIT"), 1);
  EXPECT_GE(count("RXDATA"), 1);
  EXPECT_EQ(count("RXCADR"), 1);
  EXPECT_LT(std::find(events.begin(), events.end(), "TXDATA"), std::find(events.begin(), events.end(), "WAIT"));
  auto lineOf = [&](const char* name) {
    // The trace only grows, so a position found in the earlier list of events still names the same
    // line.
    return TraceLines()[std::find(events.begin(), events.end(), name) - events.begin()];
  };
  // "nn.ss.zzz TXDATA: 7E 02 01 ..." with the whole wire frame.
  const std::string tx = lineOf("TXDATA");
  // The expected bytes are rebuilt from the fields the register logged, so trace, encoder and
  // received frame must all agree.
  const std::string wire = untECR::EncodeFrame(EcrAddr, untECR::PCAddress, untECR::FrameTypeRequest,
                                               requests[0].N1, requests[0].N2, requests[0].Data);
  // The stamp takes 9 characters, so the rest of the line starts at index 9.
  EXPECT_EQ(tx.substr(9), " TXDATA: " + untCUtil::StrToHex(wire));
  EXPECT_EQ(tx.substr(2, 1) + tx.substr(5, 1), "..");
  EXPECT_EQ(lineOf("RXCADR").substr(9), " RXCADR: " + untCUtil::StrToHex(state.Data()));
  EXPECT_EQ(lineOf("WAIT").substr(9), " WAIT");

  // The reply moved the request numbers on; the next request carries them.
  driver.Execute(state);
  const std::vector<Emulator::TLogRecord> replies = Frames(Emulator::TDirection::Sent);
  ASSERT_EQ(Requests().size(), 2u);
  // The cast keeps the comparison in one byte, where 255 is followed by 0.
  EXPECT_EQ(Requests()[1].N1, static_cast<BYTE>(requests[0].N1 + 1));
  EXPECT_EQ(Requests()[1].N2, replies[0].N2);
}

TEST_F(LinkTest, AClosedPortFailsBeforeAnythingIsSent) {
  TDriver driver;
  Configure(driver);
  untCmd::TECRState state;
  EXPECT_EQ(CodeOf([&] { driver.Execute(state); }), untError::errNotEnabled);
  // The refusal must come before the exchange starts, so neither a transmission nor a wait may be
  // traced.
  for (const std::string& e : Events()) EXPECT_TRUE(e != "TXDATA" && e != "WAIT") << e;
  EXPECT_TRUE(Requests().empty());
}

TEST_F(LinkTest, ASilentRegisterGetsRepeatCountIdenticalFrames) {
  AddFault(Emulator::TFaultKind::Silent, 1);
  TDriver driver;
  Enable(driver);
  // The count is the total number of transmissions, not of repeats after the first.
  driver.SetRepeatCount(3);
  TQuickState state(150);
  try {
    driver.Execute(state);
    FAIL() << "no reply, yet Execute returned";
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(e.Code, untError::errNoConnection);
    EXPECT_EQ(AnsiToUtf8(e.what()), "Нет связи");
  }
  const std::vector<Emulator::TLogRecord> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const Emulator::TLogRecord& r : requests) {
    // Same numbers on every resend let the register recognise a repeat and answer it without
    // executing the command twice.
    EXPECT_EQ(r.N1, requests[0].N1);
    EXPECT_EQ(r.N2, requests[0].N2);
    EXPECT_EQ(r.Data, requests[0].Data);
  }
  EXPECT_EQ(Events(), (std::vector<std::string>{"TXDATA", "WAIT", "TIMEOUT", "TXDATA", "WAIT", "TIMEOUT",
                                                "TXDATA", "WAIT", "TIMEOUT"}));
}

TEST_F(LinkTest, ARepeatCountOfZeroSendsOnce) {
  AddFault(Emulator::TFaultKind::Silent, 1);
  TDriver driver;
  Enable(driver);
  driver.SetRepeatCount(0);
  TQuickState state(100);
  // Zero is treated as one attempt, so the command is still sent and still waits for its reply.
  EXPECT_EQ(CodeOf([&] { driver.Execute(state); }), untError::errNoConnection);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(LinkTest, AReplyFromAnotherAddressIsIgnored) {
  AddFault(Emulator::TFaultKind::OtherAddress, 1);
  TDriver driver;
  Enable(driver);
  driver.SetRepeatCount(1);
  TQuickState state(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CodeOf([&] { driver.Execute(state); }), untError::errNoConnection);
  // The foreign reply must not cut the wait short: the full 300 ms pass, less 10 ms of tolerance.
  // The log below confirms that the register did answer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Frames(Emulator::TDirection::Sent).size(), 1u);
}

TEST_F(LinkTest, AnotherCommandCodeIsResentAtOnce) {
  // Only the first reply carries the wrong code; the resend gets a proper one.
  AddFault(Emulator::TFaultKind::OtherCode, 0, 1);
  TDriver driver;
  Enable(driver);
  TQuickState state(2000);
  const auto start = std::chrono::steady_clock::now();
  driver.Execute(state);
  // The time-out is at least 2000 ms, so finishing within 1500 means the resend did not wait for
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(state.Operator, Emu->State(EcrAddr).Operator);
  EXPECT_EQ(Requests().size(), 2u);
  for (const std::string& e : Events()) EXPECT_NE(e, "TIMEOUT");
}

TEST_F(LinkTest, AStaleReplyForeverEndsWithNoConnection) {
  AddFault(Emulator::TFaultKind::OtherCode, 1);
  TDriver driver;
  Enable(driver);
  driver.SetRepeatCount(2);
  TQuickState state(1000);
  EXPECT_EQ(CodeOf([&] { driver.Execute(state); }), untError::errNoConnection);
  // The first FreeMismatches wrong replies do not use up attempts; after them each one does, so
  // the two attempts come on top.
  EXPECT_EQ(Requests().size(), static_cast<std::size_t>(TCustomDriver::FreeMismatches + 2));
}

TEST_F(LinkTest, ALateReplyToAResendIsNotTakenForTheNextCommandsReply) {
  // Block 1's reply comes after the time-out, when the request has been sent
  // again; the register answers the resend too, and that second reply
  // arrives while block 2, with the same command code, waits for its own
  // (which comes 250 ms after its request, within its time-out).
  for (const auto& [nth, ms] : {std::pair{1, 450}, std::pair{2, 300}, std::pair{3, 250}}) {
    // Block 1 goes out at 0 and again at about 300 ms. Its first reply comes at 450 and ends the
    // call, the second at about 600, while block 2, sent at about 450, waits for its own at about
    // 700.
    Emu->AddFault({.Kind = Emulator::TFaultKind::Delay, .Nth = static_cast<std::uint64_t>(nth), .DurationMs = ms});
  }
  TDriver driver;
  Enable(driver);
  for (WORD block : {1, 2, 3}) {
    TQuick<untCmd::TDump> dump(300);
    dump.DeviceNumber = 1;
    dump.BlockNumber = block;
    driver.Execute(dump);
    // The data depends on the block number, so a reply taken for the wrong block shows up here.
    // The command code is the same for all three; only the sequence numbers tell the replies
    // apart.
    EXPECT_EQ(dump.BlockData, EmuState::DumpBlock(1, block)) << "block " << block;
  }
  const std::vector<Emulator::TLogRecord> requests = Requests();
  // Three blocks and at least the one resend of the first.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0].N1, requests[1].N1);  // the resend
  EXPECT_NE(requests[1].N1, requests[2].N1);
}

TEST_F(LinkTest, ALineThatNeverFallsSilentEndsTheCallAfterItsAttempts) {
  // Noise for 20 s instead of the reply: each attempt's time-out covers the
  // wait for the line, so the call ends after three of them.
  Emu->AddFault({.Kind = Emulator::TFaultKind::Babble, .Nth = 1, .DurationMs = 20000});
  TDriver driver;
  Enable(driver);
  driver.SetRepeatCount(3);
  TQuickState state(400);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CodeOf([&] { driver.Execute(state); }), untError::errNoConnection);
  const auto took = std::chrono::steady_clock::now() - start;
  // Three time-outs of 400 ms make 1200, less some tolerance. The upper limit stays far below the
  // 20 s of noise, so waiting for silence without a limit would fail.
  EXPECT_GE(took, std::chrono::milliseconds(1100));
  EXPECT_LT(took, std::chrono::milliseconds(6000));
  // Sent once: the line was never free again.
  EXPECT_EQ(Requests().size(), 1u);
  const std::vector<std::string> events = Events();
  // Each attempt reports its time-out even if it could not transmit.
  EXPECT_EQ(std::count(events.begin(), events.end(), "TIMEOUT"), 3);
}

TEST_F(LinkTest, TheSearchBroadcastReportsEveryAnsweringAddress) {
  Emu->AddRegister(7, RegisterAt115200(7));
  Emu->AddRegister(9, RegisterAt115200(9));
  TDriver driver;
  std::mutex lock;
  std::condition_variable changed;
  // A multiset, so that an address reported twice fails the comparison with the expected three.
  std::multiset<int> found;
  driver.SetOnSearchReply([&](TCustomDriver* sender, BYTE address) {
    EXPECT_EQ(sender, &driver);
    std::lock_guard<std::mutex> guard(lock);
    found.insert(address);
    changed.notify_all();
  });
  Enable(driver);
  untCmd::TSearch search;
  const auto start = std::chrono::steady_clock::now();
  driver.Execute(search);
  // A broadcast does not wait for replies: Execute returns at once and the addresses come later
  // through the handler.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  std::unique_lock<std::mutex> guard(lock);
  EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(3), [&] { return found.size() >= 3; }));
  EXPECT_EQ(found, (std::multiset<int>{2, 7, 9}));
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Destination, untECR::BroadcastAddress);
}

namespace {
struct PetrolCase {
  const char* Name;
  std::string Payload;
  bool Handler;
  int Result;  // -1: no reply expected
};
}  // namespace

TEST_F(LinkTest, PetrolRequestsAreAnsweredAsTheirKindRequires) {
  // The only payload here that decodes into a request for the client; the one-byte ones are
  // settled by the driver itself.
  const std::string payIn = Emulator::EncodePetrolRequest(Emulator::TPetrolKind::PayIn, {{"Summ", 12345}});
  // The unanswered one last: the register's next numbers would not follow.
  const PetrolCase cases[] = {
      {"unknown code, no client", Bytes({0x53}), false, 0xC9},
      {"too short", Bytes({0x50}), true, 0xCA},
      {"answered by the client", payIn, true, 0x2A},
      {"no client connected", payIn, false, -1},
  };
  TDriver driver;
  // The handler runs outside the test thread, hence atomic.
  std::atomic<int> asked{0};
  Enable(driver);
  Emulator::TPetrolOptions options;
  options.TimeoutMs = 400;
  // One attempt without resynchronising, so each case shows the driver's first reaction and no
  // retry can cover it.
  options.RepeatCount = 1;
  options.Resync = false;
  for (const PetrolCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the handler left from the previous case before a new one is set.
    driver.SetOnRequest(nullptr);
    if (c.Handler)
      driver.SetOnRequest([&](TCustomDriver* sender, untECRCmd::TEcrCmd& request) {
        EXPECT_EQ(sender, &driver);
        ++asked;
        EXPECT_EQ(request.Addr, EcrAddr);
        EXPECT_TRUE(request.Commit);
        // The cast throws if the payload was decoded into another request type.
        EXPECT_EQ(dynamic_cast<untECRCmd::TPayIn&>(request).Summ, 12345);
        request.Result = 0x2A;
      });
    const std::optional<Emulator::TPetrolReply> reply = Emu->SendPetrolRaw(EcrAddr, c.Payload, options);
    // The frame is kept even when the driver sends no reply.
    EXPECT_EQ(driver.LastFrame().Data, c.Payload);
    if (c.Result < 0) {
      EXPECT_FALSE(reply.has_value());
      continue;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Code, static_cast<BYTE>(c.Payload[0]));
    EXPECT_EQ(reply->Result, c.Result);
    // Just the request's code and the result byte.
    EXPECT_EQ(reply->Data.size(), 2u);
  }
  // The unknown code and the short payload must be answered without asking the client.
  EXPECT_EQ(asked, 1);
}

TEST_F(LinkTest, ACommandFromInsideARequestHandlerFailsAtOnce) {
  struct TOutcome {
    int Code;
    std::string Message;
    std::chrono::steady_clock::duration Took;
  };
  TDriver driver;
  std::promise<TOutcome> outcome;
  std::atomic<bool> once{false};
  driver.SetOnRequest([&](TCustomDriver*, untECRCmd::TEcrCmd& request) {
    // Set before the nested command, so the register gets this result however that command ends.
    request.Result = 0x2A;
    // A promise takes one value and throws on a second, so a repeated request must not get further
    // than this.
    if (once.exchange(true)) return;
    untCmd::TBeep beep;
    const auto start = std::chrono::steady_clock::now();
    try {
      // The command's reply would have to be received by the very thread that is running this
      // handler, so waiting could only end in a time-out. The driver has to refuse instead.
      driver.Execute(beep);
      outcome.set_value({0, "", std::chrono::steady_clock::now() - start});
    } catch (const untError::ECustomError& e) {
      outcome.set_value({e.Code, AnsiToUtf8(e.Message()), std::chrono::steady_clock::now() - start});
    }
  });
  Enable(driver);
  Emulator::TPetrolOptions options;
  options.TimeoutMs = 3000;
  options.RepeatCount = 1;
  const std::optional<Emulator::TPetrolReply> reply = Emu->SendPetrolRaw(
      EcrAddr, Emulator::EncodePetrolRequest(Emulator::TPetrolKind::PayIn, {{"Summ", 1}}), options);
  // The handler went on after the refusal and its answer went out.
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Result, 0x2A);
  std::future<TOutcome> result = outcome.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const TOutcome o = result.get();
  EXPECT_EQ(o.Code, untError::errNotEnabled);
  EXPECT_EQ(o.Message, "Команда не может быть выполнена из обработчика события драйвера");
  // Less than the register's own time-out of 3000 ms, so the handler's answer can still reach it.
  EXPECT_LT(o.Took, std::chrono::seconds(2));
  // 0x13 is the beep's command code: the refused command must not have reached the line.
  for (const Emulator::TLogRecord& r : Requests()) EXPECT_NE(r.Data[0], '\x13');
  // The lock was never taken: a command from outside runs as usual.
  untCmd::TBeep beep;
  EXPECT_EQ(CodeOf([&] { driver.Execute(beep); }), 0);
}

TEST_F(LinkTest, AnOutOfSequenceRequestIsRefusedBeforeItsCodeIsLookedUp) {
  // The PC remembers a request 0x40 from this register, which now sends its first.
  {
    std::ofstream counters(Dir / "counters.dat", std::ios::binary);
    std::string bytes(1024, '\0');
    // The third table of the counters file starts at 512 and holds the peer's request numbers. The
    // stream closes with this block, before the driver opens the file.
    bytes[512 + EcrAddr] = 0x40;
    counters << bytes;
  }
  TDriver driver;
  Enable(driver);
  Emulator::TPetrolOptions options;
  options.TimeoutMs = 400;
  options.RepeatCount = 1;
  options.Resync = false;
  std::optional<Emulator::TPetrolReply> reply = Emu->SendPetrolRaw(EcrAddr, Bytes({0x53}), options);
  ASSERT_TRUE(reply.has_value());
  // The code 0x53 is unknown and would give 0xC9, as it does below; 0xCC shows that the sequence
  // check comes first.
  EXPECT_EQ(reply->Result, 0xCC);
  // Its numbers now follow the PC's reply: the next one is in sequence.
  reply = Emu->SendPetrolRaw(EcrAddr, Bytes({0x53}), options);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Result, 0xC9);
}

TEST_F(LinkTest, RTSFollowsTheTransmissionsOutsideFuelMode) {
  {
    TLineProbe driver;
    Enable(driver, false);
    untCmd::TECRState state;
    driver.Execute(state);
    // The end of transmission raises RTS again after the turn-around pause.
    for (int i = 0; i < 100 && driver.Lines().size() < 3; ++i) Sleep(10);
    // The first entry comes from opening the port, the other two from the transmission.
    EXPECT_EQ(driver.Lines(), (std::vector<std::string>{"RTS+", "RTS-", "RTS+"}));
  }
  TLineProbe fuel;
  Enable(fuel, true);
  EXPECT_TRUE(fuel.FuelMode());
  untCmd::TECRState state;
  fuel.Execute(state);
  fuel.Execute(state);
  // Leaves time for a late RTS change to show: outside fuel mode the pause at 115200 baud would be
  // about 21 ms.
  Sleep(100);
  // Both lines are set once when the port opens, and two commands add nothing.
  EXPECT_EQ(fuel.Lines(), (std::vector<std::string>{"RTS-", "DTR+"}));
}

TEST_F(LinkTest, RTSRisesAfterTheTurnAroundPause) {
  // RTS goes off before the request and on again 140000 / rate + 20 ms after
  // the transmit buffer ran empty, which a pseudo-terminal reports at once.
  const struct {
    int Code;
    int PauseMs;
  } cases[] = {{1, 137}, {4, 35}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    TLineProbe driver;
    Configure(driver);
    driver.Devices().Current().SetBaudRate(c.Code);
    driver.SetEnabled(true);
    // The register stays at 115200 and cannot follow these rates, which does not matter because no
    // reply is awaited.
    untCmd::TSearch search;  // sent once, nothing awaited
    driver.Execute(search);
    for (int i = 0; i < 100 && driver.Lines().size() < 3; ++i) Sleep(10);
    ASSERT_EQ(driver.Lines(), (std::vector<std::string>{"RTS+", "RTS-", "RTS+"}));
    // From RTS going off before the request to its rise after the end of transmission. The upper
    // limit is loose, for a busy machine: 324 ms at 1200 baud.
    const auto pause = driver.Times()[2] - driver.Times()[1];
    EXPECT_GE(pause, std::chrono::milliseconds(c.PauseMs));
    EXPECT_LT(pause, std::chrono::milliseconds(2 * c.PauseMs + 50));
  }
}

TEST_F(LinkTest, EveryBaudCodeOpensThePortAtItsRate) {
  // The register answers only at its own speed; the reply time-out shows the
  // rate the driver counts with (300 ms + byte time × 33 for the state query).
  const struct {
    int Code;
    int Rate;
    // The byte time is rounded to whole milliseconds: ten bits at 1200 baud take 8.33 ms, counted
    // as 8, and 8 × 33 + 300 = 564. At 19200 baud 0.52 counts as 1, giving 333, and from 38400 up
    // it counts as 0.
    int TimeoutMs;
  } cases[] = {{1, 1200, 564}, {2, 2400, 432}, {3, 4800, 366},  {4, 9600, 333},
               {5, 19200, 333}, {6, 38400, 300}, {7, 57600, 300}, {8, 115200, 300}};
  TDriver driver;
  Configure(driver);
  // One attempt only, so a rate that fails at first cannot be hidden by a resend.
  driver.SetRepeatCount(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    Emu->ModifyState(EcrAddr, [&](EmuState::TState& s) { s.Ports[s.Port].BaudRate = static_cast<BYTE>(c.Code); });
    // Removes the notes of the previous rate, so the one looked for below must come from this
    // opening.
    Emu->ClearRecords();
    driver.Devices().Current().SetBaudRate(c.Code);
    driver.SetEnabled(true);
    TQuickState state(300);
    EXPECT_EQ(CodeOf([&] { driver.Execute(state); }), 0);
    EXPECT_EQ(driver.ReplyTimeout(), c.TimeoutMs);
    const std::vector<Emulator::TLogRecord> records = Emu->Records();
    const std::string note = Format("PC's side set to %d baud", c.Rate);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                            [&](const Emulator::TLogRecord& r) { return r.Note == note; }))
        << note;
    // Closed so that the next round opens the port with its own rate.
    driver.SetEnabled(false);
  }
}

TEST_F(LinkTest, APortOpensOnceOnly) {
  TDriver first, second;
  Enable(first);
  EXPECT_TRUE(first.Enabled());
  first.SetEnabled(true);  // changes nothing
  EXPECT_TRUE(first.Enabled());
  Configure(second);
  // The same port is refused while the first driver holds it, and the second must stay disabled.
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
  Emu->Stop();
  // Time for the driver to notice the loss, so that the measurement covers only the state after
  // it.
  Sleep(100);
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  Sleep(1000);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  // A thread spinning on the dead line would use close to the full 1000 ms.
  EXPECT_LT(cpuMs, 300.0);
  // The line is gone: a command fails (the write's own error or no reply).
  TQuickState state(100);
  driver.SetRepeatCount(1);
  EXPECT_ANY_THROW(driver.Execute(state));
}

// ---- Given-up commands --------------------------------------------------------
//
// The register executes a request and keeps its reply; a request with the
// same sequence bytes gets that reply again without being executed. After a
// command was given up the next one must therefore carry new numbers.

namespace {

// Prepares a register whose operational registers hold 100 plus their number, so a value read
// shows which register it came from: 105 when 100 was asked for is the reply to the earlier
// command.
class GivenUpTest : public LinkTest {
protected:
  void SetUp() override {
    LinkTest::SetUp();
    Emu->ModifyState(EcrAddr, [](EmuState::TState& s) {
      for (std::size_t i = 0; i < s.OperationalRegisters.size(); ++i)
        s.OperationalRegisters[i] = static_cast<WORD>(100 + i);
    });
    Driver = std::make_unique<TDriver>();
    Enable(*Driver);
  }
  void TearDown() override {
    // The driver goes first, while the emulator, the trace sink and the counters folder it uses
    // are still there.
    Driver.reset();
    LinkTest::TearDown();
  }

  // The register executes the command and its reply is lost; the driver
  // gives up after one attempt.
  void LoseReplyTo(untCmd::TECRCommand& command) {
    AddFault(Emulator::TFaultKind::Silent, 0, 1);
    // The count stays at 1 for the rest of the test, so the command that follows has to succeed at
    // its first attempt.
    Driver->SetRepeatCount(1);
    EXPECT_EQ(CodeOf([&] { Driver->Execute(command); }), untError::errNoConnection);
  }

  WORD ReadRegister(WORD number) {
    TQuick<untCmd::TActionRegister> reg(1000);
    reg.RegisterNumber = number;
    Driver->Execute(reg);
    EXPECT_EQ(reg.ResultByte(), 0);
    return reg.Value;
  }

  // The last request the register received follows the given-up one with
  // new numbers and was executed, not answered from memory.
  void ExpectFreshNumbers() {
    const std::vector<Emulator::TLogRecord> requests = Requests();
    ASSERT_GE(requests.size(), 2u);
    const Emulator::TLogRecord& last = requests.back();
    const Emulator::TLogRecord& givenUp = requests[requests.size() - 2];
    EXPECT_EQ(last.N1, static_cast<BYTE>(givenUp.N1 + 1));
    EXPECT_EQ(last.Note.find("retransmission"), std::string::npos) << last.Note;
    // The advance is in the file: a restarted program goes on from there.
    EXPECT_EQ(untECR::TCounters({(Dir / "counters.dat").string()}).RequestNo(EcrAddr),
              static_cast<BYTE>(last.N1 + 1));
  }

  std::unique_ptr<TDriver> Driver;
};

}  // namespace

TEST_F(GivenUpTest, ALostReplyIsNotTakenForTheNextRegistersValue) {
  // zelvo --repeat 1 registers optn: the register read register 5, its reply
  // was lost.
  TQuick<untCmd::TActionRegister> lost(150);
  lost.RegisterNumber = 5;
  LoseReplyTo(lost);
  // 105 here would be the lost reply to register 5, repeated by the register from memory.
  EXPECT_EQ(ReadRegister(0), 100);
  ExpectFreshNumbers();
}

TEST_F(GivenUpTest, ADateAfterALostReplyIsExecuted) {
  TQuick<untCmd::TSetDate> lost(150);
  // The register does execute this date, and only its reply is lost.
  lost.Day = 1, lost.Month = 2, lost.Year = 2030;
  LoseReplyTo(lost);

  TQuick<untCmd::TSetDate> next(1000);
  next.Day = 3, next.Month = 4, next.Year = 2031;
  Driver->Execute(next);
  EXPECT_EQ(next.ResultByte(), 0);
  // Checked before the state query, which would otherwise be the last request in the log.
  ExpectFreshNumbers();
  untCmd::TECRState state;
  Driver->Execute(state);
  // Had the second date been answered from memory, the result byte would still be 0 but the clock
  // would show the first date. The state carries the year as two digits.
  EXPECT_EQ(state.ECRDay, 3);
  EXPECT_EQ(state.ECRMonth, 4);
  EXPECT_EQ(state.ECRYear, 31);
}

TEST_F(GivenUpTest, ALineThatFailsMidExchangeLeavesNoReplyBehind) {
  // The register reads register 5, then the cable is pulled instead of the
  // reply; the program reopens the port once the line is back.
  Emu->AddFault({.Kind = Emulator::TFaultKind::DropLine, .Nth = 1, .DurationMs = 300});
  Driver->SetRepeatCount(3);
  TQuick<untCmd::TActionRegister> lost(300);
  lost.RegisterNumber = 5;
  // Either the failing line or the missing reply may end the call, so the kind of exception is
  // left open.
  EXPECT_ANY_THROW(Driver->Execute(lost));
  ASSERT_TRUE(Emu->WaitForRecords(
      [](const std::vector<Emulator::TLogRecord>& records) {
        return std::count_if(records.begin(), records.end(), [](const Emulator::TLogRecord& r) {
                 return r.Kind == Emulator::TRecordKind::Event && r.Note.find("line open") == 0;
               }) == 2;
      },
      5000));
  // The driver does not reopen a lost port by itself here; it has to be disabled before it can be
  // enabled again.
  Driver->SetEnabled(false);
  Driver->SetEnabled(true);
  EXPECT_EQ(ReadRegister(0), 100);
  ExpectFreshNumbers();
}
