#pragma once
// The page "Флаги ККМ": the sixteen ECR flags, each under the name the ECR
// gives its bit.
#include "testapp/fmuStatePage.h"

namespace fmuFlags {

class TfmFlags : public fmuStatePage::TfmStatePage {
  Q_OBJECT

public:
  static constexpr int BitCount = 16;

  TfmFlags(QWidget* owner, untPages::TDriver& driver) : TfmStatePage(owner, driver, BitCount + 1, 172, 83) {}

  static QString GetPageName() { return QStringLiteral("Флаги ККМ"); }
  QString PageName() const override { return GetPageName(); }

protected:
  void ReadPage() override { ReadFlags(); }

private:
  void ReadFlags();
};

}  // namespace fmuFlags
