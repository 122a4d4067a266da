#pragma once
// The device list editor "Логические устройства": makes another logical
// device current, renames the current one as the user types, adds and
// deletes devices, every change straight in the driver object through the
// dialog wrapper. It tells its caller only whether the list changed.
#include <QDialog>
#include <memory>

namespace Ui {
class TfmDevices;
}
namespace untDrvX {
class TDriver;
}

namespace fmuAddDv {

class TfmDevices : public QDialog {
  Q_OBJECT

public:
  // driver is not owned.
  TfmDevices(untDrvX::TDriver& driver, QWidget* parent = nullptr);
  ~TfmDevices() override;

  void Fill();
  // Devices added, deleted or renamed.
  bool Changed() const { return FChanged; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // What a name handler raises goes to a message box.
  template <class F>
  void Trap(F&& handler);

  void lbDeviceClick();
  void edtDeviceNameEnter();
  void edtDeviceNameExit();
  void btnAddClick();
  void btnDeleteClick();

  std::unique_ptr<Ui::TfmDevices> ui;
  untDrvX::TDriver& FDriver;
  bool FChanged = false;
};

// Shows the editor modally over parent in its font; true when the list
// changed.
bool EditDevices(untDrvX::TDriver& driver, const QFont& font, QWidget* parent);

}  // namespace fmuAddDv
