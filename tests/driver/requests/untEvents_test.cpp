/*
 * Runs decoded register requests through the event dispatcher against a recording sink and checks
 * both directions. Raw bytes become a request, Dispatch calls the sink method that belongs to its
 * code, and the sink's answers are stored in the request, from which BuildReply makes the reply
 * bytes. The fixture holds one sink and one dispatcher connected to it; a test sets the answers
 * first, then dispatches, then reads the calls or the reply. Number answers that cannot be
 * converted and failing calls have to surface as exceptions.
 */
#include "driver/requests/untEvents.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/requests/untECRCmd.h"
#include "tests/driver/requests/EventsSink.h"
#include "platform/CodePage.h"
#include "platform/Com.h"

namespace {

using namespace ZelvoDrv_TLB;
using untECRCmd::TEcrCmd;
using EventsSink::TRecordingSink;

// Characters and numbers can be mixed in one list, as in the barcode cases.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string result;
  for (int b : bytes) result.push_back(static_cast<char>(b));
  return result;
}

// A request of the register decoded from its data (code byte first).
std::unique_ptr<TEcrCmd> Request(const std::string& payload, bool commit = true,
                                 bool rollback = false) {
  // The first byte must be a code that has a class, because the factory found for it is called at
  // once.
  std::unique_ptr<TEcrCmd> request =
      untECRCmd::FindRequestClass(static_cast<BYTE>(payload[0]))();
  EXPECT_TRUE(request->Parse(payload.substr(1)));
  // Address and flags are not part of the data, so they are set here by hand. 200 lies above 127
  // and would turn negative if the address were treated as a signed byte.
  request->Addr = 200;
  request->Commit = commit;
  request->Rollback = rollback;
  return request;
}

class EventsTest : public ::testing::Test {
protected:
  EventsTest() : Events(Sink.Get()) {}
  // The reply after the sink answered, the code and result bytes first.
  std::string Reply(const std::string& payload) {
    // Uses the default flags, commit set and rollback clear.
    std::unique_ptr<TEcrCmd> request = Request(payload);
    Events.Dispatch(*request);
    return request->BuildReply();
  }
  // Calls returns a temporary vector; the conditional makes its own string from the last line
  // before that vector is gone.
  std::string LastCall() const { return Sink->Calls().empty() ? "" : Sink->Calls().back(); }

  // Must stay declared before Events: members are initialized in this order, and the constructor
  // passes this pointer to the dispatcher. On destruction the dispatcher goes first.
  TComPtr<TRecordingSink> Sink = MakeComObject<TRecordingSink>();
  untEvents::TEvents Events;
};

// ---------------------------------------------------------------- calls

struct TCallCase {
  std::string Payload;
  // The line the sink is expected to record for the payload.
  std::string Call;
};

class EventsCallTest : public EventsTest, public ::testing::WithParamInterface<TCallCase> {};

TEST_P(EventsCallTest, ArgumentsReachTheSink) {
  // Each number answer needs a valid text, or Dispatch would throw EConvertError. Names that a
  // method does not have are simply not looked up, so one table serves all the cases.
  Sink->SetTextAnswers({{"Price", "1"}, {"Weight", "1"}, {"DscSumm", "1"}, {"PaySumm", "1"},
                        {"Tax1Summ", "1"}, {"Tax2Summ", "1"}, {"Tax3Summ", "1"},
                        {"Tax4Summ", "1"}});
  std::unique_ptr<TEcrCmd> request = Request(GetParam().Payload, true, false);
  Events.Dispatch(*request);
  // Stops the test before the index below if nothing was recorded.
  ASSERT_EQ(Sink->Calls().size(), 1u);
  // The line shows the interface's order: 0x22, 0x11 in a discount request appear as 17 34,
  // register sign first. In the RBCode case the blanks and the carriage return are trimmed, and
  // 0xD1 arrives as a Cyrillic letter.
  EXPECT_EQ(Sink->Calls()[0], GetParam().Call);
  EXPECT_TRUE(Sink->OutStringsWereEmpty());
}

