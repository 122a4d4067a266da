/*
 * Builds the shared ground for the driver tests: emulated registers on one serial line, a driver
 * object created through COM, and helpers that observe both. The fixture starts the line before
 * creating the driver and releases the driver before the line. The search sink lets a callback
 * thread and a waiting test meet at one mutex and condition variable. The fixed-reply responder
 * publishes its terminal's path in the registry, then answers requests on its own thread until its
 * destructor stops it.
 */
#include "tests/driver/automation/AutomationTest.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "driver/link/untECR.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "tests/support/ServerEnvironment.h"

namespace AutomationTest {

namespace {

const char* const PortsKey = "Software\\Kelvora\\Zelvo\\Ports";

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment::TServerEnvironment("automation"));

}  // namespace

std::string ErrorInfoText() {
  TComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
  TBStr description;
  info->GetDescription(description.Put());
  return AnsiToUtf8(description.ToAnsi());
}

// Failures are noted without stopping, because gtest's fatal assertions need a void function. The
// pointer can therefore come back empty, and SetUp checks it.
TComPtr<IZelvo> CreateDriver() {
  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"Addin.Zelvo", &clsid));
  TComPtr<IZelvo> driver;
  EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZelvo,
                                   driver.PutVoid()));
  return driver;
}

std::size_t RequestsReceived(const Emulator::TEmulator& emu, BYTE code) {
  std::size_t count = 0;
  for (const Emulator::TLogRecord& r : emu.Records())
    if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received &&
        !r.IsReply() && !r.Data.empty() && static_cast<BYTE>(r.Data[0]) == code)
      ++count;
  return count;
}

// ---------------------------------------------------------------- TDriverTest

void TDriverTest::SetUp() {
  RestartWith({2});
  Drv = CreateDriver();
  ASSERT_TRUE(Drv);
}

void TDriverTest::TearDown() {
  Drv.Reset();
  FEmu.reset();
}

void TDriverTest::RestartWith(const std::vector<BYTE>& addresses) {
  // The old emulator goes before the new one is built, since both bind LinePort.
  FEmu.reset();
  Emulator::TOptions options;
  options.BindCom = LinePort;
  FEmu = std::make_unique<Emulator::TEmulator>(options);
  for (BYTE address : addresses) {
    EmuState::TState state = EmuState::DefaultState();
    state.Address = address;
    state.Operator = address;  // tells the registers apart
    FEmu->AddRegister(address, state);
  }
  FEmu->Start();
}

void TDriverTest::Enable() {
  ASSERT_EQ(S_OK, Drv->put_DeviceEnabled(VARIANT_TRUE));
  // S_OK alone does not prove success: the driver can return it and still record a failure in
  // ResultCode.
  ASSERT_EQ(0, ResultCode()) << ResultDescription();
}

void TDriverTest::Disable() { ASSERT_EQ(S_OK, Drv->put_DeviceEnabled(VARIANT_FALSE)); }

// ---------------------------------------------------------------- TSearchSink

HRESULT TSearchSink::DeviceFound(BYTE PortNumber, BYTE BaudRate, BYTE Addr, VARIANT_BOOL Fuel) {
  std::lock_guard<std::mutex> lock(FLock);
  FFound.push_back({PortNumber, BaudRate, Addr, Fuel});
  FChanged.notify_all();
  return S_OK;
}

std::vector<TSearchSink::TFound> TSearchSink::WaitFor(std::size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  // The predicate counts calls that came before the wait began and ignores spurious wake-ups.
  // After a timeout the result may hold fewer than count entries.
  FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return FFound.size() >= count; });
  return FFound;
}

// ---------------------------------------------------------------- TFixedReplyEcr

TFixedReplyEcr::TFixedReplyEcr(std::string reply, int sender, BYTE destination)
    : FReply(std::move(reply)), FSender(sender), FDestination(destination) {
  FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
    throw std::runtime_error("no pseudo-terminal");
  const std::string slavePath = ptsname(FMaster);
  // Held open so that the master never sees a hang-up between two opens.
  FSlave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  tcgetattr(FSlave, &raw);
  // Raw mode turns off echo and line editing, which would send requests back or alter binary frame
  // bytes.
  cfmakeraw(&raw);
  tcsetattr(FSlave, TCSANOW, &raw);
  TRegistry registry;
  registry.OpenKey(PortsKey, true);
  registry.WriteString(Format("COM%d", StandInPort), slavePath);
  // Started last, since Run uses the descriptors and reply settings at once.
  FThread = std::thread([this] { Run(); });
}

TFixedReplyEcr::~TFixedReplyEcr() {
  // Stop, join, then close: Run still uses FMaster until it ends, and its 20 ms poll timeout lets
  // it notice the flag on a silent line.
  FStop = true;
  FThread.join();
  close(FSlave);
  close(FMaster);
}

void TFixedReplyEcr::Run() {
  untECR::TFrameReceiver receiver;
  receiver.OnFrame = [&](const untECR::TRawFrame& frame) {
    if (frame.IsReply() || !frame.ChecksumOk) return;
    // With sender -1 a request to address 2 is answered from 2; with sender 1 it is answered from
    // 1.
    const BYTE sender = FSender >= 0 ? static_cast<BYTE>(FSender) : frame.Destination;
    const std::string bytes = untECR::EncodeFrame(FDestination, sender,
                                                  untECR::FrameTypeReply, frame.N1, frame.N2,
                                                  FReply);
    if (write(FMaster, bytes.data(), bytes.size()) < 0) return;
  };
  while (!FStop) {
    pollfd p{FMaster, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
    char buffer[256];
    const ssize_t n = read(FMaster, buffer, sizeof buffer);
    if (n > 0) receiver.Feed(std::string(buffer, static_cast<std::size_t>(n)));
  }
}

}  // namespace AutomationTest
