/*
 * Keeps the owning list of found registers. Entries sit on the heap behind unique_ptr, so a TECR
 * reference stays valid while the vector grows, until Free, Clear or the list's destructor deletes
 * the entry.
 */
#include "driver/search/untECRs.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace untECRs {

namespace {
std::atomic<int> LastID{0};
}

TECR::TECR(TECRs& owner, const TECRRec& data) : FOwner(owner), FID(++LastID), FData(data) {}

TECR& TECR::Create(TECRs& owner, const TECRRec& data) {
  owner.FItems.push_back(std::unique_ptr<TECR>(new TECR(owner, data)));
  return *owner.FItems.back();
}

void TECR::Free() {
  std::vector<std::unique_ptr<TECR>>& items = FOwner.FItems;
  // Matched by address. The erase below destroys this object, so nothing after it may touch a
  // member.
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.get() == this; });
  if (it != items.end()) items.erase(it);  // deletes this
}

TECRs::~TECRs() = default;

TECR& TECRs::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("TECRs: index out of range");
  return *FItems[static_cast<std::size_t>(index)];
}

void TECRs::Clear() { FItems.clear(); }

TECR* TECRs::ItemByID(int id) const {
  for (const auto& item : FItems)
    if (item->ID() == id) return item.get();
  return nullptr;
}

}  // namespace untECRs
