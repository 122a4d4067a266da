#pragma once
// The base of the pages that show a snapshot of the ECR as names and values
// ("Состояние ККМ", "Флаги ККМ", "Состояние ФП"): read with one button on
// the window thread, saved as a text file with the other.
#include <QStringList>
#include <memory>

#include "testapp/untPages.h"

class QFileDialog;
class QTableWidget;

namespace Ui {
class TfmStatePage;
}

namespace fmuStatePage {

// Pads every string with trailing spaces to the length of the longest.
void PadToMaxLength(QStringList& list);
// "name : value" lines, the names padded to one length.
QStringList NameValueLines(QStringList names, const QStringList& values);

class TfmStatePage : public untPages::TPage {
  Q_OBJECT

public:
  // rowCount counts the heading as the first row; the widths are those of
  // the two columns as designed.
  TfmStatePage(QWidget* owner, untPages::TDriver& driver, int rowCount, int nameWidth, int valueWidth);
  ~TfmStatePage() override;

  void InitPage() override;
  // The page's text file: its name, 41 hyphens, a line for each grid row.
  void SaveToText(const QString& fileName);

  // Rows 1 and on as the user sees them (the heading is row 0).
  QString Cell(int row, int column) const;

protected:
  // The names of rows 1 and on where the page knows them before a read.
  virtual QStringList RowNames() const { return {}; }
  virtual void ReadPage() = 0;
  void SetCell(int row, int column, const QString& text);
  void resizeEvent(QResizeEvent* event) override;

private:
  void btnStartClick();
  void btnSaveClick();
  void EnableButtons(bool enabled);
  void FormResize();

  std::unique_ptr<Ui::TfmStatePage> ui;
  QFileDialog* SaveDialog = nullptr;
  const int FRowCount;
};

}  // namespace fmuStatePage
