#pragma once
// The main window: the page names on the left, the page shown on the right,
// and the buttons for the driver's settings, the About box and closing.
#include <QWidget>
#include <memory>

#include "testapp/untPages.h"

namespace Ui {
class TfmMain;
}

namespace fmuMain {

// The program's pages in display order.
std::unique_ptr<untPages::TPageList> CreatePageList();

class TfmMain : public QWidget {
  Q_OBJECT

public:
  // Opens on the page at firstPage (the dump page unless told): that page
  // is the first one created.
  explicit TfmMain(QWidget* parent = nullptr, int firstPage = 0);
  ~TfmMain() override;

  untPages::TDriver& Driver() { return *FDriver; }
  untPages::TPageList& Pages() { return *FPages; }
  untPages::TPage* CurrentPage() const { return FCurrentPage; }

  // The page at index, created on its first display; raises "Invalid page
  // index" outside the list.
  untPages::TPage* GetPage(int index);
  // Shows the page at index and selects its name in the list.
  void SelectPage(int index);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void CreatePages() { FPages = CreatePageList(); }
  void UpdateCommands(int firstPage);
  untPages::TPage* GetPageForm(untPages::TPageItem& item);
  void ShowPage(untPages::TPage* form);
  void CheckBusy() const;

  void lbCommandsClick();
  void btnPropertiesClick();
  void btnAboutClick();
  void btnCloseClick();
  void FormResize();

  std::unique_ptr<Ui::TfmMain> ui;
  std::unique_ptr<untPages::TDriver> FDriver;
  std::unique_ptr<untPages::TPageList> FPages;
  untPages::TPage* FCurrentPage = nullptr;
};

}  // namespace fmuMain
