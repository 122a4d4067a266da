#pragma once
// The table editor: every field of every row of one ECR table in a grid,
// with its description and value; values are read and written one at a
// time, all at once, or only those the user changed.
//
// The grid's header is its fixed row 0: grid row (r - 1) * FieldCount + f
// shows row r, field f, the same position (from 1) as in the table's field
// list, and is row (r - 1) * FieldCount + f - 1 of the Qt table.
#include <QDialog>
#include <memory>

namespace Ui {
class TfmTable;
}
namespace untDrvX {
class TDriver;
}
namespace untTables {
class TTable;
class TField;
class TFields;
}  // namespace untTables

namespace fmuTable {

class TCellDelegate;

class TfmTable : public QDialog {
  Q_OBJECT

public:
  // Neither is owned.
  TfmTable(untDrvX::TDriver& driver, untTables::TTable& table, QWidget* parent = nullptr);
  ~TfmTable() override;

  // Columns, rows, description cells and widths; the window as wide as
  // the columns plus the buttons. The value cells keep their texts.
  void BuildGrid();
  // The value cells from the fields; row 1 becomes current.
  void FillValues();
  // The grid row drawn highlighted, from 1.
  int CurrentRow() const { return FRow; }
  // Focus to the next (or previous) control outside the grid.
  void LeaveGrid(bool forward);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  // The value column takes what the other columns leave of the grid.
  void FitLastColumn();
  void SetCurrentRow(int row);
  void GridCurrentChange(const QModelIndex& current, const QModelIndex& previous);
  untTables::TField& Field(int row) const;
  QString ValueText(int row) const;
  void SetValueText(int row, const QString& text);
  // The open cell editor's text into its cell.
  void PostEditor();
  void ShowEditor();
  // The grid's values into a copy of the field list; a value the field
  // refuses makes its row current and raises.
  void TakeValues(untTables::TFields& copy);
  void WriteValues(bool changedOnly);
  // All buttons off while action runs; its failure in the message box,
  // a cancelled job not at all.
  template <class F>
  void Busy(F&& action);

  void btnReadFieldClick();
  void btnReadAllClick();
  void btnWriteFieldClick();
  void btnWriteAllClick();
  void btnWriteChangedClick();
  void btnUpdateFieldsClick();

  std::unique_ptr<Ui::TfmTable> ui;
  untDrvX::TDriver& FDriver;
  untTables::TTable& FTable;
  TCellDelegate* FDelegate;  // owned by the grid
  int FRow = 1;
  int FMinValueWidth = 0;
};

// The editor for table, modal over parent, captioned with the table's name.
void ShowTableDialog(QWidget* parent, untDrvX::TDriver& driver, untTables::TTable& table);

}  // namespace fmuTable
