#pragma once
// The search dialog "Поиск ККМ": runs the ECR search over the chosen ports,
// baud rates and ECR types, shows its progress and the registers found, and
// adds the ticked ones to the driver's logical devices. The engine reports
// from its worker thread; every report is carried out on the dialog's own
// thread, in order (queued calls).
#include <QDialog>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/search/Search.h"
#include "driver/search/untECRs.h"

namespace Ui {
class TfmSearch;
}
namespace untDrvX {
class TDriver;
}
namespace fmuSrDlg {
class TfmSrDlg;
}

namespace fmuSearch {

class TfmSearch : public QDialog {
  Q_OBJECT

public:
  // driver is not owned; collectMs is the engine's quiet time per
  // combination.
  explicit TfmSearch(untDrvX::TDriver& driver, QWidget* parent = nullptr,
                     std::uint32_t collectMs = Search::TECRSearch::DefaultCollectMs);
  // Cancels a running search and waits for its worker.
  ~TfmSearch() override;

private:
  enum class TMessage { Start, Step, Finish };

  Search::TECRSearch& Engine();
  // From the worker: the message is handled on the dialog's thread.
  void Post(TMessage message);
  void PostDeviceFound(const untECRs::TECRRec& data);
  void SearchStart();
  void SearchStep();
  void SearchFinish();
  void DeviceFound(const untECRs::TECRRec& data);
  void ShowProgress(bool visible);
  // What a handler raises goes to a message box; the dialog stays as it is.
  template <class F>
  void Trap(F&& handler);

  void btnStartClick();
  void btnSetupClick();
  void btnAddClick();

  std::unique_ptr<Ui::TfmSearch> ui;
  untDrvX::TDriver& FDriver;
  const std::uint32_t FCollectMs;
  std::vector<int> FPorts, FBaudRates, FECRTypes;
  untECRs::TECRs FECRs;  // what the rows of the list stand for
  std::unique_ptr<fmuSrDlg::TfmSrDlg> FSetup;
  std::atomic<bool> FDestroying{false};
  // Last: it goes first, its worker stopped before the rest.
  std::unique_ptr<Search::TECRSearch> FSearch;
};

// Shows the search over parent; true when registers were added (the last one
// added is the current device then). The search leaves the current device
// at other settings: the caller puts them back.
bool ShowSearchDialog(QWidget* parent, untDrvX::TDriver& driver,
                      std::uint32_t collectMs = Search::TECRSearch::DefaultCollectMs);

}  // namespace fmuSearch
