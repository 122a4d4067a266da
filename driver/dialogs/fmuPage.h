#pragma once
// The driver's property page "Свойства ККМ": edits the current logical
// device of the driver object live (port, speed, address, petrol mode),
// switches and edits devices, checks the connection, sets the ECR's own
// speed, and opens the search, the tables and the About box. All of it goes
// through the dialog wrapper, as any client of IZelvo would; cancelling the
// frame loads back the snapshot of the device list taken when the object was
// handed over or last applied.
#include <memory>

#include "driver/automation/cuAxUtil.h"
#include "driver/dialogs/untPropPage.h"

namespace Ui {
class TfmPropPage;
}
namespace untDrvX {
class TDriver;
}

namespace fmuPage {

class TfmPropPage : public untPropPage::TPropertyPage {
  Q_OBJECT

public:
  explicit TfmPropPage(QWidget* parent = nullptr);
  ~TfmPropPage() override;

  void UpdatePropertyPage() override;
  void UpdateObject() override;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  class TBusy;

  untDrvX::TDriver& Driver();
  cuAxUtil::TPersistOleObject& Snapshot();
  // The error trap: what a handler raises is shown in the result line.
  template <class F>
  void Trap(F&& handler);
  void ShowSuccess();
  void ShowResult(int code, const std::string& text);
  void UpdateControls();
  void UpdateDevices();
  void RepaintCombos();
  void CenterFrame();

  void cbDeviceChange();
  void cbPortNumberChange();
  void cbBaudRateChange();
  void udAddressClick();
  void edtAddressExit();
  void chbFuelClick();
  void btnDeviceClick();
  void btnConnectClick();
  void btnSearchClick();
  void btnTablesClick();
  void btnBaudRateClick();
  void btnAboutClick();

  std::unique_ptr<Ui::TfmPropPage> ui;
  std::unique_ptr<untDrvX::TDriver> FDriver;
  int FBaudRate = 0;
  TComPtr<IUnknown> FLastObject;
  std::unique_ptr<cuAxUtil::TPersistOleObject> FSnapshot;
  int FShowCount = 0;
};

}  // namespace fmuPage
