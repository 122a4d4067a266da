// The main window: the page list, pages made on first display, the busy
// check before the driver's settings, the About box, the window's sizes,
// and the error conventions.
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <atomic>
#include <thread>
#include <QTest>

#include "driver/devices/RegConst.h"
#include "platform/Registry.h"
#include "shared/fmuAbout.h"
#include "testapp/fmuDump.h"
#include "testapp/fmuFlags.h"
#include "testapp/untTypes.h"
#include "tests/testapp/TestApp.h"

namespace {

using namespace TestApp;

// Checks the main window as a shell around its pages: what exists at the start, what is made on
// demand, and how the driver object is shared. The pages and the driver are created when first
// needed, so several tests look for null pointers as well as for results. Modal boxes hold up the
// click that opens them, so a timer started beforehand works inside them. One fixture adds a
// second emulator and device to show that the settings decide which register is read. Table tests
// for mode names and page lookup need no window.
const QStringList PageNames = {"Дамп", "Флаги ККМ", "Состояние ККМ", "Состояние ФП", "Значения регистров",
                               "Дополнительно"};

class ShellTest : public TAppTest {};

TEST_F(ShellTest, StartsWithThePageListAndTheDumpPageAndNoDriverObject) {
  auto* list = Child<QListWidget>("lbCommands");
  QStringList names;
  for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
  EXPECT_EQ(PageNames, names);
  EXPECT_EQ(0, list->currentRow());
  EXPECT_NE(nullptr, dynamic_cast<fmuDump::TfmDump*>(Main->CurrentPage()));
  EXPECT_TRUE(Main->CurrentPage()->isVisible());
  // Page 0 is the one shown at the start, so the check for pages not yet made begins at 1.
  for (int i = 1; i < Main->Pages().Count(); ++i) EXPECT_EQ(nullptr, Main->Pages().Items(i).Page) << i;
  EXPECT_FALSE(Main->Driver().Created());
  EXPECT_EQ("Тест ККМ", Main->windowTitle());
}

TEST_F(ShellTest, APageShownAgainIsTheSameFormWithItsContents) {
  auto& dump = ShowPage<fmuDump::TfmDump>(0);
  auto* edit = Child<QLineEdit>("edtStartBlock");
  // The text marks the form: a page built anew would come up without it.
  edit->setText("17");
  ClickPage(5);
  EXPECT_FALSE(dump.isVisible());
  EXPECT_EQ(&dump, &ShowPage<fmuDump::TfmDump>(0));
  EXPECT_EQ("17", edit->text());
}

TEST_F(ShellTest, InvalidPageIndexIsRefused) {
  try {
    // The six pages have indexes 0 to 5, so 6 is the first one outside.
    Main->GetPage(6);
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_STREQ("Invalid page index", error.what());
  }
}

TEST_F(ShellTest, CannotShrinkBelowTheDesignAndTheCloseButtonFollowsTheRightEdge) {
  EXPECT_EQ(QSize(536, 375), Main->minimumSize());
  // Qt raises a requested size to the minimum, so the window ends at 536 by 375 and not at 400 by
  // 300.
  Main->resize(400, 300);
  EXPECT_EQ(QSize(536, 375), Main->size());
  Main->resize(800, 500);
  // Lets pending resize and layout events run before positions are read.
  QTest::qWait(20);
  // The button keeps 102 pixels between its left edge and the window's right edge, which puts it
  // at 698 here.
  EXPECT_EQ(800 - 102, Child<QPushButton>("btnClose")->x());
  EXPECT_EQ(800 - 13, Child<QFrame>("Bevel")->width());
}

TEST_F(ShellTest, AboutShowsBothVersionsAndCreatesTheDriver) {
  QStringList lines;
  QTimer look;
  // The click on the button does not return while the box is open. This timer ticks in the box's
  // event loop, collects the lines and closes it.
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* box = qobject_cast<fmuAbout::TfmAbout*>(QApplication::activeModalWidget());
    // Early ticks can come before the box is up; they do nothing and the next one tries again.
    if (!box) return;
    auto* version = box->findChild<QListWidget*>("lbVersion");
    for (int i = 0; version && i < version->count(); ++i) lines << version->item(i)->text();
    // Without the key press the box would stay open and the click below would not return.
    QTest::keyClick(box, Qt::Key_Escape);
  });
  look.start(10);
  Click(Child<QPushButton>("btnAbout"));
  // Fatal, since the lines are indexed next; a missing box or list leaves them empty.
  ASSERT_EQ(2, lines.size()) << Hand.Messages().join("|").toStdString();
  EXPECT_TRUE(lines[0].startsWith("Версия программы: ")) << lines[0].toStdString();
  // A version of zeros would pass the prefix check above, so it is ruled out here.
  EXPECT_NE("Версия программы: 0.0.0.0", lines[0]);
  TBStr version;
  ASSERT_EQ(S_OK, Main->Driver().GetDriver()->get_Version(version.Put()));
  EXPECT_EQ("Версия драйвера: " + QString::fromStdU16String(version.ToUtf16()), lines[1]);
  EXPECT_TRUE(Main->Driver().Created());
}

