// The property page in its frame, opened by ShowProperties.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <thread>

#include "driver/commands/ECRConst.h"
#include "driver/devices/RegConst.h"
#include "driver/search/untDrvX.h"
#include "driver/tables/untTables.h"
#include "tests/driver/dialogs/FormsTest.h"
#include "tests/support/PostedInput.h"

namespace {

using namespace FormsTest;
using namespace ZelvoDrv_TLB;
using AutomationTest::Prop;
using PostedInput::PostClick;

using PropertyPageTest = TFormsTest;

TEST_F(PropertyPageTest, ControlsCaptionsAndSizes) {
  Open([&](QWidget* frame, QWidget* page) {
    EXPECT_EQ(QPoint(16, 16), frame->pos());
    EXPECT_EQ(QSize(417, 238), page->size());
    EXPECT_EQ("Свойства ККМ", page->windowTitle());
    const struct {
      const char* Name;
      const char* Text;
    } captions[] = {{"lblDevice", "Текущее устройство"},
                    {"lblPortNumber", "Номер порта:"},
                    {"LBaudRate", "Скорость обмена:"},
                    {"LLogicalNumber", "Сетевой адрес ККМ:"},
                    {"lblResult", "Результат:"}};
    // Find reports a missing control by name, and the condition lets the loop go on to the
    // remaining ones.
    for (const auto& c : captions)
      if (auto* label = Find<QLabel>(page, c.Name)) {
        EXPECT_EQ(c.Text, label->text()) << c.Name;
      }
    const struct {
      const char* Name;
      const char* Text;
    } buttons[] = {{"btnDevice", "±"},           {"btnConnect", "Проверка связи"},
                   {"btnSearch", "Поиск ККМ..."}, {"btnTables", "Таблицы..."},
                   {"btnBaudRate", "Установить скорость"}, {"btnAbout", "О программе..."}};
    for (const auto& b : buttons)
      if (auto* button = Find<QPushButton>(page, b.Name)) {
        EXPECT_EQ(b.Text, button->text()) << b.Name;
      }
    EXPECT_EQ("Редактировать список устройств", Find<QPushButton>(page, "btnDevice")->toolTip());
    EXPECT_EQ("Бензиновый режим ОРВИН-01-03K", Find<QCheckBox>(page, "chbFuel")->text());
    // Right to left puts the caption to the left of the tick box.
    EXPECT_EQ(Qt::RightToLeft, Find<QCheckBox>(page, "chbFuel")->layoutDirection());

    auto* ports = Find<QComboBox>(page, "cbPortNumber");
    ASSERT_EQ(32, ports->count());
    EXPECT_EQ("COM 1", ports->itemText(0));
    EXPECT_EQ("COM 32", ports->itemText(31));
    // The item data carries the port number, one more than the row: row 31 holds 32.
    EXPECT_EQ(32, ports->itemData(31).toInt());
    auto* rates = Find<QComboBox>(page, "cbBaudRate");
    const QStringList expected = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    ASSERT_EQ(8, rates->count());
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(expected[i], rates->itemText(i));
      // The data is the speed code, counted from 1: 1200 is 1, 4800 is 3, 9600 is 4, 19200 is 5
      // and 115200 is 8. The tests below compare the driver's BaudRate with these codes, not with
      // the speeds.
      EXPECT_EQ(i + 1, rates->itemData(i).toInt());
    }
    // The current device: COM1, 4800, address 2.
    EXPECT_EQ("COM 1", ports->currentText());
    EXPECT_EQ("4800", rates->currentText());
    EXPECT_EQ("2", Text(page, "edtAddress"));
    auto* result = Find<QLineEdit>(page, "edtResult");
    // The settings frame ends above the result line, its edge in sight.
    EXPECT_LT(Find(page, "pnlSettings")->geometry().bottom(), result->y());
    EXPECT_TRUE(result->isReadOnly());
    // The result line is for reading, so neither Tab nor a click moves the focus to it.
    EXPECT_EQ(Qt::NoFocus, result->focusPolicy());
    Click(frame, "btnCancel");
  });
}

