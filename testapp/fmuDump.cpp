/*
 * Runs a dump read from a page and offers the result for saving or viewing. btnStartClick starts
 * the reader or, while one is running, stops it; the reader's callbacks are queued to the page's
 * thread, where ReadStart, ReadProgress and ReadDone update the controls. The start button is
 * disabled by each click and enabled again by those handlers or by a failed start. Saving and
 * viewing take their data from the same reader, which is created on first use, as is the viewer.
 */
#include "testapp/fmuDump.h"

#include <QFileDialog>

#include "testapp/fmuView.h"
#include "ui_fmuDump.h"

namespace fmuDump {

using untTypes::Guard;

TfmDump::TfmDump(QWidget* owner, untPages::TDriver& driver)
    : TPage(owner, driver), ui(std::make_unique<Ui::TfmDump>()) {
  ui->setupUi(this);
  // Connected without Guard, because this handler catches errors itself to enable its button
  // again.
  connect(ui->btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(ui->btnSave, &QPushButton::clicked, this, [this] { Guard(this, [this] { btnSaveClick(); }); });
  connect(ui->btnView, &QPushButton::clicked, this, [this] { Guard(this, [this] { btnViewClick(); }); });
  connect(ui->rbAll, &QRadioButton::toggled, this, [this] { rbRangeClick(); });
  connect(ui->rbRange, &QRadioButton::toggled, this, [this] { rbRangeClick(); });
}

TfmDump::~TfmDump() = default;

void TfmDump::InitPage() {
  ui->cbDevice->setCurrentIndex(0);
  ui->lblInfo->hide();
  ui->lblTime->hide();
  ui->ProgressBar->hide();
  SaveDialog = untTypes::NewFileDialog(this, true, QStringLiteral("dmp"),
                                       QStringLiteral("Файлы дампов (*.dmp);;Все файлы (*)"), true);
  SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
}

// Asks for no reader through GetReader, so the question alone does not create one.
bool TfmDump::IsBusy() const { return FReader && FReader->Active(); }

untDump::TDumpReader& TfmDump::GetReader() {
  if (!FReader) {
    FReader = std::make_unique<untDump::TDumpReader>(Driver);
    // Called on the worker: each becomes a call queued to this page's
    // thread, dropped if the page is gone by then.
    FReader->OnStart = [this](int total) { QMetaObject::invokeMethod(this, [this, total] { ReadStart(total); }, Qt::QueuedConnection); };
    FReader->OnProgress = [this](int count) { QMetaObject::invokeMethod(this, [this, count] { ReadProgress(count); }, Qt::QueuedConnection); };
    FReader->OnDone = [this] { QMetaObject::invokeMethod(this, [this] { ReadDone(); }, Qt::QueuedConnection); };
  }
  return *FReader;
}

fmuView::TfmView& TfmDump::GetView() {
  if (!FView) {
    FView = new fmuView::TfmView(this);
    FView->setWindowTitle(untDump::GetDumpDeviceName(GetReader().DeviceID()));
  }
  return *FView;
}

untDump::TDumpParams TfmDump::GetParams() const {
  return untDump::GetParams(ui->rbRange->isChecked(), ui->edtStartBlock->text(), ui->edtEndBlock->text());
}

void TfmDump::rbRangeClick() {
  const bool range = ui->rbRange->isChecked();
  for (QWidget* control : {static_cast<QWidget*>(ui->edtStartBlock), static_cast<QWidget*>(ui->lblStartBlock),
                           static_cast<QWidget*>(ui->edtEndBlock), static_cast<QWidget*>(ui->lblEndBlock)})
    control->setEnabled(range);
}

void TfmDump::btnStartClick() {
  ui->btnStart->setEnabled(false);
  try {
    untDump::TDumpReader& reader = GetReader();
    if (reader.Active()) {
      reader.Stop();
      // The button stays disabled on this path until ReadDone enables it.
      return;
    }
    FStartTime.start();
    const untDump::TDumpParams params = GetParams();
    // The list counts from 0 and the device numbers from 1, so the first entry is sent as 1. The
    // parameters are built before this call, so an exception from them means that nothing was
    // started.
    reader.Start(ui->cbDevice->currentIndex() + 1, params);
  } catch (const std::exception& error) {
    // A start that failed brings no ReadStart to enable the button.
    ui->btnStart->setEnabled(true);
    untTypes::ShowErrorBox(this, error);
  }
}

void TfmDump::ReadStart(int total) {
  ui->btnStart->setEnabled(true);
  ui->btnStart->setText(QStringLiteral("Прервать"));
  ui->lblInfo->show();
  ui->lblTime->show();
  ui->ProgressBar->show();
  ui->ProgressBar->setRange(0, total);
  ui->ProgressBar->setValue(0);
  ui->ProgressBar->repaint();
}

void TfmDump::ReadProgress(int count) {
  ui->lblInfo->setText(QStringLiteral("Всего блоков: %1  Прочитано: %2").arg(GetReader().BlockCount()).arg(count));
  ui->lblTime->setText(QStringLiteral("Прошло времени: ") + untDump::FormatElapsed(FStartTime.elapsed()));
  // The bar moves one step per event, while count only feeds the label.
  ui->ProgressBar->setValue(ui->ProgressBar->value() + 1);
  ui->ProgressBar->repaint();
  // Creates the viewer, still hidden, if there is none yet; one that is already open gets the name
  // of the device being read.
  GetView().setWindowTitle(untDump::GetDumpDeviceName(GetReader().DeviceID()));
}

void TfmDump::ReadDone() {
  untDump::TDumpReader& reader = GetReader();
  reader.Stop();
  ui->btnStart->setEnabled(true);
  ui->btnStart->setText(QStringLiteral("Начать"));
  ui->ProgressBar->hide();
  // Comes last, when the controls are back in their idle state.
  if (reader.ResultCode() != 0) untTypes::ShowErrorBox(this, Exception(reader.ErrorText()));
}

void TfmDump::btnSaveClick() {
  SaveDialog->selectFile(untDump::GetDumpDeviceName(GetReader().DeviceID()));
  const QString fileName = untTypes::ExecuteDialog(SaveDialog);
  // An empty name means that no file was chosen, and nothing is written.
  if (!fileName.isEmpty()) untTypes::SaveToFile(fileName, GetReader().Data());
}

void TfmDump::btnViewClick() {
  fmuView::TfmView& view = GetView();
  // Handed over on each click, so a viewer that stayed open shows the reader's current data.
  view.Data = GetReader().Data();
  view.ShowData();
  view.show();
  view.raise();
}

}  // namespace fmuDump
