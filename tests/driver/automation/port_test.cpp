// The Port object end to end: created through the registry, a client sink
// connected, an emulated register in petrol mode sending its requests on a
// pseudo-terminal bound as COM1.
#include "tests/driver/automation/AutomationTest.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/driver/requests/EventsSink.h"

namespace AutomationTest {
namespace {

using EventsSink::TRecordingSink;
using Emulator::TPetrolOptions;
using Emulator::TPetrolReply;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string result;
  for (int b : bytes) result.push_back(static_cast<char>(b));
  return result;
}

// Short waits where no reply is the expected outcome.
TPetrolOptions Quick(bool resync = true) {
  TPetrolOptions options;
  options.TimeoutMs = 600;
  options.RepeatCount = 1;
  options.Resync = resync;
  return options;
}

// Polls done() for up to five seconds; its last answer.
template <class F>
bool WaitUntil(F&& done) {
  for (int waited = 0; !done() && waited < 5000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// An object with IUnknown only.
class TPlainObject : public TImplements<TComObject, IUnknown> {};

const std::string PFreeRequest = Bytes({0x87, 3, 1, 2, 50, 0, 0, 0, 0, 9});

class TPortTest : public ::testing::Test {
protected:
  void SetUp() override {
    Restart();
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Port, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IPortSettings, Port.PutVoid()));
  }
  void TearDown() override {
    Disconnect();
    Port.Reset();
    FEmu.reset();
  }

  void Restart() {
    FEmu.reset();
    Emulator::TOptions options;
    options.BindCom = LinePort;
    FEmu = std::make_unique<Emulator::TEmulator>(options);
    FEmu->AddRegister(2);
    FEmu->Start();
  }
  void Connect() { Cookie = InterfaceConnect(Port.Get(), IID_IEvents, Sink->Unknown()); }
  void Disconnect() { InterfaceDisconnect(Port.Get(), IID_IEvents, Cookie); }
  void Enable(bool on = true) {
    ASSERT_EQ(S_OK, Port->put_DeviceEnabled(on ? VARIANT_TRUE : VARIANT_FALSE));
  }
  // After Restart: the line has a new path.
  void Reopen() {
    Enable(false);
    Enable();
  }
  std::optional<TPetrolReply> Send(const std::string& payload,
                                   const TPetrolOptions& options = {}) {
    return FEmu->SendPetrolRaw(2, payload, options);
  }
  // The whole reply payload; empty when none came.
  std::string ReplyTo(const std::string& payload, const TPetrolOptions& options = {}) {
    const std::optional<TPetrolReply> reply = Send(payload, options);
    return reply ? reply->Data : std::string();
  }
  TComPtr<IConnectionPoint> EventsPoint() {
    TComPtr<IConnectionPoint> point;
    EXPECT_EQ(S_OK, Port.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IEvents,
                                                                              point.Put()));
    return point;
  }

  TComPtr<IPortSettings> Port;
  TComPtr<TRecordingSink> Sink = MakeComObject<TRecordingSink>();
  DWORD Cookie = 0;

private:
  std::unique_ptr<Emulator::TEmulator> FEmu;
};

TEST_F(TPortTest, NewObjectHasTheRegistryDefaultsAndChecksItsValues) {
  EXPECT_EQ(1, Prop(Port, &IPortSettings::get_PortNumber));
  EXPECT_EQ(3, Prop(Port, &IPortSettings::get_BaudRate));
  EXPECT_EQ(VARIANT_FALSE, Prop(Port, &IPortSettings::get_DeviceEnabled));

  EXPECT_TRUE(FAILED(Port->put_PortNumber(0)));
  EXPECT_EQ("Недопустимое значение", ErrorInfoText());
  EXPECT_TRUE(FAILED(Port->put_BaudRate(9)));
  EXPECT_EQ("Недопустимое значение", ErrorInfoText());
  EXPECT_EQ(1, Prop(Port, &IPortSettings::get_PortNumber));
  EXPECT_EQ(3, Prop(Port, &IPortSettings::get_BaudRate));

  ASSERT_EQ(S_OK, Port->put_PortNumber(31));  // no such line
  EXPECT_TRUE(FAILED(Port->put_DeviceEnabled(VARIANT_TRUE)));
  EXPECT_EQ("Порт недоступен", ErrorInfoText());
  EXPECT_EQ(VARIANT_FALSE, Prop(Port, &IPortSettings::get_DeviceEnabled));
}

