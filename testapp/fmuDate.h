#pragma once
// The page "Дополнительно": writes a chosen date, a chosen time, or the
// PC's date and time into the ECR, and initialises its tables.
#include <memory>

#include "testapp/untPages.h"

namespace Ui {
class TfmDate;
}

namespace fmuDate {

class TfmDate : public untPages::TPage {
  Q_OBJECT

public:
  TfmDate(QWidget* owner, untPages::TDriver& driver);
  ~TfmDate() override;

  static QString GetPageName() { return QStringLiteral("Дополнительно"); }
  QString PageName() const override { return GetPageName(); }
  void InitPage() override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Runs command with the port open and the four buttons disabled meanwhile.
  template <class F>
  void Execute(F&& command);
  void EnableButtons(bool enabled);

  void btnSetDateClick();
  void btnSetTimeClick();
  void btnSetDateTimeClick();
  void btnInitTablesClick();

  std::unique_ptr<Ui::TfmDate> ui;
};

}  // namespace fmuDate