TEST_F(ShellTest, TwoThreadsAskingFirstGetOneDriverObject) {
  // A holder of its own, apart from the window's, so no earlier call can have created the driver.
  untPages::TDriver holder;
  // Holds both threads at the gate until they have been started, so that their first calls fall as
  // close together as possible.
  std::atomic<bool> go{false};
  ZelvoDrv_TLB::IZelvo* seen[2] = {};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      // COM is initialised for each thread separately, so each one enters before its call and
      // leaves after it.
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      while (!go) std::this_thread::yield();
      seen[i] = holder.GetDriver().Get();
      CoUninitialize();
    });
  go = true;
  // Joining comes before the pointers are read, so both threads have finished writing them.
  for (std::thread& t : threads) t.join();
  EXPECT_NE(nullptr, seen[0]);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], holder.GetDriver().Get());
}

// Two registers on two lines: device 1 is COM1 with the register at 2, device
// 2 is COM2 with one at 3.
class TwoDevicesTest : public TAppTest {
protected:
  void SetUp() override {
    // Done before the base fixture starts, so a device list left in the registry cannot change the
    // numbering the tests rely on.
    TRegistry().DeleteKey(RegConst::REGSTR_KEY_DEVICES);
    TAppTest::SetUp();
    Emulator::TOptions options;
    options.BindCom = 2;
    FSecond = std::make_unique<Emulator::TEmulator>(options);
    FSecond->AddRegister(3, EmuState::DefaultState());
    FSecond->Start();
    ZelvoDrv_TLB::IZelvo* drv = Main->Driver().GetDriver().Get();
    // The line speed is read from device 1 and copied to device 2, so both are set alike.
    LONG baudRate = 0, unused = 0;
    ASSERT_EQ(S_OK, drv->get_BaudRate(&baudRate));
    ASSERT_EQ(S_OK, drv->AddDevice(&unused));
    // The property calls that follow act on the current device. The switch to 2 must come before
    // them, or they would overwrite device 1.
    ASSERT_EQ(S_OK, drv->put_CurrentDeviceNumber(2));
    ASSERT_EQ(S_OK, drv->put_PortNumber(2));
    ASSERT_EQ(S_OK, drv->put_BaudRate(baudRate));
    ASSERT_EQ(S_OK, drv->put_ECRAddress(3));
    // Back to device 1, which the tests take as their starting point.
    ASSERT_EQ(S_OK, drv->put_CurrentDeviceNumber(1));
  }
  void TearDown() override {
    // The window goes first, while the second emulator is still running, and the registry key
    // last, because closing writes it again.
    TAppTest::TearDown();
    FSecond.reset();
    // The frame stored the list when it closed.
    TRegistry().DeleteKey(RegConst::REGSTR_KEY_DEVICES);
  }
  // "Прочитать" on the flags page; false when the read failed.
  bool ReadFlags() {
    // Messages pile up during a test, so success means that the click added none, not that the
    // list is empty.
    const qsizetype before = Hand.Messages().size();
    Click(Child<QPushButton>("btnStart"));
    return Hand.Messages().size() == before;
  }
  // Counts the non-empty request frames an emulator has received. The log is not cleared in these
  // tests, so the number can only grow and an unchanged count means the register was left alone.
  static std::size_t StateRequests(const Emulator::TEmulator& emu) {
    std::size_t count = 0;
    for (const Emulator::TLogRecord& r : emu.Records())
      if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received && !r.IsReply() &&
          !r.Data.empty())
        ++count;
    return count;
  }
  // "Настройка...": in the frame the device list is moved by change (a
  // key press in the box, as a user does), then OK or Cancel.
  void ChooseDevice(int change, const char* button) {
    // Set inside the timer's handler; it proves that the frame really came up and was answered.
    bool opened = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      QWidget* frame = QApplication::activeModalWidget();
      if (!frame || frame->objectName() != "PropertyFrame") return;
      // Stopped before the keys are sent, so the choice is made once.
      look.stop();
      opened = true;
      auto* devices = frame->findChild<QComboBox*>("cbDevice");
      ASSERT_NE(nullptr, devices);
      // The sign of change gives the direction, and the list moves by one entry whatever its size.
      QTest::keyClick(devices, change > 0 ? Qt::Key_Down : Qt::Key_Up);
      QTest::mouseClick(frame->findChild<QPushButton*>(button), Qt::LeftButton);
    });
    look.start(10);
    Click(Child<QPushButton>("btnProperties"));
    EXPECT_TRUE(opened);
  }
  std::unique_ptr<Emulator::TEmulator> FSecond;
};

