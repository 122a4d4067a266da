/*
 * Connects the controls of a property page to a driver object and writes each choice into it at
 * once. UpdatePropertyPage receives the object, takes a snapshot of its state and fills the
 * controls; from then on the handlers change the driver through Driver() and call Modified where a
 * setting was edited. UpdateObject renews the snapshot, and the destructor restores the last one
 * taken, which is how unapplied edits are dropped. Handlers run inside Trap, so an error ends up
 * in the result line. FBaudRate keeps the speed from before the latest choice, for
 * btnBaudRateClick.
 */
#include "driver/dialogs/fmuPage.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QThread>
#include <optional>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "driver/commands/untError.h"
#include "driver/commands/untUtil.h"
#include "driver/dialogs/fmuAddDv.h"
#include "driver/dialogs/untDesign.h"
#include "driver/dialogs/untDlgUtil.h"
#include "driver/search/fmuSearch.h"
#include "driver/search/untDrvX.h"
#include "driver/tables/fmuProgr.h"
#include "driver/tables/fmuTables.h"
#include "driver/tables/untTables.h"
#include "driver/tables/untWork.h"
#include "platform/CodePage.h"
#include "shared/untBusy.h"
#include "shared/untUserText.h"
#include "ui_fmuPage.h"

namespace fmuPage {

using untError::ECustomError;

namespace {

constexpr int SuccessString = 65520;  // "Ошибок нет"

using untDlgUtil::FromAnsi;
using untDlgUtil::ToAnsi;

// findData gives -1 for a value not in the list, which leaves the box with no selection.
void SelectByData(QComboBox& box, int value) { box.setCurrentIndex(box.findData(value)); }

// Off and then on, so that the port is opened anew even if it was open already; btnBaudRateClick
// relies on this after each change of speed.
void Reopen(untDrvX::TDriver& driver) {
  driver.SetDeviceEnabled(false);
  driver.SetDeviceEnabled(true);
}

// Closes the port when an action ends, however it ends.
class TClosePort {
public:
  // Declare it after TBusy and before Reopen: locals are destroyed in reverse order, so the port
  // is closed before the buttons return, and it is closed even when opening fails halfway.
  explicit TClosePort(untDrvX::TDriver& driver) : FDriver(driver) {}
  ~TClosePort() {
    // A destructor that lets an exception out ends the process, so a failure to close is swallowed
    // here.
    try {
      FDriver.SetDeviceEnabled(false);
    } catch (...) {
      // The action's own failure is the one to show.
    }
  }
  TClosePort(const TClosePort&) = delete;
  TClosePort& operator=(const TClosePort&) = delete;

private:
  untDrvX::TDriver& FDriver;
};

}  // namespace

// All six buttons off while an action runs, on again when it ends however
// it ends. An action that holds the thread (no window of its own) shows it
// at once, and the clicks meanwhile are dropped before the buttons return.
class TfmPropPage::TBusy {
public:
  explicit TBusy(TfmPropPage& page, bool holdsThread = false) : FPage(page) {
    Enable(false);
    if (holdsThread) FState.emplace(page.window());
  }
  ~TBusy() {
    // The busy state has to end first, while the buttons are still off, so that clicks made during
    // the action cannot start another one.
    FState.reset();
    Enable(true);
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

private:
  void Enable(bool enabled) {
    for (QPushButton* button : {FPage.ui->btnDevice, FPage.ui->btnConnect, FPage.ui->btnSearch,
                                FPage.ui->btnTables, FPage.ui->btnBaudRate, FPage.ui->btnAbout})
      button->setEnabled(enabled);
    FPage.ui->cbDevice->update();
  }
  TfmPropPage& FPage;
  std::optional<untBusy::TBusyState> FState;
};

TfmPropPage::TfmPropPage(QWidget* parent)
    : TPropertyPage(parent), ui(std::make_unique<Ui::TfmPropPage>()) {
  ui->setupUi(this);
  setFont(untDesign::DesignFont());
  const QRect buttons = ui->btnAbout->geometry();
  const QRect result = ui->edtResult->geometry();
  // The page is sized from its outermost controls: 16 pixels to the right of the About button and
  // 33 below the result line.
  setFixedSize(buttons.x() + buttons.width() + 16, result.y() + result.height() + 33);

  // Each combo item carries the driver's value as its data, and the handlers read that instead of
  // the row: "COM 1" is row 0 but has the value 1.
  for (int port = 1; port <= 32; ++port) ui->cbPortNumber->addItem(QString("COM %1").arg(port), port);
  for (int code = 1; code <= 8; ++code)
    ui->cbBaudRate->addItem(FromAnsi(untUtil::BaudRateToText(code)), code);
  ui->udAddress->SetAssociate(ui->edtAddress);
  ui->udAddress->SetRange(2, 255);
  ui->udAddress->SetPosition(2);
  ui->edtAddress->installEventFilter(this);

  // activated and clicked are emitted for the user's actions only, so filling the controls in
  // UpdateControls and UpdateDevices neither writes to the driver nor marks the page as modified.
  connect(ui->cbDevice, &QComboBox::activated, this, [this] { Trap([this] { cbDeviceChange(); }); });
  connect(ui->cbPortNumber, &QComboBox::activated, this,
          [this] { Trap([this] { cbPortNumberChange(); }); });
  connect(ui->cbBaudRate, &QComboBox::activated, this,
          [this] { Trap([this] { cbBaudRateChange(); }); });
  connect(ui->udAddress, &untUpDown::TUpDown::Click, this,
          [this] { Trap([this] { udAddressClick(); }); });
  connect(ui->chbFuel, &QCheckBox::clicked, this, [this] { Trap([this] { chbFuelClick(); }); });
  const struct {
    QPushButton* Button;
    void (TfmPropPage::*Handler)();
  } buttonHandlers[] = {{ui->btnDevice, &TfmPropPage::btnDeviceClick},
                        {ui->btnConnect, &TfmPropPage::btnConnectClick},
                        {ui->btnSearch, &TfmPropPage::btnSearchClick},
                        {ui->btnTables, &TfmPropPage::btnTablesClick},
                        {ui->btnBaudRate, &TfmPropPage::btnBaudRateClick},
                        {ui->btnAbout, &TfmPropPage::btnAboutClick}};
  for (const auto& b : buttonHandlers)
    connect(b.Button, &QPushButton::clicked, this,
            [this, handler = b.Handler] { Trap([this, handler] { (this->*handler)(); }); });
}

TfmPropPage::~TfmPropPage() {
  // After an apply the snapshot holds the applied state; without one it holds the state from when
  // the object was handed over. The restore therefore drops just the edits made since.
  if (FSnapshot) FSnapshot->Restore();
  FSnapshot.reset();
  FDriver.reset();
}

// The wrapper is made on first use from the page's current object and kept until
// UpdatePropertyPage receives a different one. Without an object it throws, so call it where Trap
// or the caller can deal with that.
untDrvX::TDriver& TfmPropPage::Driver() {
  if (!FDriver) {
    TComPtr<ZelvoDrv_TLB::IZelvo> driver;
    if (IUnknown* object = OleObject())
      OleCheck(object->QueryInterface(ZelvoDrv_TLB::IID_IZelvo, driver.PutVoid()));
    else
      throw Exception(Utf8ToAnsi("Нет объекта драйвера"));
    FDriver = std::make_unique<untDrvX::TDriver>(driver);
  }
  return *FDriver;
}

// Bound to FLastObject at the moment it is created, so FLastObject must be set before the first
// call for an object.
cuAxUtil::TPersistOleObject& TfmPropPage::Snapshot() {
  if (!FSnapshot) {
    FSnapshot = std::make_unique<cuAxUtil::TPersistOleObject>();
    FSnapshot->SetObject(TOleVariant(FLastObject.Get()));
  }
  return *FSnapshot;
}

template <class F>
void TfmPropPage::Trap(F&& handler) {
  try {
    handler();
  } catch (const ECustomError& e) {
    // An ECustomError carries a code, which is shown before its text; other exceptions show their
    // message alone.
    ShowResult(e.Code, e.Message());
  } catch (const std::exception& e) {
    ui->edtResult->setText(FromAnsi(untUserText::MessageOf(e)));
  }
}

void TfmPropPage::ShowResult(int code, const std::string& text) {
  // Code 0 with the success text, for example, gives "(0) Ошибок нет".
  ui->edtResult->setText(FromAnsi(Format("(%d) %s", code, text.c_str())));
}

void TfmPropPage::ShowSuccess() { ShowResult(0, untError::LoadResString(SuccessString)); }

void TfmPropPage::UpdatePropertyPage() {
  Trap([this] {
    TComPtr<IUnknown> identity;
    // COM promises a comparable pointer only for IUnknown itself, so the object is asked for it
    // before the comparison with FLastObject.
    if (IUnknown* object = OleObject()) object->QueryInterface(IID_IUnknown, identity.PutVoid());
    // The same object handed over again is left alone; a second snapshot would take in the edits
    // made so far, and they could no longer be cancelled.
    if (identity && identity != FLastObject) {
      FLastObject = identity;
      // The old wrapper and snapshot belong to the previous object and must go before Snapshot()
      // and Driver() build new ones. The snapshot is taken before the page changes a setting of
      // the driver.
      FDriver.reset();
      FSnapshot.reset();
      Snapshot().TakeSnapshot();
      // Every failure then comes back as an error the page can show.
      Driver().SetHandleExceptions(false);
      UpdateControls();
      UpdateDevices();
    }
  });
  RepaintCombos();
}

// Applied edits become the new state to go back to.
void TfmPropPage::UpdateObject() { Snapshot().TakeSnapshot(); }

void TfmPropPage::RepaintCombos() {
  for (QComboBox* box : {ui->cbDevice, ui->cbPortNumber, ui->cbBaudRate}) box->update();
}

void TfmPropPage::UpdateControls() {
  FBaudRate = Driver().BaudRate();
  ui->udAddress->SetPosition(Driver().ECRAddress());
  SelectByData(*ui->cbBaudRate, FBaudRate);
  SelectByData(*ui->cbPortNumber, Driver().PortNumber());
  ui->chbFuel->setChecked(Driver().Fuel());
}

void TfmPropPage::UpdateDevices() {
  untDrvX::TDriver& driver = Driver();
  // The loop makes each device current to read its number and name, so the driver's index is kept
  // here and put back before the selection is made.
  const int index = driver.CurrentDeviceIndex();
  ui->cbDevice->clear();
  // Sorted by label: the blank after "№" for numbers up to 9 keeps the
  // devices in number order.
  for (int i = 0; i < driver.DeviceCount(); ++i) {
    driver.SetCurrentDeviceIndex(i);
    const int number = driver.CurrentDeviceNumber();
    ui->cbDevice->addItem(FromAnsi(untUtil::FormatNumberedName(number, driver.CurrentDeviceName())),
                          number);
  }
  ui->cbDevice->model()->sort(0);
  driver.SetCurrentDeviceIndex(index);
  // Selected by number, because after the sort a row no longer matches the driver's index.
  SelectByData(*ui->cbDevice, driver.CurrentDeviceNumber());
  const bool locked = driver.LockDevices();
  // With a single device there is nothing to switch to.
  ui->cbDevice->setEnabled(ui->cbDevice->count() >= 2 && !locked);
  ui->btnDevice->setEnabled(!locked);
}

void TfmPropPage::showEvent(QShowEvent* event) {
  TPropertyPage::showEvent(event);
  // Only the first showing centres the frame, so coming back to the page later does not move a
  // frame the user has placed.
  if (FShowCount++ > 0) return;
  Trap([this] { CenterFrame(); });
}

// Shown from another container than ShowProperties, the frame is centred on
// the screen; ShowProperties has placed it already.
void TfmPropPage::CenterFrame() {
  TComPtr<ZelvoDrv_TLB::IPropertyPageHost> host;
  // A container's object need not offer this interface; the frame then stays where it is.
  if (!OleObject() ||
      FAILED(OleObject()->QueryInterface(ZelvoDrv_TLB::IID_IPropertyPageHost, host.PutVoid())) ||
      !host)
    return;
  BYTE showing = 0;
  OleCheck(host->IsShowingProperties(&showing));
  if (showing) return;
  QWidget* frame = window();
  // When the page is its own window there is no frame around it to move.
  if (frame == this || !frame->screen()) return;
  const QRect screen = frame->screen()->geometry();
  frame->move((screen.width() - frame->width()) / 2, (screen.height() - frame->height()) / 2);
}

bool TfmPropPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->edtAddress) {
    if (event->type() == QEvent::FocusOut) {
      Trap([this] { edtAddressExit(); });
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter stores the address and is swallowed, so that it does not press a default button of
        // the frame.
        Trap([this] { edtAddressExit(); });
        return true;
      }
      // Esc stays in the edit as well: it does not close the frame.
      if (key == Qt::Key_Escape) return true;
    }
  }
  return TPropertyPage::eventFilter(watched, event);
}

