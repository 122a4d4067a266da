/*
 * Creates the shared driver object on demand under a lock and moves page descriptors between the
 * lists that own them. TPageList::Add makes an item and hands it to SetOwner, which does the
 * transfer; FindPage asks the page classes for their names, so it needs no form.
 */
#include "testapp/untPages.h"

#include <algorithm>

namespace untPages {

TComPtr<IZelvo> TDriver::GetDriver() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FDriver) {
    TComPtr<IZelvo> driver = CoZelvo::Create();
    // Failing members fail their calls, so that no page shows a value that
    // was never read; one transmission a frame keeps a missing ECR quick.
    OleCheck(driver->put_HandleExceptions(VARIANT_FALSE));
    OleCheck(driver->put_RepeatCount(1));
    // Stored only after both settings succeeded; if one raises, the next call starts afresh.
    FDriver = driver;
  }
  return FDriver;
}

bool TDriver::Created() const {
  std::lock_guard<std::mutex> lock(FLock);
  return bool(FDriver);
}

TPage::TPage(QWidget* owner, TDriver& driver) : QWidget(owner), Driver(driver) {}

std::unique_ptr<TPageItem> TPageItem::SetOwner(TPageList* owner) {
  std::unique_ptr<TPageItem> self;
  if (FOwner) {
    auto& items = FOwner->FItems;
    auto it = std::find_if(items.begin(), items.end(), [this](const auto& p) { return p.get() == this; });
    self = std::move(*it);
    // self already holds the item, so this erases an empty slot and does not destroy it.
    items.erase(it);
  } else {
    // A new item from Add has only a raw pointer to it, so self takes it over here.
    self.reset(this);
  }
  FOwner = owner;
  if (!owner) return self;
  owner->FItems.push_back(std::move(self));
  return nullptr;
}

TPageItem& TPageList::Add(const TPageClass& pageClass) {
  auto* item = new TPageItem(pageClass);
  item->SetOwner(this);
  return *item;
}

int FindPage(const TPageList& pages, const QString& name) {
  for (int i = 0; i < pages.Count(); ++i)
    if (pages.Items(i).PageClass.GetPageName().compare(name.trimmed(), Qt::CaseInsensitive) == 0) return i;
  return -1;
}

}  // namespace untPages
