#pragma once
// The page "Дамп": reads the memory dump of an ECR device on a worker
// thread with progress and elapsed time, saves it as a dump file and hands
// it to the viewer.
#include <QElapsedTimer>
#include <memory>

#include "testapp/untDump.h"
#include "testapp/untPages.h"

class QFileDialog;

namespace Ui {
class TfmDump;
}

namespace fmuView {
class TfmView;
}

namespace fmuDump {

class TfmDump : public untPages::TPage {
  Q_OBJECT

public:
  TfmDump(QWidget* owner, untPages::TDriver& driver);
  ~TfmDump() override;

  static QString GetPageName() { return QStringLiteral("Дамп"); }
  QString PageName() const override { return GetPageName(); }
  void InitPage() override;
  bool IsBusy() const override;

  untDump::TDumpReader& GetReader();
  fmuView::TfmView& GetView();

private:
  void btnStartClick();
  void btnSaveClick();
  void btnViewClick();
  void rbRangeClick();
  untDump::TDumpParams GetParams() const;

  // The reader's events arrive here on the window thread, in order.
  void ReadStart(int total);
  void ReadProgress(int count);
  void ReadDone();

  std::unique_ptr<Ui::TfmDump> ui;
  QFileDialog* SaveDialog = nullptr;
  fmuView::TfmView* FView = nullptr;  // owned by the page
  QElapsedTimer FStartTime;
  // Last member: destroyed first, so the worker is stopped while the page
  // is still whole.
  std::unique_ptr<untDump::TDumpReader> FReader;
};

}  // namespace fmuDump
