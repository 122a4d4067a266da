// The serial port against pseudo-terminals: the test holds the master side.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "driver/commands/untError.h"
#include "driver/link/CUComm.h"
#include "driver/link/CUCommSpeed.h"
#include "platform/Registry.h"
#include "platform/Trace.h"

namespace {

using namespace CUComm;
using untError::ECustomError;
using std::chrono::milliseconds;

// MapPort stores the pseudo-terminal's path under this key as value "COM7", so opening port 7
// reaches the slave side.
constexpr int PortNo = 7;
const char* const PortsKey = "Software\\Kelvora\\Zelvo\\Ports";

// One pseudo-terminal; Probe is a slave descriptor opened before the port,
// used only for termios read-back (it never reads data).
class TPty {
public:
  TPty() {
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(Master, 0);
    EXPECT_EQ(grantpt(Master), 0);
    EXPECT_EQ(unlockpt(Master), 0);
    SlavePath = ptsname(Master);
    Probe = open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(Probe, 0);
  }
  ~TPty() {
    CloseMaster();
    if (Probe >= 0) close(Probe);
  }
  void CloseMaster() {
    if (Master >= 0) close(Master);
    Master = -1;
  }
  // Reads until count bytes arrived or the time is up, pausing between
  // chunks to act as a slow reader.
  std::string ReadMaster(std::size_t count, milliseconds pause = milliseconds(0), std::size_t chunk = 65536) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{Master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      ssize_t n = read(Master, buf, std::min(chunk, count - got.size()));
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return got;
  }
  // What has arrived, once nothing more comes for a while.
  std::string ReadArrived() {
    std::string got;
    pollfd p{Master, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 300) > 0) {
      const ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  void WriteMaster(const std::string& bytes) {
    ASSERT_EQ(write(Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int Master = -1;
  int Probe = -1;
  std::string SlavePath;
};

// Waits for something a handler reports.
class TSignal {
public:
  void Add(const std::string& bytes = "") {
    std::lock_guard<std::mutex> lock(FLock);
    ++FCount;
    FData += bytes;
    FCond.notify_all();
  }
  // Counts from construction and is not reset, so a report made before the wait still satisfies
  // it. A zero timeout only checks the present count.
  bool WaitCount(int count, milliseconds timeout = milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(FLock);
    return FCond.wait_for(lock, timeout, [&] { return FCount >= count; });
  }
  bool WaitData(std::size_t size, milliseconds timeout = milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(FLock);
    return FCond.wait_for(lock, timeout, [&] { return FData.size() >= size; });
  }
  std::string Data() {
    std::lock_guard<std::mutex> lock(FLock);
    return FData;
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  int FCount = 0;
  std::string FData;
};

double ProcessCpuSeconds() {
  // The process clock adds up all threads, so a spinning event thread shows here although the test
  // thread sleeps.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU time the process uses while it sleeps for a second.
double CpuOverOneSecond() {
  double start = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return ProcessCpuSeconds() - start;
}

// Returns 0 when the port opened, and then leaves it open. Exceptions other than ECustomError pass
// through and fail the test.
int ErrorCodeOfOpen(TComm& comm) {
  try {
    comm.Open();
  } catch (const ECustomError& e) {
    return e.Code;
  }
  return 0;
}

// Each test gets its own registry file and pseudo-terminal. Handlers run on the port's event
// thread and report through the TSignal members, on which the test thread waits.
class CommTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep test processes running at the same time from sharing one
    // store.
    FStore = std::filesystem::temp_directory_path() /
             ("zelvo-comm-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg");
    std::filesystem::remove(FStore);
    // The variable must be set before the stores are reloaded, and the port mapped after that, so
    // that the mapping goes to this test's file.
    setenv("ZELVO_REGISTRY", FStore.c_str(), 1);
    RegReloadStores();
    FPty = std::make_unique<TPty>();
    MapPort(PortNo, FPty->SlavePath);
    Comm.SetPortNumber(PortNo);
  }
  void TearDown() override {
    Comm.Close();
    // The sink captures this, so it has to go before the fixture does.
    SetTraceSink(nullptr);
    std::filesystem::remove(FStore);
    unsetenv("ZELVO_REGISTRY");
    RegReloadStores();
  }
  // Mapping a number again replaces its path, and the next Open uses the new one.
  static void MapPort(int number, const std::string& path) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(PortsKey, true));
    reg.WriteString("COM" + std::to_string(number), path);
  }
  // Bytes written reach the master, bytes from the master are reported and read.
  void ExpectRoundTrip(TPty& pty) {
    Comm.Write("ping\x7E\x7D\n");
    EXPECT_EQ(pty.ReadMaster(7), "ping\x7E\x7D\n");
    pty.WriteMaster("pong\r\n");
    ASSERT_TRUE(Received.WaitData(6));
    EXPECT_EQ(Received.Data(), "pong\r\n");
  }
  void CaptureTrace() {
    // Starting empty lets a loop over several cases see only the lines of the current one.
    Trace.clear();
    SetTraceSink([this](const std::string& line) { Trace += line + "\n"; });
  }
  void BindReceiver() {
    Comm.OnRxChar = [this](TCustomComm* sender, int count) {
      EXPECT_EQ(sender, &Comm);
      std::string buf(static_cast<std::size_t>(count), '\0');
      // The count reported must be readable in full by one Read. Below, a negative result is
      // clamped to 0 so that it cannot turn into a huge length.
      int n = sender->Read(buf.data(), count);
      EXPECT_EQ(n, count);
      Received.Add(buf.substr(0, static_cast<std::size_t>(std::max(n, 0))));
    };
  }

  std::filesystem::path FStore;
  std::unique_ptr<TPty> FPty;
  // What the handlers report; they outlive the port, which closes first.
  TSignal Received, TxEmpty, Calls, Lost;
  // Written on the event thread and polled by the test thread, hence atomic.
  std::atomic<int> LastCount{0};
  std::string Trace;  // lines of the open attempts, written on this thread
  TComm Comm;
};

TEST_F(CommTest, DefaultsAndClosedPort) {
  TComm c;
  EXPECT_EQ(c.PortNumber(), 2);
  EXPECT_EQ(c.ReadTimeout(), 1000);
  EXPECT_EQ(c.WriteTimeout(), 1000);
  EXPECT_EQ(c.ReadBufSize(), 4096);
  EXPECT_EQ(c.WriteBufSize(), 2048);
  EXPECT_EQ(c.MonitorEvents(), AllCommEvents);
  EXPECT_EQ(c.BaudRate(), br9600);
  EXPECT_EQ(c.Parity(), paNone);
  EXPECT_EQ(c.Stopbits(), sb10);
  EXPECT_EQ(c.Databits(), da8);
  EXPECT_EQ(c.FlowControl(), fcDefault);
  EXPECT_TRUE(c.Options().Empty());
  EXPECT_EQ(c.EventChars().XonChar(), 17);
  EXPECT_EQ(c.EventChars().XoffChar(), 19);
  EXPECT_FALSE(c.IsOpen());
  try {
    c.Write("x");
    FAIL() << "write on a closed port";
  } catch (const ECustomError& e) {
    EXPECT_EQ(e.Code, untError::errNotEnabled);
  }
  // With no device open, closing and switching a modem line must pass without an exception.
  c.Close();
  c.SetRTS(true);
  c.SetBaudRate(br115200);  // only stored
  EXPECT_EQ(c.BaudRate(), br115200);
}

TEST_F(CommTest, BytesBothWaysAndTxEmpty) {
  Comm.OnTxEmpty = [this](TCustomComm*) { TxEmpty.Add(); };
  BindReceiver();
  Comm.Open();
  Comm.SetActive(true);  // already open: nothing
  EXPECT_TRUE(Comm.IsOpen());
  ExpectRoundTrip(*FPty);
  EXPECT_TRUE(TxEmpty.WaitCount(1));
}

TEST_F(CommTest, LargeWriteDoesNotBlockAndArrivesInOrder) {
  Comm.OnTxEmpty = [this](TCustomComm*) { TxEmpty.Add(); };
  Comm.Open();
  std::string data;
  // Each block of 256 bytes is the previous one shifted by one: index 0 gives 0 and index 256
  // gives 1793 & 0xFF = 1. All 256 blocks differ, so a lost or swapped block shows.
  for (int i = 0; i < 65536; ++i) data += static_cast<char>((i * 7 + i / 256) & 0xFF);
  auto start = std::chrono::steady_clock::now();
  // Nobody reads the master yet, and the data far exceeds the default write buffer of 2048, so
  // both calls must queue their bytes and return within the second.
  EXPECT_EQ(Comm.Write(data.substr(0, 40000)), 40000);
  EXPECT_EQ(Comm.Write(data.substr(40000)), 25536);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // At most 1024 bytes every 2 ms takes at least 64 reads, which makes the port resume a blocked
  // transmission many times.
  EXPECT_EQ(FPty->ReadMaster(data.size(), milliseconds(2), 1024), data);
  EXPECT_TRUE(TxEmpty.WaitCount(1));
}

TEST_F(CommTest, ReadReturnsWhatHasArrivedAtOnce) {
  Comm.Open();
  char buf[100];
  auto start = std::chrono::steady_clock::now();
  // An empty line gives 0 well before the read timeout of 1000 ms.
  EXPECT_EQ(Comm.Read(buf, sizeof buf), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500));
  FPty->WriteMaster("abc");
  std::string got;
  // The bytes may come in pieces, so reads are collected for about 2 s at most.
  for (int i = 0; i < 200 && got.size() < 3; ++i) {
    int n = Comm.Read(buf, sizeof buf);
    got.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(got, "abc");
}

// A client that closes as soon as it has written (a reply, the last
// command) still has its bytes delivered, those still in the port's own
// queue included; the other side reads them only after the close.
TEST_F(CommTest, WhatWasWrittenBeforeTheCloseStillArrives) {
  Comm.Open();
  Comm.Write("\x02reply\x7E");
  Comm.Close();
  EXPECT_EQ(FPty->ReadMaster(7), "\x02reply\x7E");

  std::string data;
  for (int i = 0; i < 65536; ++i) data += static_cast<char>((i * 13 + i / 512) & 0xFF);
  std::string got;
  std::thread reader([&] { got = FPty->ReadMaster(data.size(), milliseconds(2), 1024); });
  Comm.Open();
  Comm.Write(data);
  Comm.Close();
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

// What is stuck is discarded, so the next open sends no stale bytes.
TEST_F(CommTest, ALineThatTakesNothingDoesNotHoldTheClose) {
  BindReceiver();
  Comm.Open();
  Comm.Write(std::string(65536, 'x'));
  const auto start = std::chrono::steady_clock::now();
  Comm.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::string held = FPty->ReadArrived();  // what the line had taken
  EXPECT_LT(held.size(), 65536u);
  EXPECT_EQ(held, std::string(held.size(), 'x'));
  EXPECT_EQ(ErrorCodeOfOpen(Comm), 0);
  ExpectRoundTrip(*FPty);
}

TEST_F(CommTest, SecondOpenerIsRefused) {
  CaptureTrace();
  Comm.Open();
  TComm second;
  second.SetPortNumber(PortNo);
  EXPECT_EQ(ErrorCodeOfOpen(second), untError::errPortUnavailable);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_NE(Trace.find("busy"), std::string::npos) << Trace;

  // The refusal must also hold between processes, so a child tries the same port and reports
  // through its exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TComm other;
    other.SetPortNumber(PortNo);
    // _exit skips the child's copies of the destructors and the test framework's shutdown, which
    // belong to the parent.
    _exit(ErrorCodeOfOpen(other) == untError::errPortUnavailable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int exclusive = -1;
  // The exclusive flag belongs to the terminal and not to a descriptor, so the probe can read what
  // the port set.
  ASSERT_EQ(ioctl(FPty->Probe, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  Comm.Close();
  // Free for an unprivileged opener too, though the probe still holds the
  // device.
  ASSERT_EQ(ioctl(FPty->Probe, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(ErrorCodeOfOpen(second), 0);  // free again
}

TEST_F(CommTest, WhatIsNotASerialDeviceIsUnavailable) {
  std::filesystem::path file = FStore.string() + ".file";
  std::ofstream(file) << "x";
  struct Case {
    std::string Path;
    const char* Reason;
  } cases[] = {{file.string(), "not a character device"},
               {"/dev/null", "not a terminal"},
               {"/nonexistent/tty", "No such file"}};
  for (const Case& c : cases) {
    CaptureTrace();
    MapPort(PortNo, c.Path);
    EXPECT_EQ(ErrorCodeOfOpen(Comm), untError::errPortUnavailable) << c.Path;
    EXPECT_FALSE(Comm.IsOpen());
    EXPECT_NE(Trace.find(c.Reason), std::string::npos) << Trace;
  }
  std::filesystem::remove(file);
}

TEST_F(CommTest, UnmappedPortIsTtyS) {
  // A mapped number gives its registry path; others count from zero, so port 12 is ttyS11.
  EXPECT_EQ(TCustomComm::PortDevicePath(PortNo), FPty->SlavePath);
  EXPECT_EQ(TCustomComm::PortDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(TCustomComm::PortDevicePath(12), "/dev/ttyS11");
}

TEST_F(CommTest, ModemLinesAreNoOpsOnPty) {
  Comm.Open();
  // A pseudo-terminal has no modem lines. While the device is present, the system's refusal to
  // switch them must not surface as an error.
  EXPECT_NO_THROW(Comm.SetRTS(true));
  EXPECT_NO_THROW(Comm.SetRTS(false));
  EXPECT_NO_THROW(Comm.SetDTR(true));
  EXPECT_NO_THROW(Comm.SetDTR(false));
}

TEST_F(CommTest, ARefusedModemLineLosesThePortAtOnce) {
  // The event thread is held in a handler, so only the refusal can tell the
  // port that its device went.
  TSignal release;
  Comm.OnRxChar = [&](TCustomComm*, int) {
    Calls.Add();
    // Holds the event thread until the test releases it, for at most the default 5 s.
    release.WaitCount(1);
  };
  Comm.Open();
  FPty->WriteMaster("x");
  ASSERT_TRUE(Calls.WaitCount(1));
  FPty->CloseMaster();
  EXPECT_THROW(Comm.SetRTS(true), ECustomError);
  EXPECT_TRUE(Comm.Lost());
  // The handler is released first so that it can return. The port is closed here rather than in
  // TearDown because the handler refers to release, a local that is gone by then.
  release.Add();
  Comm.Close();
}

TEST_F(CommTest, LostMayBeAskedWhileAnotherThreadOpensAndClosesThePort) {
  // A driver object's client may disable it on one thread while a command
  // on another asks whether the port failed.
  std::atomic<bool> done{false};
  std::thread asker([&] {
    while (!done) EXPECT_FALSE(Comm.Lost());
  });
  for (int i = 0; i < 100; ++i) {
    Comm.Open();
    Comm.Close();
  }
  done = true;
  asker.join();
}

// Whatever handshake the line had before, an explicit flow control leaves
// only its own, and the parity check follows Options in every mode.
TEST_F(CommTest, FlowControlAndOptionsReplaceTheSystemFlags) {
  constexpr tcflag_t Soft = IXON | IXOFF | IXANY;
  static constexpr struct {
    TFlowControl Flow;
    bool ParityCheck;
    tcflag_t Input;  // of Soft and INPCK
    bool Rts;
  } cases[] = {
      {fcNone, false, 0, false},
      {fcNone, true, INPCK, false},
      {fcCTS, false, 0, true},
      {fcSoftware, false, IXON | IXOFF, false},
      {fcDefault, false, Soft, true},
      {fcDefault, true, Soft | INPCK, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flow " << c.Flow << " parity check " << c.ParityCheck);
    termios before{};
    ASSERT_EQ(tcgetattr(FPty->Probe, &before), 0);
    // Every flag is set again before each case, since the previous one changed them. With
    // fcSoftware and no parity check, IXANY and INPCK must be cleared while IXON and IXOFF stay;
    // fcDefault must leave all three software flags.
    before.c_iflag |= Soft | INPCK;
    before.c_cflag |= CRTSCTS;
    ASSERT_EQ(tcsetattr(FPty->Probe, TCSANOW, &before), 0);
    Comm.SetFlowControl(c.Flow);
    Comm.SetOptions(c.ParityCheck ? TCommOptions{coParityCheck} : TCommOptions{});
    Comm.Open();
    termios after{};
    ASSERT_EQ(tcgetattr(FPty->Probe, &after), 0);
    EXPECT_EQ(after.c_iflag & (Soft | INPCK), c.Input);
    EXPECT_EQ((after.c_cflag & CRTSCTS) != 0, c.Rts);
    Comm.Close();
  }
}

TEST_F(CommTest, TheHandshakeCharactersReachTheLineOnOpenAndWhenChanged) {
  Comm.EventChars().SetXonChar(0x05);  // stored while closed, applied on open
  Comm.Open();
  termios t{};
  ASSERT_EQ(tcgetattr(FPty->Probe, &t), 0);
  EXPECT_EQ(t.c_cc[VSTART], 0x05);
  EXPECT_EQ(t.c_cc[VSTOP], 19);
  // On an open port the change reaches the line at once, and the other character must keep its
  // value.
  Comm.EventChars().SetXoffChar(0x06);
  ASSERT_EQ(tcgetattr(FPty->Probe, &t), 0);
  EXPECT_EQ(t.c_cc[VSTART], 0x05);
  EXPECT_EQ(t.c_cc[VSTOP], 0x06);
  EXPECT_EQ(Comm.EventChars().XoffChar(), 0x06);
}

TEST_F(CommTest, EveryBitRateIsApplied) {
  // 14400, 56000, 128000 and 256000 have no B constant in Linux termios, so speeds are read back
  // as plain numbers through GetLineSpeed.
  static constexpr struct {
    TBaudrate Rate;
    unsigned Bits;
  } rates[] = {{br110, 110},       {br300, 300},       {br600, 600},       {br1200, 1200},
               {br2400, 2400},     {br4800, 4800},     {br9600, 9600},     {br14400, 14400},
               {br19200, 19200},   {br38400, 38400},   {br56000, 56000},   {br57600, 57600},
               {br115200, 115200}, {br128000, 128000}, {br256000, 256000}};
  Comm.SetBaudRate(br256000);  // stored while closed, applied on open
  Comm.Open();
  unsigned in = 0, out = 0;
  ASSERT_EQ(CUCommSpeed::GetLineSpeed(FPty->Probe, in, out), 0);
  EXPECT_EQ(out, 256000u);
  for (const auto& r : rates) {
    EXPECT_EQ(BaudrateToBits(r.Rate), r.Bits);
    // The port stays open through the loop, so each rate has to be applied without reopening.
    Comm.SetBaudRate(r.Rate);
    ASSERT_EQ(CUCommSpeed::GetLineSpeed(FPty->Probe, in, out), 0);
    EXPECT_EQ(in, r.Bits);
    EXPECT_EQ(out, r.Bits);
  }
}

TEST_F(CommTest, IdlePortUsesNoCpu) {
  BindReceiver();
  Comm.Open();
  EXPECT_LT(CpuOverOneSecond(), 0.1);
}

// Bytes a handler leaves unread do not make the thread spin; the next
// arrival reports everything waiting.
TEST_F(CommTest, UnreadBytesDoNotSpin) {
  Comm.OnRxChar = [this](TCustomComm*, int count) {
    // Stored before the call is counted, so once WaitCount returns the value is already there.
    LastCount = count;
    Calls.Add();
  };
  Comm.Open();
  FPty->WriteMaster("abc");
  ASSERT_TRUE(Calls.WaitCount(1));
  EXPECT_LT(CpuOverOneSecond(), 0.2);
  // A few repeated calls are tolerated; a thread that spins on the three unread bytes would make
  // far more than ten.
  EXPECT_FALSE(Calls.WaitCount(10, milliseconds(0)));
  FPty->WriteMaster("de");
  // Three bytes left unread plus two new ones make 5. The value is polled, as the number of calls
  // leading to it is not fixed.
  for (int i = 0; i < 500 && LastCount != 5; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(LastCount, 5);
}

// An end-of-file character alone in canonical mode makes the line readable
// with nothing to read: the thread wakes, but OnRxChar is not called.
TEST_F(CommTest, NoRxCharWhenNoByteWaits) {
  Comm.OnRxChar = [this](TCustomComm*, int count) {
    LastCount = count;
    Calls.Add();
  };
  Comm.Open();
  termios t{};
  ASSERT_EQ(tcgetattr(FPty->Probe, &t), 0);
  // Set through the probe after Open, so that the port's own line setup does not undo it.
  t.c_lflag |= ICANON;
  t.c_cc[VEOF] = 4;
  ASSERT_EQ(tcsetattr(FPty->Probe, TCSANOW, &t), 0);
  FPty->WriteMaster("\x04");
  EXPECT_FALSE(Calls.WaitCount(1, milliseconds(300)));
  FPty->WriteMaster("ab\n");
  ASSERT_TRUE(Calls.WaitCount(1));
  // Two letters and the newline; the earlier end-of-file character must not be counted.
  EXPECT_EQ(LastCount, 3);
}

TEST_F(CommTest, VanishedDeviceIsReportedAndPortReopens) {
  Comm.OnError = [this](TCustomComm*, TCommErrors errors) {
    if (errors.Contains(ceDeviceLost)) Lost.Add();
  };
  BindReceiver();
  Comm.Open();
  FPty->CloseMaster();
  ASSERT_TRUE(Lost.WaitCount(1));
  // A hung-up terminal polls as ready without end, so the event thread has to stop waiting on it.
  EXPECT_LT(CpuOverOneSecond(), 0.2);
  EXPECT_THROW(Comm.Write("x"), Exception);
  Comm.Close();

  auto fresh = std::make_unique<TPty>();
  // The new terminal may have another path, so the mapping is renewed before the port reopens.
  // Nothing was received earlier, which ExpectRoundTrip relies on.
  MapPort(PortNo, fresh->SlavePath);
  Comm.Open();
  ExpectRoundTrip(*fresh);
}

}  // namespace
