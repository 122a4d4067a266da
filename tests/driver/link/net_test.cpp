// Network ports: the Telnet and RFC 2217 framing, the URLs of the port map,
// connection failures against sockets of the test's own, and the link
// driver through Debian's ser2net relaying an emulated register.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/commands/untCmd.h"
#include "driver/commands/untError.h"
#include "driver/link/CUComm.h"
#include "driver/link/CUNetAddress.h"
#include "driver/link/CURfc2217.h"
#include "driver/link/CUTelnet.h"
#include "driver/link/untDriver.h"
#include "driver/requests/untECRCmd.h"
#include "emulator/EmuLine.h"
#include "emulator/Emulator.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "tests/support/EmulatorLine.h"
#include "tests/support/Ser2net.h"

namespace {

using namespace CUTelnet;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Takes ints so that a list can hold zeros and values above 127: a zero would end a plain string
// literal early, and the cast keeps the low eight bits, so 0xFF becomes one byte.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// 259 bytes: each value from 0 to 255 once, then three more 0xFF, so the data ends in a run of
// four. A decoder that loses count of doubled bytes shows up on that run.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s + "\xFF\xFF\xFF";
}

// ---- Telnet framing ----------------------------------------------------------

TEST(Telnet, EveryByteCrossesEscapedAndSplitAnywhere) {
  const std::string data = AllBytes();
  const std::string wire = Escape(data);
  EXPECT_EQ(wire.size(), data.size() + 4);  // four 0xFF bytes, each doubled
  // The run of doubled 0xFF starts at wire offset 255, so sizes 1 and 2 both split pairs between
  // two calls, while 1000 exceeds the 263 wire bytes and feeds them in one go.
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(chunk);
    TDecoder decoder;
    std::string got;
    std::vector<TCommand> commands;
    // Feed appends to got and commands, so the pieces add up across calls. The decoder has to
    // remember a half-read escape from one call to the next.
    for (std::size_t i = 0; i < wire.size(); i += chunk) decoder.Feed(wire.substr(i, chunk), got, commands);
    EXPECT_EQ(got, data);
    EXPECT_TRUE(commands.empty());
  }
}

TEST(Telnet, CommandsAreTakenOutOfTheDataWhereverTheReadsSplitThem) {
  // Data, a notification whose value is 0xFF (doubled inside the
  // subnegotiation), a negotiation, a NOP, data.
  const std::string wire = "ab" + Subnegotiation(OptComPort, Bytes({107, 0xFF})) + Command(DO, OptComPort) +
                           Bytes({IAC, 241}) + Escape("c\xFF");
  // Pins the frame byte by byte, because the wire above is built with the same helpers that the
  // decoder is tested against: IAC SB, option 44, the payload with its 0xFF doubled, IAC SE.
  EXPECT_EQ(Subnegotiation(OptComPort, Bytes({107, 0xFF})), Bytes({IAC, SB, 44, 107, 0xFF, 0xFF, IAC, SE}));
  // Payloads come out unescaped, a negotiation has an empty payload, and the NOP leaves no entry
  // at all.
  const std::vector<TCommand> expected = {{SB, OptComPort, Bytes({107, 0xFF})}, {DO, OptComPort, ""}};
  // Both end positions are included, so one of the two calls also gets an empty string.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    TDecoder decoder;
    std::string data;
    std::vector<TCommand> commands;
    decoder.Feed(wire.substr(0, cut), data, commands);
    decoder.Feed(wire.substr(cut), data, commands);
    EXPECT_EQ(data, "abc\xFF");
    EXPECT_EQ(commands, expected);
  }
}

TEST(Telnet, AHugeSubnegotiationIsCut) {
  TDecoder decoder;
  std::string data;
  std::vector<TCommand> commands;
  // Payload beyond the limit is dropped, but the decoder must still follow the frame to its end;
  // otherwise the "z" would be swallowed as payload.
  decoder.Feed(Subnegotiation(OptComPort, std::string(100000, 'x')) + "z", data, commands);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Payload.size(), MaxSubnegotiation);
  EXPECT_EQ(data, "z");
}

