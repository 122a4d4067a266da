/*
 * Lists the tables of the ECR and opens the editor for the selected one. Rows carry the table
 * number, through which btnOpenClick finds the table again, reads its field definitions if it has
 * none yet, and hands it to fmuTable. A refresh reads the table list through a progress job, saves
 * it and fills the view again. The driver and the tables are held by reference and must outlive
 * the dialog.
 */
#include "driver/tables/fmuTables.h"

#include "driver/commands/untError.h"
#include "driver/dialogs/untDesign.h"
#include "driver/dialogs/untDlgUtil.h"
#include "driver/tables/fmuProgr.h"
#include "driver/tables/fmuTable.h"
#include "driver/tables/untTables.h"
#include "driver/tables/untWork.h"
#include "platform/CodePage.h"
#include "ui_fmuTables.h"

namespace fmuTables {

using untDlgUtil::FromAnsi;

TfmTables::TfmTables(untDrvX::TDriver& driver, untTables::TTables& tables, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      ui(std::make_unique<Ui::TfmTables>()), FDriver(driver), FTables(tables) {
  ui->setupUi(this);
  setFixedSize(size());
  setFont(untDesign::DesignFont());
  for (auto [column, width] : {std::pair{0, 50}, {1, 200}, {2, 50}, {3, 50}})
    ui->ListView->setColumnWidth(column, width);
  ui->ListView->header()->setSectionsClickable(false);
  ui->ListView->header()->setStretchLastSection(false);

  // A double click and Enter in the list both activate the row.
  connect(ui->ListView, &QTreeWidget::activated, this, &TfmTables::btnOpenClick);
  connect(ui->btnOpen, &QPushButton::clicked, this, &TfmTables::btnOpenClick);
  connect(ui->btnRefresh, &QPushButton::clicked, this, &TfmTables::btnRefreshClick);
  connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TfmTables::~TfmTables() = default;

void TfmTables::Fill() {
  ui->ListView->clear();
  for (int i = 0; i < FTables.Count(); ++i) {
    const untTables::TTableRec& data = FTables.Items(i).Data();
    auto* item = new QTreeWidgetItem(
        ui->ListView, {QString::number(data.Number), FromAnsi(data.Name),
                       QString::number(data.RowCount), QString::number(data.FieldCount)});
    // The number is kept as data, so the view holds no pointer into FTables.
    item->setData(0, Qt::UserRole, data.Number);
  }
}

void TfmTables::btnOpenClick() {
  try {
    const QTreeWidgetItem* item = ui->ListView->currentItem();
    // A tree can have a current item that is not selected; nothing is opened then.
    if (!item || !item->isSelected()) return;
    untTables::TTable* table = FTables.Find(item->data(0, Qt::UserRole).toInt());
    if (!table) return;
    // A table that already has fields goes straight on to the row check. If the job leaves the
    // list empty, the exception skips SaveFields, so an empty list is not stored.
    if (table->Fields().Count() == 0) {
      untWork::ReadFieldDefs(fmuProgr::ProgressOwner(this), FDriver, *table);
      if (table->Fields().Count() == 0)
        throw Exception(Utf8ToAnsi("Количество полей в таблице равно 0."));
      table->SaveFields();
    }
    // Tested after the fields, so a table with 0 fields and 0 rows is reported for its fields.
    if (table->Data().RowCount == 0)
      throw Exception(
          Utf8ToAnsi("Количество рядов в таблице равно 0.\r\nТаблица не содержит данных."));
    fmuTable::ShowTableDialog(this, FDriver, *table);
  } catch (const untError::ECustomError& e) {
    if (e.Code != untError::errUserCancel) untDlgUtil::ShowError(this, e);
  } catch (const std::exception& e) {
    untDlgUtil::ShowError(this, e);
  }
}

void TfmTables::btnRefreshClick() {
  const std::initializer_list<QPushButton*> buttons{ui->btnOpen, ui->btnRefresh, ui->btnClose};
  for (QPushButton* b : buttons) b->setEnabled(false);
  try {
    // An exception here skips the save and the refill, leaving the rows on view as they were; the
    // buttons are enabled again either way.
    untWork::ReadTables(fmuProgr::ProgressOwner(this), FDriver, FTables);
    FTables.Save();
    Fill();
  } catch (const std::exception& e) {
    untDlgUtil::ShowApplicationError(this, e);
  }
  for (QPushButton* b : buttons) b->setEnabled(true);
}

void ShowTablesDialog(QWidget* parent, untDrvX::TDriver& driver, untTables::TTables& tables) {
  TfmTables dialog(driver, tables, parent);
  // Filled before exec, so the list is complete when the dialog appears.
  dialog.Fill();
  untDlgUtil::CenterOnScreen(dialog);
  dialog.exec();
}

}  // namespace fmuTables
