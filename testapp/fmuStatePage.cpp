/*
 * Gives the state pages their common grid, buttons and text export. InitPage sizes the grid and
 * writes the names a derived page supplies; the start button runs that page's ReadPage, which
 * fills the values through SetCell. Saving takes the texts back out of the grid, so the file holds
 * what is shown. Rows are counted from 1 below the heading here, while the table widget counts
 * them from 0; Cell and SetCell convert between the two.
 */
#include "testapp/fmuStatePage.h"

#include <QFileDialog>
#include <QResizeEvent>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>

#include "ui_fmuStatePage.h"

namespace fmuStatePage {

void PadToMaxLength(QStringList& list) {
  qsizetype longest = 0;
  for (const QString& s : list) longest = std::max(longest, s.length());
  for (QString& s : list) s = s.leftJustified(longest, QLatin1Char(' '));
}

// The names are a copy, so padding leaves the caller's list alone. Names "ab" and "abcd" with
// values 1 and 2 give "ab   : 1" and "abcd : 2"; a missing value gives an empty text after the
// colon.
QStringList NameValueLines(QStringList names, const QStringList& values) {
  PadToMaxLength(names);
  for (qsizetype i = 0; i < names.size(); ++i) names[i] += QStringLiteral(" : ") + values.value(i);
  return names;
}

TfmStatePage::TfmStatePage(QWidget* owner, untPages::TDriver& driver, int rowCount, int nameWidth, int valueWidth)
    : TPage(owner, driver), ui(std::make_unique<Ui::TfmStatePage>()), FRowCount(rowCount) {
  ui->setupUi(this);
  ui->StringGrid->setColumnWidth(0, nameWidth);
  ui->StringGrid->setColumnWidth(1, valueWidth);
  connect(ui->btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(ui->btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
}

TfmStatePage::~TfmStatePage() = default;

// This can't move into the constructor: RowNames and PageName are virtual and would not reach the
// derived page there.
void TfmStatePage::InitPage() {
  FormResize();
  // The heading is not a row of the widget: a rowCount of 12 makes 11 rows.
  ui->StringGrid->setRowCount(FRowCount - 1);
  const QStringList names = RowNames();
  for (int row = 1; row <= names.size(); ++row) SetCell(row, 0, names[row - 1]);
  SaveDialog = untTypes::NewFileDialog(this, true, QStringLiteral("txt"),
                                       QStringLiteral("Текстовые файлы (*.txt)"), false);
  SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
  SaveDialog->selectFile(PageName() + QStringLiteral(".txt"));
}

QString TfmStatePage::Cell(int row, int column) const {
  const QTableWidgetItem* item = ui->StringGrid->item(row - 1, column);
  return item ? item->text() : QString();
}

void TfmStatePage::SetCell(int row, int column, const QString& text) {
  QTableWidget* grid = ui->StringGrid;
  if (QTableWidgetItem* item = grid->item(row - 1, column))
    item->setText(text);
  else
    grid->setItem(row - 1, column, new QTableWidgetItem(text));
  // The design's widths are for a narrower font: a name is never cut.
  if (column == 0) {
    // The column only grows. A text 120 pixels wide with a margin of 2 needs 120 + 4 + 8 = 132, so
    // a column of 128 is widened to 132.
    const int needed = grid->fontMetrics().horizontalAdvance(text) + 2 * grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    if (needed > grid->columnWidth(0)) grid->setColumnWidth(0, needed);
  }
}

void TfmStatePage::SaveToText(const QString& fileName) {
  QTableWidget* grid = ui->StringGrid;
  // The column headings go first and are padded with the names, so the colons line up from the
  // first line on.
  QStringList names{grid->horizontalHeaderItem(0)->text()}, values{grid->horizontalHeaderItem(1)->text()};
  for (int row = 1; row < FRowCount; ++row) {
    names << Cell(row, 0);
    values << Cell(row, 1);
  }
  untTypes::SaveLines(fileName, untTypes::TextExport(PageName(), NameValueLines(names, values)));
}

void TfmStatePage::EnableButtons(bool enabled) {
  ui->btnStart->setEnabled(enabled);
  ui->btnSave->setEnabled(enabled);
}

void TfmStatePage::btnStartClick() {
  untTypes::GuardDisabled(this, [this](bool enabled) { EnableButtons(enabled); }, [this] { ReadPage(); }, true);
}

void TfmStatePage::btnSaveClick() {
  // An empty file name means there is nothing to save.
  untTypes::GuardDisabled(this, [this](bool enabled) { EnableButtons(enabled); }, [this] {
    const QString fileName = untTypes::ExecuteDialog(SaveDialog);
    if (!fileName.isEmpty()) SaveToText(fileName);
  });
}

void TfmStatePage::resizeEvent(QResizeEvent* event) {
  TPage::resizeEvent(event);
  FormResize();
}

void TfmStatePage::FormResize() {
  // The buttons at the right edge, the grid beside them over the whole
  // height; its last column fills what the first leaves.
  ui->btnStart->move(width() - 83, ui->btnStart->y());
  // At a width of 400 the buttons start at 317 and the grid ends at 305, which leaves a gap of 12
  // pixels.
  ui->btnSave->move(width() - 83, ui->btnSave->y());
  ui->StringGrid->setGeometry(0, 0, width() - 95, height());
}

}  // namespace fmuStatePage
