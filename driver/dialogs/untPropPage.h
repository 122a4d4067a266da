#pragma once
// The property-page framework of the forms library: a page is a widget
// (TPropertyPage) that the COM object TPropertyPageObject puts into a
// property frame through IPropertyPage. The frame hands the page its object
// (UpdatePropertyPage), the user applies (UpdateObject), and the page goes
// with the COM object when the frame lets go of it.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/Com.h"

namespace untPropPage {

// Show codes of IPropertyPage::Show.
inline constexpr UINT SW_HIDE = 0;
inline constexpr UINT SW_SHOW = 5;

class TPropertyPageObject;

class TPropertyPage : public QWidget {
  Q_OBJECT

public:
  explicit TPropertyPage(QWidget* parent = nullptr);

  // The object the frame handed over (nullptr before and after).
  IUnknown* OleObject() const { return FObject.Get(); }

  // The frame has handed over the object (also again later).
  virtual void UpdatePropertyPage() {}
  // The user applies: the page's edits go to the object.
  virtual void UpdateObject() {}

  // Tells the frame that the page has something to apply.
  void Modified();
  bool IsModified() const { return FModified; }

private:
  friend class TPropertyPageObject;
  TComPtr<IUnknown> FObject;
  TComPtr<IPropertyPageSite> FSite;
  bool FModified = false;
};

using TPageCreator = std::function<std::unique_ptr<TPropertyPage>()>;

// IPropertyPage over one page widget. The parent window handed to Activate
// is the frame's QWidget for the page.
class TPropertyPageObject : public TImplements<TComObject, IPropertyPage> {
public:
  explicit TPropertyPageObject(const TPageCreator& creator);
  ~TPropertyPageObject() override;

  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT STDMETHODCALLTYPE Deactivate() override;
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT STDMETHODCALLTYPE Show(UINT cmdShow) override;
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
  HRESULT STDMETHODCALLTYPE IsPageDirty() override;
  HRESULT STDMETHODCALLTYPE Apply() override;
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDir) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) override;

  TPropertyPage* Page() const { return FPage.data(); }

private:
  // Owned here; while active it is also the frame's child, and the frame
  // deactivates every page before it goes, so the pointer only guards.
  QPointer<TPropertyPage> FPage;
  bool FActive = false;
};

}  // namespace untPropPage