// ---------------------------------------------------------------- handlers

void TfmPropPage::cbDeviceChange() {
  Driver().SetCurrentDeviceNumber(ui->cbDevice->currentData().toInt());
  // Port, speed, address and the check box belong to the device, so they are read again for the
  // new current one.
  UpdateControls();
  Modified();
}

void TfmPropPage::cbPortNumberChange() {
  Driver().SetPortNumber(ui->cbPortNumber->currentData().toInt());
  Modified();
}

void TfmPropPage::cbBaudRateChange() {
  // The speed in force is read before it is overwritten. With code 2 set and 6 chosen, FBaudRate
  // becomes 2 and the driver gets 6; btnBaudRateClick needs both.
  FBaudRate = Driver().BaudRate();
  Driver().SetBaudRate(ui->cbBaudRate->currentData().toInt());
  Modified();
}

void TfmPropPage::udAddressClick() {
  Driver().SetECRAddress(ui->udAddress->Position());
  Modified();
}

void TfmPropPage::edtAddressExit() {
  // The text goes through the up-down control, and the driver receives the control's position
  // rather than the parsed number.
  ui->udAddress->SetPosition(untUserText::StrToInt(ToAnsi(ui->edtAddress->text())));
  Driver().SetECRAddress(ui->udAddress->Position());
  Modified();
}

