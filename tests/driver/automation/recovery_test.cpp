// The driver object after its port failed (a cable pulled, the register's
// line gone): the next command reopens the port, and the failure reads as
// the driver's code with a Russian text.
#include "tests/driver/automation/AutomationTest.h"

#include <algorithm>
#include <chrono>

namespace AutomationTest {
namespace {

class TPortFailure : public TDriverTest {
protected:
  void SetUp() override {
    TDriverTest::SetUp();
    Enable();
    ASSERT_EQ(S_OK, Drv->get_Dump(Dump.Put()));
    ASSERT_EQ(0, ReadBlock());
  }

  LONG ReadBlock() {
    LONG value = 1000;
    EXPECT_EQ(S_OK, Dump->Read(1, 0, &value));
    EXPECT_EQ(value, ResultCode());
    return value;
  }

  // Waits until the emulator has logged count events starting with text.
  bool WaitForEvents(const std::string& text, std::size_t count) {
    return Emu().WaitForRecords(
        [&](const std::vector<Emulator::TLogRecord>& records) {
          return static_cast<std::size_t>(
                     std::count_if(records.begin(), records.end(), [&](const Emulator::TLogRecord& r) {
                       return r.Kind == Emulator::TRecordKind::Event && r.Note.rfind(text, 0) == 0;
                     })) >= count;
        },
        10000);
  }

  TComPtr<IDump> Dump;
};

TEST_F(TPortFailure, TheNextCommandAfterAHangUpReopensThePort) {
  Emu().DropLine(200);
  ASSERT_TRUE(WaitForEvents("line open", 2));
  EXPECT_EQ(VARIANT_TRUE, Prop(Drv, &IZelvo::get_DeviceEnabled));
  EXPECT_EQ(0, ReadBlock()) << ResultDescription();
  EXPECT_EQ(0, ReadBlock());
}

TEST_F(TPortFailure, ALineStillDownIsPortUnavailableUntilItIsBack) {
  Emu().DropLine(3000);
  ASSERT_TRUE(WaitForEvents("line dropped", 1));
  // The vanished slave's path stays free while the line is down: the
  // reopen finds no device.
  EXPECT_EQ(-3, ReadBlock());
  EXPECT_EQ("Порт недоступен", ResultDescription());
  // What the client set stays; the next command tries again.
  EXPECT_EQ(VARIANT_TRUE, Prop(Drv, &IZelvo::get_DeviceEnabled));
  EXPECT_EQ(-3, ReadBlock());
  EXPECT_EQ("Порт недоступен", ResultDescription());
  ASSERT_TRUE(WaitForEvents("line open", 2));
  EXPECT_EQ(0, ReadBlock()) << ResultDescription();
}

TEST_F(TPortFailure, AFailureMidExchangeReadsAsPortUnavailableWithItsReason) {
  // The line goes instead of the reply; the retransmission finds the
  // device gone.
  ASSERT_EQ(S_OK, Drv->put_RepeatCount(2));
  Emu().AddFault({.Kind = Emulator::TFaultKind::DropLine, .Nth = Emu().RepliesSent() + 1, .DurationMs = 200});
  EXPECT_EQ(-3, ReadBlock());
  EXPECT_EQ("Порт недоступен: Ошибка ввода/вывода", ResultDescription());
  EXPECT_EQ(VARIANT_TRUE, Prop(Drv, &IZelvo::get_DeviceEnabled));
  ASSERT_TRUE(WaitForEvents("line open", 2));
  EXPECT_EQ(0, ReadBlock()) << ResultDescription();
}

TEST_F(TPortFailure, DisablingAfterAFailureClosesAndEnablingOpensAgain) {
  Emu().DropLine(200);
  ASSERT_TRUE(WaitForEvents("line open", 2));
  Disable();
  EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_DeviceEnabled));
  EXPECT_EQ(-11, ReadBlock());
  Enable();
  EXPECT_EQ(0, ReadBlock());
}

TEST_F(TPortFailure, NoiseOnTheLineEndsTheCallWithNoConnection) {
  // ECRState.Read with RepeatCount 3 under a 30 s flood: three attempts of
  // about 1.1 s at 4800 baud, not the flood's length.
  ASSERT_EQ(S_OK, Drv->put_RepeatCount(3));
  Emu().AddFault({.Kind = Emulator::TFaultKind::Babble, .Nth = Emu().RepliesSent() + 1, .DurationMs = 30000});
  TComPtr<IECRState> state;
  ASSERT_EQ(S_OK, Drv->get_ECRState(state.Put()));
  const auto start = std::chrono::steady_clock::now();
  LONG value = 0;
  ASSERT_EQ(S_OK, state->Read(&value));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(-1, value);
  EXPECT_EQ("Нет связи", ResultDescription());
}

}  // namespace
}  // namespace AutomationTest
