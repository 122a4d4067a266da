// The date, time and table page: what each button sends, in which order,
// and a refused date that stops the combined button before the time.
#include <QDateEdit>
#include <QTimeEdit>

#include "testapp/fmuDate.h"
#include "tests/testapp/TestApp.h"

namespace {

using namespace TestApp;

constexpr BYTE TimeCode = 0x21, DateCode = 0x22, InitTablesCode = 0x24;

class DatePageTest : public TAppTest {
protected:
  void SetUp() override {
    TAppTest::SetUp();
    ShowPage<fmuDate::TfmDate>(5);
    Emu().ClearRecords();
  }
  // The command codes of the requests received, in order.
  std::vector<BYTE> Received() const {
    std::vector<BYTE> codes;
    for (const Emulator::TLogRecord& r : FEmu->Records())
      if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received && !r.IsReply() &&
          !r.Data.empty())
        codes.push_back(static_cast<BYTE>(r.Data[0]));
    return codes;
  }
  // The last three payload bytes of the last request with code.
  std::vector<int> LastArguments(BYTE code) const {
    std::vector<int> bytes;
    for (const Emulator::TLogRecord& r : FEmu->Records())
      if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received && !r.IsReply() &&
          r.Data.size() >= 4 && static_cast<BYTE>(r.Data[0]) == code)
        bytes = {BYTE(r.Data[r.Data.size() - 3]), BYTE(r.Data[r.Data.size() - 2]), BYTE(r.Data[r.Data.size() - 1])};
    return bytes;
  }
  bool ButtonsEnabled() {
    for (const char* name : {"btnSetDate", "btnSetTime", "btnSetDateTime", "btnInitTables"})
      if (!Child<QPushButton>(name)->isEnabled()) return false;
    return true;
  }
};

TEST_F(DatePageTest, PickersStartAtTodayAndNow) {
  EXPECT_EQ(QDate::currentDate(), Child<QDateEdit>("dtpDate")->date());
  EXPECT_LE(std::abs(Child<QTimeEdit>("dtpTime")->time().secsTo(QTime::currentTime())), 5);
}

TEST_F(DatePageTest, CurrentDateAndTimeSendTheDateThenTheTimeAndLeaveThePickers) {
  auto* date = Child<QDateEdit>("dtpDate");
  date->setDate(QDate(2031, 5, 17));
  Click(Child<QPushButton>("btnSetDateTime"));
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join("|").toStdString();
  EXPECT_EQ((std::vector<BYTE>{DateCode, TimeCode}), Received());
  const QDate today = QDate::currentDate();
  EXPECT_EQ((std::vector<int>{today.day(), today.month(), today.year() % 100}), LastArguments(DateCode));
  EXPECT_EQ(QDate(2031, 5, 17), date->date());
  EXPECT_TRUE(ButtonsEnabled());
}

TEST_F(DatePageTest, ChosenDateAndTimeAreWrittenAsPicked) {
  Child<QDateEdit>("dtpDate")->setDate(QDate(2031, 5, 17));
  Click(Child<QPushButton>("btnSetDate"));
  EXPECT_EQ((std::vector<int>{17, 5, 31}), LastArguments(DateCode));
  Child<QTimeEdit>("dtpTime")->setTime(QTime(13, 45, 7));
  Click(Child<QPushButton>("btnSetTime"));
  EXPECT_EQ((std::vector<int>{13, 45, 7}), LastArguments(TimeCode));
  EXPECT_EQ((std::vector<BYTE>{DateCode, TimeCode}), Received());
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join("|").toStdString();
}

TEST_F(DatePageTest, ARefusedDateSendsNoTimeAndNamesTheReason) {
  Emu().AddFault(Emulator::ParseFault("silent:n=" + std::to_string(Emu().RepliesSent() + 1)));
  Click(Child<QPushButton>("btnSetDateTime"));
  ASSERT_EQ(1, Hand.Messages().size());
  EXPECT_EQ("Нет связи", Hand.Messages()[0]);
  EXPECT_EQ("Тест ККМ", Hand.Titles()[0]);
  EXPECT_EQ((std::vector<BYTE>{DateCode}), Received());
  EXPECT_TRUE(ButtonsEnabled());
}

TEST_F(DatePageTest, TableInitialisationIsSentAtOnce) {
  Click(Child<QPushButton>("btnInitTables"));
  EXPECT_EQ((std::vector<BYTE>{InitTablesCode}), Received());
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join("|").toStdString();
}

}  // namespace
