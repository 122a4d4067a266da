#pragma once
// What the tests of the ZelvoDrv server share: the server registered into a
// temporary registry store by zelvo-regsvr (once per program), a line of
// emulated registers on a pseudo-terminal bound as COM1, and a driver object
// created through the registry as "Addin.Zelvo". The program never links the
// server library.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "emulator/Emulator.h"
#include "platform/CodePage.h"
#include "platform/Com.h"

namespace AutomationTest {

using namespace ZelvoDrv_TLB;

constexpr int LinePort = 1;      // the emulator's line
constexpr int StandInPort = 2;   // TFixedReplyEcr's line

// A property through its early-bound getter, S_OK expected; texts as UTF-8.
template <class I, class T>
auto Prop(const TComPtr<I>& object, HRESULT (STDMETHODCALLTYPE I::*getter)(T*)) {
  T value{};
  EXPECT_EQ(S_OK, (object.Get()->*getter)(&value));
  if constexpr (std::is_same_v<T, BSTR>)
    return AnsiToUtf8(TBStr::Attach(value).ToAnsi());
  else
    return value;
}

// The text of the thread's error information (UTF-8), empty when none.
std::string ErrorInfoText();

// Creates "Addin.Zelvo" through the registry.
TComPtr<IZelvo> CreateDriver();

// The ECR's request frames received by the emulator with command code code.
std::size_t RequestsReceived(const Emulator::TEmulator& emu, BYTE code);

class TDriverTest : public ::testing::Test {
protected:
  // A register at address 2 with the default state, bound as COM1, and a
  // new driver object (current device: COM1, 4800 baud, address 2).
  void SetUp() override;
  void TearDown() override;

  // DeviceEnabled = true, expected to succeed.
  void Enable();
  void Disable();
  LONG ResultCode() { return Prop(Drv, &IZelvo::get_ResultCode); }
  std::string ResultDescription() { return Prop(Drv, &IZelvo::get_ResultDescription); }

  Emulator::TEmulator& Emu() { return *FEmu; }
  // Stops the line and starts it again with registers at these addresses.
  void RestartWith(const std::vector<BYTE>& addresses);

  TComPtr<IZelvo> Drv;

private:
  std::unique_ptr<Emulator::TEmulator> FEmu;
};

// An ISearchEvent sink that collects what it receives.
class TSearchSink : public TAutoObject<ISearchEvent> {
public:
  struct TFound {
    BYTE PortNumber, BaudRate, Addr;
    VARIANT_BOOL Fuel;
  };
  HRESULT STDMETHODCALLTYPE DeviceFound(BYTE PortNumber, BYTE BaudRate, BYTE Addr,
                                        VARIANT_BOOL Fuel) override;
  // Waits until count calls have come; what came.
  std::vector<TFound> WaitFor(std::size_t count, int timeoutMs);

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TFound> FFound;
};

// A stand-in register on its own pseudo-terminal, bound as COM2, that
// answers every request frame with the same reply payload (the emulator
// answers a command it knows only by the book).
class TFixedReplyEcr {
public:
  // sender >= 0: every reply comes from that address instead of the one
  // the request was sent to (an ECR at address 1 answering a search);
  // destination: the station the replies are addressed to.
  explicit TFixedReplyEcr(std::string reply, int sender = -1, BYTE destination = 1);
  ~TFixedReplyEcr();
  TFixedReplyEcr(const TFixedReplyEcr&) = delete;
  TFixedReplyEcr& operator=(const TFixedReplyEcr&) = delete;

private:
  void Run();

  std::string FReply;
  int FSender;
  BYTE FDestination;
  int FMaster = -1;
  int FSlave = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace AutomationTest
