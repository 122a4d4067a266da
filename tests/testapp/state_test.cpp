// The state, flags and fiscal-memory pages: their rows after a read, the
// text files they save, the numbers not entered, the unknown ECR type and
// a failing read.
#include <QDate>
#include <QLocale>
#include <QTableWidget>

#include "platform/CodePage.h"
#include "testapp/fmuECRState.h"
#include "testapp/fmuFMState.h"
#include "testapp/fmuFlags.h"
#include "testapp/fmuStatePage.h"
#include "tests/testapp/TestApp.h"

namespace {

using namespace TestApp;

// Reads the state, flags and fiscal memory pages from an emulated register and compares their
// grids and saved files with the state set in the emulator. The three pages share one base class
// and one layout: a grid whose row 0 is the heading, a start button and a save button. A test
// changes the emulator first, then shows the page and clicks, and the grid is filled by the time
// the click returns. The saved file is compared as code page bytes, including the padding of the
// names. A register that does not answer and values that were never entered are covered too.
const QStringList ECRStateNames = {"Название",      "Номер оператора", "Версия ПО ККМ", "Сборка ПО ККМ",
                                   "Дата ПО ККМ",   "Номер документа", "Флаги ККМ",     "Режим ККМ",
                                   "Подрежим ККМ",  "Порт ККМ",        "Дата ККМ",      "Время ККМ"};

class StatePageTest : public TAppTest {
protected:
  // Indexes in the main window's page list.
  enum { FlagsPage = 1, ECRStatePage = 2, FMStatePage = 3 };

