/*
 * Runs a search from a dialog and turns the ticked results into logical devices of the driver. A
 * click on the start button filters the ports through the driver and hands the lists to the
 * engine, whose worker reports back through Post and PostDeviceFound. Those queue the work to the
 * dialog's thread, where the progress controls, the result list and FECRs are updated without
 * locks. Each row carries the ID of its record in FECRs, and btnAddClick goes from ticked rows
 * back to records by it. The same button starts and interrupts: it is disabled on a click and
 * enabled again by the Start or Finish message.
 */
#include "driver/search/fmuSearch.h"

#include <QMetaObject>

#include "driver/commands/untUtil.h"
#include "driver/dialogs/untDesign.h"
#include "driver/dialogs/untDlgUtil.h"
#include "driver/search/fmuSrDlg.h"
#include "driver/search/untDrvX.h"
#include "platform/CodePage.h"
#include "ui_fmuSearch.h"

namespace fmuSearch {

using untDlgUtil::FromAnsi;

namespace {

// The engine's type is 0 until a run sets it, so the default branch covers that value as well as
// unknown codes.
QString ECRTypeText(int type) {
  switch (type) {
    case Search::ecrOrdinary: return "обычная";
    case Search::ecrFuel: return "ОРВИН-01-03K в бензиновом режиме";
    default: return "неизвестен";
  }
}

QString BaudRateText(int code) { return FromAnsi(untUtil::BaudRateToText(code)); }

// Both ends are included: Range(1, 8) gives the eight codes 1 to 8, and a first above last gives
// an empty list.
std::vector<int> Range(int first, int last) {
  std::vector<int> codes;
  for (int code = first; code <= last; ++code) codes.push_back(code);
  return codes;
}

}  // namespace

// Until the setup dialog changes them, the lists hold 32 ports, 8 baud rates and one type, which
// is 256 combinations before CheckPorts removes ports.
TfmSearch::TfmSearch(untDrvX::TDriver& driver, QWidget* parent, std::uint32_t collectMs)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      ui(std::make_unique<Ui::TfmSearch>()), FDriver(driver), FCollectMs(collectMs),
      FPorts(Range(1, 32)), FBaudRates(Range(1, 8)), FECRTypes{Search::ecrOrdinary} {
  ui->setupUi(this);
  setFixedSize(size());
  setFont(untDesign::DesignFont());
  QPalette panel = ui->pnlInfo->palette();
  panel.setColor(QPalette::Window, panel.color(QPalette::Base));
  ui->pnlInfo->setPalette(panel);
  ShowProgress(false);
  ui->ProgressBar->setMinimum(0);
  for (auto [column, width] : {std::pair{0, 80}, {1, 70}, {2, 50}, {3, 80}, {4, 117}})
    ui->ListView->setColumnWidth(column, width);
  ui->ListView->header()->setSectionsClickable(false);
  ui->ListView->header()->setStretchLastSection(false);

  connect(ui->btnStart, &QPushButton::clicked, this, [this] { Trap([this] { btnStartClick(); }); });
  connect(ui->btnSetup, &QPushButton::clicked, this, [this] { Trap([this] { btnSetupClick(); }); });
  connect(ui->btnAdd, &QPushButton::clicked, this, [this] { Trap([this] { btnAddClick(); }); });
  connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TfmSearch::~TfmSearch() {
  // The flag goes up before the engine is released: the worker can still raise notifications while
  // reset waits for it, and Post and PostDeviceFound then drop them.
  FDestroying = true;
  FSearch.reset();
}

template <class F>
void TfmSearch::Trap(F&& handler) {
  // An exception must not travel out of a slot into Qt's event loop, so a handler that can throw
  // is run through here. Only std::exception and its descendants are caught.
  try {
    handler();
  } catch (const std::exception& e) {
    untDlgUtil::ShowError(this, e);
  }
}

Search::TECRSearch& TfmSearch::Engine() {
  // The engine is made at the first start and reused by later runs. Its callbacks are set here,
  // before a worker exists, so no run sees them change. If the constructor throws, FSearch stays
  // null and the next click tries again.
  if (!FSearch) {
    FSearch = std::make_unique<Search::TECRSearch>(FDriver, FCollectMs);
    FSearch->OnStart = [this](Search::TECRSearch&) { Post(TMessage::Start); };
    FSearch->OnStep = [this](Search::TECRSearch&) { Post(TMessage::Step); };
    FSearch->OnFinish = [this](Search::TECRSearch&) { Post(TMessage::Finish); };
    FSearch->OnDeviceFound = [this](Search::TECRSearch&, const untECRs::TECRRec& data) {
      PostDeviceFound(data);
    };
  }
  return *FSearch;
}

void TfmSearch::Post(TMessage message) {
  if (FDestroying) return;
  // The call is queued and does not block the worker. Stop waits for the worker on the dialog's
  // thread, so a worker waiting for that thread in turn would deadlock.
  QMetaObject::invokeMethod(
      this,
      [this, message] {
        switch (message) {
          case TMessage::Start: SearchStart(); break;
          case TMessage::Step: SearchStep(); break;
          case TMessage::Finish: Trap([this] { SearchFinish(); }); break;
        }
      },
      Qt::QueuedConnection);
}

void TfmSearch::PostDeviceFound(const untECRs::TECRRec& data) {
  if (FDestroying) return;
  // The record is captured by value, because the reference belongs to the engine and the call runs
  // later on another thread.
  QMetaObject::invokeMethod(this, [this, data] { DeviceFound(data); }, Qt::QueuedConnection);
}

void TfmSearch::ShowProgress(bool visible) {
  for (QWidget* w : std::initializer_list<QWidget*>{
           ui->lblPortCaption, ui->lblBaudRateCaption, ui->lblECRTypeCaption, ui->lblPort,
           ui->lblBaudRate, ui->lblECRType, ui->ProgressBar})
    w->setVisible(visible);
}

void TfmSearch::SearchStart() {
  ui->btnStart->setEnabled(true);
  ui->btnStart->setText("Прервать");
  ui->lblInfo->setText("Выполняется поиск:");
  // The maximum comes from the lists given to Start, after the port check: 2 usable ports, 8 baud
  // rates and 1 type give 16.
  ui->ProgressBar->setMaximum(FSearch->Combinations());
  ui->ProgressBar->setValue(0);
  ShowProgress(true);
  // Rows and records are cleared together, since a row left behind would hold an ID that FECRs no
  // longer knows.
  ui->ListView->clear();
  FECRs.Clear();
}

// The engine may be at a later combination already: the labels show where
// it is now.
void TfmSearch::SearchStep() {
  ui->lblPort->setText(QString(": COM%1").arg(FSearch->Port()));
  ui->lblECRType->setText(": " + ECRTypeText(FSearch->ECRType()));
  ui->lblBaudRate->setText(": " + BaudRateText(FSearch->BaudRate()));
  // The bar counts the step messages handled instead of asking the engine for a position, so the
  // third message shows 3 even if the worker is further on.
  ui->ProgressBar->setValue(ui->ProgressBar->value() + 1);
}

void TfmSearch::SearchFinish() {
  // Stop releases the finished worker. Without it IsRunning would stay true and the next click
  // would be taken as an interruption instead of a new start.
  FSearch->Stop();
  ui->btnStart->setEnabled(true);
  ui->btnStart->setText("Начать");
  ui->btnAdd->setEnabled(ui->ListView->topLevelItemCount() > 0);
  ShowProgress(false);
  ui->lblInfo->setText(
      QString("Поиск завершен. Найдено ККМ: %1").arg(ui->ListView->topLevelItemCount()));
}

void TfmSearch::DeviceFound(const untECRs::TECRRec& data) {
  const untECRs::TECR& entry = FECRs.Add(data);
  auto* item = new QTreeWidgetItem(
      ui->ListView, {QString("COM%1").arg(data.PortNumber), BaudRateText(data.BaudRate),
                     QString::number(data.Addr), data.Fuel ? "безиновая" : "обычная",
                     FromAnsi(data.Name)});
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Checked);
  // The ID links the row to its record; btnAddClick reads it back from the same column and role.
  item->setData(0, Qt::UserRole, entry.ID());
  ui->ListView->setCurrentItem(item);
  ui->ListView->setFocus();
  ui->ListView->scrollToItem(item);
}

void TfmSearch::btnStartClick() {
  if (FSearch && FSearch->IsRunning()) {
    // The finish message that follows puts the dialog back to idle.
    ui->btnStart->setEnabled(false);
    FSearch->Stop();
    return;
  }
  if (FPorts.empty()) throw Exception(Utf8ToAnsi("Нет выбранных портов для поиска."));
  if (FBaudRates.empty()) throw Exception(Utf8ToAnsi("Нет выбранных скоростей для поиска."));
  if (FECRTypes.empty()) throw Exception(Utf8ToAnsi("Нет выбранных типов ККМ для поиска."));
  // CheckPorts erases the ports that do not open, so it gets a copy. FPorts keeps the user's
  // choice, and a port that is busy now is tried again at the next start.
  std::vector<int> ports = FPorts;
  FDriver.CheckPorts(ports);
  Search::TECRSearch& engine = Engine();
  // Disabled until SearchStart runs, so a second click cannot arrive between the start and its
  // message.
  ui->btnStart->setEnabled(false);
  engine.Start(ports, FBaudRates, FECRTypes);
}

void TfmSearch::btnSetupClick() {
  // The setup dialog is kept between uses, but Load overwrites its ticks each time and Save runs
  // only after acceptance, so a cancelled edit leaves the lists as they were.
  if (!FSetup) FSetup = std::make_unique<fmuSrDlg::TfmSrDlg>(this);
  FSetup->Load(FPorts, FBaudRates, FECRTypes);
  untDlgUtil::CenterOnScreen(*FSetup);
  if (FSetup->exec() == QDialog::Accepted) FSetup->Save(FPorts, FBaudRates, FECRTypes);
}

void TfmSearch::btnAddClick() {
  std::vector<untECRs::TECRRec> records;
  for (int i = 0; i < ui->ListView->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = ui->ListView->topLevelItem(i);
    if (item->checkState(0) != Qt::Checked) continue;
    if (const untECRs::TECR* entry = FECRs.ItemByID(item->data(0, Qt::UserRole).toInt()))
      records.push_back(entry->Data());
  }
  // All records are checked before the first device is added, so one bad address leaves the
  // driver's device list untouched. Address 1 is refused, 2 passes.
  for (const untECRs::TECRRec& r : records)
    if (r.Addr < 2)
      throw Exception(Format(Utf8ToAnsi("Невозможно добавить ККМ '%s' c адресом %d.\r\n"
                                        "Адрес ККМ должен находиться в диапазоне 2..255.")
                                 .c_str(),
                             r.Name.c_str(), r.Addr));
  for (const untECRs::TECRRec& r : records) {
    // The new device has to exist first: the setters after it act on the current device, which is
    // then the one just added.
    FDriver.AddDevice();
    FDriver.SetFuel(r.Fuel);
    FDriver.SetPortNumber(r.PortNumber);
    FDriver.SetBaudRate(r.BaudRate);
    FDriver.SetECRAddress(r.Addr);
    FDriver.SetCurrentDeviceName(r.Name);
  }
  accept();
}

bool ShowSearchDialog(QWidget* parent, untDrvX::TDriver& driver, std::uint32_t collectMs) {
  // The dialog lives on the stack, so closing it during a search reaches the destructor, which
  // ends the run before this function returns.
  TfmSearch dialog(driver, parent, collectMs);
  untDlgUtil::CenterOnScreen(dialog);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace fmuSearch
