#pragma once
// The page "Состояние ФП": the fiscal memory and the electronic control tape.
#include "testapp/fmuStatePage.h"

namespace fmuFMState {

class TfmFMState : public fmuStatePage::TfmStatePage {
  Q_OBJECT

public:
  TfmFMState(QWidget* owner, untPages::TDriver& driver) : TfmStatePage(owner, driver, 12, 167, 89) {}

  static QString GetPageName() { return QStringLiteral("Состояние ФП"); }
  QString PageName() const override { return GetPageName(); }

protected:
  QStringList RowNames() const override;
  void ReadPage() override { ReadFMState(); }

private:
  void ReadFMState();
};

}  // namespace fmuFMState
