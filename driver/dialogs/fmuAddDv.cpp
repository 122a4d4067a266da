/*
 * Runs a modal dialog that edits the driver's list of devices in place. The driver has one current
 * device, and selecting a row, typing a name, adding and deleting all act on it at once, so there
 * is nothing to commit or undo when the dialog closes. Fill rebuilds the list from the driver
 * after the set of devices changes, while a rename only rewrites the label of the current row.
 * FChanged gathers whether something was altered, and EditDevices returns it to the caller.
 */
#include "driver/dialogs/fmuAddDv.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QValidator>
#include <QScreen>
#include <QSignalBlocker>

#include "driver/commands/untUtil.h"
#include "driver/dialogs/untDlgUtil.h"
#include "driver/search/untDrvX.h"
#include "platform/CodePage.h"
#include "ui_fmuAddDv.h"

namespace fmuAddDv {

namespace {

using untDlgUtil::FromAnsi;
using untDlgUtil::ToAnsi;

void ShowError(const std::exception& e) { untDlgUtil::ShowError(QApplication::activeWindow(), e); }

// The driver keeps names in the 8-bit code page: a character it cannot
// hold is refused as it is typed, not stored as "?".
class TAnsiValidator : public QValidator {
public:
  using QValidator::QValidator;
  // Invalid makes the line edit reject the keystroke or paste as a whole; Intermediate is not
  // used, because a character outside the code page cannot become valid by typing on.
  State validate(QString& input, int&) const override {
    std::string ansi;
    return TryUtf8ToAnsi(input.toStdString(), ansi) ? Acceptable : Invalid;
  }
};

bool IsRightPress(QEvent* event) {
  return event->type() == QEvent::MouseButtonPress &&
         static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
}

bool IsEnter(QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

TfmDevices::TfmDevices(untDrvX::TDriver& driver, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      ui(std::make_unique<Ui::TfmDevices>()), FDriver(driver) {
  ui->setupUi(this);
  setFixedSize(303, 216);
  ui->lbDevice->addAction(ui->mitIns);
  ui->lbDevice->addAction(ui->mitDel);
  ui->lbDevice->installEventFilter(this);
  // In an item view mouse events arrive at the viewport and key events at the list itself, so
  // eventFilter has to be installed on both.
  ui->lbDevice->viewport()->installEventFilter(this);
  ui->edtDeviceName->installEventFilter(this);
  ui->edtDeviceName->setValidator(new TAnsiValidator(ui->edtDeviceName));

  connect(ui->lbDevice, &QListWidget::currentRowChanged, this,
          [this] { Trap([this] { lbDeviceClick(); }); });
  connect(ui->lbDevice, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  // textEdited comes only from the user's typing, not from setText, so refreshing the field from
  // the driver does not write a name back.
  connect(ui->edtDeviceName, &QLineEdit::textEdited, this,
          [this] { Trap([this] { edtDeviceNameExit(); }); });
  // Button and menu action share one handler. These handlers call Trap themselves, so they are
  // connected without the wrapping lambda used above.
  for (auto [button, action, handler] :
       {std::tuple{ui->btnAdd, ui->mitIns, &TfmDevices::btnAddClick},
        std::tuple{ui->btnDelete, ui->mitDel, &TfmDevices::btnDeleteClick}}) {
    connect(button, &QPushButton::clicked, this, handler);
    connect(action, &QAction::triggered, this, handler);
  }
  connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
  ui->btnClose->setFocus();
}

TfmDevices::~TfmDevices() = default;

// Qt does not support exceptions that leave a slot or an event handler, so driver errors are
// stopped here and shown.
template <class F>
void TfmDevices::Trap(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TfmDevices::Fill() {
  // Clearing and filling the list would otherwise emit currentRowChanged, and lbDeviceClick would
  // change the driver's current device in the middle of the loop.
  const QSignalBlocker quiet(ui->lbDevice);
  // A device's name and number can be read only while it is current, so the loop makes each one
  // current in turn. The number is remembered first and put back afterwards.
  const int number = FDriver.CurrentDeviceNumber();
  ui->lbDevice->clear();
  for (int i = 0; i < FDriver.DeviceCount(); ++i) {
    FDriver.SetCurrentDeviceIndex(i);
    const int n = FDriver.CurrentDeviceNumber();
    auto* item = new QListWidgetItem(FromAnsi(untUtil::FormatNumberedName(n, FDriver.CurrentDeviceName())));
    // The number stays with the row so that a rename can rebuild the label without asking the
    // driver for it.
    item->setData(Qt::UserRole, n);
    ui->lbDevice->addItem(item);
  }
  FDriver.SetCurrentDeviceNumber(number);
  ui->lbDevice->setCurrentRow(FDriver.CurrentDeviceIndex());
  // Set by hand, because the blocked signal does not bring lbDeviceClick to do it.
  ui->edtDeviceName->setText(FromAnsi(FDriver.CurrentDeviceName()));
}

bool TfmDevices::eventFilter(QObject* watched, QEvent* event) {
  // A right click opens the menu for the current device; it does not choose
  // the device under the mouse.
  if (watched == ui->lbDevice->viewport() && IsRightPress(event)) return true;
  if (watched == ui->lbDevice && IsEnter(event)) {
    accept();
    return true;
  }
  if (watched == ui->edtDeviceName) {
    if (IsEnter(event)) {
      // Enter stores the name and is swallowed, so it does not reach the dialog and press its
      // default button.
      Trap([this] { edtDeviceNameExit(); });
      return true;
    }
    // Escape reloads the driver's name but is not swallowed; it goes on to the usual handling
    // below.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
      Trap([this] { edtDeviceNameEnter(); });
    else if (event->type() == QEvent::FocusIn)
      Trap([this] { edtDeviceNameEnter(); });
    else if (event->type() == QEvent::FocusOut)
      Trap([this] { edtDeviceNameExit(); });
  }
  return QDialog::eventFilter(watched, event);
}

void TfmDevices::lbDeviceClick() {
  // The row serves as the device index because Fill adds the rows in index order.
  FDriver.SetCurrentDeviceIndex(ui->lbDevice->currentRow());
  ui->edtDeviceName->setText(FromAnsi(FDriver.CurrentDeviceName()));
}

void TfmDevices::edtDeviceNameEnter() {
  ui->edtDeviceName->setText(FromAnsi(FDriver.CurrentDeviceName()));
}

void TfmDevices::edtDeviceNameExit() {
  const std::string name = ToAnsi(ui->edtDeviceName->text());
  // The comparison must come before the store, after which the names would be equal. This runs on
  // each keystroke and again when the focus leaves, so an unchanged name must not raise the flag.
  if (name != FDriver.CurrentDeviceName()) FChanged = true;
  FDriver.SetCurrentDeviceName(name);
  // There is no current item when the list has no selected row.
  if (QListWidgetItem* item = ui->lbDevice->currentItem())
    item->setText(FromAnsi(untUtil::FormatNumberedName(item->data(Qt::UserRole).toInt(), name)));
}

// A refused addition or deletion leaves the list and the flag as they were.
void TfmDevices::btnAddClick() {
  Trap([this] {
    // Fill keeps whatever device is current after this call and selects its row.
    FDriver.AddDevice();
    Fill();
    FChanged = true;
  });
}

void TfmDevices::btnDeleteClick() {
  Trap([this] {
    FDriver.DeleteDevice();
    Fill();
    FChanged = true;
  });
}

bool EditDevices(untDrvX::TDriver& driver, const QFont& font, QWidget* parent) {
  TfmDevices dialog(driver, parent);
  dialog.setFont(font);
  dialog.Fill();
  if (QScreen* screen = dialog.screen()) {
    // The screen's own origin is added for setups with several monitors: on one that starts at x =
    // 1920 and is 1920 wide, the 303 wide dialog goes to 1920 + 1617 / 2 = 2728.
    const QRect area = screen->geometry();
    dialog.move(area.x() + (area.width() - dialog.width()) / 2,
                area.y() + (area.height() - dialog.height()) / 2);
  }
  // The result of exec is ignored: the edits are already in the driver, however the dialog was
  // closed.
  dialog.exec();
  return dialog.Changed();
}

}  // namespace fmuAddDv
