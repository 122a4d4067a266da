/*
 * Adapts a Qt widget to IPropertyPage. The frame's calls reach the widget through
 * TPropertyPageObject, while the widget reports edits back through the stored site in Modified.
 * The dirty flag set there is what IsPageDirty answers from, and a successful Apply clears it.
 * FPage turns null if Qt deletes the widget first, so the calls that use it check it.
 */
#include "driver/dialogs/untPropPage.h"

#include <cstring>

namespace untPropPage {

namespace {

// The caller frees the result with CoTaskMemFree. "ABC" takes 4 units, 8 bytes, with its
// terminator; null when the allocation fails.
LPOLESTR TaskString(const QString& text) {
  const std::u16string wide = text.toStdU16String();
  auto* result = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
  if (result) std::memcpy(result, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  return result;
}

// RECT excludes its right and bottom edges, while QRect's corners are inclusive: 0, 0, 300, 200
// ends at 299, 199 and stays 300 wide.
QRect ToQRect(LPCRECT rect) {
  return QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
}

}  // namespace

TPropertyPage::TPropertyPage(QWidget* parent) : QWidget(parent) {}

void TPropertyPage::Modified() {
  FModified = true;
  if (FSite) FSite->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE);
}

TPropertyPageObject::TPropertyPageObject(const TPageCreator& creator)
    : FPage(creator().release()) {
  FPage->hide();
}

TPropertyPageObject::~TPropertyPageObject() { delete FPage.data(); }

HRESULT TPropertyPageObject::SetPageSite(IPropertyPageSite* site) {
  return SafeCall([&] {
    if (FPage) FPage->FSite = TComPtr<IPropertyPageSite>(site);
  });
}

HRESULT TPropertyPageObject::Activate(HWND parent, LPCRECT rect, BOOL) {
  return SafeCall([&] {
    if (!FPage) return E_UNEXPECTED;
    FPage->setParent(reinterpret_cast<QWidget*>(parent));
    if (rect) FPage->setGeometry(ToQRect(rect));
    FActive = true;
    // Object and activation may come in either order; whichever comes second, here or in
    // SetObjects, loads the page.
    if (FPage->OleObject()) FPage->UpdatePropertyPage();
    return S_OK;
  });
}

HRESULT TPropertyPageObject::Deactivate() {
  return SafeCall([&] {
    FActive = false;
    if (!FPage) return;
    FPage->hide();
    // Out of the frame's holder, the widget is no longer deleted with it and remains this object's
    // to delete.
    FPage->setParent(nullptr);
  });
}

HRESULT TPropertyPageObject::GetPageInfo(PROPPAGEINFO* info) {
  if (!info || !FPage) return E_POINTER;
  *info = PROPPAGEINFO{};
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = TaskString(FPage->windowTitle());
  info->size = SIZE{FPage->width(), FPage->height()};
  return S_OK;
}

HRESULT TPropertyPageObject::SetObjects(ULONG count, IUnknown** objects) {
  return SafeCall([&] {
    if (!FPage) return E_UNEXPECTED;
    if (count > 0 && !objects) return E_POINTER;
    FPage->FObject = TComPtr<IUnknown>(count > 0 ? objects[0] : nullptr);
    if (FActive && FPage->OleObject()) FPage->UpdatePropertyPage();
    return S_OK;
  });
}

HRESULT TPropertyPageObject::Show(UINT cmdShow) {
  if (!FPage) return E_UNEXPECTED;
  FPage->setVisible(cmdShow != SW_HIDE);
  return S_OK;
}

HRESULT TPropertyPageObject::Move(LPCRECT rect) {
  if (!FPage || !rect) return E_POINTER;
  FPage->setGeometry(ToQRect(rect));
  return S_OK;
}

HRESULT TPropertyPageObject::IsPageDirty() {
  return FPage && FPage->IsModified() ? S_OK : S_FALSE;
}

HRESULT TPropertyPageObject::Apply() {
  return SafeCall([&] {
    if (!FPage) return E_UNEXPECTED;
    FPage->UpdateObject();
    // Reached only when UpdateObject did not raise, so a failed page stays dirty.
    FPage->FModified = false;
    return S_OK;
  });
}

HRESULT TPropertyPageObject::Help(LPCOLESTR) { return E_NOTIMPL; }

HRESULT TPropertyPageObject::TranslateAccelerator(MSG*) { return S_FALSE; }

}  // namespace untPropPage
