/*
 * Edits one table's fields in a grid, with one Qt row per field in the order of the table's field
 * list. Values travel from the driver into the fields and from there into the cells; on a write
 * the open editor is posted to its cell, the cell text goes through the field's validating setter,
 * and then the driver gets it. The delegate and the form work together to keep an editor open on
 * the current value cell. Except for the check in the single-field write, the button actions run
 * inside Busy, which disables the buttons and reports failures. BuildGrid has to precede
 * FillValues.
 */
#include "driver/tables/fmuTable.h"

#include <QEvent>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <algorithm>

#include "driver/commands/untError.h"
#include "driver/dialogs/untDesign.h"
#include "driver/dialogs/untDlgUtil.h"
#include "driver/search/untDrvX.h"
#include "driver/tables/fmuProgr.h"
#include "driver/tables/untTables.h"
#include "driver/tables/untWork.h"
#include "ui_fmuTable.h"

namespace fmuTable {

using untDlgUtil::FromAnsi;
using untDlgUtil::ToAnsi;

namespace {

// The order of the grid's columns. colValue also serves as the number of description columns
// before it: BuildGrid sizes its text array with it and FitLastColumn sums up to it, so the value
// column has to stay last.
enum { colRow, colField, colName, colType, colMin, colMax, colValue, ColCount };

constexpr int RowHeight = 16;
constexpr int GridLineWidth = 1;
constexpr int ButtonsWidth = 150;  // what the window has beside the grid's columns

QString TypeText(int type) {
  switch (type) {
    case untTables::FieldTypeNumber: return "число";
    case untTables::FieldTypeString: return "строка";
    default: return "неизвестен";
  }
}

// Counts characters, so a minus sign takes a place too: 255 gives 3 and -10 also gives 3.
int DecimalDigits(int value) { return static_cast<int>(QString::number(value).size()); }

QTableWidgetItem* FixedItem(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  // Leaving out the editable flag keeps the edit triggers from opening an editor on a description
  // cell.
  item->setFlags(Qt::ItemIsEnabled);
  return item;
}

}  // namespace

// Paints the description cells (the current row highlighted) and keeps the
// value editor it opened, so that a button can post what is being typed.
class TCellDelegate : public QStyledItemDelegate {
public:
  TCellDelegate(TfmTable& form, QObject* parent) : QStyledItemDelegate(parent), FForm(form) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (index.column() == colValue) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // Model rows count from 0 and CurrentRow from 1, so model row 0 is highlighted when CurrentRow
    // is 1.
    const bool current = index.row() + 1 == FForm.CurrentRow();
    const QPalette& palette = option.palette;
    painter->save();
    painter->fillRect(option.rect, palette.color(current ? QPalette::Highlight : QPalette::Base));
    painter->setPen(current ? palette.color(QPalette::Base) : QColor(Qt::black));
    painter->drawText(option.rect.adjusted(2, 2, 0, 0),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, index.data().toString());
    painter->restore();
  }