struct TRequestCase {
  const char* Method;
  std::string Request;
  std::map<std::string, std::string> Texts;
  std::string Reply;
};

// The sink answers Result 0x21, every byte answer 7 (BarcodeType 9) and the
// texts of the case.
const std::vector<TRequestCase>& RequestCases() {
  static const std::string ware40 = Utf8ToAnsi("Дизельное топливо зимнее ДТ-З-К5 класс 2");
  static const std::vector<TRequestCase> cases = {
      {"PayIn", Bytes({0x50, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 0}), {},
       Bytes({0x50, 0x21})},
      {"PayOut", Bytes({0x51, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 0}), {},
       Bytes({0x51, 0x21})},
      {"SClose", Bytes({0x52, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 0}), {},
       Bytes({0x52, 0x21})},
      {"RFree", Bytes({0x80, 1, 2, 1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 3, 9}), {},
       Bytes({0x80, 0x21})},
      {"RCode", Bytes({0x81, 1, 2, 1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 9}),
       {{"WareName", "Дизельное топливо зимнее ДТ-З-К5 класс 2 и ещё"}, {"Price", "1099511627776"}},
       Bytes({0x81, 0x21}) + ware40 + Bytes({0, 0, 0, 0, 0, 7, 7, 7, 7, 7})},
      {"RBCode", Bytes({0x82, 1, 2, 1, 0, 0, 0, 0, 9, '4', '6', '0'}),
       {{"WareName", "АИ-95"}, {"Price", "-1"}, {"Weight", "1000"}},
       Bytes({0x82, 0x21, 9}) + Utf8ToAnsi("АИ-95") + std::string(35, ' ') +
           Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 7, 7, 7, 7, 7, 0xE8, 3, 0, 0, 0})},
      {"DFree", Bytes({0x83, 1, 2, 3, 5, 0, 0, 0, 0, 9}), {}, Bytes({0x83, 0x21})},
      {"DCode", Bytes({0x84, 1, 2, 3, 5, 0, 0, 0, 0, 6, 0, 0, 0, 0, 9}),
       {{"DscText", "Скидка"}, {"DscSumm", "300"}},
       Bytes({0x84, 0x21}) + Utf8ToAnsi("Скидка") + std::string(34, ' ') +
           Bytes({0x2C, 1, 0, 0, 0})},
      {"DBCode", Bytes({0x85, 1, 2, 3, 5, 0, 0, 0, 0, 9}), {{"DscText", ""}, {"DscSumm", "0"}},
       Bytes({0x85, 0x21}) + std::string(40, ' ') + Bytes({0, 0, 0, 0, 0})},
      {"DQuery", Bytes({0x86, 1, 2, 3, 5, 0, 0, 0, 0, 9}), {{"DscSumm", "1"}},
       Bytes({0x86, 0x21}) + std::string(40, ' ') + Bytes({1, 0, 0, 0, 0})},
      {"PFree", PFreeRequest, {}, Bytes({0x87, 0x21})},
      {"PQuery", Bytes({0x88, 1, 2, 5, 0, 0, 0, 0, 9}), {{"PaySumm", "2147483647"}},
       Bytes({0x88, 0x21, 7, 0xFF, 0xFF, 0xFF, 0x7F, 0x00})},
      {"PQuery", Bytes({0x88, 1, 2, 5, 0, 0, 0, 0, 9}), {{"PaySumm", "-1"}},
       Bytes({0x88, 0x21, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"RClose", Bytes({0x90, 9, 1, 1, 2, 3, 4, 5, 6, 1, 0, 2, 0}),
       {{"Tax1Summ", "1"}, {"Tax2Summ", "2"}, {"Tax3Summ", "3"}, {"Tax4Summ", "4"}},
       Bytes({0x90, 0x21, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0})},
      {"RCancel", Bytes({0x91, 9, 1, 1, 2, 3, 4, 5, 6, 1, 0, 2, 0}), {}, Bytes({0x91, 0x21})},
  };
  return cases;
}

