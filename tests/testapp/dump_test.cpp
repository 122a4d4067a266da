// The dump page against the emulated register: whole dumps and ranges with
// their progress texts, the files they give, aborting, the range errors,
// and the driver's settings refused while it reads.
#include <QComboBox>
#include <QFileDialog>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>

#include "testapp/fmuDump.h"
#include "testapp/fmuView.h"
#include "testapp/untDump.h"
#include "tests/testapp/TestApp.h"

namespace {

using namespace TestApp;

// Requests(DumpCode) counts the dump requests the emulator received; the tests expect one per
// block, so the count also shows how far a read went.
constexpr BYTE DumpCode = 0x01;

// The bytes a correct dump must hold, taken straight from the emulator's state. Both ends are
// included: blocks 0 to 4 give five blocks, 160 bytes. A last below first gives an empty string.
std::string EmulatorDump(BYTE device, int first, int last) {
  std::string bytes;
  for (int block = first; block <= last; ++block) bytes += EmuState::DumpBlock(device, WORD(block));
  return bytes;
}

class DumpTest : public TAppTest {
protected:
  fmuDump::TfmDump& Page() { return ShowPage<fmuDump::TfmDump>(0); }
  QPushButton* Start() { return Child<QPushButton>("btnStart"); }
  // Device ids start at 1 and the combo box's rows at 0, so device 3 is row 2.
  void SelectDevice(int deviceId) { Child<QComboBox>("cbDevice")->setCurrentIndex(deviceId - 1); }
  void SelectRange(const char* start, const char* end) {
    Click(Child<QRadioButton>("rbRange"));
    QLineEdit* edits[] = {Child<QLineEdit>("edtStartBlock"), Child<QLineEdit>("edtEndBlock")};
    const char* texts[] = {start, end};
    for (int i = 0; i < 2; ++i) {
      // Typed keys are added to what the edit already holds, so the text of the case before has to
      // go first.
      edits[i]->clear();
      QTest::keyClicks(edits[i], texts[i]);
    }
  }
  // Starts and waits until the button reads "Начать" again.
  void ReadToTheEnd() {
    Click(Start());
    // A failed ASSERT_TRUE leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(WaitUntil([&] { return !Page().IsBusy() && Start()->isEnabled() && Start()->text() == "Начать"; }));
  }
  QString Info() { return Child<QLabel>("lblInfo")->text(); }
  // Saves into a new file, so that no overwrite question comes.
  std::string Saved() {
    const auto path = File(("dump" + std::to_string(++FSaves) + ".dmp").c_str());
    // The answer is planned before the click, because the save dialog opens and is answered while
    // the click is still being handled.
    Hand.PlanFile(QString::fromStdString(path.string()));
    Click(Child<QPushButton>("btnSave"));
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(std::filesystem::exists(path));
    return ReadBytes(path);
  }

private:
  int FSaves = 0;
};

TEST_F(DumpTest, WholeDumpReadsEveryBlockOnceAndSavesThirtyTwoBytesEach) {
  const struct {
    int Device;
    int Blocks;
  } cases[] = {{2, 2}, {6, 32}, {3, 64}};
  for (const auto& c : cases) {
    // DumpDevices is indexed from 0, hence the id less one. The count is set in the emulator, so
    // the page has to learn it from the register.
    Emu().ModifyState(2, [&](EmuState::TState& s) { s.DumpDevices[std::size_t(c.Device - 1)].BlockCount = WORD(c.Blocks); });
    // Without this the request count below would include the reads of the earlier cases.
    Emu().ClearRecords();
    Page();
    SelectDevice(c.Device);
    ReadToTheEnd();
    // One arg() fills both %1 marks, so total and read must be equal: for device 6 both are 32.
    EXPECT_EQ(QString("Всего блоков: %1  Прочитано: %1").arg(c.Blocks), Info()) << c.Device;
    EXPECT_TRUE(Child<QLabel>("lblTime")->text().startsWith("Прошло времени: 00."));
    EXPECT_FALSE(Child<QProgressBar>("ProgressBar")->isVisible());
    EXPECT_EQ(std::size_t(c.Blocks), Requests(DumpCode));
    const std::string saved = Saved();
    EXPECT_EQ(std::size_t(32 * c.Blocks), saved.size());
    // Compared inside EXPECT_TRUE, so that a mismatch prints the device number and not up to 2048
    // raw bytes.
    EXPECT_TRUE(EmulatorDump(BYTE(c.Device), 0, c.Blocks - 1) == saved) << c.Device;
  }
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join('|').toStdString();
}

TEST_F(DumpTest, OneBlockDeviceGivesOneReadAndTotalOne) {
  Emu().ModifyState(2, [](EmuState::TState& s) { s.DumpDevices[1].BlockCount = 1; });
  Page();
  SelectDevice(2);
  ReadToTheEnd();
  EXPECT_EQ("Всего блоков: 1  Прочитано: 1", Info());
  EXPECT_EQ(1u, Requests(DumpCode));
}

TEST_F(DumpTest, RangesStopAtTheirEndOrAtTheLastBlock) {
  const struct {
    const char *Start, *End;
    int First, Last;
  } cases[] = {{"0", "0", 0, 0}, {"5", "5", 5, 5}, {"3", "9", 3, 9}, {"60", "1000", 60, 63}};
  Page();
  SelectDevice(3);  // 64 blocks
  for (const auto& c : cases) {
    SelectRange(c.Start, c.End);
    Emu().ClearRecords();
    ReadToTheEnd();
    // Both ends count: 60 to 1000 on 64 blocks is cut to 60..63, so 63 - 60 + 1 = 4 blocks, and no
    // fifth request may go out.
    const int total = c.Last - c.First + 1;
    EXPECT_EQ(QString("Всего блоков: %1  Прочитано: %1").arg(total), Info()) << c.Start << ".." << c.End;
    EXPECT_EQ(std::size_t(total), Requests(DumpCode));
    EXPECT_TRUE(EmulatorDump(3, c.First, c.Last) == Saved()) << c.Start << ".." << c.End;
  }
  EXPECT_TRUE(Hand.Messages().isEmpty()) << Hand.Messages().join('|').toStdString();
}

TEST_F(DumpTest, RangeInputErrorsStartNothing) {
  Page();
  const struct {
    const char *Start, *End, *Message;
  } cases[] = {
      {"5", "3", "Начальный номер блока (5)\r\nне может превышать конечный (3)."},
      {"x", "3", "'x' не является целым числом"},
      {"0", "7z", "'7z' не является целым числом"},
      // The command carries a block number in two bytes.
      {"65536", "65536", "Неверный номер блока"},
      {"0", "65536", "Неверный номер блока"},
      {"-1", "3", "Неверный номер блока"},
  };
  for (const auto& c : cases) {
    SelectRange(c.Start, c.End);
    Click(Start());
    ASSERT_TRUE(WaitUntil([&] { return !Hand.Messages().isEmpty(); }));
    EXPECT_EQ(QString::fromUtf8(c.Message), Hand.Messages().last());
    EXPECT_EQ("Тест ККМ", Hand.Titles().last());
    EXPECT_TRUE(Start()->isEnabled());
    EXPECT_EQ("Начать", Start()->text());
    Hand.Messages();
  }
  // The records are not cleared between the cases, so this zero covers all of them.
  EXPECT_EQ(0u, Requests(DumpCode));
}

TEST_F(DumpTest, RangeStartingBeyondTheLastBlockShowsTheDriversReason) {
  Page();
  SelectDevice(2);  // 2 blocks
  // A well-formed range whose numbers fit two bytes, but the device has only blocks 0 and 1. No
  // block is kept, so the file saved below is empty.
  SelectRange("5", "9");
  ReadToTheEnd();
  ASSERT_EQ(1, Hand.Messages().size());
  EXPECT_EQ("Неверный номер блока", Hand.Messages()[0]);
  EXPECT_EQ(std::string(), Saved());
}

TEST_F(DumpTest, AbortKeepsTheBlocksReadAndShowsNoMessage) {
  // Slows the replies so that the clicks below land during the read: 256 blocks at 40 ms each take
  // over ten seconds.
  Emu().AddFault(Emulator::ParseFault("delay:p=1,ms=40"));
  auto& page = Page();
  SelectDevice(1);  // 256 blocks
  Click(Start());
  // A few blocks in (a busy machine may show 3 and 4 between two looks).
  ASSERT_TRUE(WaitUntil([&] {
    // Takes the number after the label; while it is missing, toInt() gives 0 and the wait goes on.
    return Start()->text() == "Прервать" && Info().section("Прочитано: ", 1).toInt() >= 3;
  }));
  // The settings wait while it reads; the property page is not asked.
  Click(Child<QPushButton>("btnProperties"));
  ASSERT_EQ(1, Hand.Messages().size());
  EXPECT_EQ("Перед настройкой необходимо остановить выполнение операций.", Hand.Messages()[0]);
  EXPECT_EQ("Тест ККМ", Hand.Titles()[0]);
  // The same button now reads "Прервать", so this click aborts the read.
  Click(Start());
  ASSERT_TRUE(WaitUntil([&] { return Start()->isEnabled() && Start()->text() == "Начать"; }));
  EXPECT_FALSE(page.IsBusy());
  const std::size_t read = Requests(DumpCode);
  EXPECT_LT(read, 256u);
  const std::string saved = Saved();
  // Every block asked for must be in the file, the one under way at the abort included: 5 requests
  // give 160 bytes.
  EXPECT_EQ(read * 32, saved.size());
  EXPECT_TRUE(EmulatorDump(1, 0, int(read) - 1) == saved);
  EXPECT_EQ(1, Hand.Messages().size()) << Hand.Messages().join('|').toStdString();
}

// Block 5 goes unanswered: the read ends there, its message comes once the
// worker has ended, and the five blocks before it are kept.
TEST_F(DumpTest, AFailureAfterTheFirstBlockKeepsTheBlocksBefore) {
  auto& page = Page();
  SelectDevice(3);  // 64 blocks
  // Counted from the replies already sent: the next five carry blocks 0 to 4, and the sixth, for
  // block 5, stays silent.
  Emu().AddFault(Emulator::ParseFault("silent:n=" + std::to_string(Emu().RepliesSent() + 6)));
  Click(Start());
  ASSERT_TRUE(WaitUntil([&] { return !Hand.Messages().isEmpty(); }));
  EXPECT_EQ(QStringList{"Нет связи"}, Hand.Messages());
  EXPECT_FALSE(page.IsBusy());
  EXPECT_TRUE(Start()->isEnabled());
  EXPECT_EQ("Начать", Start()->text());
  EXPECT_EQ("Всего блоков: 64  Прочитано: 5", Info());
  // Five answered requests and the silent one: the unanswered block is not asked for again.
  EXPECT_EQ(6u, Requests(DumpCode));
  EXPECT_TRUE(EmulatorDump(3, 0, 4) == Saved());
}

TEST_F(DumpTest, ViewShowsTheBlocksReadUnderTheDeviceName) {
  auto& page = Page();
  SelectDevice(2);
  ReadToTheEnd();
  Click(Child<QPushButton>("btnView"));
  fmuView::TfmView& view = page.GetView();
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ("Часы", view.windowTitle());
  EXPECT_TRUE(EmulatorDump(2, 0, 1) == view.Data);
  // Two blocks are 64 bytes, shown 16 to a row.
  EXPECT_EQ(4, view.GridModel().rowCount());
}

TEST_F(DumpTest, SavingBeforeAnyReadOffersTheUnknownDeviceAndWritesAnEmptyFile) {
  Page();
  QString offered;
  // Set before the click, which does not return while the dialog is open: the timer fires inside
  // the dialog's own event loop, notes the offered name and rejects it, which lets the click
  // return.
  QTimer::singleShot(0, [&] {
    auto* dialog = Main->findChild<QFileDialog*>("SaveDialog");
    offered = dialog->selectedFiles().value(0);
    dialog->reject();
  });
  Click(Child<QPushButton>("btnSave"));
  EXPECT_TRUE(offered.endsWith("/Неизвестное устройство.dmp")) << offered.toStdString();
  EXPECT_EQ(std::string(), Saved());
}

TEST(DumpFormats, ElapsedTimeAndDeviceNames) {
  EXPECT_EQ("00.00.000", untDump::FormatElapsed(0));
  // 62003 ms is 1 minute, 2 seconds and 3 milliseconds.
  EXPECT_EQ("01.02.003", untDump::FormatElapsed(62003));
  EXPECT_EQ("59.59.999", untDump::FormatElapsed(3599999));
  EXPECT_EQ("00.00.001", untDump::FormatElapsed(3600001));  // whole hours are not shown
  const char* names[] = {"Неизвестное устройство", "Накопитель ФП", "Часы", "Энергонезависимая память",
                         "Процессор ФП", "Память программ ККМ", "Оперативная память ККМ", "Неизвестное устройство"};
  // The id is the index into names, so their order matters; 0 and 7 lie just outside the known ids
  // 1 to 6.
  for (int id = 0; id <= 7; ++id) EXPECT_EQ(QString::fromUtf8(names[id]), untDump::GetDumpDeviceName(id));
}

}  // namespace