  // A string value comes from the ECR padded with NULs to its size; the
  // text shown ends at the first, and the cell keeps the value as read.
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    const QString text = QStyledItemDelegate::displayText(value, locale);
    const qsizetype end = text.indexOf(QChar(0));
    return end < 0 ? text : text.left(end);
  }

  // Loads the editor with the text as displayed, cut at the first NUL, so that setModelData can
  // later compare it with the same cut text.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
      edit->setText(displayText(index.data(Qt::EditRole), QLocale()));
    else
      QStyledItemDelegate::setEditorData(editor, index);
  }

  // An editor left as it was opened leaves its cell alone, so that an
  // unchanged value does not count as changed.
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    // A cell holding AB and six NULs opens as AB. Left at AB it equals the displayed text, and the
    // cell keeps its NULs; changed to ABC it differs, and the cell then holds just ABC.
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
      if (edit->text() == displayText(index.data(Qt::EditRole), QLocale())) return;
    QStyledItemDelegate::setModelData(editor, model, index);
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    FEditor = editor;
    return editor;
  }

  // A view asks to destroy only its own editors: the one kept is gone.
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    if (editor == FEditor) FEditor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
  }

  // Tab and Shift+Tab in the editor keep what was typed and leave the grid
  // for the controls beside it, instead of opening the next cell.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      auto* editor = qobject_cast<QWidget*>(object);
      if (editor && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
        // The text is committed before the focus moves on. Returning true then hides the key from
        // the base filter, which would answer Tab by opening the editor of a neighbouring cell.
        emit commitData(editor);
        FForm.LeaveGrid(key == Qt::Key_Tab);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

  bool HasEditor() const { return bool(FEditor); }

  // The text of the open editor into its cell.
  void Post() {
    // The view answers commitData by calling setModelData. The editor itself is not closed by it.
    if (FEditor) emit commitData(FEditor);
  }

private:
  TfmTable& FForm;
  // Mutable because the const createEditor and destroyEditor change it. QPointer turns null by
  // itself if the widget is deleted without passing through destroyEditor.
  mutable QPointer<QWidget> FEditor;
};