TEST_F(TPortTest, EveryRequestIsAnsweredByTheSink) {
  Sink->SetResultByte(0x21);
  std::map<std::string, BYTE> bytes;
  for (const char* name : {"Department", "Tax1", "Tax2", "Tax3", "Tax4", "PayType"})
    bytes[name] = 7;
  bytes["BarcodeType"] = 9;
  Sink->SetByteAnswers(bytes);
  Connect();
  Enable();
  for (const TRequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.Method);
    Sink->SetTextAnswers(c.Texts);
    const std::size_t calls = Sink->Calls().size();
    EXPECT_EQ(ReplyTo(c.Request), c.Reply);
    const std::vector<std::string> made = Sink->Calls();
    ASSERT_EQ(made.size(), calls + 1);
    // From address 2, a new request: Commit without Rollback.
    EXPECT_EQ(made.back().rfind(std::string(c.Method) + " 2 ", 0), 0u) << made.back();
    EXPECT_EQ(made.back().substr(made.back().size() - 5), " -1 0") << made.back();
  }
}

TEST_F(TPortTest, AnswersThatDoNotConvertGetNoReply) {
  Connect();
  Enable();
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> cases = {
      {Bytes({0x88, 1, 2, 5, 0, 0, 0, 0, 9}), {{"PaySumm", "2147483648"}}},
      {Bytes({0x81, 1, 2, 1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 9}), {{"WareName", "АИ-92"}}},
  };
  // No reply is awaited: on a busy machine the sink may be called only after
  // the register has stopped waiting.
  for (const auto& [request, texts] : cases) {
    Sink->SetTextAnswers(texts);
    const std::size_t calls = Sink->Calls().size();
    EXPECT_EQ(ReplyTo(request, Quick()), "");
    WaitUntil([&] { return Sink->Calls().size() > calls; });
  }
  EXPECT_EQ(Sink->Calls().size(), 2u);
  Sink->SetFailure(E_FAIL);
  EXPECT_EQ(ReplyTo(PFreeRequest, Quick()), "");
  WaitUntil([&] { return Sink->Calls().size() >= 3; });
  EXPECT_EQ(Sink->Calls().size(), 3u);
}

TEST_F(TPortTest, ARepeatedRequestReachesTheSinkWithoutCommit) {
  Connect();
  Enable();
  ASSERT_EQ(ReplyTo(PFreeRequest), Bytes({0x87, 0}));  // in step with the register
  // The sink takes longer than the register waits: it sends the same frame again.
  TComPtr<TRecordingSink> slow = MakeComObject<TRecordingSink>();
  // Past the first wait, well within the second one, also on a busy machine.
  slow->SetFirstCallDelay(3000);
  Disconnect();
  Cookie = InterfaceConnect(Port.Get(), IID_IEvents, slow->Unknown());
  TPetrolOptions options;
  options.TimeoutMs = 2500;
  options.RepeatCount = 2;
  const std::optional<TPetrolReply> reply = Send(PFreeRequest, options);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Transmissions, 2);
  WaitUntil([&] { return slow->Calls().size() >= 2; });
  const std::vector<std::string> calls = slow->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "PFree 2 3 1 2 '50' 9 -1 0");  // new
  EXPECT_EQ(calls[1], "PFree 2 3 1 2 '50' 9 0 0");   // repeated
}