void TfmPropPage::chbFuelClick() {
  Driver().SetFuel(ui->chbFuel->isChecked());
  Modified();
}

void TfmPropPage::btnDeviceClick() {
  TBusy busy(*this);
  if (fmuAddDv::EditDevices(Driver(), font(), this)) {
    UpdateControls();
    UpdateDevices();
    Modified();
  }
  RepaintCombos();
  ShowSuccess();
}

void TfmPropPage::btnConnectClick() {
  // The reads below run on this thread without a window of their own, so the busy state is shown
  // for their duration.
  TBusy busy(*this, true);
  untDrvX::TDriver& driver = Driver();
  const TClosePort closePort(driver);
  Reopen(driver);
  const int serial = driver.ReadSerialNumber();
  QThread::msleep(100);
  const std::string name = driver.ReadDeviceName();
  // The serial number is padded with zeros to eight digits: 1234 is shown as 00001234.
  ui->edtResult->setText(FromAnsi(Format(Utf8ToAnsi("ККМ: %s №%.8d").c_str(), name.c_str(), serial)));
}

void TfmPropPage::btnSearchClick() {
  TBusy busy(*this);
  untDrvX::TDriver& driver = Driver();
  // These settings are those of the device current now, so its number is kept with them; the
  // setters below act on whichever device is current.
  const int number = driver.CurrentDeviceNumber();
  const bool fuel = driver.Fuel();
  const int baudRate = driver.BaudRate();
  const int address = driver.ECRAddress();
  const int port = driver.PortNumber();
  // An accepted search may leave another device current. If it started on 1 and ended on 3, device
  // 1 is made current, gets its settings back, and then 3 is selected; a cancelled search ends on
  // 1 again.
  const int target = fmuSearch::ShowSearchDialog(this, driver) ? driver.CurrentDeviceNumber() : number;
  // The search works on the current device's settings: they are put back.
  driver.SetCurrentDeviceNumber(number);
  driver.SetBaudRate(baudRate);
  driver.SetPortNumber(port);
  driver.SetECRAddress(address);
  driver.SetFuel(fuel);
  driver.SetCurrentDeviceNumber(target);
  UpdateControls();
  UpdateDevices();
  ShowSuccess();
}