TfmTable::TfmTable(untDrvX::TDriver& driver, untTables::TTable& table, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      ui(std::make_unique<Ui::TfmTable>()), FDriver(driver), FTable(table),
      FDelegate(new TCellDelegate(*this, this)) {
  ui->setupUi(this);
  setFont(untDesign::DesignFont());
  QTableWidget& grid = *ui->Grid;
  grid.setItemDelegate(FDelegate);
  grid.setColumnCount(ColCount);
  grid.setHorizontalHeaderLabels({"Ряд", "Поле", "Название", "Тип", "Мин.", "Макс.", "Значение"});
  grid.verticalHeader()->hide();
  grid.verticalHeader()->setMinimumSectionSize(RowHeight);
  grid.verticalHeader()->setDefaultSectionSize(RowHeight);
  grid.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid.horizontalHeader()->setSectionsClickable(false);
  grid.horizontalHeader()->setHighlightSections(false);
  grid.horizontalHeader()->setStretchLastSection(false);
  grid.setShowGrid(true);
  grid.setSelectionMode(QAbstractItemView::ContiguousSelection);
  grid.setSelectionBehavior(QAbstractItemView::SelectItems);
  // The editor is always open on the current value cell.
  grid.setEditTriggers(QAbstractItemView::AllEditTriggers);
  grid.setTabKeyNavigation(false);
  // Two filters, because the two events arrive at different objects: the resize at the viewport,
  // the focus change at the grid itself.
  grid.viewport()->installEventFilter(this);
  grid.installEventFilter(this);

  connect(grid.selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TfmTable::GridCurrentChange);
  // A button added here also needs an entry in the list in Busy, or it stays enabled while an
  // action runs.
  const struct {
    QPushButton* Button;
    void (TfmTable::*Handler)();
  } handlers[] = {{ui->btnReadField, &TfmTable::btnReadFieldClick},
                  {ui->btnReadAll, &TfmTable::btnReadAllClick},
                  {ui->btnWriteField, &TfmTable::btnWriteFieldClick},
                  {ui->btnWriteAll, &TfmTable::btnWriteAllClick},
                  {ui->btnWriteChanged, &TfmTable::btnWriteChangedClick},
                  {ui->btnUpdateFields, &TfmTable::btnUpdateFieldsClick}};
  for (const auto& h : handlers) connect(h.Button, &QPushButton::clicked, this, h.Handler);
  connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TfmTable::~TfmTable() = default;

void TfmTable::BuildGrid() {
  QTableWidget& grid = *ui->Grid;
  const untTables::TTableRec& data = FTable.Data();
  untTables::TFields& fields = FTable.Fields();
  grid.setRowCount(fields.Count());

  const QFontMetrics metrics = grid.fontMetrics();
  const auto measured = [&](const QString& text) { return metrics.horizontalAdvance(text + "  "); };
  // The average width of the 52 Latin letters, used below as the unit for the value column's
  // width.
  const int letter =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
  int widths[ColCount] = {std::max(measured("Ряд"), measured(QString::number(data.RowCount))),
                          std::max(measured("Поле"), measured(QString::number(data.FieldCount))),
                          measured("Название"),
                          measured("неизвестен"),
                          0,
                          0,
                          measured("Значение")};
  int minValue = 0, maxValue = 0;
  for (int i = 0; i < fields.Count(); ++i) {
    const untTables::TField& field = fields.Items(i);
    const untTables::TFieldRec& rec = field.Data();
    const bool number = rec.Type == untTables::FieldTypeNumber;
    // A field that is not a number shows 0 as its minimum and its size as its maximum: a string of
    // Size 40 reads 0 and 40.
    const QString texts[colValue] = {QString::number(field.Row()),
                                     QString::number(rec.Number),
                                     FromAnsi(rec.Name),
                                     TypeText(rec.Type),
                                     QString::number(number ? rec.MinValue : 0),
                                     QString::number(number ? rec.MaxValue : rec.Size)};
    for (int column = 0; column < colValue; ++column)
      grid.setItem(i, column, FixedItem(texts[column]));
    if (!grid.item(i, colValue)) grid.setItem(i, colValue, new QTableWidgetItem);
    widths[colName] = std::max(widths[colName], measured(texts[colName]));
    minValue = std::max(minValue, rec.MinValue);
    maxValue = std::max(maxValue, rec.MaxValue);
    // A string needs room for Size letters, another type for the digits of MaxValue: 9999 asks for
    // four letters' width. The widest field decides the column.
    const int length =
        rec.Type == untTables::FieldTypeString ? rec.Size : DecimalDigits(rec.MaxValue);
    widths[colValue] = std::max(widths[colValue], letter * length);
  }
  widths[colMin] = std::max(measured("Мин."), measured(QString::number(minValue)));
  widths[colMax] = std::max(measured("Макс."), measured(QString::number(maxValue)));
  // The lower limit that FitLastColumn applies, so it has to be set before the call below.
  FMinValueWidth = widths[colValue];

  // A Qt section holds its grid line.
  int total = 0;
  for (int column = 0; column < ColCount; ++column) {
    grid.setColumnWidth(column, widths[column] + GridLineWidth);
    total += widths[column] + GridLineWidth;
  }
  FitLastColumn();
  resize(total + ButtonsWidth, height());
}

void TfmTable::FillValues() {
  untTables::TFields& fields = FTable.Fields();
  // List index i is grid row i + 1, since the row helpers count from 1.
  for (int i = 0; i < fields.Count(); ++i) SetValueText(i + 1, FromAnsi(fields.Items(i).Value()));
  SetCurrentRow(1);
}

void TfmTable::FitLastColumn() {
  QTableWidget& grid = *ui->Grid;
  int others = 0;
  for (int column = 0; column < colValue; ++column) others += grid.columnWidth(column);
  // With 300 pixels in the other columns, a viewport of 500 gives this column 200. With a viewport
  // of 320 and an FMinValueWidth of 80 it stays at 81, and the grid has to scroll.
  grid.setColumnWidth(colValue,
                      std::max(FMinValueWidth + GridLineWidth, grid.viewport()->width() - others));
}

bool TfmTable::eventFilter(QObject* watched, QEvent* event) {
  // The filter just observes: the event goes on to the base class and the widget afterwards.
  if (watched == ui->Grid->viewport() && event->type() == QEvent::Resize) FitLastColumn();
  // Tabbed back into, the grid opens its editor on the current value, so a
  // key typed there edits that value as it does everywhere else.
  if (watched == ui->Grid && event->type() == QEvent::FocusIn) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) ShowEditor();
  }
  return QDialog::eventFilter(watched, event);
}