TEST(Telnet, NegotiationIsAnsweredOnceAndNeverLoops) {
  // The network port's policy, against ser2net's opening.
  TOptions client({OptBinary, OptSuppressGoAhead, OptComPort}, {OptBinary, OptSuppressGoAhead});
  EXPECT_EQ(client.RequestLocal(OptComPort), Command(WILL, OptComPort));
  EXPECT_EQ(client.RequestLocal(OptComPort), "");  // asked already
  EXPECT_EQ(client.RequestRemote(OptBinary), Command(DO, OptBinary));
  // Asking is not enough to switch an option on: it stays off until the peer's DO arrives further
  // down.
  EXPECT_FALSE(client.LocalOn(OptComPort));
  // The steps share one TOptions, so their order matters: the same verb can need an answer or none
  // depending on what came before. The first DO for OptBinary is answered with WILL, the later
  // DONT with WONT.
  const struct {
    unsigned char Verb, Option;
    std::string Answer;
  } steps[] = {
      {WILL, OptSuppressGoAhead, Command(DO, OptSuppressGoAhead)},
      {DO, OptSuppressGoAhead, Command(WILL, OptSuppressGoAhead)},
      {WILL, OptEcho, Command(DONT, OptEcho)},  // an echo would send every frame back
      {DONT, OptEcho, ""},
      {DO, OptBinary, Command(WILL, OptBinary)},
      {WILL, OptBinary, ""},  // the answer to this end's DO
      {DO, OptComPort, ""},   // the answer to this end's WILL
      {DO, OptComPort, ""},   // no change: no answer, so no loop
      {DO, 24, Command(WONT, 24)},
      {DONT, OptBinary, Command(WONT, OptBinary)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.Verb) + " " + std::to_string(s.Option));
    EXPECT_EQ(client.Receive(s.Verb, s.Option), s.Answer);
  }
  // The two directions are kept apart: the peer's DONT switched OptBinary off locally, while the
  // remote side, agreed by its WILL, stays on.
  EXPECT_TRUE(client.LocalOn(OptComPort));
  EXPECT_FALSE(client.LocalOn(OptBinary));
  EXPECT_TRUE(client.RemoteOn(OptBinary));

  TOptions refused({}, {});
  refused.RequestLocal(OptComPort);
  // The DONT answers the pending WILL. It changes nothing that was on, so nothing is sent back,
  // but the refusal is remembered for the caller to ask about.
  EXPECT_EQ(refused.Receive(DONT, OptComPort), "");
  EXPECT_TRUE(refused.LocalRefused(OptComPort));
}

TEST(Rfc2217, MessagesCarryTheirValuesMostSignificantFirstAndEscaped) {
  // 19200 is 0x4B00, sent as four bytes with the high ones first.
  EXPECT_EQ(CURfc2217::BaudRateValue(19200), Bytes({0, 0, 0x4B, 0}));
  EXPECT_EQ(CURfc2217::BaudRateOf(CURfc2217::BaudRateValue(115200)), 115200u);
  // A value shorter than four bytes gives 0 instead of a rate made from part of it.
  EXPECT_EQ(CURfc2217::BaudRateOf("\x01\x02"), 0u);
  // BaudRateValue leaves 0xFF single; the doubling happens when Message frames it. A rate of 255
  // thus takes five bytes on the wire: 0, 0, 0, 0xFF, 0xFF.
  EXPECT_EQ(CURfc2217::Message(CURfc2217::cSetBaudRate, CURfc2217::BaudRateValue(0xFF)),
            Bytes({IAC, SB, 44, 1, 0, 0, 0, 0xFF, 0xFF, IAC, SE}));
}

// ---- Port map URLs --------------------------------------------------------------

