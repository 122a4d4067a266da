// The registers page: the three kinds read from 0 until the register says
// the number is invalid, the grid growing, aborting, saving, and the value
// texts.
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QTableWidget>

#include "platform/CodePage.h"
#include "testapp/fmuReg.h"
#include "testapp/untReg.h"
#include "tests/testapp/TestApp.h"

namespace {

using namespace TestApp;

// Runs the registers page for its three kinds and checks the grid, the count text, the number of
// requests and the saved file. A read starts at number 0 and goes up until the register refuses a
// number, so the lengths of the emulator's lists decide where it ends. The page keeps a result for
// each kind, and the combo box selects which one is read or saved. The fixture sets the Russian
// locale, since the expected values have a decimal comma. The last test formats single registers
// without a window.
class RegTest : public TAppTest {
protected:
  void SetUp() override {
    // Set before the base fixture starts, so whatever it builds already sees the decimal comma.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    TAppTest::SetUp();
  }
  void TearDown() override {
    TAppTest::TearDown();
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow, after the base fixture has finished with it.
    QLocale::setDefault(QLocale::c());
  }
  fmuReg::TfmReg& Page() { return ShowPage<fmuReg::TfmReg>(4); }
  QPushButton* Start() { return Child<QPushButton>("btnStart"); }
  QTableWidget* Grid() { return Child<QTableWidget>("StringGrid"); }
  // kind is the row in the combo box: 0 money, 1 operational, 2 stock registers. A timeout ends
  // this helper but not the calling test.
  void ReadToTheEnd(int kind) {
    auto& page = Page();
    Child<QComboBox>("cbRegType")->setCurrentIndex(kind);
    Click(Start());
    ASSERT_TRUE(WaitUntil([&] { return !page.IsBusy() && Start()->isEnabled() && Start()->text() == "Прочитать"; }));
  }
  std::string Saved(int kind) {
    // Changing the combo does not read anything; the file gets what was last read for that kind.
    Child<QComboBox>("cbRegType")->setCurrentIndex(kind);
    // The name is fixed, so a second save in one test would meet an existing file.
    const auto path = File("registers.txt");
    Hand.PlanFile(QString::fromStdString(path.string()));
    Click(Child<QPushButton>("btnSave"));
    return ReadBytes(path);
  }
  // The two lines that open a saved file: the name in the ANSI code page, then 41 dashes, both
  // ended with CR LF.
  static std::string Heading(const char* name) { return Utf8ToAnsi(name) + "\r\n" + std::string(41, '-') + "\r\n"; }
};

TEST_F(RegTest, EachKindIsReadFromZeroUntilTheInvalidNumber) {
  Emu().ModifyState(2, [](EmuState::TState& s) {
    // Money is held in hundredths: 1234567 is shown as 12345,67.
    s.MoneyRegisters = {0, 1, 1234567};
    s.OperationalRegisters.assign(100, 0);
    for (std::size_t i = 0; i < 100; ++i) s.OperationalRegisters[i] = WORD(i * 7);
    // Stock is held in thousandths: -3000 is shown as -3 and 1500 as 1,5.
    s.StockRegisters = {-3000, 1500};
  });
  const struct {
    int Kind;
    BYTE Code;
    int Count;
    QStringList Values;
  } cases[] = {
      {0, 0x1A, 3, {"0", "0,01", "12345,67"}},
      {1, 0x1B, 100, {"0", "7", "14"}},
      {2, 0x1C, 2, {"-3", "1,5"}},
  };
  for (const auto& c : cases) {
    Emu().ClearRecords();
    ReadToTheEnd(c.Kind);
    // Three money registers take four requests, because the end is found by asking for number 3
    // and being refused.
    EXPECT_EQ(std::size_t(c.Count + 1), Requests(c.Code)) << c.Kind;  // the last answers 129
    EXPECT_EQ(QString("Прочитано: %1").arg(c.Count), Child<QLabel>("lblInfo")->text());
    // The grid never has fewer than 19 rows: three registers leave it at 19, a hundred make it
    // grow to 100.
    EXPECT_EQ(std::max(19, c.Count), Grid()->rowCount());
    for (int i = 0; i < c.Values.size(); ++i) {
      EXPECT_EQ(QString::number(i), Grid()->item(i, 0)->text());
      EXPECT_EQ(c.Values[i], Grid()->item(i, 1)->text()) << c.Kind << " " << i;
    }
    // The last register must sit in the last filled row, so number 99 is in row 99.
    EXPECT_EQ(QString::number(c.Count - 1), Grid()->item(c.Count - 1, 0)->text());
  }
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join("|").toStdString();
  // Each kind keeps its last read; saving takes the kind the combo shows.
  EXPECT_EQ(Heading("Денежные регистры") + "0 : 0\r\n1 : 0,01\r\n2 : 12345,67\r\n", Saved(0));
}

TEST_F(RegTest, AKindWithoutRegistersFillsNoRowAndShowsNoMessage) {
  Emu().ModifyState(2, [](EmuState::TState& s) { s.StockRegisters.clear(); });
  ReadToTheEnd(2);
  // Number 0 is already refused, so the first request is also the last.
  EXPECT_EQ(1u, Requests(0x1C));
  EXPECT_EQ(19, Grid()->rowCount());
  // The cell has no item at all, which differs from an item with empty text.
  EXPECT_EQ(nullptr, Grid()->item(0, 1));
  // A refused number is the normal end of a read, even when it is the first one.
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join("|").toStdString();
  EXPECT_EQ(Heading("Регистры остатков"), Saved(2));
}

TEST_F(RegTest, SavingAKindNeverReadWritesTheTwoHeadingLines) {
  // Reading the money registers makes sure that the page holds data, which must not turn up in the
  // file of another kind.
  ReadToTheEnd(0);
  EXPECT_EQ(Heading("Регистры остатков"), Saved(2));
}

TEST_F(RegTest, AbortKeepsTheRegistersRead) {
  Emu().ModifyState(2, [](EmuState::TState& s) { s.OperationalRegisters.assign(200, 5); });
  // 200 registers at 40 ms each take about eight seconds, long enough to abort midway.
  Emu().AddFault(Emulator::ParseFault("delay:p=1,ms=40"));
  auto& page = Page();
  Child<QComboBox>("cbRegType")->setCurrentIndex(1);
  Click(Start());
  // A value in row 2 means three registers have arrived, which is the lower bound checked below.
  ASSERT_TRUE(WaitUntil([&] { return Start()->text() == "Прервать" && Grid()->item(2, 1); }));
  // A running read keeps the driver's settings closed, as the dump does.
  Click(Child<QPushButton>("btnProperties"));
  ASSERT_EQ(1, Hand.Messages().size());
  EXPECT_EQ("Перед настройкой необходимо остановить выполнение операций.", Hand.Messages()[0]);
  Click(Start());
  ASSERT_TRUE(WaitUntil([&] { return !page.IsBusy() && Start()->isEnabled() && Start()->text() == "Прочитать"; }));
  const int read = page.Registers(1).Count();
  EXPECT_GE(read, 3);
  EXPECT_LT(read, 200);
  // No request beyond the registers kept: the abort ends the read before the next number is asked,
  // and the refused number is not reached.
  EXPECT_EQ(std::size_t(read), Requests(0x1B));
  EXPECT_EQ("5", Grid()->item(read - 1, 1)->text());
  EXPECT_EQ(1, Hand.Messages().size()) << Hand.Messages().join("|").toStdString();
}

TEST_F(RegTest, ARegisterThatStopsAnsweringShowsTheDriversTextAfterTheRead) {
  Emu().ModifyState(2, [](EmuState::TState& s) { s.OperationalRegisters.assign(50, 1); });
  // The count runs from the emulator's start, so replies sent before the first register use up
  // part of the six. The test therefore asks for at least three registers and not an exact number.
  Emu().AddFault(Emulator::ParseFault("silent:n=6"));
  ReadToTheEnd(1);
  ASSERT_EQ(1, Hand.Messages().size());
  EXPECT_EQ("Нет связи", Hand.Messages()[0]);
  EXPECT_GE(Page().Registers(1).Count(), 3);
}

TEST(RegisterValues, TextsOfTheThreeKinds) {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // CURRENCY holds ten-thousandths, so 123 is 0.0123 and -123456700 is -12345.67.
  EXPECT_EQ("0,0123", untReg::TCashRegister(0, CURRENCY{123}).GetValueText());
  EXPECT_EQ("-12345,67", untReg::TCashRegister(0, CURRENCY{-123456700}).GetValueText());
  // The low 16 bits count: 0x12345 becomes 0x2345, which is 9029, and -1 becomes 65535.
  EXPECT_EQ("9029", untReg::TOptnRegister(0, 0x12345).GetValueText());
  EXPECT_EQ("65535", untReg::TOptnRegister(0, -1).GetValueText());
  EXPECT_EQ("1,5", untReg::TRestRegister(0, 1.5).GetValueText());
  EXPECT_EQ("0,1", untReg::TRestRegister(0, 0.1).GetValueText());
  // This restores the default and also shows that the separator follows the locale in force when
  // the text is made.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ("0.0123", untReg::TCashRegister(0, CURRENCY{123}).GetValueText());
}

}  // namespace