// Walks the circular focus chain until it meets a control outside the grid that accepts Tab, is
// enabled and is visible. The test against grid ends the walk after a full circle, so with no such
// control the focus goes back to the grid instead of looping forever.
void TfmTable::LeaveGrid(bool forward) {
  QWidget* grid = ui->Grid;
  QWidget* next = grid;
  do
    next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
  while (next != grid && (grid->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus) ||
                          !next->isEnabled() || !next->isVisible()));
  next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void TfmTable::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // FillValues runs before the dialog is shown, when ShowEditor does nothing because the window is
  // not visible. The first editor is therefore opened here.
  ShowEditor();
}

void TfmTable::SetCurrentRow(int row) {
  // Rows outside the grid are ignored, which covers FillValues asking for row 1 of an empty grid.
  if (row < 1 || row > ui->Grid->rowCount()) return;
  // A real change of cell also runs GridCurrentChange, which sets FRow itself. The assignment
  // below matters when the cell was already current and no signal comes.
  ui->Grid->setCurrentCell(row - 1, colValue);
  FRow = row;
  ui->Grid->viewport()->update();
}

// Only value cells can be chosen: choosing another cell leaves the choice
// where it was.
void TfmTable::GridCurrentChange(const QModelIndex& current, const QModelIndex& previous) {
  if (!current.isValid()) return;
  if (current.column() != colValue) {
    // Returns to the previous value cell if there was one, otherwise to the value cell of the
    // chosen row. setCurrentIndex enters this handler again with a value column, and that inner
    // call updates FRow.
    const QModelIndex back = previous.isValid() && previous.column() == colValue
                                 ? previous
                                 : current.siblingAtColumn(colValue);
    ui->Grid->setCurrentIndex(back);
    return;
  }
  FRow = current.row() + 1;
  // The highlight spans the description cells of both the old row and the new one, so the whole
  // viewport is repainted.
  ui->Grid->viewport()->update();
}

untTables::TField& TfmTable::Field(int row) const { return FTable.Fields().Items(row - 1); }

QString TfmTable::ValueText(int row) const {
  const QTableWidgetItem* item = ui->Grid->item(row - 1, colValue);
  return item ? item->text() : QString();
}

void TfmTable::SetValueText(int row, const QString& text) {
  if (QTableWidgetItem* item = ui->Grid->item(row - 1, colValue)) item->setText(text);
}

void TfmTable::PostEditor() { FDelegate->Post(); }

template <class F>
void TfmTable::Busy(F&& action) {
  // Both handlers below fall through to the end, so the buttons come back and the editor reopens
  // after a failure as well as after success.
  const std::initializer_list<QPushButton*> buttons{ui->btnReadField,    ui->btnReadAll,
                                                    ui->btnWriteField,   ui->btnWriteAll,
                                                    ui->btnWriteChanged, ui->btnUpdateFields,
                                                    ui->btnClose};
  for (QPushButton* b : buttons) b->setEnabled(false);
  try {
    action();
  } catch (const untError::ECustomError& e) {
    if (e.Code != untError::errUserCancel) untDlgUtil::ShowError(this, e);
  } catch (const std::exception& e) {
    untDlgUtil::ShowError(this, e);
  }
  for (QPushButton* b : buttons) b->setEnabled(true);
  ShowEditor();
}

// A button takes the focus and the editor closes with it: it is opened
// again on the current cell.
void TfmTable::ShowEditor() {
  // An open editor stays: the view refuses a second one.
  if (isVisible() && ui->Grid->currentIndex().isValid() && !FDelegate->HasEditor())
    ui->Grid->edit(ui->Grid->currentIndex());
}