// Devices 1, 2 and 10, with 10 before 2 in the list (added after 2 was gone).
void MakeDevices1_2_10(IZelvo& drv) {
  LONG unused = 0;
  // Device 1 is there from the start, so these nine additions get the numbers 2 to 10.
  for (int i = 2; i <= 10; ++i) drv.AddDevice(&unused);
  for (int n = 2; n <= 9; ++n) {
    // DeleteDevice works on the current device, so the number is made current first.
    drv.put_CurrentDeviceNumber(n);
    drv.DeleteDevice(&unused);
  }
  drv.AddDevice(&unused);  // number 2 again, listed after 10
  // Device 1 is made current again, which is why the tests find the box on its first row.
  drv.put_CurrentDeviceNumber(1);
}

// The driver lists the devices as 1, 10, 2, but the box must show them by number as 1, 2, 10.
// Sorting by text would also put 10 before 2.
TEST_F(PropertyPageTest, DeviceBoxOrderAndChoice) {
  MakeDevices1_2_10(*Drv);
  Open([&](QWidget* frame, QWidget* page) {
    auto* box = Find<QComboBox>(page, "cbDevice");
    ASSERT_EQ(3, box->count());
    EXPECT_TRUE(box->itemText(0).startsWith("№ 1 "));
    EXPECT_TRUE(box->itemText(1).startsWith("№ 2 "));
    // Numbers are padded to two places, so a single digit has a space before it and 10 has none.
    EXPECT_TRUE(box->itemText(2).startsWith("№10 "));
    EXPECT_EQ(0, box->currentIndex());
    EXPECT_TRUE(box->isEnabled());
    Choose(page, "cbDevice", box->itemText(2));
    // A choice in the box reaches the driver at once, before OK or Apply. Unlike a choice in the
    // device list editor, it also enables Apply.
    EXPECT_EQ(10, Prop(Drv, &IZelvo::get_CurrentDeviceNumber));
    EXPECT_TRUE(Find<QPushButton>(frame, "btnApply")->isEnabled());
    Click(frame, "btnCancel");
  });
}

// The box needs more than one device and no lock; the button beside it needs just the absence of
// the lock.
TEST_F(PropertyPageTest, DeviceBoxEnabling) {
  const struct {
    int Devices;
    bool Lock;
    bool BoxEnabled, ButtonEnabled;
  } cases[] = {{1, false, false, true}, {2, false, true, true}, {2, true, false, false}};
  // Devices are added and not removed between cases, so the cases must stand in order of rising
  // device count. The lock is set anew for each.
  for (const auto& c : cases) {
    LONG unused = 0;
    while (Prop(Drv, &IZelvo::get_DeviceCount) < c.Devices) Drv->AddDevice(&unused);
    Drv->put_LockDevices(c.Lock ? VARIANT_TRUE : VARIANT_FALSE);
    Open([&](QWidget* frame, QWidget* page) {
      EXPECT_EQ(c.BoxEnabled, Find(page, "cbDevice")->isEnabled()) << c.Devices << c.Lock;
      EXPECT_EQ(c.ButtonEnabled, Find(page, "btnDevice")->isEnabled()) << c.Devices << c.Lock;
      Click(frame, "btnCancel");
    });
  }
}

// The address goes to the driver when the edit loses the focus or on Enter. Text that is no number
// puts the conversion error in the result line and leaves the driver's last good value, 5.
TEST_F(PropertyPageTest, AddressEditOnExitAndOnEnter) {
  Open([&](QWidget* frame, QWidget* page) {
    auto* address = Find<QLineEdit>(page, "edtAddress");
    address->setFocus();
    address->selectAll();
    QTest::keyClicks(address, "5");
    Find(page, "cbPortNumber")->setFocus();  // leaves the edit
    EXPECT_EQ(5, Prop(Drv, &IZelvo::get_ECRAddress));
    EXPECT_TRUE(Find<QPushButton>(frame, "btnApply")->isEnabled());

    address->setFocus();
    address->selectAll();
    QTest::keyClicks(address, "abc");
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ("'abc' не является целым числом", Text(page, "edtResult"));
    EXPECT_EQ(5, Prop(Drv, &IZelvo::get_ECRAddress));
    EXPECT_TRUE(frame->isVisible());  // Enter does not press OK
    Click(frame, "btnCancel");
  });
  // Cancel drops the accepted 5 as well and brings back the address the device had before the
  // frame opened.
  EXPECT_EQ(2, Prop(Drv, &IZelvo::get_ECRAddress));
}

