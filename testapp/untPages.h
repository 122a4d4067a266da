#pragma once
// The page framework of the program: the holder of the one driver object
// every page reaches, the base of the pages, and the ordered list of page
// descriptors whose forms are created on first display.
#include <QString>
#include <QWidget>
#include <memory>
#include <mutex>
#include <vector>

#include "testapp/untTypes.h"

namespace untPages {

using namespace ZelvoDrv_TLB;

// Holds the driver object, created through the automation runtime from the
// class of Zelvo on the first GetDriver. Window thread and workers ask it
// alike, so creation is serialised: two first calls at once create one
// object. When creation fails the holder stays empty and the next call
// tries again.
class TDriver {
public:
  TDriver() = default;
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  TComPtr<IZelvo> GetDriver();
  bool Created() const;

private:
  mutable std::mutex FLock;
  TComPtr<IZelvo> FDriver;
};

// A page: a form shown beside the page list. Pages set up their controls
// in InitPage, which the page class calls right after construction.
class TPage : public QWidget {
  Q_OBJECT

public:
  TPage(QWidget* owner, TDriver& driver);

  virtual void InitPage() {}
  // A page that runs a background operation says so; the driver's settings
  // are then not to be changed.
  virtual bool IsBusy() const { return false; }
  // The page name of the instance: what its class's GetPageName gives.
  virtual QString PageName() const = 0;

  TComPtr<IZelvo> GetDriver() { return Driver.GetDriver(); }

protected:
  TDriver& Driver;
};

// A page class: its name, asked without a form, and how to create one.
struct TPageClass {
  QString (*GetPageName)();
  TPage* (*Create)(QWidget* owner, TDriver& driver);
};

template <class P>
TPageClass PageClassOf() {
  return {&P::GetPageName, [](QWidget* owner, TDriver& driver) -> TPage* {
            auto* page = new P(owner, driver);
            page->InitPage();
            return page;
          }};
}

class TPageList;

// One page descriptor. It belongs to at most one list; the page form, once
// created, belongs to the main window (Qt parent), not to the descriptor.
class TPageItem {
public:
  TPageItem(const TPageItem&) = delete;
  TPageItem& operator=(const TPageItem&) = delete;

  TPageList* Owner() const { return FOwner; }
  // Moves the item from its list to the end of owner's (none: to no list,
  // and the caller takes it).
  std::unique_ptr<TPageItem> SetOwner(TPageList* owner);

  TPage* Page = nullptr;
  const TPageClass PageClass;

private:
  friend class TPageList;
  // Items are made by TPageList::Add only, so every one is on the heap.
  explicit TPageItem(const TPageClass& pageClass) : PageClass(pageClass) {}

  TPageList* FOwner = nullptr;
};

// The page descriptors in display order; the list owns them.
class TPageList {
public:
  TPageList() = default;
  TPageList(const TPageList&) = delete;
  TPageList& operator=(const TPageList&) = delete;

  TPageItem& Add(const TPageClass& pageClass);
  int Count() const { return int(FItems.size()); }
  TPageItem& Items(int index) const { return *FItems.at(std::size_t(index)); }
  void Clear() { FItems.clear(); }

private:
  friend class TPageItem;
  std::vector<std::unique_ptr<TPageItem>> FItems;
};

// Index of the page named name (as the list shows it, case and blanks
// around ignored); -1 when none.
int FindPage(const TPageList& pages, const QString& name);

}  // namespace untPages
