// The search engine against lines of emulated registers: the order of the
// combinations, the collection of answers, the names, cancelling.
#include <gmock/gmock.h>

#include "platform/CodePage.h"
#include "tests/driver/search/SearchTest.h"

namespace SearchTest {
namespace {

using namespace AutomationTest;
using TStep = TRecorder::TStep;
using untECRs::TECRRec;

// Long enough for an answer on a loaded machine, short enough for many
// combinations.
constexpr std::uint32_t TestCollectMs = 250;
constexpr std::uint32_t FinishMs = 60000;

class TSearch : public ::testing::Test {
protected:
  void SetUp() override {
    Drv = CreateDriver();
    ASSERT_TRUE(Drv);
    X = std::make_unique<untDrvX::TDriver>(Drv);
  }
  void TearDown() override {
    Engine.reset();
    X.reset();
    Drv.Reset();
  }
  // A new engine with its recorder.
  TRecorder& NewEngine(std::uint32_t collectMs = TestCollectMs) {
    Engine = std::make_unique<Search::TECRSearch>(*X, collectMs);
    Recorder = std::make_unique<TRecorder>(*Engine);
    return *Recorder;
  }
  // Runs a whole search and releases its worker.
  void RunSearch(const std::vector<int>& ports, const std::vector<int>& bauds, const std::vector<int>& types) {
    Recorder->Rearm();
    Engine->Start(ports, bauds, types);
    ASSERT_TRUE(Recorder->WaitFinished(FinishMs));
    Engine->Stop();
    EXPECT_FALSE(Engine->IsRunning());
  }

  TComPtr<IZelvo> Drv;
  std::unique_ptr<untDrvX::TDriver> X;
  std::unique_ptr<Search::TECRSearch> Engine;
  std::unique_ptr<TRecorder> Recorder;
};

std::string NameOf(const TECRRec& r) { return AnsiToUtf8(r.Name); }

TEST_F(TSearch, FindsEveryRegisterOfALineWithItsName) {
  auto line = StartLine(1, {.Addresses = {2, 5}});
  TRecorder& rec = NewEngine();
  RunSearch({1}, {3}, {Search::ecrOrdinary});
  EXPECT_EQ(1, rec.Starts());
  EXPECT_EQ(std::vector<TStep>({{1, 3, 1}}), rec.Steps());
  const std::vector<TECRRec> found = rec.Found();
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ(2, found[0].Addr);
  EXPECT_EQ("ККМ 2", NameOf(found[0]));
  EXPECT_EQ(5, found[1].Addr);
  EXPECT_EQ("ККМ 5", NameOf(found[1]));
  for (const TECRRec& r : found) {
    EXPECT_EQ(1, r.PortNumber);
    EXPECT_EQ(3, r.BaudRate);
    EXPECT_FALSE(r.Fuel);
  }
  // Left where the search left it: one send attempt, the last address
  // probed, the port closed.
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_RepeatCount));
  EXPECT_EQ(5, X->ECRAddress());
  EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_DeviceEnabled));

  // A later start runs a new worker.
  RunSearch({1}, {3}, {Search::ecrOrdinary});
  EXPECT_EQ(2, rec.Starts());
  EXPECT_EQ(4u, rec.Found().size());
}

TEST_F(TSearch, RegisterAnswersOnlyAtItsOwnSpeed) {
  auto line = StartLine(1, {.BaudCode = 6});
  TRecorder& rec = NewEngine();
  RunSearch({1}, {1, 2, 3, 4, 5, 6, 7, 8}, {Search::ecrOrdinary});
  EXPECT_EQ(8u, rec.Steps().size());
  const std::vector<TECRRec> found = rec.Found();
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(6, found[0].BaudRate);
  EXPECT_EQ("ККМ 2", NameOf(found[0]));
}

// Ports slowest, types fastest; a port that does not open gives its steps
// and nothing else; type 2 searches in petrol mode.
TEST_F(TSearch, CombinationsInOrder) {
  auto line = StartLine(1);
  TDeadPort dead(3);
  TRecorder& rec = NewEngine();
  RunSearch({3, 1}, {3, 4}, {Search::ecrOrdinary, Search::ecrFuel});
  EXPECT_EQ(std::vector<TStep>({{3, 3, 1}, {3, 3, 2}, {3, 4, 1}, {3, 4, 2},
                                {1, 3, 1}, {1, 3, 2}, {1, 4, 1}, {1, 4, 2}}),
            rec.Steps());
  const std::vector<TECRRec> found = rec.Found();
  ASSERT_EQ(2u, found.size());
  EXPECT_FALSE(found[0].Fuel);
  EXPECT_TRUE(found[1].Fuel);
  for (const TECRRec& r : found) {
    EXPECT_EQ(1, r.PortNumber);
    EXPECT_EQ(3, r.BaudRate);
    EXPECT_EQ("ККМ 2", NameOf(r));
  }
}

// With the default window an answer 300 ms after another still belongs to
// the combination.
TEST_F(TSearch, AnswersThreeHundredMillisecondsApartAreBothCollected) {
  auto line = StartLine(1, {.Addresses = {2, 3}, .StaggerMs = 300});
  TRecorder& rec = NewEngine(Search::TECRSearch::DefaultCollectMs);
  RunSearch({1}, {3}, {Search::ecrOrdinary});
  const std::vector<TECRRec> found = rec.Found();
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ(2, found[0].Addr);
  EXPECT_EQ(3, found[1].Addr);
}