// Starts from the default address 2: two steps up give 4. Of the five steps down, two bring it
// back to 2 and the other three change nothing.
TEST_F(PropertyPageTest, UpDownStepsTheAddress) {
  Open([&](QWidget* frame, QWidget* page) {
    QWidget* upDown = Find(page, "udAddress");
    Click(upDown, "btnUp");
    Click(upDown, "btnUp");
    EXPECT_EQ("4", Text(page, "edtAddress"));
    EXPECT_EQ(4, Prop(Drv, &IZelvo::get_ECRAddress));
    for (int i = 0; i < 5; ++i) Click(upDown, "btnDown");
    EXPECT_EQ("2", Text(page, "edtAddress"));  // no wrap below 2
    EXPECT_EQ(2, Prop(Drv, &IZelvo::get_ECRAddress));
    Click(frame, "btnCancel");
  });
}

TEST_F(PropertyPageTest, ConnectionCheckNamesTheRegister) {
  // The state changed is that of the emulated register at address 2, the address of the default
  // device.
  Emu().ModifyState(2, [](EmuState::TState& s) {
    s.FiscalMemory.Serial = 123;
    s.DeviceInfo.Name = "ZELVO-EMU";
  });
  Open([&](QWidget* frame, QWidget* page) {
    Click(page, "btnConnect");
    // The serial number is padded with zeros to eight digits, so 123 becomes 00000123.
    EXPECT_EQ("ККМ: ZELVO-EMU №00000123", Text(page, "edtResult"));
    // The check connects for its own use and must leave the driver disconnected, as it must after
    // a failure too.
    EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_DeviceEnabled));
    EXPECT_TRUE(Find(page, "btnConnect")->isEnabled());
    Click(frame, "btnCancel");
  });
}

TEST_F(PropertyPageTest, ConnectionCheckWithoutRegister) {
  RestartWith({});
  Drv->put_RepeatCount(1);
  Open([&](QWidget* frame, QWidget* page) {
    Click(page, "btnConnect");
    EXPECT_EQ("(-1) Нет связи", Text(page, "edtResult"));
    EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_DeviceEnabled));
    // The page disables its buttons while an action runs, so a failed check has to enable them
    // again as well.
    for (const char* b : {"btnDevice", "btnConnect", "btnSearch", "btnTables", "btnBaudRate",
                          "btnAbout"})
      EXPECT_TRUE(Find(page, b)->isEnabled()) << b;
    Click(frame, "btnCancel");
  });
}

// A slow register: the check holds the thread; a second click on it and one
// on "О программе..." meanwhile are dropped, not done after it.
TEST_F(PropertyPageTest, ConnectionCheckDropsTheClicksMeanwhile) {
  Emu().ModifyState(2, [](EmuState::TState& s) {
    s.FiscalMemory.Serial = 123;
    s.DeviceInfo.Name = "ZELVO-EMU";
  });
  Open([&](QWidget* frame, QWidget* page) {
    // The answers are slowed by 600 ms so that the posted clicks arrive while the check is still
    // running.
    Emu().AddFault(Emulator::ParseFault("delay:p=1,ms=600"));
    bool aboutOpened = false;
    QTimer look;
    // Watches for the about box through the whole test, and closes it if it appears so that the
    // test can go on to report it.
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (QWidget* box = QApplication::activeModalWidget(); box && box->objectName() == "TfmAbout") {
        aboutOpened = true;
        box->close();
      }
    });
    look.start(10);
    // Counted before the click, so that the first record beyond this number shows the check has
    // begun talking to the register.
    const std::size_t before = Emu().Records().size();
    // The clicks come from a second thread because the GUI thread is held inside Click below until
    // the check ends.
    std::thread user([&] {
      Emu().WaitForRecords([before](const std::vector<Emulator::TLogRecord>& records) { return records.size() > before; },
                           20000);
      PostClick(Find<QPushButton>(page, "btnConnect"));
      PostClick(Find<QPushButton>(page, "btnAbout"));
    });
    Click(page, "btnConnect");
    user.join();
    // Runs the event loop a little longer: a click that had been kept instead of dropped would
    // take effect here.
    QTest::qWait(300);
    EXPECT_EQ("ККМ: ZELVO-EMU №00000123", Text(page, "edtResult"));
    EXPECT_FALSE(aboutOpened);
    // A second check would have sent this command again, so one request proves that the repeated
    // click was dropped.
    EXPECT_EQ(1u, AutomationTest::RequestsReceived(Emu(), ECRConst::cmdFMState));
    EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_DeviceEnabled));
    Click(frame, "btnCancel");
  });
}