TEST_F(TwoDevicesTest, TheDeviceChosenInTheSettingsIsTheOneRead) {
  ShowPage<fmuFlags::TfmFlags>(1);
  ASSERT_TRUE(ReadFlags()) << Hand.Messages().join(" | ").toStdString();
  const std::size_t first = StateRequests(*FEmu);
  EXPECT_GT(first, 0u);
  EXPECT_EQ(0u, StateRequests(*FSecond));

  ChooseDevice(+1, "btnOK");
  ASSERT_TRUE(ReadFlags()) << Hand.Messages().join(" | ").toStdString();
  // Checks both sides: the first register's count stands still while the second one's rises from
  // 0.
  EXPECT_EQ(first, StateRequests(*FEmu));
  const std::size_t second = StateRequests(*FSecond);
  EXPECT_GT(second, 0u);

  // And back to device 1.
  ChooseDevice(-1, "btnOK");
  ASSERT_TRUE(ReadFlags()) << Hand.Messages().join(" | ").toStdString();
  EXPECT_EQ(second, StateRequests(*FSecond));
  EXPECT_GT(StateRequests(*FEmu), first);
}

TEST(ModeNames, TableOfTheThreeTypes) {
  // Rows by mode 0..7, then 255; columns the types 1, 2 and 3.
  const char* const names[9][3] = {
      {"режим налогового инспектора", "режим программирования", "технологический режим"},
      {"режим программирования", "режим налогового инспектора", "режим регистрации"},
      {"технологический режим", "режим отчетов ЭКЛЗ", "режим отчетов без гашения"},
      {"режим индикации и ввода времени", "технологический режим", "режим отчетов с гашением"},
      {"режим регистрации", "режим индикации и ввода времени", "режим программирования"},
      {"режим отчетов ЭКЛЗ", "режим регистрации", "режим налогового инспектора"},
      {"режим отчетов без гашения", "режим отчетов без гашения", "режим отчетов ЭКЛЗ"},
      {"режим отчетов с гашением", "режим отчетов с гашением", "режим индикации и ввода времени"},
      {"неизвестный режим", "неизвестный режим", "выбор режима"},
  };
  for (int row = 0; row < 9; ++row)
    for (int type = 1; type <= 3; ++type) {
      // The ninth row stands for mode 255, which has a name for type 3 alone.
      const int mode = row < 8 ? row : 255;
      EXPECT_EQ(QString::fromUtf8(names[row][type - 1]), untTypes::GetModeName(type, mode)) << type << " " << mode;
    }
  // The values next to the known ranges 0 to 7 and 255 must give the unknown mode for the three
  // types.
  for (int type = 1; type <= 3; ++type)
    for (int mode : {8, 254, 256, -1}) EXPECT_EQ("неизвестный режим", untTypes::GetModeName(type, mode)) << type << " " << mode;
  // An unknown type decides the text even when the mode is one that the table has.
  for (int type : {0, 4, -1})
    for (int mode : {0, 4, 255}) EXPECT_EQ("неизвестный тип ККМ", untTypes::GetModeName(type, mode)) << type << " " << mode;
}

}  // namespace

namespace {

using namespace TestApp;

class FirstPageTest : public TAppTest {};

TEST_F(FirstPageTest, OpenedOnAnotherPageCreatesOnlyThatOne) {
  // Replaces the window made by the fixture; the second argument is the index of the page to open
  // first.
  Main = std::make_unique<fmuMain::TfmMain>(nullptr, 3);
  EXPECT_EQ(Main->Pages().Items(3).Page, Main->CurrentPage());
  EXPECT_EQ(3, Child<QListWidget>("lbCommands")->currentRow());
  for (int i : {0, 1, 2, 4, 5}) EXPECT_EQ(nullptr, Main->Pages().Items(i).Page) << i;
}

TEST(PageNames, FoundByTheirNameWhateverTheCase) {
  const auto pages = fmuMain::CreatePageList();
  EXPECT_EQ(4, untPages::FindPage(*pages, "значения регистров"));
  // Spaces around the name are ignored as well as its case; a name not in the list gives -1.
  EXPECT_EQ(0, untPages::FindPage(*pages, " Дамп "));
  EXPECT_EQ(-1, untPages::FindPage(*pages, "Журнал"));
}

}  // namespace