// Addr 200 and Commit set, Rollback clear in every case; the discount
// requests carry the discount sign (0x22) before the register sign (0x11).
INSTANTIATE_TEST_SUITE_P(
    Requests, EventsCallTest,
    ::testing::Values(
        TCallCase{Bytes({0x50, 0, 0, 0, 0, 0, 0, 31, 12, 26, 23, 59, 58, 7, 0x34, 0x12, 0xFF,
                         0xFF}),
                  "PayIn 200 '0' 31 12 26 23 59 58 7 4660 65535 -1 0"},
        TCallCase{Bytes({0x51, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0,
                         9, 0}),
                  "PayOut 200 '281474976710655' 1 2 3 4 5 6 7 8 9 -1 0"},
        TCallCase{Bytes({0x52, 0x39, 0x30, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 0}),
                  "SClose 200 '12345' 1 2 3 4 5 6 7 8 9 -1 0"},
        TCallCase{Bytes({0x80, 1, 2, 0xE8, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5, 6}),
                  "RFree 200 1 2 '1000' '1099511627775' 5 6 -1 0"},
        TCallCase{Bytes({0x81, 1, 2, 10, 0, 0, 0, 0, 0x40, 0xE2, 0x01, 0, 0, 9}),
                  "RCode 200 1 2 '10' '123456' 9 -1 0"},
        TCallCase{Bytes({0x82, 1, 2, 1, 0, 0, 0, 0, 9, ' ', 0xD1, '4', '6', '0', ' ', '\r'}),
                  "RBCode 200 1 2 '1' 'С460' 9 -1 0"},
        TCallCase{Bytes({0x83, 1, 0x22, 0x11, 100, 0, 0, 0, 0, 9}),
                  "DFree 200 1 17 34 '100' 9 -1 0"},
        TCallCase{Bytes({0x84, 1, 0x22, 0x11, 7, 0, 0, 0, 0, 200, 0, 0, 0, 0, 9}),
                  "DCode 200 1 17 34 '7' '200' 9 -1 0"},
        TCallCase{Bytes({0x85, 1, 0x22, 0x11, 200, 0, 0, 0, 0, 9}),
                  "DBCode 200 1 17 34 '' '200' 9 -1 0"},
        TCallCase{Bytes({0x86, 1, 0x22, 0x11, 0, 1, 0, 0, 0, 9}),
                  "DQuery 200 1 17 34 '256' 9 -1 0"},
        TCallCase{Bytes({0x87, 3, 1, 2, 50, 0, 0, 0, 0, 9}), "PFree 200 3 1 2 '50' 9 -1 0"},
        TCallCase{Bytes({0x88, 1, 2, 0, 0, 0, 0, 1, 9}), "PQuery 200 1 2 '4294967296' 9 -1 0"},
        TCallCase{Bytes({0x90, 9, 1, 31, 12, 26, 23, 59, 58, 1, 0, 2, 0}),
                  "RClose 200 9 1 31 12 26 23 59 58 1 2 -1 0"},
        TCallCase{Bytes({0x91, 9, 1, 31, 12, 26, 23, 59, 58, 0xFF, 0xFF, 0, 1}),
                  "RCancel 200 9 1 31 12 26 23 59 58 65535 256 -1 0"}));

TEST_F(EventsTest, FlagsBecomeAutomationBooleans) {
  // All four combinations are tried, so exchanged flags would show. An Automation true is -1, not
  // 1.
  for (bool commit : {false, true})
    for (bool rollback : {false, true}) {
      std::unique_ptr<TEcrCmd> request = Request(Bytes({0x87, 3, 1, 2, 50, 0, 0, 0, 0, 9}),
                                                 commit, rollback);
      Events.Dispatch(*request);
      // The sink keeps the lines of the earlier rounds, so only the last one is compared.
      EXPECT_EQ(LastCall(), std::string("PFree 200 3 1 2 '50' 9 ") + (commit ? "-1" : "0") +
                                " " + (rollback ? "-1" : "0"));
    }
}

// ---------------------------------------------------------------- answers

