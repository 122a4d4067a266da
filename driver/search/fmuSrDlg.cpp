/*
 * Edits three sets of search codes through one check list that shows a page at a time. The ticks
 * live in FPages; the list box is only a view of the page FPageIndex names. StorePage copies the
 * view into the page and ShowPage rebuilds the view, so a store must come before a switch or the
 * edits are lost. A caller runs Load, then exec, and calls Save after acceptance, when btnOKClick
 * has stored the last page.
 */
#include "driver/search/fmuSrDlg.h"

#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>
#include <algorithm>

#include "driver/commands/untUtil.h"
#include "driver/dialogs/untDesign.h"
#include "platform/CodePage.h"
#include "ui_fmuSrDlg.h"

namespace fmuSrDlg {

namespace {

// These values index FPages and are also the rows of lbPages, so the Add calls and the captions in
// the constructor must keep this order.
enum { pgPorts, pgBaudRates, pgECRTypes };

// The pictures of the two buttons: a ticked and an empty box as the list
// draws its own.
QIcon CheckIcon(const QWidget& widget, bool checked) {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  QStyleOptionButton option;
  // initFrom fills in the widget's own rectangle and state, so it has to come before the two
  // assignments that replace them.
  option.initFrom(&widget);
  option.rect = QRect(1, 1, 14, 14);
  option.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
  widget.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, &widget);
  return QIcon(picture);
}

// The result is in ascending order whatever order was loaded: ticks on items 0 and 2 give the
// codes 1 and 3.
void ToCodes(const TPage& page, std::vector<int>& codes) {
  codes.clear();
  for (int i = 0; i < page.Count(); ++i)
    if (page.Checked(i)) codes.push_back(i + 1);
}

// Codes without an item are ignored: on a page of 32, the codes 0 and 33 set nothing, while 32
// ticks item 31. A repeated code does no harm.
void FromCodes(const std::vector<int>& codes, TPage& page) {
  for (int i = 0; i < page.Count(); ++i) page.SetChecked(i, false);
  for (int code : codes)
    if (code >= 1 && code <= page.Count()) page.SetChecked(code - 1, true);
}

}  // namespace

// The size is taken from the member FTexts, as the parameter has been moved from by then. This
// needs FTexts declared before FChecked. All ticks start cleared.
TPage::TPage(std::vector<QString> texts) : FTexts(std::move(texts)), FChecked(FTexts.size()) {}

TPage& TPages::Add(std::vector<QString> texts) {
  // Pages are held by pointer, so a reference returned by Add stays valid when the vector grows.
  FItems.push_back(std::make_unique<TPage>(std::move(texts)));
  return *FItems.back();
}

