#pragma once
// The registry store's tree of keys and values, and its text form: a REGEDIT4
// file, UTF-8 on disk, with 8-bit (Windows-1251) names and strings in memory.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"

namespace RegFile {

// The deepest key below the hive, as in Win32. A deeper key in a file is
// damage: its text grows with the square of its depth.
constexpr std::size_t MaxDepth = 512;

// Data is the text without its terminator for REG_SZ, four little-endian
// bytes for REG_DWORD and the raw bytes for every other type.
struct TRegValue {
  std::string Name;  // empty for the default value
  DWORD Type = 0;
  std::string Data;
};

// Positions in a list of named items (subkeys or values) in the order of
// their case-folded names, so that a name is found by binary search. The
// newest few positions wait unsorted in a tail that is searched in a line and
// merged into the rest once it grows past the square root of its size: adding
// many names costs little more than sorting them once. A short list (most
// are) is searched in a line and has no positions at all.
template <typename TItem>
class TNameIndex {
public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t kShort = 8;
  std::size_t Find(const std::vector<TItem>& items, std::string_view name) const;
  // items.back() was appended.
  void Added(const std::vector<TItem>& items);
  // The item at position was erased from the list.
  void Removed(std::size_t position);
  // Every item, from scratch.
  void Rebuild(const std::vector<TItem>& items);
  void Clear();
  // An item's position with the first eight bytes of its folded name (taken
  // when it joins the sorted part), which decide most comparisons there
  // without reaching the name.
  struct TEntry {
    std::uint64_t Prefix;
    std::uint32_t Position;
  };
  // In name order after Rebuild, before any Added; empty for a short list.
  const std::vector<TEntry>& Order() const { return FOrder; }

private:
  void Merge(const std::vector<TItem>& items);

  std::vector<TEntry> FOrder;
  std::size_t FSorted = 0;
};

// One key: values and subkeys in the order of their creation. Names compare
// without regard to case and keep the case they were created with; both are
// found by name in logarithmic time.
class TRegKey {
public:
  explicit TRegKey(std::string name) : FName(std::move(name)) {}
  // Frees the keys below without recursion, however deep the tree is.
  ~TRegKey();
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;

  const std::string& Name() const { return FName; }
  const std::vector<TRegValue>& Values() const { return FValues; }
  const std::vector<std::unique_ptr<TRegKey>>& SubKeys() const { return FSubKeys; }

  TRegKey* FindKey(std::string_view name) const;
  TRegKey& AddKey(std::string_view name);  // the existing one when there is one
  bool RemoveKey(std::string_view name);

  const TRegValue* FindValue(std::string_view name) const;
  // An existing value keeps its place and the case of its name.
  void SetValue(std::string_view name, DWORD type, std::string data);
  bool RemoveValue(std::string_view name);
  void Clear();

  // Path components below this key; nullptr when a key on the way is missing.
  TRegKey* FindPath(const std::vector<std::string>& path);
  const TRegKey* FindPath(const std::vector<std::string>& path) const;
  TRegKey& AddPath(const std::vector<std::string>& path);

private:
  friend class TTreeBuilder;
  // For the reader: a subkey or value added without a look-up; IndexTree()
  // then indexes the tree and merges what came twice.
  TRegKey& AppendKey(std::string_view name);
  void AppendValue(TRegValue value);
  void IndexTree();

  std::string FName;
  std::vector<TRegValue> FValues;
  std::vector<std::unique_ptr<TRegKey>> FSubKeys;
  TNameIndex<TRegValue> FValueIndex;
  TNameIndex<std::unique_ptr<TRegKey>> FKeyIndex;
};

extern template class TNameIndex<TRegValue>;
extern template class TNameIndex<std::unique_ptr<TRegKey>>;

// Splits "A\B\C" into its names; empty names (a leading '\') are dropped.
std::vector<std::string> SplitPath(const std::string& path);

struct TParseError {
  int Line = 0;
  std::string Message;
};

// The readable part of a file and what was wrong with the rest.
struct TParseResult {
  std::unique_ptr<TRegKey> Root;
  std::vector<TParseError> Errors;
};

// rootName is the hive the file holds ("HKEY_CURRENT_USER"); sections of
// another hive are errors.
TParseResult Parse(const std::string& text, const std::string& rootName);
std::string Serialize(const TRegKey& root);

}  // namespace RegFile