TEST_F(TPortTest, ASinkThatDisconnectsDuringADispatchIsReleasedAfterIt) {
  Connect();
  Enable();
  ASSERT_EQ(ReplyTo(PFreeRequest), Bytes({0x87, 0}));
  TComPtr<TRecordingSink> slow = MakeComObject<TRecordingSink>();
  slow->SetFirstCallDelay(1000);
  Disconnect();
  Cookie = InterfaceConnect(Port.Get(), IID_IEvents, slow->Unknown());
  std::optional<TPetrolReply> reply;
  std::thread ecr([&] { reply = Send(PFreeRequest); });
  ASSERT_TRUE(WaitUntil([&] { return !slow->Calls().empty(); }));
  Disconnect();  // while the sink is still answering
  EXPECT_GT(slow->RefCount(), 1u);
  ecr.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Data, Bytes({0x87, 0}));
  EXPECT_TRUE(WaitUntil([&] { return slow->RefCount() == 1; }));
  // Requests after the disconnection are not answered.
  EXPECT_EQ(ReplyTo(PFreeRequest, Quick()), "");
  EXPECT_EQ(slow->Calls().size(), 1u);
}

TEST_F(TPortTest, LastReferenceDroppedInsideAnEventHandler) {
  Connect();
  Enable();
  // The handler lets go of the last reference to the Port object, on the
  // port's event thread; the object goes away once the call has returned.
  auto last = std::make_shared<TComPtr<IPortSettings>>(std::move(Port));
  auto released = std::make_shared<std::atomic<bool>>(false);
  Sink->SetOnCall([last, released] {
    last->Reset();
    *released = true;
  });
  Send(PFreeRequest);
  ASSERT_TRUE(WaitUntil([&] { return released->load(); }));

  // The port is free again for a new object.
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Port, nullptr, CLSCTX_INPROC_SERVER, IID_IPortSettings,
                                   Port.PutVoid()));
  ASSERT_TRUE(WaitUntil([&] { return SUCCEEDED(Port->put_DeviceEnabled(VARIANT_TRUE)); }));
  Cookie = 0;  // the old connection went with the old object
}

TEST_F(TPortTest, ClosingFromInsideAnEventHandlerFailsAndTheRequestIsAnswered) {
  struct TOutcome {
    HRESULT Closed;
    std::string Text;
    VARIANT_BOOL Enabled;
  };
  auto outcome = std::make_shared<std::promise<TOutcome>>();
  auto once = std::make_shared<std::atomic<bool>>(false);
  IPortSettings* port = Port.Get();
  Sink->SetOnCall([port, outcome, once] {
    if (once->exchange(true)) return;
    TOutcome o{port->put_DeviceEnabled(VARIANT_FALSE), ErrorInfoText(), VARIANT_FALSE};
    port->get_DeviceEnabled(&o.Enabled);
    outcome->set_value(o);
  });
  Connect();
  Enable();
  // Closing would wait for the handler's own thread to stop.
  EXPECT_EQ(ReplyTo(PFreeRequest), Bytes({0x87, 0}));
  std::future<TOutcome> result = outcome->get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const TOutcome o = result.get();
  EXPECT_TRUE(FAILED(o.Closed));
  EXPECT_EQ(o.Text, "Устройство не может быть выключено из обработчика события драйвера");
  EXPECT_EQ(o.Enabled, VARIANT_TRUE);
  EXPECT_EQ(VARIANT_TRUE, Prop(Port, &IPortSettings::get_DeviceEnabled));
}

TEST_F(TPortTest, ReleasedWhileTheSinkIsAnswering) {
  Sink->SetFirstCallDelay(500);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Sink->SetOnCall([answered] { *answered = true; });
  Connect();
  Enable();
  std::thread ecr([&] { Send(PFreeRequest, Quick()); });
  ASSERT_TRUE(WaitUntil([&] { return !Sink->Calls().empty(); }));
  // The hook goes and the port closes before the object does: the release
  // waits for the call under way, and the sink is let go with the object.
  Port.Reset();
  EXPECT_TRUE(answered->load());
  EXPECT_EQ(Sink->RefCount(), 1u);
  ecr.join();
  EXPECT_EQ(Sink->Calls().size(), 1u);
  Cookie = 0;  // the connection went with the object
}

