// The driver object IZelvo end to end: created through the registry, talking
// to emulated registers on a pseudo-terminal.
#include "tests/driver/automation/AutomationTest.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Sync.h"

namespace AutomationTest {
namespace {

using TDriverObject = TDriverTest;

TEST_F(TDriverObject, NewObjectDefaults) {
  EXPECT_EQ(0, ResultCode());
  EXPECT_EQ("", ResultDescription());
  EXPECT_EQ(VARIANT_TRUE, Prop(Drv, &IZelvo::get_HandleExceptions));
  EXPECT_EQ(8, Prop(Drv, &IZelvo::get_RepeatCount));
  EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_DeviceEnabled));
  EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_LockDevices));
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_DeviceCount));
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_PortNumber));
  EXPECT_EQ(3, Prop(Drv, &IZelvo::get_BaudRate));
  EXPECT_EQ(2, Prop(Drv, &IZelvo::get_ECRAddress));
  EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_Fuel));
  EXPECT_EQ("", Prop(Drv, &IZelvo::get_Data));
  EXPECT_EQ(ZELVO_VERSION_TEXT, Prop(Drv, &IZelvo::get_Version));
  // None of it set a result.
  EXPECT_EQ("", ResultDescription());
}

TEST_F(TDriverObject, BeepFillsDataAndClosedPortKeepsIt) {
  Enable();
  LONG value = -100;
  ASSERT_EQ(S_OK, Drv->Beep(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ("Ошибок нет", ResultDescription());
  TBStr data;
  ASSERT_EQ(S_OK, Drv->get_Data(data.Put()));
  EXPECT_EQ(std::string("\x13\x00", 2), data.ToAnsi());

  Disable();
  ASSERT_EQ(S_OK, Drv->Beep(&value));
  EXPECT_EQ(-11, value);
  EXPECT_EQ(-11, ResultCode());
  EXPECT_EQ("Устройство не включено", ResultDescription());
  ASSERT_EQ(S_OK, Drv->get_Data(data.Put()));
  EXPECT_EQ(std::string("\x13\x00", 2), data.ToAnsi());
}

TEST_F(TDriverObject, EcrErrorByteIsTheResultAndDataHoldsTheReply) {
  TFixedReplyEcr ecr(std::string("\x13\x8A", 2));
  ASSERT_EQ(S_OK, Drv->put_PortNumber(StandInPort));
  Enable();
  LONG value = 0;
  ASSERT_EQ(S_OK, Drv->Beep(&value));
  EXPECT_EQ(138, value);
  EXPECT_EQ(138, ResultCode());
  EXPECT_EQ("Команда не доступна", ResultDescription());
  TBStr data;
  ASSERT_EQ(S_OK, Drv->get_Data(data.Put()));
  EXPECT_EQ(std::string("\x13\x8A", 2), data.ToAnsi());
  Disable();
}

TEST_F(TDriverObject, AReplyAddressedToAnotherStationIsIgnored) {
  // The awaited register's reply, but to station 3 on the line: not the PC's.
  TFixedReplyEcr ecr(std::string("\x13\x00", 2), -1, 3);
  ASSERT_EQ(S_OK, Drv->put_PortNumber(StandInPort));
  Enable();
  ASSERT_EQ(S_OK, Drv->put_RepeatCount(2));
  LONG value = 0;
  ASSERT_EQ(S_OK, Drv->Beep(&value));
  EXPECT_EQ(-1, value);
  EXPECT_EQ("Нет связи", ResultDescription());
}

TEST_F(TDriverObject, InvalidAddressUnderBothPolicies) {
  // Policy on: the call succeeds, the failure is in the result.
  EXPECT_EQ(S_OK, Drv->put_ECRAddress(1));
  EXPECT_EQ(-6, ResultCode());
  EXPECT_EQ("Недопустимое значение", ResultDescription());
  EXPECT_EQ(2, Prop(Drv, &IZelvo::get_ECRAddress));

  // Policy off: the call fails with the message as error information, and
  // the result is recorded all the same.
  ASSERT_EQ(S_OK, Drv->put_HandleExceptions(VARIANT_FALSE));
  ASSERT_EQ(S_OK, Drv->put_ECRAddress(5));
  EXPECT_EQ(0, ResultCode());
  const HRESULT hr = Drv->put_ECRAddress(1);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ("Недопустимое значение", ErrorInfoText());
  EXPECT_EQ(-6, ResultCode());
  EXPECT_EQ(5, Prop(Drv, &IZelvo::get_ECRAddress));
}

TEST_F(TDriverObject, SettingsWithTheirResults) {
  // RepeatCount keeps one byte.
  ASSERT_EQ(S_OK, Drv->put_RepeatCount(300));
  EXPECT_EQ(44, Prop(Drv, &IZelvo::get_RepeatCount));
  EXPECT_EQ(0, ResultCode());

  // BaudRateToStr never touches the result.
  ASSERT_EQ(S_OK, Drv->put_BaudRate(9));
  EXPECT_EQ(-6, ResultCode());
  const struct {
    LONG Code;
    const char* Text;
  } rates[] = {{0, "Недопустимое значение"}, {1, "1200"}, {8, "115200"}, {9, "Недопустимое значение"}};
  for (const auto& rate : rates) {
    TBStr text;
    ASSERT_EQ(S_OK, Drv->BaudRateToStr(rate.Code, text.Put()));
    EXPECT_EQ(rate.Text, AnsiToUtf8(text.ToAnsi())) << rate.Code;
  }
  EXPECT_EQ(-6, ResultCode());
  EXPECT_EQ(3, Prop(Drv, &IZelvo::get_BaudRate));

  // The device list members; a failure shows in the result only.
  LONG value = -1;
  ASSERT_EQ(S_OK, Drv->AddDevice(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(2, Prop(Drv, &IZelvo::get_DeviceCount));
  EXPECT_EQ(2, Prop(Drv, &IZelvo::get_CurrentDeviceNumber));
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_CurrentDeviceIndex));
  ASSERT_EQ(S_OK, Drv->put_CurrentDeviceName(TBStr(Utf8ToAnsi("Касса 2")).Get()));
  EXPECT_EQ("Касса 2", Prop(Drv, &IZelvo::get_CurrentDeviceName));
  ASSERT_EQ(S_OK, Drv->put_CurrentDeviceNumber(1));
  EXPECT_EQ(0, Prop(Drv, &IZelvo::get_CurrentDeviceIndex));
  ASSERT_EQ(S_OK, Drv->put_CurrentDeviceNumber(7));
  EXPECT_EQ(-9, ResultCode());
  ASSERT_EQ(S_OK, Drv->DeleteDevice(&value));
  ASSERT_EQ(S_OK, Drv->DeleteDevice(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(-8, ResultCode());
  EXPECT_EQ("Невозможно удалить устройство", ResultDescription());
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_DeviceCount));
}

TEST_F(TDriverObject, BadArgumentsAreReportedAsTheValueAndSendNothing) {
  Enable();
  LONG value = 0;
  ASSERT_EQ(S_OK, Drv->put_HandleExceptions(VARIANT_FALSE));
  ASSERT_EQ(S_OK, Drv->SetPoint(2, &value));
  EXPECT_EQ(E_FAIL, value);
  EXPECT_EQ(E_FAIL, ResultCode());
  EXPECT_EQ("Неверное значение параметра \"Position\" (2).\r\n"
            "Значения параметра должны находиться в диапазоне 0..1.",
            ResultDescription());
  ASSERT_EQ(S_OK, Drv->SetDate(-1e9, &value));  // before the year 100
  EXPECT_EQ(E_FAIL, value);
  EXPECT_EQ(0u, RequestsReceived(Emu(), 0x20) + RequestsReceived(Emu(), 0x22));

  ASSERT_EQ(S_OK, Drv->SetPoint(0, &value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(0, Emu().State(2).DecimalPoint);
}

TEST_F(TDriverObject, DateAndTimeAreSplit) {
  Enable();
  LONG value = -1;
  ASSERT_EQ(S_OK, Drv->SetDate(EncodeDateTime(2008, 2, 29, 23, 59, 58, 0), &value));
  ASSERT_EQ(S_OK, Drv->SetTime(EncodeDateTime(2008, 2, 29, 13, 45, 30, 999), &value));
  EXPECT_EQ(0, value);
  // The first request of each code (a slow line may repeat one).
  auto firstSent = [&](char code) {
    for (const Emulator::TLogRecord& r : Emu().Records())
      if (r.Kind == Emulator::TRecordKind::Frame &&
          r.Direction == Emulator::TDirection::Received && !r.Data.empty() && r.Data[0] == code)
        return r.Data;
    return std::string();
  };
  EXPECT_EQ(std::string("\x22\x1D\x02\x08", 4), firstSent('\x22'));
  EXPECT_EQ(std::string("\x21\x0D\x2D\x1E", 4), firstSent('\x21'));
}

TEST_F(TDriverObject, SearchReportsEveryRegisterWithTheCurrentDevice) {
  RestartWith({2, 5, 9});
  TComPtr<TSearchSink> sink = MakeComObject<TSearchSink>();
  DWORD cookie = InterfaceConnect(Drv.Get(), IID_ISearchEvent, static_cast<ISearchEvent*>(sink.Get()));
  Enable();
  // The Fuel flag is the current device's at the time of the reply; the
  // line itself stays as it was opened.
  ASSERT_EQ(S_OK, Drv->put_Fuel(VARIANT_TRUE));
  LONG value = -1;
  ASSERT_EQ(S_OK, Drv->Search(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(0, ResultCode());
  EXPECT_EQ("", Prop(Drv, &IZelvo::get_Data));

  std::vector<TSearchSink::TFound> found = sink->WaitFor(3, 5000);
  ASSERT_EQ(3u, found.size());
  std::vector<int> addresses;
  for (const TSearchSink::TFound& f : found) {
    addresses.push_back(f.Addr);
    EXPECT_EQ(LinePort, f.PortNumber);
    EXPECT_EQ(3, f.BaudRate);
    EXPECT_EQ(VARIANT_TRUE, f.Fuel);
  }
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ((std::vector<int>{2, 5, 9}), addresses);
  InterfaceDisconnect(Drv.Get(), IID_ISearchEvent, cookie);
}

TEST_F(TDriverObject, ReleasedWhileSearchRepliesArrive) {
  RestartWith({2, 3, 4, 5, 6, 7, 8, 9});
  TComPtr<TSearchSink> sink = MakeComObject<TSearchSink>();
  InterfaceConnect(Drv.Get(), IID_ISearchEvent, static_cast<ISearchEvent*>(sink.Get()));
  Enable();
  LONG value = -1;
  ASSERT_EQ(S_OK, Drv->Search(&value));
  ASSERT_EQ(0, value);
  sink->WaitFor(1, 5000);
  Drv.Reset();  // the rest of the replies are still on their way
  const std::size_t reported = sink->WaitFor(8, 300).size();
  EXPECT_GE(reported, 1u);
  EXPECT_EQ(reported, sink->WaitFor(8, 300).size());  // nothing after the release
}

// A sink that is handed a reference to the driver object and gives it to
// the first DeviceFound, on the port's event thread (which also breaks the
// cycle sink - driver object); Done is set when that call has run.
class TCallingSink : public TAutoObject<ISearchEvent> {
public:
  void Hold(TComPtr<IZelvo> driver) {
    std::lock_guard<std::mutex> lock(FLock);
    FHeld = std::move(driver);
  }
  HRESULT STDMETHODCALLTYPE DeviceFound(BYTE, BYTE, BYTE, VARIANT_BOOL) override {
    TComPtr<IZelvo> driver;
    {
      std::lock_guard<std::mutex> lock(FLock);
      driver = std::move(FHeld);
    }
    if (driver) {
      First(std::move(driver));
      Done.SetEvent();
    }
    return S_OK;
  }
  TEvent Done;

protected:
  virtual void First(TComPtr<IZelvo> driver) = 0;
  std::mutex FLock;

private:
  TComPtr<IZelvo> FHeld;
};

// Lets go of the driver object, once it has been handed the last reference.
class TReleasingSink : public TCallingSink {
protected:
  void First(TComPtr<IZelvo> driver) override { driver.Reset(); }
};

TEST_F(TDriverObject, LastReferenceDroppedInsideTheSearchHandler) {
  RestartWith({2, 3, 4, 5, 6, 7, 8, 9});
  TComPtr<TReleasingSink> sink = MakeComObject<TReleasingSink>();
  InterfaceConnect(Drv.Get(), IID_ISearchEvent, static_cast<ISearchEvent*>(sink.Get()));
  Enable();
  LONG value = -1;
  ASSERT_EQ(S_OK, Drv->Search(&value));
  sink->Hold(std::move(Drv));  // the later replies are still on their way
  ASSERT_EQ(TWaitResult::wrSignaled, sink->Done.WaitFor(5000));

  // The object goes away off the event thread: the port is free again.
  Drv = CreateDriver();
  ASSERT_TRUE(Drv);
  HRESULT hr = E_FAIL;
  LONG code = -1;
  for (int attempt = 0; attempt < 100 && code != 0; ++attempt) {
    if (attempt) Sleep(50);
    hr = Drv->put_DeviceEnabled(VARIANT_TRUE);
    code = ResultCode();
  }
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(0, code) << ResultDescription();
}

// Calls back into the driver object: a Beep, then closing the port.
class TCallingBackSink : public TCallingSink {
public:
  struct TOutcome {
    LONG BeepValue = 0;
    LONG BeepCode = 0;
    std::string BeepText;
    std::chrono::steady_clock::duration BeepTook{};
    LONG CloseCode = 0;
    std::string CloseText;
    VARIANT_BOOL Enabled = VARIANT_FALSE;
  };
  TOutcome Outcome() {
    std::lock_guard<std::mutex> lock(FLock);
    return FOutcome;
  }

protected:
  void First(TComPtr<IZelvo> drv) override {
    TOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    drv->Beep(&outcome.BeepValue);
    outcome.BeepTook = std::chrono::steady_clock::now() - start;
    outcome.BeepCode = Prop(drv, &IZelvo::get_ResultCode);
    outcome.BeepText = Prop(drv, &IZelvo::get_ResultDescription);
    drv->put_DeviceEnabled(VARIANT_FALSE);
    outcome.CloseCode = Prop(drv, &IZelvo::get_ResultCode);
    outcome.CloseText = Prop(drv, &IZelvo::get_ResultDescription);
    outcome.Enabled = Prop(drv, &IZelvo::get_DeviceEnabled);
    std::lock_guard<std::mutex> lock(FLock);
    FOutcome = outcome;
  }

private:
  TOutcome FOutcome;
};

TEST_F(TDriverObject, CallsFromInsideTheSearchHandlerFailAtOnce) {
  TComPtr<TCallingBackSink> sink = MakeComObject<TCallingBackSink>();
  DWORD cookie = InterfaceConnect(Drv.Get(), IID_ISearchEvent, static_cast<ISearchEvent*>(sink.Get()));
  Enable();
  sink->Hold(Drv);
  LONG value = -1;
  ASSERT_EQ(S_OK, Drv->Search(&value));
  ASSERT_EQ(TWaitResult::wrSignaled, sink->Done.WaitFor(5000));
  const TCallingBackSink::TOutcome outcome = sink->Outcome();

  // The handler's thread is the one that would deliver the reply: the Beep
  // fails before anything is sent instead of after every attempt with -1.
  EXPECT_EQ(-11, outcome.BeepValue);
  EXPECT_EQ(-11, outcome.BeepCode);
  EXPECT_EQ("Команда не может быть выполнена из обработчика события драйвера", outcome.BeepText);
  EXPECT_LT(outcome.BeepTook, std::chrono::seconds(2));
  EXPECT_EQ(0u, RequestsReceived(Emu(), 0x13));
  // Closing would wait for that same thread to stop: refused, still open.
  EXPECT_EQ(-11, outcome.CloseCode);
  EXPECT_EQ("Устройство не может быть выключено из обработчика события драйвера",
            outcome.CloseText);
  EXPECT_EQ(VARIANT_TRUE, outcome.Enabled);

  // Outside the handler the object works as before.
  ASSERT_EQ(S_OK, Drv->Beep(&value));
  EXPECT_EQ(0, value);
  EXPECT_GE(RequestsReceived(Emu(), 0x13), 1u);
  InterfaceDisconnect(Drv.Get(), IID_ISearchEvent, cookie);
}

TEST_F(TDriverObject, AddressChangeTakesEffectAtTheNextEnabling) {
  RestartWith({2, 3});
  Enable();
  TComPtr<IECRState> state;
  ASSERT_EQ(S_OK, Drv->get_ECRState(state.Put()));
  ASSERT_EQ(S_OK, Drv->put_ECRAddress(3));
  LONG value = -1;
  ASSERT_EQ(S_OK, state->Read(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(2, Prop(state, &IECRState::get_Operator));  // still the old address

  Disable();
  Enable();
  ASSERT_EQ(S_OK, state->Read(&value));
  EXPECT_EQ(3, Prop(state, &IECRState::get_Operator));
}

TEST_F(TDriverObject, NoReplyIsNoConnectionAfterEveryAttempt) {
  Enable();
  ASSERT_EQ(S_OK, Drv->put_RepeatCount(2));
  Emu().AddFault(Emulator::TFault{Emulator::TFaultKind::Silent, 1.0});
  LONG value = 0;
  ASSERT_EQ(S_OK, Drv->Beep(&value));
  EXPECT_EQ(-1, value);
  EXPECT_EQ("Нет связи", ResultDescription());
  EXPECT_EQ(2u, RequestsReceived(Emu(), 0x13));
}

}  // namespace
}  // namespace AutomationTest
