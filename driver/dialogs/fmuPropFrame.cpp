/*
 * Runs a modal tab dialog over COM property pages. ShowPropertyFrame builds the frame, AddPage
 * creates, binds and activates one page per class ID, and exec blocks until the dialog is closed.
 * Pages report changes through one TPageSite that they share, which enables Apply; OK and Apply
 * both go through ApplyPages. Closing ends in ReleasePages, which must run while the tab holders
 * still exist.
 */
#include "driver/dialogs/fmuPropFrame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "driver/dialogs/untDesign.h"
#include "driver/dialogs/untDlgUtil.h"
#include "driver/dialogs/untPropPage.h"
#include "shared/untUserText.h"

namespace fmuPropFrame {

// The frame's side of every page: their changes enable Apply.
class TPageSite : public TImplements<TComObject, IPropertyPageSite> {
public:
  explicit TPageSite(TfmPropFrame* frame) : FFrame(frame) {}
  // The site is reference-counted, and a page may keep it longer than the frame lives; after this
  // call it answers without touching the frame.
  void Detach() { FFrame = nullptr; }

  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
    if (FFrame && (flags & PROPPAGESTATUS_DIRTY)) FFrame->PageChanged();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* lcid) override {
    if (!lcid) return E_POINTER;
    *lcid = FFrame ? FFrame->Locale() : LOCALE_SYSTEM_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
    if (container) *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
  TfmPropFrame* FFrame;
};

namespace {

// Prefers the description in the thread's COM error object, then the text known for the code, then
// the bare code as eight hex digits: E_OUTOFMEMORY gives 0x8007000e.
QString ErrorText(HRESULT hr) {
  TComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) == S_OK && info) {
    TBStr description;
    info->GetDescription(description.Put());
    return untDlgUtil::FromAnsi(description.ToAnsi());
  }
  const std::string text = untUserText::OleErrorText(hr);
  if (!text.empty()) return untDlgUtil::FromAnsi(text);
  return QString("0x%1").arg(quint32(hr), 8, 16, QChar('0'));
}

}  // namespace

TfmPropFrame::TfmPropFrame(QWidget* owner, LCID locale)
    : QDialog(owner), FLocale(locale), FPages(new QTabWidget(this)),
      FApply(new QPushButton("Применить", this)), FSite(MakeComObject<TPageSite>(this)) {
  setObjectName("PropertyFrame");
  setFont(untDesign::DesignFont());
  setWindowTitle("Свойства");
  FPages->setObjectName("PageControl");
  auto* ok = new QPushButton("ОК", this);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Отмена", this);
  cancel->setObjectName("btnCancel");
  FApply->setObjectName("btnApply");
  FApply->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {ok, cancel, FApply}) buttons->addWidget(button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FPages);
  layout->addLayout(buttons);
  // The dialog keeps the size its layout asks for, so the fixed page holders determine it and the
  // user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(ok, &QPushButton::clicked, this, &TfmPropFrame::btnOKClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FApply, &QPushButton::clicked, this, &TfmPropFrame::btnApplyClick);
}

TfmPropFrame::~TfmPropFrame() {
  // Finds an empty list after done; it has work to do when AddPage raises before exec.
  ReleasePages();
  FSite->Detach();
}

void TfmPropFrame::AddPage(IUnknown* object, REFCLSID page) {
  TComPtr<IPropertyPage> pageObject;
  OleCheck(CoCreateInstance(page, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                            pageObject.PutVoid()));
  OleCheck(pageObject->SetPageSite(FSite.Get()));
  OleCheck(pageObject->SetObjects(1, &object));
  PROPPAGEINFO info{};
  OleCheck(pageObject->GetPageInfo(&info));
  const QString title = info.pszTitle ? QString::fromStdU16String(info.pszTitle) : QString();
  // The page allocated these strings and the caller owns them; CoTaskMemFree accepts null.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);

  auto* holder = new QWidget;
  holder->setFixedSize(info.size.cx, info.size.cy);
  FPages->addTab(holder, title);
  // Listed before activation, so ReleasePages also deactivates a page whose Activate or Show
  // fails.
  FPageObjects.push_back(pageObject);
  const RECT rect{0, 0, info.size.cx, info.size.cy};
  OleCheck(pageObject->Activate(reinterpret_cast<HWND>(holder), &rect, TRUE));
  OleCheck(pageObject->Show(untPropPage::SW_SHOW));
}

void TfmPropFrame::PageChanged() { FApply->setEnabled(true); }

bool TfmPropFrame::ApplyPages(bool all) {
  for (const TComPtr<IPropertyPage>& page : FPageObjects) {
    // S_FALSE, the answer of an unchanged page, is a success code too, so the test must be against
    // S_OK.
    if (!all && page->IsPageDirty() != S_OK) continue;
    const HRESULT hr = page->Apply();
    if (FAILED(hr)) {
      QMessageBox::critical(this, windowTitle(), ErrorText(hr));
      // Pages before the failing one stay applied, later ones are not asked, and the Apply button
      // keeps its state: if the second of three refuses, only the first has been applied.
      return false;
    }
  }
  FApply->setEnabled(false);
  return true;
}

// OK applies every page, not only those that say they changed: a page may
// change its object without marking itself (the search adds devices).
void TfmPropFrame::btnOKClick() {
  if (ApplyPages(true)) accept();
}

void TfmPropFrame::btnApplyClick() { ApplyPages(false); }

void TfmPropFrame::done(int result) {
  ReleasePages();
  QDialog::done(result);
}

void TfmPropFrame::ReleasePages() {
  std::vector<TComPtr<IPropertyPage>> pages;
  // Emptying the member first means that a repeated call finds nothing to release.
  pages.swap(FPageObjects);
  for (const TComPtr<IPropertyPage>& page : pages) page->Deactivate();
  for (const TComPtr<IPropertyPage>& page : pages) {
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
  }
  // The last references go here: each page's destruction runs now.
}

void ShowPropertyFrame(IUnknown* object, ULONG pageCount, const CLSID* pages, LCID locale,
                       QPoint position) {
  if (!object || (pageCount > 0 && !pages)) throw EOleSysError("E_POINTER", E_POINTER);
  TfmPropFrame frame(QApplication::activeWindow(), locale);
  for (ULONG i = 0; i < pageCount; ++i) frame.AddPage(object, pages[i]);
  frame.move(position);
  frame.exec();
}

}  // namespace fmuPropFrame
