#pragma once
// The page "Состояние ККМ": operator, software, document number, flags,
// mode, port, date and time of the ECR.
#include "testapp/fmuStatePage.h"

namespace fmuECRState {

using namespace ZelvoDrv_TLB;

// The ECR type 1 to 3 the mode names are told by, from device information
// just read; 0 for a device of another kind or model.
int GetECRType(IDeviceInfo* info);

class TfmECRState : public fmuStatePage::TfmStatePage {
  Q_OBJECT

public:
  TfmECRState(QWidget* owner, untPages::TDriver& driver) : TfmStatePage(owner, driver, 12, 128, 120) {}

  static QString GetPageName() { return QStringLiteral("Состояние ККМ"); }
  QString PageName() const override { return GetPageName(); }

protected:
  QStringList RowNames() const override;
  void ReadPage() override { ReadState(); }

private:
  void ReadState();
};

}  // namespace fmuECRState