// The new port reaches the driver while the frame is open, so Cancel has to undo it there and also
// leave the stored value at 1.
TEST_F(PropertyPageTest, CancelRestoresThePortNumberAndTheStore) {
  Open([&](QWidget* frame, QWidget* page) {
    Choose(page, "cbPortNumber", "COM 5");
    EXPECT_EQ(5, Prop(Drv, &IZelvo::get_PortNumber));
    Click(frame, "btnCancel");
  });
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_PortNumber));
  EXPECT_EQ("1", StoredValue(1, RegConst::REGSTR_VAL_PORTNUMBER));
}

TEST_F(PropertyPageTest, OkKeepsTheNewBaudCode) {
  Open([&](QWidget* frame, QWidget* page) {
    Choose(page, "cbBaudRate", "19200");
    Click(frame, "btnOK");
  });
  // 19200 is the fifth speed in the box, so both the driver and the store hold code 5.
  EXPECT_EQ(5, Prop(Drv, &IZelvo::get_BaudRate));
  EXPECT_EQ("5", StoredValue(1, RegConst::REGSTR_VAL_BAUDRATE));
}

// Cancel goes back to the last Apply, not to the opening of the frame: of the ports 1, 3 and 7,
// the applied 3 remains in the driver and in the store.
TEST_F(PropertyPageTest, ApplyThenCancelKeepsWhatWasApplied) {
  Open([&](QWidget* frame, QWidget* page) {
    Choose(page, "cbPortNumber", "COM 3");
    Click(frame, "btnApply");
    EXPECT_FALSE(Find(frame, "btnApply")->isEnabled());
    Choose(page, "cbPortNumber", "COM 7");
    Click(frame, "btnCancel");
  });
  EXPECT_EQ(3, Prop(Drv, &IZelvo::get_PortNumber));
  EXPECT_EQ("3", StoredValue(1, RegConst::REGSTR_VAL_PORTNUMBER));
}

// The button sends the chosen speed to the register itself. Afterwards the register's port and the
// driver must hold the same code, 4 for 9600, or they could no longer talk to each other.
TEST_F(PropertyPageTest, SetSpeedChangesTheRegistersSpeed) {
  Open([&](QWidget* frame, QWidget* page) {
    Choose(page, "cbBaudRate", "9600");
    Click(page, "btnBaudRate");
    EXPECT_EQ("(0) Ошибок нет", Text(page, "edtResult"));
    EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_DeviceEnabled));
    Click(frame, "btnOK");
  });
  EXPECT_EQ(4, Emu().State(2).Ports[0].BaudRate);
  EXPECT_EQ(4, Prop(Drv, &IZelvo::get_BaudRate));
  // RepeatCount must read 1 after the button's work, and likewise after a failed attempt in the
  // next test.
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_RepeatCount));
}

