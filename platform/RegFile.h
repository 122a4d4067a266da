#pragma once
// The registry store's tree of keys and values, and its text form: a REGEDIT4
// file, UTF-8 on disk, with 8-bit (Windows-1251) names and strings in memory.
#include <memory>
#include <string>
#include <unordered_map>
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

// One key: values and subkeys in the order of their creation. Names compare
// without regard to case and keep the case they were created with; both are
// found by name in constant time, so a file of many keys loads in linear time.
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

  TRegKey* FindKey(const std::string& name) const;
  TRegKey& AddKey(const std::string& name);  // the existing one when there is one
  bool RemoveKey(const std::string& name);

  const TRegValue* FindValue(const std::string& name) const;
  // An existing value keeps its place and the case of its name.
  void SetValue(const std::string& name, DWORD type, std::string data);
  bool RemoveValue(const std::string& name);
  void Clear();

  // Path components below this key; nullptr when a key on the way is missing.
  TRegKey* FindPath(const std::vector<std::string>& path);
  const TRegKey* FindPath(const std::vector<std::string>& path) const;
  TRegKey& AddPath(const std::vector<std::string>& path);

private:
  void ReindexValues(std::size_t from);

  std::string FName;
  std::vector<TRegValue> FValues;
  std::vector<std::unique_ptr<TRegKey>> FSubKeys;
  // By upper-case name: the position of a value, the subkey itself.
  std::unordered_map<std::string, std::size_t> FValueIndex;
  std::unordered_map<std::string, TRegKey*> FKeyIndex;
};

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