  // Shows the page and reads it once. The state of the emulator must be set before the call, since
  // a later change needs another click to be seen.
  fmuStatePage::TfmStatePage& Read(int index) {
    auto& page = ShowPage<fmuStatePage::TfmStatePage>(index);
    Click(Child<QPushButton>("btnStart"));
    return page;
  }
  // Looks inside the current page alone, because other pages have a grid of the same name.
  QTableWidget* Grid() { return Main->CurrentPage()->findChild<QTableWidget*>("StringGrid"); }
  // What "Сохранить" writes, as bytes.
  std::string Saved() {
    const auto path = File("state.txt");
    // Planned before the click, which opens the dialog and returns when the file has been written.
    Hand.PlanFile(QString::fromStdString(path.string()));
    Click(Main->CurrentPage()->findChild<QPushButton*>("btnSave"));
    return ReadBytes(path);
  }
  // The files are in the ANSI code page while the literals are UTF-8, so expected text is
  // converted before it is compared.
  static std::string Cp1251(const QString& text) { return Utf8ToAnsi(text.toStdString()); }
};

TEST_F(StatePageTest, ECRStateRowsFromTheRegister) {
  Emu().ModifyState(2, [](EmuState::TState& s) {
    s.Operator = 27;
    // The two characters are shown with a dot between them, as 2.1.
    s.SoftwareVersion[0] = '2';
    s.SoftwareVersion[1] = '1';
    s.SoftwareBuild = 1234;
    s.DocNumber = 4321;
    // Bits 15, 1 and 0 are set: 32768 + 2 + 1 = 32771, the decimal number expected in the grid.
    s.Flags = 0x8003;
    s.Mode = 4;
    s.SubMode = 2;
  });
  Read(ECRStatePage);
  ASSERT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join('|').toStdString();
  EXPECT_EQ(ECRStateNames, Column(Grid(), 0));
  const QStringList values = Column(Grid(), 1);
  // Fatal, because the rows are indexed below. Row 0 holds the heading, so the values start at
  // index 1.
  ASSERT_EQ(12, values.size());
  EXPECT_EQ("27", values[1]);
  EXPECT_EQ("2.1", values[2]);
  EXPECT_EQ("1234", values[3]);
  EXPECT_FALSE(values[4].isEmpty());
  EXPECT_EQ("4321", values[5]);
  EXPECT_EQ("32771", values[6]);
  EXPECT_EQ("режим регистрации", values[7]);
  EXPECT_EQ("2", values[8]);
  EXPECT_EQ("0", values[9]);
  // The register's clock runs from the host's.
  const QString today = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
  // The day before is accepted too: midnight may pass between the read and this comparison.
  const QString yesterday = QLocale().toString(QDate::currentDate().addDays(-1), QLocale::ShortFormat);
  EXPECT_TRUE(values[10] == today || values[10] == yesterday) << values[10].toStdString();
  // Two colons make three parts, so the time must include seconds.
  EXPECT_EQ(3, values[11].count(QLatin1Char(':'))  + 1) << values[11].toStdString();
}

TEST_F(StatePageTest, DeviceOfAnotherKindHasAnUnknownTypeAndTheOtherRowsFilled) {
  // The first three cases are the known types, told apart by the model alone. The other five each
  // differ from the first in a single field, so a check that missed that field would wrongly give
  // a mode name.
  const struct {
    BYTE Type, SubType, Protocol, SubProtocol, Model;
    const char* Mode;
  } cases[] = {{0, 3, 1, 0, 0, "режим регистрации"},   {0, 3, 1, 0, 1, "режим индикации и ввода времени"},
               {0, 3, 1, 0, 2, "режим программирования"}, {0, 3, 1, 0, 3, "неизвестный тип ККМ"},
               {1, 3, 1, 0, 0, "неизвестный тип ККМ"}, {0, 2, 1, 0, 0, "неизвестный тип ККМ"},
               {0, 3, 2, 0, 0, "неизвестный тип ККМ"}, {0, 3, 1, 1, 0, "неизвестный тип ККМ"}};
  for (const auto& c : cases) {
    Emu().ModifyState(2, [&](EmuState::TState& s) {
      // Mode 4 has a different name in each of the three types, so the text shows which type was
      // recognised.
      s.Mode = 4;
      s.DeviceInfo.DeviceType = c.Type;
      s.DeviceInfo.DeviceSubType = c.SubType;
      s.DeviceInfo.ProtocolVersion = c.Protocol;
      s.DeviceInfo.ProtocolSubVersion = c.SubProtocol;
      s.DeviceInfo.Model = c.Model;
    });
    auto& page = Read(ECRStatePage);
    EXPECT_EQ(QString::fromUtf8(c.Mode), page.Cell(7, 1)) << int(c.Type) << int(c.Model);
    // The document number must appear even where the type is unknown: that spoils the mode row and
    // not the rest of the read.
    EXPECT_EQ(QString::number(State().DocNumber), page.Cell(5, 1));
  }
}

TEST_F(StatePageTest, ECRStateSavedBeforeAnyReadIsPaddedNamesInTheCodePage) {
  ShowPage<fmuStatePage::TfmStatePage>(ECRStatePage);
  std::string expected = Cp1251("Состояние ККМ") + "\r\n" + std::string(41, '-') + "\r\n";
  // The longest names have 15 characters, so the eight of this one are followed by seven spaces.
  expected += Cp1251("Название") + std::string(7, ' ') + " : " + Cp1251("Значение") + "\r\n";
  // Starts at 1 because the heading row was added above. The values are empty before a read, but
  // the separator is still written.
  for (int i = 1; i < ECRStateNames.size(); ++i)
    expected += Cp1251(ECRStateNames[i].leftJustified(15)) + " : \r\n";
  EXPECT_EQ(expected, Saved());
}

TEST_F(StatePageTest, ECRStateSavedAfterAReadHasTheValuesShown) {
  auto& page = Read(ECRStatePage);
  const std::string saved = Saved();
  std::string expected = Cp1251("Состояние ККМ") + "\r\n" + std::string(41, '-') + "\r\n";
  expected += Cp1251("Название        : Значение") + "\r\n";
  // The values are taken from the grid, so this checks that the file and the screen agree,
  // whatever the register's clock says.
  for (int row = 1; row < ECRStateNames.size(); ++row)
    expected += Cp1251(ECRStateNames[row].leftJustified(15) + " : " + page.Cell(row, 1)) + "\r\n";
  EXPECT_EQ(expected, saved);
  // A fixed line that does not depend on the grid: it would catch a read that left both the grid
  // and the file empty.
  EXPECT_NE(std::string::npos, saved.find(Cp1251("Номер оператора : 1\r\n")));
}

TEST_F(StatePageTest, FlagsWithOnlyBitFifteen) {
  // 0x8000 is bit 15 alone, so a row order turned round or shifted by one would move the single 1.
  Emu().ModifyState(2, [](EmuState::TState& s) { s.Flags = 0x8000; });
  Read(FlagsPage);
  ASSERT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join('|').toStdString();
  QStringList names{"Название"}, values{"Значение"};
  for (int bit = 0; bit < 16; ++bit) {
    // The emulator keeps the bit names in the code page, so they are converted before they are
    // compared with the grid.
    names << QString::fromStdString(AnsiToUtf8(State().BitNames[std::size_t(bit)]));
    values << (bit == 15 ? "1" : "0");
  }
  EXPECT_EQ(names, Column(Grid(), 0));
  EXPECT_EQ(values, Column(Grid(), 1));
  const std::string saved = Saved();
  // Two heading lines, then 17 grid rows: the column heading and 16 bits.
  EXPECT_EQ(2 + 17, std::count(saved.begin(), saved.end(), '\n'));
  // Position 0 means that the file begins with these lines.
  EXPECT_EQ(0, saved.find(Cp1251("Флаги ККМ") + "\r\n" + std::string(41, '-') + "\r\n"));
}

TEST_F(StatePageTest, FiscalMemoryRowsAndNumbersNotEntered) {
  Emu().ModifyState(2, [](EmuState::TState& s) {
    // The values follow the order of the fields, and nearly all differ, so two rows swapped by
    // mistake would show.
    s.FiscalMemory = {"2.7", 345, 12345678, 71, 1890, 3, 13, 770123456789, 2, 19, 1234567890};
  });
  Read(FMStatePage);
  QStringList values = Column(Grid(), 1);
  ASSERT_EQ(12, values.size());
  EXPECT_EQ((QStringList{"Название", "Версия ПО ФП", "Сборка ПО ФП", "Заводской номер", "Последняя смена",
                         "Свободно записей", "Количество перерегистраций", "Осталось перерегистраций", "ИНН",
                         "Количество активизаций", "Осталось активизаций", "Регистрационный номер ЭКЛЗ"}),
            Column(Grid(), 0));
  EXPECT_EQ((QStringList{"Значение", "2.7", "345", "12345678", "71", "1890", "3", "13", "770123456789", "2", "19",
                         "1234567890"}),
            values);
  // A copy taken before the next change, so the second read can be compared with the earlier
  // state.
  const EmuState::TFiscalMemory fm = State().FiscalMemory;
  EXPECT_EQ(QString::number(*fm.Serial), values[3]);
  EXPECT_EQ(QString::number(fm.FreeRecords), values[5]);
  EXPECT_EQ(QString::number(*fm.INN), values[8]);
  EXPECT_EQ(QString::number(*fm.ECLNumber), values[11]);

  Emu().ModifyState(2, [](EmuState::TState& s) {
    // An optional without a value stands for a number that was never entered, which is not the
    // same as 0.
    s.FiscalMemory.Serial.reset();
    s.FiscalMemory.INN.reset();
    s.FiscalMemory.ECLNumber.reset();
  });
  // A second read on the same page, so the new text must replace the numbers already in the grid.
  Click(Child<QPushButton>("btnStart"));
  values = Column(Grid(), 1);
  for (int row : {3, 8, 11}) EXPECT_EQ("не введен", values[row]) << row;
  // A row whose value was not cleared must still show its number.
  EXPECT_EQ(QString::number(fm.FreeRecords), values[5]);
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join('|').toStdString();
}

TEST_F(StatePageTest, ARegisterThatDoesNotAnswerShowsTheDriversTextAndTheButtonsComeBack) {
  // Stopped before the read, so the very first request gets no answer.
  Emu().Stop();
  Read(FMStatePage);
  ASSERT_EQ(1, Hand.Messages().size());
  EXPECT_EQ("Тест ККМ", Hand.Titles()[0]);
  // The wording is left open; the test asks just for some text from the driver.
  EXPECT_FALSE(Hand.Messages()[0].isEmpty());
  // The buttons must be usable again after a failed read, or the user could not try once more.
  EXPECT_TRUE(Child<QPushButton>("btnStart")->isEnabled());
  EXPECT_TRUE(Main->CurrentPage()->findChild<QPushButton*>("btnSave")->isEnabled());
}

TEST(PadToMaxLength, PadsToTheLongestAndLeavesAnEmptyList) {
  QStringList list{"ab", "", "abcd"};
  fmuStatePage::PadToMaxLength(list);
  // The longest entry has four characters, so "ab" gets two spaces and the empty one four.
  EXPECT_EQ((QStringList{"ab  ", "    ", "abcd"}), list);
  QStringList empty;
  // An empty list has no longest entry, and the call must leave it as it is.
  fmuStatePage::PadToMaxLength(empty);
  EXPECT_TRUE(empty.isEmpty());
}

}  // namespace
