#include "testapp/fmuMain.h"

#include <QListWidget>
#include <QResizeEvent>
#include <QShortcut>

#include "shared/fmuAbout.h"
#include "shared/untVInfo.h"
#include "testapp/fmuDate.h"
#include "testapp/fmuDump.h"
#include "testapp/fmuECRState.h"
#include "testapp/fmuFMState.h"
#include "testapp/fmuFlags.h"
#include "testapp/fmuReg.h"
#include "ui_fmuMain.h"

// The About box's logo is a resource of a static library here, which the
// linker keeps only when something refers to it.
static void InitAboutResources() { Q_INIT_RESOURCE(fmuAbout); }

namespace fmuMain {

using namespace untPages;
using untTypes::Guard;

TfmMain::TfmMain(QWidget* parent, int firstPage)
    : QWidget(parent), ui(std::make_unique<Ui::TfmMain>()), FDriver(std::make_unique<TDriver>()) {
  InitAboutResources();
  ui->setupUi(this);
  setFont(untTypes::DesignFont());
  connect(ui->lbCommands, &QListWidget::currentRowChanged, this, [this] { Guard(this, [this] { lbCommandsClick(); }); });
  connect(ui->btnProperties, &QPushButton::clicked, this, [this] { Guard(this, [this] { btnPropertiesClick(); }); });
  connect(ui->btnAbout, &QPushButton::clicked, this, [this] { Guard(this, [this] { btnAboutClick(); }); });
  connect(ui->btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] { btnCloseClick(); });
  CreatePages();
  UpdateCommands(firstPage);
}

TfmMain::~TfmMain() {
  // The pages go first: a page stops its worker, which may still ask the
  // driver holder, before the holder and the driver object go.
  FCurrentPage = nullptr;
  for (int i = 0; i < FPages->Count(); ++i) delete std::exchange(FPages->Items(i).Page, nullptr);
  FPages.reset();
  FDriver.reset();
}

std::unique_ptr<TPageList> CreatePageList() {
  auto pages = std::make_unique<TPageList>();
  pages->Add(PageClassOf<fmuDump::TfmDump>());
  pages->Add(PageClassOf<fmuFlags::TfmFlags>());
  pages->Add(PageClassOf<fmuECRState::TfmECRState>());
  pages->Add(PageClassOf<fmuFMState::TfmFMState>());
  pages->Add(PageClassOf<fmuReg::TfmReg>());
  pages->Add(PageClassOf<fmuDate::TfmDate>());
  return pages;
}

void TfmMain::UpdateCommands(int firstPage) {
  {
    const QSignalBlocker blocker(ui->lbCommands);
    ui->lbCommands->clear();
    for (int i = 0; i < FPages->Count(); ++i) ui->lbCommands->addItem(FPages->Items(i).PageClass.GetPageName());
  }
  if (FPages->Count() > 0) SelectPage(firstPage);
}

TPage* TfmMain::GetPage(int index) {
  if (index < 0 || index >= FPages->Count()) untTypes::RaiseError(QStringLiteral("Invalid page index"));
  return GetPageForm(FPages->Items(index));
}

void TfmMain::SelectPage(int index) {
  TPage* page = GetPage(index);
  {
    const QSignalBlocker blocker(ui->lbCommands);
    ui->lbCommands->setCurrentRow(index);
  }
  ShowPage(page);
}

TPage* TfmMain::GetPageForm(TPageItem& item) {
  if (item.Page) return item.Page;
  TPage* page = item.PageClass.Create(this, *FDriver);
  page->setParent(ui->pnlSite);
  page->hide();
  ui->pnlSite->layout()->addWidget(page);
  item.Page = page;
  return page;
}

void TfmMain::ShowPage(TPage* form) {
  if (form == FCurrentPage) return;
  if (form) form->show();
  if (FCurrentPage) FCurrentPage->hide();
  FCurrentPage = form;
}

void TfmMain::CheckBusy() const {
  for (int i = 0; i < FPages->Count(); ++i) {
    const TPage* page = FPages->Items(i).Page;
    if (page && page->IsBusy())
      untTypes::RaiseError(QStringLiteral("Перед настройкой необходимо остановить выполнение операций."));
  }
}

void TfmMain::lbCommandsClick() { ShowPage(GetPage(ui->lbCommands->currentRow())); }

void TfmMain::btnPropertiesClick() {
  CheckBusy();
  const TComPtr<IZelvo> driver = FDriver->GetDriver();
  LONG ignored = 0;
  const HRESULT shown = driver->ShowProperties(&ignored);
  // The driver takes a device's port, speed and address only when the port
  // opens, and every operation here opens it when closed: closing it now
  // sends the next command to the device the user chose, with its settings.
  OleCheck(driver->put_DeviceEnabled(VARIANT_FALSE));
  OleCheck(shown);
}

void TfmMain::btnAboutClick() {
  const QString driverVersion = untTypes::Text(FDriver->GetDriver().Get(), &IZelvo::get_Version);
  fmuAbout::ShowAboutBox(untTypes::AppTitle,
                         {QStringLiteral("Версия программы: ") + QString::fromStdString(untVInfo::GetFileVersionStr()),
                          QStringLiteral("Версия драйвера: ") + driverVersion});
}

void TfmMain::btnCloseClick() { close(); }

void TfmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TfmMain::FormResize() {
  // The button panel has the window's width; its own geometry is laid out
  // only later, so the window's is used.
  const int panelWidth = width();
  ui->btnClose->move(panelWidth - 102, ui->btnClose->y());
  ui->Bevel->resize(panelWidth - 13, ui->Bevel->height());
}

}  // namespace fmuMain
