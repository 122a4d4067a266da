#pragma once
// The modal property frame: one tab per property page of an object, each
// page made through the registry from its class ID, and the buttons OK,
// Cancel and Apply. OK applies every page and closes; Apply applies the pages
// that have changes; Cancel and the close box close without applying.
// Closing deactivates every page, takes its object and site away and lets go
// of it, so the page object is destroyed while the frame still stands.
#include <QDialog>
#include <QPoint>
#include <vector>

#include "platform/Com.h"

class QTabWidget;
class QPushButton;

namespace fmuPropFrame {

class TPageSite;

class TfmPropFrame : public QDialog {
  Q_OBJECT

public:
  TfmPropFrame(QWidget* owner, LCID locale);
  ~TfmPropFrame() override;

  // Creates the page of class page for object and adds its tab; raises when
  // it cannot be created.
  void AddPage(IUnknown* object, REFCLSID page);
  LCID Locale() const { return FLocale; }
  // A page reports a change: Apply becomes available.
  void PageChanged();

  void done(int result) override;

private:
  void btnOKClick();
  void btnApplyClick();
  // Applies the pages (all, or those with changes); false when one refused.
  bool ApplyPages(bool all);
  void ReleasePages();

  LCID FLocale;
  QTabWidget* FPages;
  QPushButton* FApply;
  std::vector<TComPtr<IPropertyPage>> FPageObjects;
  TComPtr<TPageSite> FSite;
};

// OleCreatePropertyFrame: the frame owned by the active window at position,
// for one object with its pages; returns when it is closed.
void ShowPropertyFrame(IUnknown* object, ULONG pageCount, const CLSID* pages, LCID locale,
                       QPoint position);

}  // namespace fmuPropFrame
