/*
 * Shows a byte string as a hex table and loads, saves and compares it with files. The window owns
 * the bytes in Data; THexGrid only points at them and makes the cell and heading texts when the
 * view asks. Whoever changes Data must call ShowData afterwards, as the open button does, or the
 * view goes on with the old row count. The tool buttons run their handlers under Guard, so the
 * handlers can simply throw.
 */
#include "testapp/fmuView.h"

#include <QAction>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <algorithm>

#include "testapp/HexDump.h"
#include "testapp/untTypes.h"
#include "ui_fmuView.h"

namespace fmuView {

using untTypes::Guard;

namespace {

const QString DumpFilter = QStringLiteral("Файлы дампов (*.dmp);;Все файлы (*)");

// The offset column (the grid's row header) is at least this wide.
constexpr int OffsetWidth = 60;

}  // namespace

// Keeps the pointer, not a copy, so the string must outlive its use by the grid. The reset makes
// the view ask for rows and texts again, even when the pointer is the same as before.
void THexGrid::SetData(const std::string* data) {
  beginResetModel();
  FData = data;
  endResetModel();
}

int THexGrid::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent gets 0, here and in columnCount. Without data the
  // size counts as 0.
  return parent.isValid() ? 0 : HexDump::RowCount(FData ? FData->size() : 0);
}

int THexGrid::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : HexDump::BytesPerRow; }

QVariant THexGrid::data(const QModelIndex& index, int role) const {
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role != Qt::DisplayRole || !FData) return {};
  return QString::fromStdString(HexDump::CellText(*FData, index.row(), index.column()));
}

QVariant THexGrid::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Two upper-case hex digits: column 10 is headed 0A. Rows are headed by the offset of their
  // first byte, so with 16 bytes per row, row 2 stands for offset 32.
  if (orientation == Qt::Horizontal) return QStringLiteral("%1").arg(section, 2, 16, QLatin1Char('0')).toUpper();
  return QString::fromStdString(HexDump::OffsetText(std::size_t(section) * HexDump::BytesPerRow));
}

TfmView::TfmView(QWidget* owner)
    : QWidget(owner, Qt::Window), ui(std::make_unique<Ui::TfmView>()), FGrid(new THexGrid(this)) {
  ui->setupUi(this);
  setFont(untTypes::DesignFont());
  // The address of Data stays the same for the window's life, so later loads change the string in
  // place and need only a reset.
  FGrid->SetData(&Data);
  ui->Grid->setModel(FGrid);
  ui->Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The sixteen byte columns, 20 pixels each at most, fit beside the offset
  // column and the scroll bar into the window's design width.
  const int byteColumns = width() - OffsetWidth - 2 * ui->Grid->frameWidth() - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // At a width of 380, a frame of 1 and a scroll bar of 16, 380 - 60 - 2 - 16 leaves 302 pixels,
  // and 302 / 16 gives columns of 18. From 320 pixels left, the limit of 20 holds.
  const int columnWidth = std::min(20, byteColumns / HexDump::BytesPerRow);
  // The minimum first: a default below it would be raised to it.
  ui->Grid->horizontalHeader()->setMinimumSectionSize(columnWidth);
  ui->Grid->horizontalHeader()->setDefaultSectionSize(columnWidth);
  ui->Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The minimum comes before the default here too, for the same reason as with the columns.
  ui->Grid->verticalHeader()->setMinimumSectionSize(18);
  ui->Grid->verticalHeader()->setDefaultSectionSize(18);
  ui->Grid->verticalHeader()->setMinimumWidth(OffsetWidth);
  // Two hex digits fill a 20-pixel cell: no padding, no ellipsis.
  ui->Grid->setTextElideMode(Qt::ElideNone);
  ui->Grid->setStyleSheet(
      QStringLiteral("QTableView::item { padding: 0px; border-bottom: 1px solid palette(midlight); }"));

  // Each tool is an action whose handler is passed as a member pointer, so a new button needs one
  // call and gets Guard with it.
  const auto addTool = [this](const char* name, const QString& caption, QStyle::StandardPixmap icon,
                              void (TfmView::*handler)()) {
    QAction* action = ui->tbLeft->addAction(style()->standardIcon(icon), caption);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, [this, handler] { Guard(this, [this, handler] { (this->*handler)(); }); });
  };
  addTool("tbOpen", QStringLiteral("Открыть файл"), QStyle::SP_DialogOpenButton, &TfmView::tbOpenClick);
  addTool("tbSave", QStringLiteral("Сохранить файл"), QStyle::SP_DialogSaveButton, &TfmView::tbSaveClick);
  addTool("tbCompare", QStringLiteral("Сравнить с файлом"), QStyle::SP_FileDialogContentsView,
          &TfmView::tbCompareClick);

  OpenDialog = untTypes::NewFileDialog(this, false, QStringLiteral("dmp"), DumpFilter, false);
  OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
  SaveDialog = untTypes::NewFileDialog(this, true, QStringLiteral("dmp"), DumpFilter, false);
  SaveDialog->setObjectName(QStringLiteral("SaveDialog"));

  // Subtracting the window's own centre turns the screen's centre into a top left corner. The
  // available geometry leaves out task bars and the like.
  if (const QScreen* display = screen()) move(display->availableGeometry().center() - rect().center());
}

TfmView::~TfmView() = default;

void TfmView::ShowData() { FGrid->SetData(&Data); }

void TfmView::tbOpenClick() {
  const QString fileName = untTypes::ExecuteDialog(OpenDialog);
  if (fileName.isEmpty()) return;
  // Data is assigned only after the load has returned: if that throws, the old bytes and the grid
  // stay as they were.
  Data = untTypes::LoadFromFile(fileName);
  ShowData();
}

void TfmView::tbSaveClick() {
  const QString fileName = untTypes::ExecuteDialog(SaveDialog);
  // Writes the raw bytes of Data, not the hex text of the grid.
  if (!fileName.isEmpty()) untTypes::SaveToFile(fileName, Data);
}

void TfmView::tbCompareClick() {
  // Shares the dialog with tbOpenClick, but the chosen file is only compared and never replaces
  // Data.
  const QString fileName = untTypes::ExecuteDialog(OpenDialog);
  if (!fileName.isEmpty()) CompareWithFile(fileName);
}

void TfmView::CompareWithFile(const QString& fileName) {
  const HexDump::TComparison result = HexDump::Compare(Data, untTypes::LoadFromFile(fileName));
  // Different sizes leave by exception, so the box below has just two outcomes to tell apart. From
  // the tool button the exception ends in Guard; any other caller must handle it.
  if (result == HexDump::TComparison::SizeDiffers) untTypes::RaiseError(QStringLiteral("Размеры файлов отличаются."));
  QMessageBox box(QMessageBox::NoIcon, untTypes::AppTitle,
                  result == HexDump::TComparison::Equal ? QStringLiteral("Файлы не отличаются.")
                                                        : QStringLiteral("Файлы отличаются."),
                  QMessageBox::Ok, this);
  box.exec();
}

}  // namespace fmuView