// A client that stops listening as soon as its sink has answered (zelvo
// listen --count) closes the port while the reply is still to be sent: the
// closing waits for the exchange, reply included.
TEST_F(TPortTest, DisablingWhileTheSinkAnswersStillSendsTheReply) {
  Sink->SetFirstCallDelay(500);
  Connect();
  Enable();
  TPetrolOptions patient;
  patient.TimeoutMs = 5000;
  patient.RepeatCount = 1;
  std::optional<TPetrolReply> reply;
  std::thread ecr([&] { reply = Send(PFreeRequest, patient); });
  ASSERT_TRUE(WaitUntil([&] { return !Sink->Calls().empty(); }));
  Enable(false);
  ecr.join();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Data, Bytes({0x87, 0}));
}

TEST_F(TPortTest, WithoutSinkOnlyTheErrorRepliesGoOut) {
  Enable();
  EXPECT_EQ(ReplyTo(PFreeRequest, Quick()), "");
  EXPECT_EQ(ReplyTo(Bytes({0x60, 1, 2}), Quick()), Bytes({0x60, 0xC9}));
  EXPECT_EQ(ReplyTo(Bytes({0x87, 3, 1}), Quick()), Bytes({0x87, 0xCA}));

  Connect();
  EXPECT_EQ(ReplyTo(Bytes({0x60, 1, 2}), Quick()), Bytes({0x60, 0xC9}));
  EXPECT_EQ(ReplyTo(Bytes({0x87, 3, 1}), Quick()), Bytes({0x87, 0xCA}));
  EXPECT_EQ(ReplyTo(PFreeRequest), Bytes({0x87, 0}));
  EXPECT_EQ(Sink->Calls().size(), 1u);

  // A register that starts counting again is out of step with the port,
  // whose numbers are ahead by now.
  Restart();
  Reopen();
  EXPECT_EQ(ReplyTo(PFreeRequest, Quick(false)), Bytes({0x87, 0xCC}));
  Disconnect();
  Send(PFreeRequest, Quick(false));
  Send(PFreeRequest, Quick(false));
  Restart();
  Reopen();
  EXPECT_EQ(ReplyTo(PFreeRequest, Quick(false)), Bytes({0x87, 0xCC}));
  EXPECT_EQ(Sink->Calls().size(), 1u);
}

TEST_F(TPortTest, OneSinkAtATime) {
  TComPtr<IConnectionPoint> point = EventsPoint();
  DWORD first = 0;
  ASSERT_EQ(S_OK, point->Advise(Sink->Unknown(), &first));
  TComPtr<TRecordingSink> second = MakeComObject<TRecordingSink>();
  DWORD refused = 0;
  EXPECT_EQ(CONNECT_E_ADVISELIMIT, point->Advise(second->Unknown(), &refused));

  // A sink without IEvents cannot connect at all.
  ASSERT_EQ(S_OK, point->Unadvise(first));
  TComPtr<TPlainObject> plain = MakeComObject<TPlainObject>();
  DWORD none = 0;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(plain.Get(), &none));

  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(second->Unknown(), &cookie));
  Enable();
  EXPECT_EQ(ReplyTo(PFreeRequest), Bytes({0x87, 0}));
  EXPECT_EQ(Sink->Calls().size(), 0u);
  EXPECT_EQ(second->Calls().size(), 1u);
  ASSERT_EQ(S_OK, point->Unadvise(cookie));
  // Let go of the sink once disconnected.
  EXPECT_TRUE(WaitUntil([&] { return second->RefCount() == 1; }));
}

TEST_F(TPortTest, BaudRateTakesEffectAtTheNextOpening) {
  Connect();
  Enable();
  ASSERT_EQ(ReplyTo(PFreeRequest), Bytes({0x87, 0}));
  ASSERT_EQ(S_OK, Port->put_BaudRate(5));
  EXPECT_EQ(5, Prop(Port, &IPortSettings::get_BaudRate));
  EXPECT_EQ(ReplyTo(PFreeRequest), Bytes({0x87, 0}));  // still 4800
  Reopen();
  EXPECT_EQ(ReplyTo(PFreeRequest, Quick()), "");  // 19200 now: the register hears nothing
}

}  // namespace
}  // namespace AutomationTest