TEST(NetAddress, UrlsAreCheckedPartByPart) {
  using namespace CUNetAddress;
  // Error is a part of the expected message and is compared for invalid rows alone; Scheme, Host
  // and Port count for valid rows alone. The ports cover both edges: 1 and 65535 pass, 0 and 65536
  // fail. An IPv6 host is returned without its brackets.
  const struct {
    const char* Url;
    bool Valid;
    TScheme Scheme;
    const char* Host;
    int Port;
    const char* Error;
  } cases[] = {
      {"tcp://127.0.0.1:4001", true, nsTcp, "127.0.0.1", 4001, ""},
      {"rfc2217://till-3.shop.local:65535", true, nsRfc2217, "till-3.shop.local", 65535, ""},
      {"rfc2217://[::1]:1", true, nsRfc2217, "::1", 1, ""},
      {"udp://host:1", false, nsTcp, "", 0, "unknown scheme \"udp\""},
      {"tcp://:4001", false, nsTcp, "", 0, "no host"},
      {"tcp://host", false, nsTcp, "", 0, "no port"},
      {"tcp://host:0", false, nsTcp, "", 0, "bad port \"0\""},
      {"tcp://host:65536", false, nsTcp, "", 0, "bad port \"65536\""},
      {"tcp://host:40a", false, nsTcp, "", 0, "bad port"},
      {"tcp://host:4001/x", false, nsTcp, "", 0, "bad port"},
      {"tcp://ho st:1", false, nsTcp, "", 0, "bad host name"},
      {"tcp://a..b:1", false, nsTcp, "", 0, "bad host name"},
      {"tcp://[::1:1", false, nsTcp, "", 0, "bad IPv6 address"},
      {"/dev/ttyS0", false, nsTcp, "", 0, "not a URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    TNetAddress address;
    std::string error;
    // An assertion, since the checks below depend on which way the parse went. A mismatch ends the
    // test at that URL, which the scoped trace names.
    ASSERT_EQ(ParseUrl(c.Url, address, error), c.Valid) << error;
    if (c.Valid) {
      EXPECT_EQ(address.Scheme, c.Scheme);
      EXPECT_EQ(address.Host, c.Host);
      EXPECT_EQ(address.Port, c.Port);
    } else {
      EXPECT_THAT(error, HasSubstr(c.Error));
    }
  }
  // This is a looser check than ParseUrl: a URL with no port still counts as a network one, but an
  // empty scheme does not.
  EXPECT_TRUE(IsNetworkUrl("rfc2217://x"));
  EXPECT_FALSE(IsNetworkUrl("/dev/pts/3"));
  EXPECT_FALSE(IsNetworkUrl("://x"));
}

// ---- Connections to sockets of the test's own ------------------------------------

constexpr int NetCom = 7;
// A listening socket on a loopback address and a free port.
class TListener {
public:
  // The port is left at zero, so bind lets the kernel pick a free one, and getsockname reads it
  // back into Port. The constructor reports a failed step as a test failure and carries on.
  explicit TListener(int family = AF_INET, int backlog = 4) {
    Fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t size;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      size = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *v4;
    }
    EXPECT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&a), size), 0);
    // From here on the kernel completes handshakes by itself, up to the backlog. This lets a test
    // open a raw port and call Accept afterwards on the same thread.
    EXPECT_EQ(listen(Fd, backlog), 0);
    EXPECT_EQ(getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
    Port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  // A test that closes Peer itself must set it to -1, or the descriptor would be closed a second
  // time here, when its number may already belong to something else.
  ~TListener() {
    if (Peer >= 0) close(Peer);
    close(Fd);
  }
  void Accept() { Peer = accept(Fd, nullptr, nullptr); }
  // Blocks until at least count bytes are in, or returns fewer once the peer closes or recv fails.
  // A read may bring more than asked for, and the extra is returned too, so comparing the whole
  // result also catches unexpected bytes that have already arrived.
  std::string ReadPeer(std::size_t count) {
    std::string got;
    char buf[4096];
    while (got.size() < count) {
      ssize_t n = recv(Peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  int Fd = -1;
  int Peer = -1;
  int Port = 0;
};

// Runs a CUComm port against a listener in the same process. The port's callbacks gather received
// bytes, trace lines and the loss of the device, and the test thread polls them. Each test binds
// NetCom to a URL before opening Comm.
class NetPortTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(FTraceLock);
      FTrace += line + "\n";
    });
    Comm.SetPortNumber(NetCom);
    Comm.OnRxChar = [this](CUComm::TCustomComm* sender, int count) {
      std::string buf(static_cast<std::size_t>(count), '\0');
      const int n = sender->Read(buf.data(), count);
      std::lock_guard<std::mutex> lock(FTraceLock);
      // Read may return fewer bytes than announced, or a negative value on failure; the clamp
      // keeps either from adding filler zeros or turning into a huge length.
      Received += buf.substr(0, static_cast<std::size_t>(std::max(n, 0)));
    };
    Comm.OnError = [this](CUComm::TCustomComm*, CUCommTyp::TCommErrors errors) {
      if (errors.Contains(CUCommTyp::ceDeviceLost)) Lost = true;
    };
  }
  // The port closes first, so its last trace lines still find the sink. The sink captures this
  // fixture and has to be removed before the fixture is destroyed.
  void TearDown() override {
    Comm.Close();
    SetTraceSink(nullptr);
  }
  std::string Trace() {
    std::lock_guard<std::mutex> lock(FTraceLock);
    return FTrace;
  }
  // True as soon as at least size bytes are in, false after ten seconds. The lock sits in an inner
  // block so that it is released during the sleep and the receive handler can append.
  bool WaitReceived(std::size_t size) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(FTraceLock);
        if (Received.size() >= size) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The code and message (UTF-8) Open fails with, and how long it took.
  struct TFailure {
    int Code = 0;
    std::string Message;
    double Ms = 0;
  };
  // A Code of 0 means that Open succeeded. Exceptions other than ECustomError pass through and
  // fail the test. The message is converted from the ANSI code page so that it can be compared
  // with UTF-8 literals.
  TFailure OpenFailure() {
    const auto start = Clock::now();
    TFailure failure;
    try {
      Comm.Open();
    } catch (const untError::ECustomError& e) {
      failure.Code = e.Code;
      failure.Message = AnsiToUtf8(e.Message());
    }
    failure.Ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return failure;
  }

  EmulatorLine::TTempEnvironment Environment;
  EmuLine::TPortBinding PortMap;  // port NetCom's network address
  // Guards Received as well as FTrace.
  std::mutex FTraceLock;
  std::string FTrace, Received;
  std::atomic<bool> Lost{false};
  // Declared last, so it is destroyed first, while the lock and strings its handlers use still
  // exist.
  CUComm::TComm Comm;
};

