#pragma once
// The dump viewer: dump bytes as a hex table, opened from and saved to dump
// files, and compared with a file byte for byte. It knows nothing of the
// ECR: the dump page hands it its bytes and keeps its caption.
#include <QAbstractTableModel>
#include <QWidget>
#include <memory>
#include <string>

class QAction;
class QFileDialog;

namespace Ui {
class TfmView;
}

namespace fmuView {

// The grid's rows over the viewer's bytes: the offsets are the row headings,
// the byte offsets within a line the column headings.
class THexGrid : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit THexGrid(QObject* parent) : QAbstractTableModel(parent) {}
  void SetData(const std::string* data);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  const std::string* FData = nullptr;
};

class TfmView : public QWidget {
  Q_OBJECT

public:
  // A window of its own, owned by owner.
  explicit TfmView(QWidget* owner);
  ~TfmView() override;

  std::string Data;
  // Rebuilds the grid from Data.
  void ShowData();
  // Reports in a message box whether Data equals the file; raises when the
  // sizes differ.
  void CompareWithFile(const QString& fileName);

  THexGrid& GridModel() { return *FGrid; }

private:
  void tbOpenClick();
  void tbSaveClick();
  void tbCompareClick();

  std::unique_ptr<Ui::TfmView> ui;
  THexGrid* FGrid;
  QFileDialog* OpenDialog;
  QFileDialog* SaveDialog;
};

}  // namespace fmuView