TEST_F(EventsTest, AnswersGoIntoTheReplyInOrder) {
  Sink->SetResultByte(0x33);
  Sink->SetByteAnswers({{"BarcodeType", 9}, {"Department", 1}, {"Tax1", 2}, {"Tax2", 3},
                        {"Tax3", 4}, {"Tax4", 5}});
  // The name is longer than its field. The price 2^40 exceeds five bytes and goes out as zeros,
  // and -1 becomes five bytes of 0xFF.
  Sink->SetTextAnswers({{"WareName", "Бензин АИ-95 и ещё очень длинное название товара"},
                        {"Price", "1099511627776"},
                        {"Weight", "-1"}});
  const std::string ware = Utf8ToAnsi("Бензин АИ-95 и ещё очень длинное названи");
  // The cut is counted in ANSI bytes, one for each Cyrillic letter; in UTF-8 these letters take
  // two.
  ASSERT_EQ(ware.size(), 40u);
  EXPECT_EQ(Reply(Bytes({0x82, 1, 2, 1, 0, 0, 0, 0, 9, '4', '6'})),
            Bytes({0x82, 0x33, 9}) + ware + Bytes({0, 0, 0, 0, 0, 1, 2, 3, 4, 5}) +
                Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  // Replaces all the texts, while the byte answers from above stay in force and give 1 to 5 again.
  // 4660 is 0x1234, sent as 0x34, 0x12.
  Sink->SetTextAnswers({{"WareName", "АИ-92"}, {"Price", "4660"}});
  EXPECT_EQ(Reply(Bytes({0x81, 1, 2, 10, 0, 0, 0, 0, 7, 0, 0, 0, 0, 9})),
            Bytes({0x81, 0x33}) + Utf8ToAnsi("АИ-92") + std::string(35, ' ') +
                Bytes({0x34, 0x12, 0, 0, 0, 1, 2, 3, 4, 5}));

  // 256 must come out as 0, 1, 0, 0, 0 and -2 as 0xFE followed by four bytes of 0xFF.
  Sink->SetTextAnswers({{"Tax1Summ", "1"}, {"Tax2Summ", "256"}, {"Tax3Summ", "-2"},
                        {"Tax4Summ", "0"}});
  EXPECT_EQ(Reply(Bytes({0x90, 9, 1, 31, 12, 26, 23, 59, 58, 1, 0, 2, 0})),
            Bytes({0x90, 0x33, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                   0, 0, 0}));

  Sink->SetTextAnswers({{"DscText", "Скидка"}, {"DscSumm", "5"}});
  EXPECT_EQ(Reply(Bytes({0x86, 1, 0x22, 0x11, 0, 1, 0, 0, 0, 9})),
            Bytes({0x86, 0x33}) + Utf8ToAnsi("Скидка") + std::string(34, ' ') +
                Bytes({5, 0, 0, 0, 0}));
  // This request has no answer but the result byte, so the reply ends after two bytes.
  EXPECT_EQ(Reply(Bytes({0x50, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 0})),
            Bytes({0x50, 0x33}));
}

struct TPaySummCase {
  const char* Answer;
  std::string Sent;  // empty: no reply
};

// The text must fit a signed 32-bit number, then its sign is extended into the fifth byte:
// -2147483648 is sent as 0, 0, 0, 0x80, 0xFF. One above 2147483647 is refused, although a price
// may be far larger. Empty text, a fraction and a leading blank are refused too.
TEST_F(EventsTest, PaySummIsA32BitNumber) {
  const std::vector<TPaySummCase> cases = {
      {"2147483647", Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x00})},
      {"-1", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"-2147483648", Bytes({0x00, 0x00, 0x00, 0x80, 0xFF})},
      {"2147483648", ""},
      {"", ""},
      {"12.5", ""},
      {" 7", ""},
  };
  Sink->SetByteAnswers({{"PayType", 2}});
  for (const TPaySummCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    Sink->SetTextAnswers({{"PaySumm", c.Answer}});
    const std::string payload = Bytes({0x88, 1, 2, 0, 0, 0, 0, 1, 9});
    if (c.Sent.empty()) {
      // Built outside the macro, so that only Dispatch can supply the expected exception.
      std::unique_ptr<TEcrCmd> request = Request(payload);
      EXPECT_THROW(Events.Dispatch(*request), EConvertError);
    } else {
      EXPECT_EQ(Reply(payload), Bytes({0x88, 0, 2}) + c.Sent);
    }
  }
}

TEST_F(EventsTest, MissingNumberAnswerMeansNoReply) {
  Sink->SetTextAnswers({{"WareName", "АИ-92"}});  // Price left empty
  // Connects the dispatcher to the request cycle as its client; the conversion error must leave
  // ProcessRequest, so no reply is formed.
  auto handler = [&](TEcrCmd& request) { Events.Dispatch(request); };
  EXPECT_THROW(untECRCmd::ProcessRequest(Bytes({0x81, 1, 2, 10, 0, 0, 0, 0, 7, 0, 0, 0, 0, 9}),
                                         2, true, false, false, handler),
               EConvertError);
  Sink->SetTextAnswers({{"Price", "abc"}});
  EXPECT_THROW(untECRCmd::ProcessRequest(Bytes({0x81, 1, 2, 10, 0, 0, 0, 0, 7, 0, 0, 0, 0, 9}),
                                         2, true, false, false, handler),
               EConvertError);
}

TEST_F(EventsTest, FailingSinkRaisesWithItsErrorInformation) {
  Sink->SetFailure(E_FAIL);
  std::unique_ptr<TEcrCmd> request = Request(Bytes({0x87, 3, 1, 2, 50, 0, 0, 0, 0, 9}));
  // A mark to recognize later: the sink answers 0 for the result, so a stored answer would
  // overwrite it.
  request->Result = 0x77;
  try {
    Events.Dispatch(*request);
    // Reached only if Dispatch returns normally.
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode, E_FAIL);
    EXPECT_EQ(e.Message(), "the client says no");
  }
  EXPECT_EQ(request->Result, 0x77);  // nothing stored
}

TEST_F(EventsTest, ACodeThatIsNoRequestCallsNothing) {
  // Has a code of its own that matches no event, and keeps the rest of the base class.
  struct TOther : TEcrCmd {
    BYTE GetCode() const override { return 0x60; }
  } other;
  other.Result = 0x44;
  Events.Dispatch(other);
  EXPECT_TRUE(Sink->Calls().empty());
  EXPECT_EQ(other.Result, 0x44);
}

TEST_F(EventsTest, SinkIsHeldWhileTheDispatcherLives) {
  // Compared relative to this count, because the fixture's pointer and its dispatcher already hold
  // references.
  const ULONG before = Sink->RefCount();
  {
    untEvents::TEvents other(Sink.Get());
    EXPECT_EQ(Sink->RefCount(), before + 1);
  }
  // The inner dispatcher must have given back exactly the one reference it took.
  EXPECT_EQ(Sink->RefCount(), before);
}

}  // namespace
