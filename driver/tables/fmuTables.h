#pragma once
// The list of the ECR's tables "Таблицы": number, name, rows and fields of
// each; opens one in the table editor, reading its field descriptions from
// the ECR the first time, and reads the whole list anew on "Обновить".
#include <QDialog>
#include <memory>

namespace Ui {
class TfmTables;
}
namespace untDrvX {
class TDriver;
}
namespace untTables {
class TTables;
}

namespace fmuTables {

class TfmTables : public QDialog {
  Q_OBJECT

public:
  // Neither is owned.
  TfmTables(untDrvX::TDriver& driver, untTables::TTables& tables, QWidget* parent = nullptr);
  ~TfmTables() override;

  void Fill();

private:
  void btnOpenClick();
  void btnRefreshClick();

  std::unique_ptr<Ui::TfmTables> ui;
  untDrvX::TDriver& FDriver;
  untTables::TTables& FTables;
};

// The list of tables, modal over parent.
void ShowTablesDialog(QWidget* parent, untDrvX::TDriver& driver, untTables::TTables& tables);

}  // namespace fmuTables
