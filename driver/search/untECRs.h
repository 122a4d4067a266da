#pragma once
// The registers a search found: one record per answer and the owning list
// of them that the search engine and the search dialog keep.
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace untECRs {

// One register found: where it answered and what it calls itself (or, when
// its name could not be read, the driver's error text).
struct TECRRec {
  BYTE PortNumber = 0;  // COM port number
  bool Fuel = false;    // found with petrol mode on
  BYTE BaudRate = 0;    // baud-rate code 1..8
  BYTE Addr = 0;        // network address
  std::string Name;     // 8-bit
};

class TECRs;

// An entry of a found list. It always belongs to a list: Create appends it,
// Free removes it; the list frees whatever is left when it is cleared or
// freed.
class TECR {
public:
  static TECR& Create(TECRs& owner, const TECRRec& data);
  void Free();

  TECR(const TECR&) = delete;
  TECR& operator=(const TECR&) = delete;

  // From a process-wide counter: 1 for the first entry, never reused, so an
  // identifier kept by a list row still names the same register.
  int ID() const { return FID; }
  const TECRRec& Data() const { return FData; }
  TECRs& Owner() const { return FOwner; }

private:
  friend class TECRs;
  TECR(TECRs& owner, const TECRRec& data);

  TECRs& FOwner;
  int FID;
  TECRRec FData;
};

class TECRs {
public:
  TECRs() = default;
  ~TECRs();
  TECRs(const TECRs&) = delete;
  TECRs& operator=(const TECRs&) = delete;

  TECR& Add(const TECRRec& data) { return TECR::Create(*this, data); }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises std::out_of_range for an index outside 0..Count-1.
  TECR& Items(int index) const;
  void Clear();
  // The entry with that identifier, or none.
  TECR* ItemByID(int id) const;

private:
  friend class TECR;
  std::vector<std::unique_ptr<TECR>> FItems;
};

}  // namespace untECRs
