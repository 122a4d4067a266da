// The date, time and table page: what each button sends, in which order,
// and a refused date that stops the combined button before the time.
#include <QDateEdit>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>
#include <QTimeEdit>

#include "shared/fmuAbout.h"
#include "testapp/fmuDate.h"
#include "tests/support/PostedInput.h"
#include "tests/testapp/TestApp.h"

namespace {

using namespace TestApp;
using PostedInput::PostClick;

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

// A click on a picker's text, where it lands for a user: on the text box
// inside the picker, just after what it shows of before.
void ClickText(QDateTimeEdit* picker, const QString& before) {
  auto* text = picker->findChild<QLineEdit*>();
  ASSERT_NE(nullptr, text);
  // The right half of the last character of before.
  const int y = text->rect().center().y();
  int x = 0;
  while (x < text->width() && text->cursorPositionAt(QPoint(x, y)) < before.size()) ++x;
  QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(x + 1, y));
}

// The page as a Russian desktop shows it.
class RussianDatePageTest : public DatePageTest {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    DatePageTest::SetUp();
  }
  void TearDown() override {
    DatePageTest::TearDown();
    QLocale::setDefault(QLocale::system());
  }
};

// Focused, a picker takes typing in its first section; the time shows the
// seconds it sends.
TEST_F(RussianDatePageTest, TypedDateAndTimeAreWrittenAsTyped) {
  Main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get(), 5000));
  auto* date = Child<QDateEdit>("dtpDate");
  date->setDate(QDate(2031, 5, 17));
  // Clicked just after the day's last digit, on the text the click lands on.
  ClickText(date, "17");
  QTest::keyClicks(date, "0911");
  EXPECT_EQ("09.11.2031", date->text()) << date->text().toStdString();
  EXPECT_EQ(QDate(2031, 11, 9), date->date()) << date->text().toStdString();
  Click(Child<QPushButton>("btnSetDate"));
  EXPECT_EQ((std::vector<int>{9, 11, 31}), LastArguments(DateCode));
  // The register keeps the years 2000 to 2099: 2150 is refused as typed.
  QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(date->width() / 2, date->height() / 2));
  date->setSelectedSection(QDateTimeEdit::YearSection);
  QTest::keyClicks(date, "2150");
  Click(Child<QPushButton>("btnSetDate"));
  EXPECT_NE(2150, date->date().year()) << date->text().toStdString();
  EXPECT_NE(50, LastArguments(DateCode)[2]);
  date->setDate(QDate(1999, 12, 31));
  EXPECT_EQ(QDate(2000, 1, 1), date->date());

  auto* time = Child<QTimeEdit>("dtpTime");
  time->setTime(QTime(13, 45, 7));
  EXPECT_EQ("13:45:07", time->text()) << time->text().toStdString();
  ClickText(time, "13");
  QTest::keyClicks(time, "08");
  EXPECT_EQ(QTime(8, 45, 7), time->time()) << time->text().toStdString();
  Click(Child<QPushButton>("btnSetTime"));
  EXPECT_EQ((std::vector<int>{8, 45, 7}), LastArguments(TimeCode));
}

// While a command waits for a slow register, the page shows its buttons off
// at once, and what the user clicks meanwhile (the button again, as a
// double click does, and "О программе...") is dropped, not done after.
TEST_F(DatePageTest, InputWhileACommandWaitsIsDropped) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  Emu().AddFault(Emulator::ParseFault("delay:p=1,ms=600"));
  QPushButton* init = Child<QPushButton>("btnInitTables");
  bool aboutOpened = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<fmuAbout::TfmAbout*>(QApplication::activeModalWidget())) {
      aboutOpened = true;
      box->reject();
    }
  });
  look.start(10);
  struct TPaintWatch : QObject {
    QWidget* Button = nullptr;
    std::atomic<bool> Seen{false};
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (watched == Button && event->type() == QEvent::Paint && !Button->isEnabled()) Seen = true;
      return false;
    }
  } watch;
  watch.Button = init;
  init->installEventFilter(&watch);
  bool paintedBeforeTheReply = false;
  std::thread user([&] {
    // Once the command is on the line.
    FEmu->WaitForRecords([](const std::vector<Emulator::TLogRecord>& records) {
      for (const Emulator::TLogRecord& r : records)
        if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received && !r.IsReply())
          return true;
      return false;
    }, 20000);
    paintedBeforeTheReply = watch.Seen;
    PostClick(init);
    PostClick(Child<QPushButton>("btnAbout"));
  });
  QTimer::singleShot(0, init, [&] { Click(init); });
  ASSERT_TRUE(WaitUntil([&] { return !Received().empty() && init->isEnabled(); }));
  user.join();
  QTest::qWait(300);
  init->removeEventFilter(&watch);
  EXPECT_TRUE(paintedBeforeTheReply);
  EXPECT_EQ((std::vector<BYTE>{InitTablesCode}), Received());
  EXPECT_FALSE(aboutOpened);
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join("|").toStdString();
}

TEST_F(DatePageTest, TableInitialisationIsSentAtOnce) {
  Click(Child<QPushButton>("btnInitTables"));
  EXPECT_EQ((std::vector<BYTE>{InitTablesCode}), Received());
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join("|").toStdString();
}

}  // namespace
