/*
 * Reads one kind of register on a worker and shows the registers in a grid as they arrive. The
 * start button starts or stops the reader; the reader's callbacks are posted to the window thread,
 * where ReadStart, ReadProgress and ReadDone update the page. Each kind keeps its own collection,
 * filled by the reader and used again for the grid and the text file. FRegType holds the kind
 * being read, apart from what the combo box shows meanwhile.
 */
#include "testapp/fmuReg.h"

#include <QFileDialog>
#include <QTableWidget>

#include "ui_fmuReg.h"

namespace fmuReg {

namespace {

constexpr int DesignRows = 20;  // the heading included

}  // namespace

TfmReg::TfmReg(QWidget* owner, untPages::TDriver& driver) : TPage(owner, driver), ui(std::make_unique<Ui::TfmReg>()) {
  ui->setupUi(this);
  // Not wrapped in Guard like the save button: btnStartClick catches errors itself, because it
  // must also enable its button again.
  connect(ui->btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(ui->btnSave, &QPushButton::clicked, this, [this] { untTypes::Guard(this, [this] { btnSaveClick(); }); });
}

TfmReg::~TfmReg() = default;

void TfmReg::InitPage() {
  ui->cbRegType->setCurrentIndex(0);
  ui->lblInfo->hide();
  SaveDialog = untTypes::NewFileDialog(this, true, QStringLiteral("txt"), QStringLiteral("Текстовые файлы (*.txt)"),
                                       false);
  SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
}

bool TfmReg::IsBusy() const { return FReader && FReader->Active(); }

untReg::TRegReader& TfmReg::GetReader() {
  if (!FReader) {
    FReader = std::make_unique<untReg::TRegReader>(Driver);
    // Queued, so the worker neither touches widgets nor waits for the window. Calls still pending
    // when the page is destroyed are dropped by Qt, as the page is their context object.
    FReader->OnStart = [this] { QMetaObject::invokeMethod(this, [this] { ReadStart(); }, Qt::QueuedConnection); };
    FReader->OnProgress = [this](int index) { QMetaObject::invokeMethod(this, [this, index] { ReadProgress(index); }, Qt::QueuedConnection); };
    FReader->OnDone = [this] { QMetaObject::invokeMethod(this, [this] { ReadDone(); }, Qt::QueuedConnection); };
  }
  return *FReader;
}

untReg::TECRRegisters& TfmReg::Registers(int regType) {
  // An index outside 0 to 2, such as the -1 of an empty selection, throws out_of_range here, so
  // the default below stands for rtRest alone.
  std::unique_ptr<untReg::TECRRegisters>& registers = FRegisters.at(std::size_t(regType));
  if (!registers) {
    switch (regType) {
      case rtCash: registers = std::make_unique<untReg::TCashRegisters>(); break;
      case rtOptn: registers = std::make_unique<untReg::TOptnRegisters>(); break;
      default: registers = std::make_unique<untReg::TRestRegisters>(); break;
    }
  }
  return *registers;
}

void TfmReg::btnStartClick() {
  // Disabled until the worker answers: ReadStart enables the button after a start, ReadDone after
  // a stop. Only an exception enables it here.
  ui->btnStart->setEnabled(false);
  try {
    untReg::TRegReader& reader = GetReader();
    if (reader.Active()) {
      reader.Stop();
      return;
    }
    untTypes::EnableDevice(GetDriver().Get());
    // Fixed for the whole run, so that a new choice in the combo box does not make ShowRegister
    // look into another collection.
    FRegType = ui->cbRegType->currentIndex();
    ClearGrid();
    reader.Start(Registers(FRegType));
  } catch (const std::exception& error) {
    ui->btnStart->setEnabled(true);
    untTypes::ShowErrorBox(this, error);
  }
}

void TfmReg::ClearGrid() {
  QTableWidget* grid = ui->StringGrid;
  grid->setRowCount(DesignRows - 1);
  for (int row = 0; row < DesignRows - 1; ++row)
    if (QTableWidgetItem* value = grid->item(row, 1)) value->setText(QString());
}

void TfmReg::ReadStart() {
  ui->btnStart->setEnabled(true);
  ui->btnStart->setText(QStringLiteral("Прервать"));
  ui->lblInfo->show();
}

void TfmReg::ReadProgress(int index) {
  ui->lblInfo->setText(QStringLiteral("Прочитано: %1").arg(index + 1));
  ShowRegister(index);
}

void TfmReg::ShowRegister(int index) {
  const auto [number, value] = Registers(FRegType).Item(index);
  QTableWidget* grid = ui->StringGrid;
  // The grid starts with 19 rows, enough for index 18 (18 + 2 = 20). Index 19 is the first to add
  // a row, making 20.
  if (index + 2 > DesignRows) grid->setRowCount(index + 1);
  const QString texts[] = {QString::number(number), value};
  for (int column = 0; column < 2; ++column) {
    if (QTableWidgetItem* item = grid->item(index, column))
      item->setText(texts[column]);
    else
      grid->setItem(index, column, new QTableWidgetItem(texts[column]));
  }
  grid->setCurrentCell(index, 0);
}

void TfmReg::ReadDone() {
  untReg::TRegReader& reader = GetReader();
  reader.Stop();
  ui->btnStart->setEnabled(true);
  ui->btnStart->setText(QStringLiteral("Прочитать"));
  ui->lblInfo->hide();
  if (reader.ResultCode() != 0) untTypes::ShowErrorBox(this, Exception(reader.ErrorText()));
}

void TfmReg::btnSaveClick() {
  SaveDialog->selectFile(ui->cbRegType->currentText() + QStringLiteral(".txt"));
  const QString fileName = untTypes::ExecuteDialog(SaveDialog);
  // The collection follows the combo box, as the suggested file name does, not FRegType.
  if (!fileName.isEmpty()) Registers(ui->cbRegType->currentIndex()).SaveToFile(fileName);
}

}  // namespace fmuReg