TEST_F(NetPortTest, RawBytesCrossBothWaysOverIPv6AndAClosedPeerIsALostDevice) {
  TListener server(AF_INET6);
  PortMap.Bind(NetCom, "tcp://[::1]:" + std::to_string(server.Port));
  Comm.Open();
  server.Accept();
  ASSERT_GE(server.Peer, 0);
  Comm.SetBaudRate(CUCommTyp::br19200);  // a converter's own setting: nothing goes out
  Comm.SetRTS(true);
  const std::string data = AllBytes();
  Comm.Write(data);
  EXPECT_EQ(server.ReadPeer(data.size()), data);
  ASSERT_EQ(send(server.Peer, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  ASSERT_TRUE(WaitReceived(data.size()));
  EXPECT_EQ(Received, data);

  close(server.Peer);
  // Keeps the listener's destructor from closing the descriptor again.
  server.Peer = -1;
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!Lost && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Lost);
  EXPECT_THAT(Trace(), HasSubstr("COM7 (tcp://[::1]:" + std::to_string(server.Port) + ") connection lost"));
  // Once the connection is lost, a write must throw instead of dropping the data silently.
  EXPECT_ANY_THROW(Comm.Write("x"));
}

TEST_F(NetPortTest, AClosedPeerMakesThePortLostEvenWhileItsEventThreadIsBusy) {
  // The event thread sits in a handler, so only the port's own look at the
  // socket can tell the next command that the connection is gone.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inHandler{false};
  // Replaces the fixture's handler with one that blocks until release is set, which holds the
  // event thread inside it.
  Comm.OnRxChar = [&](CUComm::TCustomComm*, int) {
    inHandler = true;
    released.wait();
  };
  TListener server;
  PortMap.Bind(NetCom, "tcp://127.0.0.1:" + std::to_string(server.Port));
  Comm.Open();
  server.Accept();
  ASSERT_EQ(send(server.Peer, "x", 1, 0), 1);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!inHandler && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(inHandler);
  EXPECT_FALSE(Comm.Lost());
  close(server.Peer);
  server.Peer = -1;
  // This wait shares the deadline set above, so both waits together take at most about ten
  // seconds.
  bool lost = false;
  while (!(lost = Comm.Lost()) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(lost);
  // Has to come before Close: the handler is still blocked, and this lets the event thread leave
  // it.
  release.set_value();
  Comm.Close();  // the handler is done with what it waits on before that goes
}

TEST_F(NetPortTest, ARefusedConnectionIsUnavailableWithTheReason) {
  // Nothing listens on the chosen port, so the kernel refuses at once. The host name also takes
  // the connection through name lookup.
  PortMap.Bind(NetCom, "rfc2217://localhost:" + std::to_string(Ser2net::FreePort()));
  const TFailure failure = OpenFailure();
  EXPECT_EQ(failure.Code, untError::errPortUnavailable);
  // The user's message is the general text followed by the system's reason in Russian, while the
  // trace carries the reason in English.
  EXPECT_EQ(failure.Message, "Порт недоступен: В соединении отказано");
  EXPECT_FALSE(Comm.IsOpen());
  EXPECT_THAT(Trace(), HasSubstr("Connection refused"));
  // A refusal must be reported straight away, not after a timeout has run out.
  EXPECT_LT(failure.Ms, 1000.0);
}

TEST_F(NetPortTest, AnUnansweredConnectionGivesUpWithinTheReadTimeout) {
  // A full backlog: the next connection's SYN is dropped, as by a host that
  // is not there.
  TListener server(AF_INET, 0);
  const sockaddr_in to{AF_INET, htons(static_cast<uint16_t>(server.Port)), {htonl(INADDR_LOOPBACK)}, {}};
  std::vector<int> fillers;
  // Even with a backlog of 0, Linux queues a connection, so several are started to fill the queue.
  // The sockets do not block, and the results of connect are ignored because some of these
  // attempts are meant to stay pending. The server never accepts, so the queue stays full.
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(fillers.back(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Gives the fillers' handshakes time to settle before the port makes its own attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  PortMap.Bind(NetCom, "tcp://127.0.0.1:" + std::to_string(server.Port));
  Comm.SetReadTimeout(400);
  const TFailure failure = OpenFailure();
  for (int fd : fillers) close(fd);
  EXPECT_EQ(failure.Code, untError::errPortUnavailable);
  EXPECT_EQ(failure.Message, "Порт недоступен: Время ожидания соединения истекло");
  EXPECT_THAT(Trace(), HasSubstr("no connection within 400 ms"));
  // The lower bound, a little under the 400 ms, shows that the port really waited; the upper one
  // leaves room for a slow machine.
  EXPECT_GE(failure.Ms, 350.0);
  EXPECT_LT(failure.Ms, 3000.0);
}

TEST_F(NetPortTest, AServerWithoutTheComPortOptionIsUnavailable) {
  TListener server;
  PortMap.Bind(NetCom, "rfc2217://127.0.0.1:" + std::to_string(server.Port));
  // Open waits for the server's reply to the COM port option, so accepting and refusing have to
  // run on another thread while Open is in progress.
  std::thread peer([&] {
    server.Accept();
    const std::string refusal = Command(DONT, OptComPort);
    // MSG_NOSIGNAL turns a write to a connection already closed into an error return, where
    // SIGPIPE would end the whole test program.
    send(server.Peer, refusal.data(), refusal.size(), MSG_NOSIGNAL);
  });
  const TFailure failure = OpenFailure();
  peer.join();
  EXPECT_EQ(failure.Code, untError::errPortUnavailable);
  EXPECT_EQ(failure.Message, "Порт недоступен");  // no system error: the reason is on the trace
  EXPECT_THAT(Trace(), HasSubstr("refuses the COM port option"));
}

TEST_F(NetPortTest, Rfc2217CarriesTheSettingsAndModemLinesAndReportsTheServersNotifications) {
  using namespace CURfc2217;
  TListener server;
  PortMap.Bind(NetCom, "rfc2217://127.0.0.1:" + std::to_string(server.Port));
  std::atomic<int> cts{0};
  Comm.OnCts = [&](CUComm::TCustomComm*) { ++cts; };
  // The server agrees to the COM port option and leaves the other requests unanswered, so Open
  // must not depend on replies to those.
  std::thread peer([&] {
    server.Accept();
    const std::string consent = Command(DO, OptComPort);
    send(server.Peer, consent.data(), consent.size(), MSG_NOSIGNAL);
  });
  // Set before Open, so the rate goes out with the opening settings and not as a separate change.
  Comm.SetBaudRate(CUCommTyp::br19200);
  Comm.Open();
  peer.join();
  Comm.SetRTS(false);
  Comm.SetDTR(true);
  Comm.SetBaudRate(CUCommTyp::br19200);  // unchanged: not sent again
  Comm.Write("\x7E\xFF\x01");
  // The exact stream, in order: the option requests, the four line settings (19200 baud, 8 data
  // bits, parity 1 for none, stop size 1), the two control changes, then the data with its 0xFF
  // doubled. A second baud rate message would push the rest out of place and fail the comparison.
  const std::string expected =
      Command(WILL, OptComPort) + Command(WILL, OptBinary) + Command(DO, OptBinary) +
      Command(WILL, OptSuppressGoAhead) + Command(DO, OptSuppressGoAhead) +
      Message(cSetBaudRate, BaudRateValue(19200)) + Message(cSetDataSize, Bytes({8})) +
      Message(cSetParity, Bytes({1})) + Message(cSetStopSize, Bytes({1})) + Message(cSetControl, Bytes({ctlRtsOff})) +
      Message(cSetControl, Bytes({ctlDtrOn})) + Bytes({0x7E, 0xFF, 0xFF, 0x01});
  EXPECT_EQ(server.ReadPeer(expected.size()), expected);

  // CTS changed, then data with an 0xFF in it.
  const std::string notice = Message(cNotifyModemState + ServerOffset, Bytes({0x11})) + Escape("\xFF\x02");
  send(server.Peer, notice.data(), notice.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(WaitReceived(2));
  EXPECT_EQ(Received, "\xFF\x02");
  // The notification travels ahead of the data in the stream, so the test counts on it having been
  // handled once both data bytes are in.
  EXPECT_EQ(cts, 1);
}

// ---- Through ser2net ---------------------------------------------------------------

constexpr BYTE EcrAddr = 2;

// Joins the whole chain: the driver opens the network port, ser2net accepts it and relays to the
// emulator's serial port, where the register answers. The parameter selects RFC 2217 when true and
// raw TCP when false, so every test here runs over both.
class Ser2netTest : public ::testing::TestWithParam<bool> {
protected:
  static constexpr BYTE BaudCode = 8;  // 115200: short exchanges

  void SetUp() override {
    // The skip leaves SetUp before anything is created, yet TearDown still runs, so it has to cope
    // with null pointers and an unbound port map.
    if (!Ser2net::Missing().empty()) GTEST_SKIP() << Ser2net::Missing();
    Environment = std::make_unique<EmulatorLine::TTempEnvironment>();
    Emu = std::make_unique<Emulator::TEmulator>();
    Emu->AddRegister(EcrAddr, EmulatorLine::AtBaudCode(EmuState::DefaultState(), BaudCode));
    Emu->Start();
    // The 115200 has to agree with BaudCode, which the register and the driver both use. The
    // emulator is already started because the server needs its port path.
    Server = std::make_unique<Ser2net::TSer2net>(Emu->PortPath(), GetParam(), 115200);
    PortMap.Bind(NetCom, Server->Url());
    Driver = std::make_unique<untDriver::TDriver>();
    untDevice::TDrvDevice& device = Driver->Devices().Current();
    device.SetPortNumber(NetCom);
    device.SetBaudRate(BaudCode);
    device.SetAddress(EcrAddr);
    // Enabled last, once the port, speed and address are set.
    Driver->SetEnabled(true);
  }
  void TearDown() override {
    // Taken down from the client's end: the driver goes while the server is still there, and the
    // server before the emulator port it relays.
    Driver.reset();
    Server.reset();
    Emu.reset();
    PortMap.Unbind();
    Environment.reset();
  }
  // 0 for success, the driver's own code for an ECustomError, 1 for other standard exceptions. One
  // of the tests calls it on a plain thread, where an escaping exception would end the program.
  static int CodeOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const untError::ECustomError& e) {
      return e.Code;
    } catch (const std::exception&) {
      return 1;  // any other failure
    }
    return 0;
  }
  void WriteText(const std::string& text) {
    untCmd::TSetTable set;
    set.Table = 7, set.Row = 2, set.Field = 1, set.FieldType = 1, set.Value = text;
    Driver->Execute(set);
    EXPECT_EQ(set.ResultByte(), 0);
  }
  // Cuts the value at the first NUL; without one, find gives npos and the whole value is kept.
  std::string ReadText() {
    untCmd::TGetTable get;
    get.Table = 7, get.Row = 2, get.Field = 1;
    Driver->Execute(get);
    return get.Value.substr(0, get.Value.find('\0'));
  }
  // The same cell as WriteText uses, read straight from the emulator with indexes from zero: table
  // 7 is Tables[6], field 1 is Fields[0] and row 2 is Texts[1].
  std::string StoredText() { return Emu->State(EcrAddr).Tables[6].Fields[0].Texts[1]; }

  std::unique_ptr<EmulatorLine::TTempEnvironment> Environment;
  EmuLine::TPortBinding PortMap;  // port NetCom's terminal server
  std::unique_ptr<Emulator::TEmulator> Emu;
  std::unique_ptr<Ser2net::TSer2net> Server;
  std::unique_ptr<untDriver::TDriver> Driver;
};

TEST_P(Ser2netTest, StateTablesAndDumpsCrossTheTerminalServerIntact) {
  untCmd::TECRState state;
  Driver->Execute(state);
  EXPECT_EQ(state.Operator, Emu->State(EcrAddr).Operator);
  EXPECT_EQ(state.Mode, Emu->State(EcrAddr).Mode);

  // "я" is 0xFF in the register's code page: IAC inside the request.
  const std::string text = Utf8ToAnsi("до свидания, яяя");
  // Makes sure the converted text does contain 0xFF, without which the test would not exercise the
  // escaping.
  ASSERT_NE(text.find('\xFF'), std::string::npos);
  WriteText(text);
  // Compares just the length of the text, since the stored field may be longer than what was
  // written.
  EXPECT_EQ(StoredText().substr(0, text.size()), text);
  EXPECT_EQ(ReadText().substr(0, text.size()), text);

  int withIac = 0;
  for (WORD block = 0; block < 64; ++block) {
    const std::string expected = EmuState::DumpBlock(3, block);
    // Blocks without 0xFF are skipped to save exchanges. The count checked after the loop makes
    // sure that at least four blocks were read, so the loop cannot pass by skipping everything.
    if (expected.find('\xFF') == std::string::npos) continue;
    ++withIac;
    untCmd::TDump dump;
    dump.DeviceNumber = 3;
    dump.BlockNumber = block;
    Driver->Execute(dump);
    EXPECT_EQ(dump.BlockData, expected) << "block " << block;
  }
  EXPECT_GT(withIac, 3);
}

TEST_P(Ser2netTest, APetrolRequestIsAnswered) {
  std::atomic<int> asked{0};
  Driver->SetOnRequest([&](untDriver::TCustomDriver*, untECRCmd::TEcrCmd& request) {
    ++asked;
    // The cast to a reference throws if the request is of another type. A sum of 0xFFFF also puts
    // 0xFF bytes into the request coming from the register.
    EXPECT_EQ(dynamic_cast<untECRCmd::TPayIn&>(request).Summ, 0xFFFF);
    request.Result = 0x2A;
  });
  Emulator::TPetrolOptions options;
  options.TimeoutMs = 2000;
  const std::optional<Emulator::TPetrolReply> reply =
      Emu->SendPetrolRequest(EcrAddr, Emulator::TPetrolKind::PayIn, {{"Summ", 0xFFFF}}, options);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Result, 0x2A);
  // Exactly one call: the request must not be repeated or handed to the handler twice.
  EXPECT_EQ(asked, 1);
}

TEST_P(Ser2netTest, AKilledTerminalServerFailsTheCommandAndTheNextOneRecovers) {
  // The reply waits; the server goes while the driver waits for it.
  Emu->AddFault({.Kind = Emulator::TFaultKind::Delay, .Nth = Emu->RepliesSent() + 1, .DurationMs = 1500});
  Driver->SetRepeatCount(2);
  // Starts at a value that CodeOf does not use for success or for a general failure, so an unset
  // result stands out.
  std::atomic<int> code{-100};
  std::thread command([&] { code = CodeOf([&] { WriteText(Utf8ToAnsi("ПОТЕРЯНО")); }); });
  // Waits until the register has logged the frame starting with 0x1E. The command has then crossed
  // the server and its reply is being held for 1500 ms, so the kill lands while the driver is
  // waiting.
  ASSERT_TRUE(Emu->WaitForRecords(
      [](const std::vector<Emulator::TLogRecord>& records) {
        for (const Emulator::TLogRecord& r : records)
          if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received &&
              !r.Data.empty() && static_cast<BYTE>(r.Data[0]) == 0x1E)
            return true;
        return false;
      },
      10000));
  Server->Kill();
  command.join();
  // Either code is right: it depends on whether the last attempt failed in the exchange or in
  // opening the port again.
  EXPECT_THAT(code.load(), ::testing::AnyOf(untError::errNoConnection, untError::errPortUnavailable));

  // The port map is not bound again, so the server must come back at the address it had.
  ASSERT_TRUE(Server->Start()) << Server->Log();
  Emu->ClearFaults();
  // More attempts than before, to give the driver room to find the dead connection and open a new
  // one.
  Driver->SetRepeatCount(8);
  const std::string text = Utf8ToAnsi("СНОВА НА СВЯЗИ");
  WriteText(text);  // no reopening by hand
  EXPECT_EQ(StoredText().substr(0, text.size()), text);
  EXPECT_EQ(ReadText().substr(0, text.size()), text);
}

INSTANTIATE_TEST_SUITE_P(Accepters, Ser2netTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Rfc2217" : "RawTcp"; });

}  // namespace

// ---- The emulator on a TCP port ------------------------------------------------------

namespace {

// The state query's result against an emulator listening on kind, with the
// register at baud code 5 and the driver at driverCode.
int StateOverListener(const std::string& kind, BYTE driverCode) {
  EmulatorLine::TTempEnvironment environment;
  Emulator::TOptions options;
  // Port 0 asks for a free port; PortPath then returns the URL with the real one, and that is what
  // gets bound.
  options.Listen = kind + ":0";
  Emulator::TEmulator emu(options);
  emu.AddRegister(EcrAddr, EmulatorLine::AtBaudCode(EmuState::DefaultState(), 5));
  emu.Start();
  EXPECT_THAT(emu.PortPath(), ::testing::StartsWith(kind + "://127.0.0.1:"));
  EmuLine::TPortBinding portMap;
  portMap.Bind(NetCom, emu.PortPath());
  untDriver::TDriver driver;
  untDevice::TDrvDevice& device = driver.Devices().Current();
  device.SetPortNumber(NetCom);
  device.SetBaudRate(driverCode);
  device.SetAddress(EcrAddr);
  driver.SetEnabled(true);
  // A single attempt, so the case with mismatched speeds ends without repeats.
  driver.SetRepeatCount(1);
  try {
    untCmd::TECRState state;
    driver.Execute(state);
    // 0 when the operator in the reply matches the register's, 1 when a reply came but differs.
    // Leaving the function destroys the driver before the port map and the emulator, in reverse
    // order of declaration.
    return state.Operator == emu.State(EcrAddr).Operator ? 0 : 1;
  } catch (const untError::ECustomError& e) {
    return e.Code;
  }
}

}  // namespace

TEST(EmulatorListener, AnswersOverTcpAndHearsOnlyItsSpeedOverRfc2217) {
  EXPECT_EQ(StateOverListener("tcp", 5), 0);
  EXPECT_EQ(StateOverListener("tcp", 4), 0);  // a raw stream carries no speed
  EXPECT_EQ(StateOverListener("rfc2217", 5), 0);
  // RFC 2217 passes the driver's speed to the emulator. Code 4 does not match the register's 5, so
  // the register stays silent and the driver reports no connection.
  EXPECT_EQ(StateOverListener("rfc2217", 4), untError::errNoConnection);
}
