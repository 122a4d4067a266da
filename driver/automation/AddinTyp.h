#pragma once
// The properties and methods the 1C:Enterprise add-in offers: bilingual
// names, what the host may do with each and which driver member it stands
// for. A number, as the host uses it, is the 0-based position in its list.
#include <memory>
#include <string>
#include <vector>

#include "platform/Com.h"

namespace AddinTyp {

// Names are 8-bit; Id is the DISPID of the IZelvo member.
struct TAddinPropRec {
  std::string EnglishName;
  std::string RussianName;
  bool Readable;
  bool Writable;
  LONG Id;
};

struct TAddinMethodRec {
  std::string EnglishName;
  std::string RussianName;
  BYTE ParamCount;
  bool HasRetVal;
  LONG Id;
};

// One entry of a list.
template <class TRec>
class TAddinItem {
public:
  explicit TAddinItem(TRec rec) : FRec(std::move(rec)) {}
  const TRec& Rec() const { return FRec; }
  // Alias 0: the English name; any other: the Russian one.
  const std::string& Name(LONG alias) const {
    return alias == 0 ? FRec.EnglishName : FRec.RussianName;
  }

private:
  TRec FRec;
};

// The entries of a table, in its order; the list owns them.
template <class TRec>
class TAddinList {
public:
  explicit TAddinList(const std::vector<TRec>& table) {
    for (const TRec& rec : table) FItems.push_back(std::make_unique<TAddinItem<TRec>>(rec));
  }

  LONG Count() const { return static_cast<LONG>(FItems.size()); }
  // nullptr for a number outside the list.
  const TAddinItem<TRec>* Item(LONG number) const {
    return number >= 0 && number < Count() ? FItems[static_cast<std::size_t>(number)].get()
                                           : nullptr;
  }
  // The first entry whose English or Russian name is name (8-bit) in any
  // letter case; -1 when none is.
  LONG Find(const std::string& name) const {
    for (LONG i = 0; i < Count(); ++i) {
      const TRec& rec = FItems[static_cast<std::size_t>(i)]->Rec();
      if (AnsiCompareText(name, rec.EnglishName) == 0 ||
          AnsiCompareText(name, rec.RussianName) == 0)
        return i;
    }
    return -1;
  }

private:
  std::vector<std::unique_ptr<TAddinItem<TRec>>> FItems;
};

using TAddinProp = TAddinItem<TAddinPropRec>;
using TAddinProps = TAddinList<TAddinPropRec>;
using TAddinMethod = TAddinItem<TAddinMethodRec>;
using TAddinMethods = TAddinList<TAddinMethodRec>;

// The constant tables.
const std::vector<TAddinPropRec>& AddinPropTable();
const std::vector<TAddinMethodRec>& AddinMethodTable();

}  // namespace AddinTyp