TEST_F(PropertyPageTest, SetSpeedWithoutAnswer) {
  RestartWith({});
  Open([&](QWidget* frame, QWidget* page) {
    Choose(page, "cbBaudRate", "9600");
    Click(page, "btnBaudRate");
    EXPECT_EQ("(-1) Нет связи", Text(page, "edtResult"));
    EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_DeviceEnabled));
    EXPECT_EQ(1, Prop(Drv, &IZelvo::get_RepeatCount));
    // The device keeps the speed the register still has.
    EXPECT_EQ(3, Prop(Drv, &IZelvo::get_BaudRate));
    // The box still shows the user's choice although the driver reports code 3, which is 4800.
    EXPECT_EQ("9600", Find<QComboBox>(page, "cbBaudRate")->currentText());
    Click(frame, "btnCancel");
  });
}

// The table layouts are read once per firmware under the progress dialog and
// kept in the cache.
TEST_F(PropertyPageTest, TablesButtonFillsTheCache) {
  Open([&](QWidget* frame, QWidget* page) {
    bool progress = false;
    // Both waits are armed before the click, as the two windows come up one after the other within
    // it. Each looks for its own name, so neither takes the other's window. The progress dialog is
    // merely noted here, not closed.
    WhenModal("TfmProgress", [&](QWidget*) { progress = true; });
    // Escape leaves the table list, and the click on the button can return.
    WhenModal("TfmTables", [](QWidget* list) { QTest::keyClick(list, Qt::Key_Escape); });
    Click(page, "btnTables");
    EXPECT_TRUE(progress);
    Click(frame, "btnCancel");
  });
  // The set under the key zelvo table uses too: the software version and the
  // whole build (2.1 and 3455 in the default state; its low byte, 127, would
  // give another set).
  untTables::TTables cached;
  // The version "2.1" and the build "3455" are joined with no separator between them.
  cached.SetKey("2.13455");
  ASSERT_TRUE(cached.Load());
  // The cached set must be complete: as many tables as the emulated register has.
  EXPECT_EQ(int(Emu().State(2).Tables.size()), cached.Count());
}

// The checks run inside the about box, while the click on the page's button has not yet returned.
// That is the moment at which the page's own buttons can be seen disabled.
TEST_F(PropertyPageTest, AboutButtonShowsTheDriversBox) {
  Open([&](QWidget* frame, QWidget* page) {
    bool shown = false;
    WhenModal("TfmAbout", [&](QWidget* box) {
      shown = true;
      EXPECT_EQ("Драйвер ZELVO ZR-88F", Find<QLabel>(box, "NameLabel")->text());
      auto* lines = Find<QListWidget>(box, "lbVersion");
      ASSERT_EQ(1, lines->count());
      EXPECT_EQ(QString("Версия драйвера: ") + ZELVO_VERSION_TEXT, lines->item(0)->text());
      EXPECT_EQ(frame, box->parentWidget());  // above the window that asked
      // Busy while the action runs.
      for (const char* b : {"btnDevice", "btnConnect", "btnSearch", "btnTables", "btnBaudRate",
                            "btnAbout"})
        EXPECT_FALSE(Find(page, b)->isEnabled()) << b;
      Click(box, "btnOK");
    });
    Click(page, "btnAbout");
    EXPECT_TRUE(shown);
    // Closing the box with OK counts as success and is reported in the result line like the other
    // actions.
    EXPECT_EQ("(0) Ошибок нет", Text(page, "edtResult"));
    Click(frame, "btnCancel");
  });
}

TEST_F(PropertyPageTest, PageLeavesHandleExceptionsOff) {
  Open([&](QWidget* frame, QWidget*) {
    EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_HandleExceptions));
    // Starts at the opposite of the expected value, here 0 and after the frame has closed 1, so
    // the check passes only if the call really writes its answer.
    BYTE showing = 0;
    EXPECT_EQ(S_OK, Drv.As<IPropertyPageHost>()->IsShowingProperties(&showing));
    EXPECT_EQ(1, showing);
    Click(frame, "btnCancel");
  });
  BYTE showing = 1;
  EXPECT_EQ(S_OK, Drv.As<IPropertyPageHost>()->IsShowingProperties(&showing));
  EXPECT_EQ(0, showing);
}

}  // namespace