// Pairs fields and cells by position, so copy must have the order of the grid. An empty cell is
// skipped and its field keeps the value it was copied with.
void TfmTable::TakeValues(untTables::TFields& copy) {
  for (int row = 1; row <= copy.Count(); ++row) {
    const QString text = ValueText(row);
    if (text.isEmpty()) continue;
    try {
      copy.Items(row - 1).SetValue(ToAnsi(text));
    } catch (...) {
      SetCurrentRow(row);
      throw;
    }
  }
}

// Validates and writes a copy, so the table's own fields change after the job has returned. If a
// value is refused or the job raises, they keep their old values, and the next write of changed
// values still finds the difference.
void TfmTable::WriteValues(bool changedOnly) {
  PostEditor();
  untTables::TFields& fields = FTable.Fields();
  untTables::TFields copy;
  copy.Assign(fields);
  TakeValues(copy);
  // With field values 5, 7, 9 and cells 5, 8, 9, just the second field is copied here.
  untTables::TFields changed;
  if (changedOnly)
    for (int i = 0; i < copy.Count(); ++i)
      if (copy.Items(i).Value() != fields.Items(i).Value())
        untTables::TField::CreateCopy(changed, copy.Items(i));
  untTables::TFields& written = changedOnly ? changed : copy;
  untWork::WriteFields(fmuProgr::ProgressOwner(this), FDriver, written);
  // Takes the written values back into the table. Matching goes by ID because positions differ in
  // the changed list, where the table's second field may stand at index 0; the copies must
  // therefore carry their source's ID.
  for (int i = 0; i < written.Count(); ++i)
    if (untTables::TField* field = fields.Find(written.Items(i).ID()))
      field->SetValue(written.Items(i).Value());
}

void TfmTable::btnReadFieldClick() {
  Busy([this] {
    untTables::TField& field = Field(FRow);
    // The value goes into the table's field first and the cell is refreshed from it. If the read
    // raises, the cell keeps its text.
    FDriver.ReadFieldValue(field);
    SetValueText(FRow, FromAnsi(field.Value()));
  });
}

void TfmTable::btnReadAllClick() {
  Busy([this] {
    untWork::ReadFields(fmuProgr::ProgressOwner(this), FDriver, FTable);
    // Replaces the text of the value cells, including edits not yet written, and returns to row 1.
    FillValues();
  });
}

// The value is checked before anything else; a refusal is not the
// dialog's own message.
void TfmTable::btnWriteFieldClick() {
  // Posted first, because ValueText reads the cell and not the open editor.
  PostEditor();
  untTables::TField& field = Field(FRow);
  try {
    field.SetValue(ToAnsi(ValueText(FRow)));
  } catch (const std::exception& e) {
    untDlgUtil::ShowApplicationError(this, e);
    // This path returns without reaching Busy, which would otherwise reopen the editor.
    ShowEditor();
    return;
  }
  // Busy runs the action before it returns, so capturing the local reference is enough.
  Busy([this, &field] { FDriver.WriteFieldValue(field); });
}

void TfmTable::btnWriteAllClick() {
  Busy([this] { WriteValues(false); });
}

void TfmTable::btnWriteChangedClick() {
  Busy([this] { WriteValues(true); });
}

void TfmTable::btnUpdateFieldsClick() {
  Busy([this] {
    // If the job raises, both the save and the rebuild are skipped. The rebuild also sets the row
    // count anew, as the number of fields may have changed.
    untWork::ReadFieldDefs(fmuProgr::ProgressOwner(this), FDriver, FTable);
    FTable.SaveFields();
    BuildGrid();
  });
}

void ShowTableDialog(QWidget* parent, untDrvX::TDriver& driver, untTables::TTable& table) {
  TfmTable dialog(driver, table, parent);
  dialog.setWindowTitle(FromAnsi(table.Data().Name));
  // BuildGrid creates the value items that FillValues writes to; SetValueText ignores a row
  // without one, so the opposite order would lose the values.
  dialog.BuildGrid();
  dialog.FillValues();
  untDlgUtil::CenterOnScreen(dialog);
  dialog.exec();
}

}  // namespace fmuTable