TfmSrDlg::TfmSrDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      ui(std::make_unique<Ui::TfmSrDlg>()) {
  ui->setupUi(this);
  setFont(untDesign::DesignFont());
  ui->btnSelectAll->setIcon(CheckIcon(*ui->ListBox, true));
  ui->btnClearAll->setIcon(CheckIcon(*ui->ListBox, false));

  std::vector<QString> ports, baudRates;
  for (int port = 1; port <= 32; ++port) ports.push_back(QString("COM%1").arg(port));
  for (int code = 1; code <= 8; ++code)
    baudRates.push_back(QString::fromStdString(AnsiToUtf8(untUtil::BaudRateToText(code))));
  FPages.Add(std::move(ports));
  FPages.Add(std::move(baudRates));
  FPages.Add({"Обычные ККМ", "ОРВИН-01-03K в бензиновом режиме"});
  ui->lbPages->addItems({"Порты", "Скорости", "Типы ККМ"});
  // The row is selected before the signal is connected, so lbPagesClick does not run here. The
  // check list stays empty until the first Load.
  ui->lbPages->setCurrentRow(pgPorts);
  setFixedSize(size());

  connect(ui->lbPages, &QListWidget::currentRowChanged, this, &TfmSrDlg::lbPagesClick);
  connect(ui->btnSelectAll, &QToolButton::clicked, this, &TfmSrDlg::btnSelectAllClick);
  connect(ui->btnClearAll, &QToolButton::clicked, this, &TfmSrDlg::btnClearAllClick);
  connect(ui->btnOK, &QPushButton::clicked, this, &TfmSrDlg::btnOKClick);
  connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here, where the generated header makes Ui::TfmSrDlg complete, as unique_ptr needs for
// deleting it.
TfmSrDlg::~TfmSrDlg() = default;

void TfmSrDlg::showEvent(QShowEvent* event) {
  // Measured with the font the window is shown in.
  if (!FFitted) FitListBox();
  // The dialog is reused, so the fitting is done at the first show only.
  FFitted = true;
  QDialog::showEvent(event);
}

// The design's sizes are for a narrower font: the check list grows, and
// the window and the controls right of it with it, so that no item is cut.
void TfmSrDlg::FitListBox() {
  QListWidget& list = *ui->ListBox;
  int needed = 0;
  const int shown = FPageIndex;
  // Load has already filled the list, and the measuring loop rebuilds it for each page, so the
  // current ticks are saved first.
  StorePage();
  for (int index = 0; index < FPages.Count(); ++index) {
    ShowPage(index);
    needed = std::max(needed, list.sizeHintForColumn(0));
  }
  ShowPage(shown);
  // With a widest item of 230, a frame of 1 and a list 200 wide, grow is 230 + 2 + 4 - 200 = 36. A
  // list that is wide enough is never shrunk.
  const int grow = needed + 2 * list.frameWidth() + 4 - list.width();
  if (grow <= 0) return;
  // The buttons beside the list and those under it keep their place at the
  // right edge.
  const QRect area = list.geometry();
  // Only direct children are moved, since nested widgets travel with their parent. The list itself
  // fails both tests and stays where it is.
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (control->x() > area.right() || control->y() > area.bottom()) control->move(control->x() + grow, control->y());
  list.resize(list.width() + grow, list.height());
  setFixedSize(width() + grow, height());
}

// Ticks left from an abandoned use (a page switch, then "Отмена") are
// cleared too: the dialog shows what the search will try.
void TfmSrDlg::Load(const std::vector<int>& ports, const std::vector<int>& baudRates,
                    const std::vector<int>& ecrTypes) {
  FromCodes(ports, FPages.Items(pgPorts));
  FromCodes(baudRates, FPages.Items(pgBaudRates));
  FromCodes(ecrTypes, FPages.Items(pgECRTypes));
  // No StorePage before this: the list still shows the old ticks, and storing them would overwrite
  // what was just loaded.
  ShowPage(FPageIndex);
}

void TfmSrDlg::Save(std::vector<int>& ports, std::vector<int>& baudRates,
                    std::vector<int>& ecrTypes) const {
  ToCodes(FPages.Items(pgPorts), ports);
  ToCodes(FPages.Items(pgBaudRates), baudRates);
  ToCodes(FPages.Items(pgECRTypes), ecrTypes);
}

void TfmSrDlg::StorePage() {
  TPage& page = FPages.Items(FPageIndex);
  // Both counts bound the loop, so an empty list, as before the first ShowPage, leaves the page's
  // ticks alone.
  for (int i = 0; i < ui->ListBox->count() && i < page.Count(); ++i)
    page.SetChecked(i, ui->ListBox->item(i)->checkState() == Qt::Checked);
}

void TfmSrDlg::ShowPage(int index) {
  FPageIndex = index;
  const TPage& page = FPages.Items(index);
  ui->ListBox->clear();
  for (int i = 0; i < page.Count(); ++i) {
    auto* item = new QListWidgetItem(page.Text(i), ui->ListBox);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(page.Checked(i) ? Qt::Checked : Qt::Unchecked);
  }
}

void TfmSrDlg::CheckAll(bool checked) {
  // Only the page on view changes; its ticks reach FPages at the next StorePage.
  for (int i = 0; i < ui->ListBox->count(); ++i)
    ui->ListBox->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TfmSrDlg::lbPagesClick() {
  const int index = ui->lbPages->currentRow();
  if (index < 0 || index >= FPages.Count()) return;
  // FPageIndex still names the page being left, so the ticks go there; ShowPage then moves the
  // index on.
  StorePage();
  ShowPage(index);
}

void TfmSrDlg::btnSelectAllClick() { CheckAll(true); }

void TfmSrDlg::btnClearAllClick() { CheckAll(false); }

void TfmSrDlg::btnOKClick() {
  StorePage();
  accept();
}

}  // namespace fmuSrDlg