void TfmPropPage::btnTablesClick() {
  TBusy busy(*this);
  untDrvX::TDriver& driver = Driver();
  untTables::TTables tables;
  // The port must be open before the cache key can be read, since the key comes from the device.
  Reopen(driver);
  tables.SetKey(driver.ReadTableCacheKey());
  // The tables are read from the device only when Load finds none for this key; they are then
  // saved for the next time.
  if (!tables.Load()) {
    untWork::ReadTables(fmuProgr::ProgressOwner(this), driver, tables);
    tables.Save();
  }
  ShowSuccess();
  fmuTables::ShowTablesDialog(this, driver, tables);
  ShowSuccess();
}

void TfmPropPage::btnBaudRateClick() {
  TBusy busy(*this, true);
  untDrvX::TDriver& driver = Driver();
  const TClosePort closePort(driver);
  // The chosen code is kept because the driver is switched back to FBaudRate: the command has to
  // go out at the earlier speed, and only afterwards is the port opened at the new one.
  const int code = driver.BaudRate();
  driver.SetBaudRate(FBaudRate);
  Reopen(driver);
  driver.SetRepeatCount(1);
  // The parameters are packed by bytes: 0 in the lowest, 100 in the second and the speed code in
  // the third. Code 6 gives 25600 + 393216 = 418816.
  driver.WriteECRPort(0 | (100 << 8) | (code << 16));
  QThread::msleep(100);
  driver.SetBaudRate(code);
  Reopen(driver);
  // This command goes out over the port reopened at the new speed, and the line below shows its
  // result.
  driver.Beep();
  ShowResult(driver.ResultCode(), driver.ResultDescription());
}

void TfmPropPage::btnAboutClick() {
  TBusy busy(*this);
  Driver().AboutBox();
  ShowSuccess();
}

}  // namespace fmuPage