TEST_F(TSearch, CancelStepsThroughEveryCombinationAndSendsNothing) {
  auto line1 = StartLine(1);
  auto line2 = StartLine(2);
  // A window far longer than the test waits: the cancel comes during the
  // first collection, after the first broadcast was answered.
  TRecorder& rec = NewEngine(30000);
  Engine->Start({1, 2}, {3, 4, 5, 6}, {Search::ecrOrdinary});
  ASSERT_TRUE(line1->WaitForRecords(
      [&](const std::vector<Emulator::TLogRecord>& records) {
        for (const Emulator::TLogRecord& r : records)
          if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Sent) return true;
        return false;
      },
      10000));
  Engine->Stop();
  EXPECT_FALSE(Engine->IsRunning());
  EXPECT_TRUE(rec.WaitFinished(0));
  EXPECT_EQ(8u, rec.Steps().size());
  EXPECT_TRUE(rec.Found().empty());
  EXPECT_EQ(1u, RequestsReceived(*line1, 0xFA));
  EXPECT_EQ(1u, RequestsReceived(*line1, 0xFA) + RequestsReceived(*line2, 0xFA));
  // No name was asked for.
  std::size_t requests = 0;
  for (const Emulator::TLogRecord& r : line1->Records())
    if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received) ++requests;
  EXPECT_EQ(1u, requests);
}

// A cancel before the worker is under way still holds.
TEST_F(TSearch, StopRightAfterStartFindsNothing) {
  auto line = StartLine(1);
  TRecorder& rec = NewEngine();
  Engine->Start({1, 2}, {3, 4}, {Search::ecrOrdinary});
  Engine->Stop();
  EXPECT_TRUE(rec.WaitFinished(0));
  EXPECT_EQ(4u, rec.Steps().size());
  EXPECT_TRUE(rec.Found().empty());
}

TEST_F(TSearch, EmptyTypeListRunsNoCombination) {
  auto line = StartLine(1);
  TRecorder& rec = NewEngine();
  RunSearch({1, 2}, {3, 4}, {});
  EXPECT_EQ(1, rec.Starts());
  EXPECT_TRUE(rec.Steps().empty());
  EXPECT_EQ(2, X->PortNumber());
  EXPECT_EQ(4, X->BaudRate());
  EXPECT_EQ(0u, RequestsReceived(*line, 0xFA));
}

TEST_F(TSearch, RegisterWithoutANameIsReportedWithTheErrorText) {
  auto line = StartLine(1);
  // The first reply is the search answer, the second would be the name.
  line->AddFault({.Kind = Emulator::TFaultKind::Silent, .Nth = 2});
  TRecorder& rec = NewEngine();
  RunSearch({1}, {3}, {Search::ecrOrdinary});
  const std::vector<TECRRec> found = rec.Found();
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(2, found[0].Addr);
  EXPECT_EQ("Нет связи", NameOf(found[0]));
}

// A station that answers the broadcast from address 0 is listed, but not
// asked for a name at the address the driver had before.
TEST_F(TSearch, AnswerFromAnAddressNoRegisterHasIsListedWithTheRefusal) {
  TFixedReplyEcr station(std::string("\xFA\x00", 2));
  TRecorder& rec = NewEngine();
  RunSearch({StandInPort}, {3}, {Search::ecrOrdinary});
  const std::vector<TECRRec> found = rec.Found();
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(0, found[0].Addr);
  EXPECT_EQ("Недопустимое значение", NameOf(found[0]));
}

TEST_F(TSearch, StartRefusesEmptyPortAndBaudLists) {
  NewEngine();
  const struct {
    std::vector<int> Ports, Bauds;
    const char* Message;
  } cases[] = {
      {{}, {3}, "Не заданы COM порты."},
      {{1}, {}, "Не заданы скорости COM порта."},
      {{}, {}, "Не заданы COM порты."},
  };
  for (const auto& c : cases) {
    try {
      Engine->Start(c.Ports, c.Bauds, {1});
      ADD_FAILURE() << c.Message << ": nothing raised";
    } catch (const Exception& e) {
      EXPECT_EQ(c.Message, AnsiToUtf8(e.Message()));
    }
    EXPECT_FALSE(Engine->IsRunning());
  }
}

TEST_F(TSearch, RefusedSinkFailsTheEngine) {
  TComPtr<TSearchSink> other = MakeComObject<TSearchSink>();
  DWORD cookie = InterfaceConnect(Drv.Get(), IID_ISearchEvent, static_cast<ISearchEvent*>(other.Get()));
  try {
    Search::TECRSearch engine(*X);
    ADD_FAILURE() << "a second sink was connected";
  } catch (const Exception& e) {
    EXPECT_EQ("Невозможно подключиться к событийному интерфейсу", AnsiToUtf8(e.Message()));
  }
  InterfaceDisconnect(Drv.Get(), IID_ISearchEvent, cookie);
  EXPECT_NO_THROW(Search::TECRSearch engine(*X));
}

}  // namespace
}  // namespace SearchTest
