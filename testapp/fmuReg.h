#pragma once
// The page "Значения регистров": all registers of one kind, read on a
// worker thread into a number/value grid that grows as they come, and
// saved as a text file.
#include <array>
#include <memory>

#include "testapp/untPages.h"
#include "testapp/untReg.h"

class QFileDialog;

namespace Ui {
class TfmReg;
}

namespace fmuReg {

class TfmReg : public untPages::TPage {
  Q_OBJECT

public:
  // The kinds, as the combo box lists them.
  enum TRegType { rtCash, rtOptn, rtRest };

  TfmReg(QWidget* owner, untPages::TDriver& driver);
  ~TfmReg() override;

  static QString GetPageName() { return QStringLiteral("Значения регистров"); }
  QString PageName() const override { return GetPageName(); }
  void InitPage() override;
  // Busy while it reads, like the dump page: the driver's settings are not
  // to change under a running read.
  bool IsBusy() const override;

  untReg::TRegReader& GetReader();
  // The collection of a kind, created on first use.
  untReg::TECRRegisters& Registers(int regType);

private:
  void btnStartClick();
  void btnSaveClick();
  void ShowRegister(int index);
  void ClearGrid();

  void ReadStart();
  void ReadProgress(int index);
  void ReadDone();

  std::unique_ptr<Ui::TfmReg> ui;
  QFileDialog* SaveDialog = nullptr;
  std::array<std::unique_ptr<untReg::TECRRegisters>, 3> FRegisters;
  int FRegType = rtCash;
  // Last member: destroyed first, so the worker stops before the
  // collections it fills go.
  std::unique_ptr<untReg::TRegReader> FReader;
};

}  // namespace fmuReg
