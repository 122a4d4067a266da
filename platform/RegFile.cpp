#include "platform/RegFile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace RegFile {

namespace {

constexpr DWORD kRegSz = 1;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegBinary = 3;

// The upper case of every 8-bit character, taken once: names compare through it.
const std::array<unsigned char, 256>& Folded() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> upper{};
    for (int c = 0; c < 256; ++c) upper[c] = AnsiUpperChar(static_cast<unsigned char>(c));
    return upper;
  }();
  return table;
}

int CompareNames(std::string_view a, std::string_view b) {
  const auto& fold = Folded();
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int ca = fold[static_cast<unsigned char>(a[i])];
    const int cb = fold[static_cast<unsigned char>(b[i])];
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a == b || CompareNames(a, b) == 0);
}

std::string_view NameOf(const TRegValue& value) { return value.Name; }
std::string_view NameOf(const std::unique_ptr<TRegKey>& key) { return key->Name(); }

}  // namespace

// ---- name index ----

// Big-endian, so that prefixes compare as the names do; a shorter name's
// zeros sort it first, as the comparison of names does.
std::uint64_t PrefixOf(std::string_view name) {
  const auto& fold = Folded();
  const std::size_t length = std::min<std::size_t>(name.size(), 8);
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < length; ++i) prefix = (prefix << 8) | fold[static_cast<unsigned char>(name[i])];
  return length == 0 ? 0 : prefix << (8 * (8 - length));
}

template <typename TItem>
std::size_t TNameIndex<TItem>::Find(const std::vector<TItem>& items, std::string_view name) const {
  if (FOrder.empty()) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (SameName(NameOf(items[i]), name)) return i;
    }
    return npos;
  }
  const auto sortedEnd = FOrder.begin() + static_cast<std::ptrdiff_t>(FSorted);
  if (FSorted > 0) {
    const std::uint64_t prefix = PrefixOf(name);
    const auto it = std::lower_bound(FOrder.begin(), sortedEnd, name, [&](const TEntry& at, std::string_view n) {
      if (at.Prefix != prefix) return at.Prefix < prefix;
      return CompareNames(NameOf(items[at.Position]), n) < 0;
    });
    if (it != sortedEnd && it->Prefix == prefix && SameName(NameOf(items[it->Position]), name)) return it->Position;
  }
  for (auto tail = sortedEnd; tail != FOrder.end(); ++tail) {
    if (SameName(NameOf(items[tail->Position]), name)) return tail->Position;
  }
  return npos;
}

// The tail's prefixes are taken when it is merged: most lists are short and
// never are.
template <typename TItem>
void TNameIndex<TItem>::Added(const std::vector<TItem>& items) {
  if (FOrder.empty()) {
    if (items.size() > kShort) Rebuild(items);
    return;
  }
  FOrder.push_back(TEntry{0, static_cast<std::uint32_t>(items.size() - 1)});
  const std::size_t tail = FOrder.size() - FSorted;
  if (tail > 8 && tail * tail > FSorted) Merge(items);
}

template <typename TItem>
void TNameIndex<TItem>::Merge(const std::vector<TItem>& items) {
  const auto less = [&](const TEntry& a, const TEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    return CompareNames(NameOf(items[a.Position]), NameOf(items[b.Position])) < 0;
  };
  const auto middle = FOrder.begin() + static_cast<std::ptrdiff_t>(FSorted);
  for (auto it = middle; it != FOrder.end(); ++it) it->Prefix = PrefixOf(NameOf(items[it->Position]));
  std::stable_sort(middle, FOrder.end(), less);
  std::inplace_merge(FOrder.begin(), middle, FOrder.end(), less);
  FSorted = FOrder.size();
}

template <typename TItem>
void TNameIndex<TItem>::Removed(std::size_t position) {
  if (FOrder.empty()) return;
  std::size_t kept = 0, sorted = 0;
  for (std::size_t i = 0; i < FOrder.size(); ++i) {
    TEntry entry = FOrder[i];
    if (entry.Position == position) continue;
    if (entry.Position > position) --entry.Position;
    FOrder[kept++] = entry;
    if (i < FSorted) ++sorted;
  }
  FOrder.resize(kept);
  FSorted = sorted;
}

template <typename TItem>
void TNameIndex<TItem>::Rebuild(const std::vector<TItem>& items) {
  FSorted = 0;
  if (items.size() <= kShort) {
    FOrder.clear();
    return;
  }
  FOrder.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) FOrder[i] = TEntry{0, static_cast<std::uint32_t>(i)};
  Merge(items);
}

template <typename TItem>
void TNameIndex<TItem>::Clear() {
  FOrder.clear();
  FSorted = 0;
}

template class TNameIndex<TRegValue>;
template class TNameIndex<std::unique_ptr<TRegKey>>;

// ---- keys ----

TRegKey::~TRegKey() {
  // Each key's subkeys move to the list before it dies, so no destructor
  // below this one has anything to free.
  std::vector<std::unique_ptr<TRegKey>> pending = std::move(FSubKeys);
  while (!pending.empty()) {
    std::unique_ptr<TRegKey> key = std::move(pending.back());
    pending.pop_back();
    for (auto& sub : key->FSubKeys) pending.push_back(std::move(sub));
    key->FSubKeys.clear();
  }
}

TRegKey* TRegKey::FindKey(std::string_view name) const {
  const std::size_t at = FKeyIndex.Find(FSubKeys, name);
  return at == FKeyIndex.npos ? nullptr : FSubKeys[at].get();
}

TRegKey& TRegKey::AddKey(std::string_view name) {
  if (TRegKey* found = FindKey(name)) return *found;
  TRegKey& added = AppendKey(name);
  FKeyIndex.Added(FSubKeys);
  return added;
}

void TRegKey::AppendValue(TRegValue value) { FValues.push_back(std::move(value)); }

TRegKey& TRegKey::AppendKey(std::string_view name) {
  FSubKeys.push_back(std::make_unique<TRegKey>(std::string(name)));
  return *FSubKeys.back();
}

bool TRegKey::RemoveKey(std::string_view name) {
  const std::size_t at = FKeyIndex.Find(FSubKeys, name);
  if (at == FKeyIndex.npos) return false;
  std::unique_ptr<TRegKey> removed = std::move(FSubKeys[at]);
  FSubKeys.erase(FSubKeys.begin() + static_cast<std::ptrdiff_t>(at));
  FKeyIndex.Removed(at);
  return true;
}

const TRegValue* TRegKey::FindValue(std::string_view name) const {
  const std::size_t at = FValueIndex.Find(FValues, name);
  return at == FValueIndex.npos ? nullptr : &FValues[at];
}

void TRegKey::SetValue(std::string_view name, DWORD type, std::string data) {
  const std::size_t at = FValueIndex.Find(FValues, name);
  if (at == FValueIndex.npos) {
    FValues.push_back(TRegValue{std::string(name), type, std::move(data)});
    FValueIndex.Added(FValues);
    return;
  }
  TRegValue& value = FValues[at];
  value.Type = type;
  value.Data = std::move(data);
}

bool TRegKey::RemoveValue(std::string_view name) {
  const std::size_t at = FValueIndex.Find(FValues, name);
  if (at == FValueIndex.npos) return false;
  FValues.erase(FValues.begin() + static_cast<std::ptrdiff_t>(at));
  FValueIndex.Removed(at);
  return true;
}

void TRegKey::Clear() {
  FValues.clear();
  FValueIndex.Clear();
  // Through the destructor of a holder, which frees deep trees without recursion.
  TRegKey holder("");
  holder.FSubKeys = std::move(FSubKeys);
  FSubKeys.clear();
  FKeyIndex.Clear();
}

namespace {

// The groups of items that share a name (each in list order, first the one
// that keeps its place), from the index rebuilt for them.
template <typename TItem>
std::vector<std::vector<std::uint32_t>> SameNamed(const std::vector<TItem>& items, TNameIndex<TItem>& index) {
  using TEntry = typename TNameIndex<TItem>::TEntry;
  index.Rebuild(items);
  std::vector<TEntry> order = index.Order();
  if (order.empty()) {  // a short list, sorted here; prefixes 0
    for (std::uint32_t i = 0; i < items.size(); ++i) order.push_back(TEntry{0, i});
    std::sort(order.begin(), order.end(), [&items](const TEntry& a, const TEntry& b) {
      return CompareNames(NameOf(items[a.Position]), NameOf(items[b.Position])) < 0;
    });
  }
  std::vector<std::vector<std::uint32_t>> groups;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && order[j].Prefix == order[i].Prefix &&
           SameName(NameOf(items[order[j].Position]), NameOf(items[order[i].Position]))) {
      ++j;
    }
    if (j - i > 1) {
      std::vector<std::uint32_t>& group = groups.emplace_back();
      for (std::size_t k = i; k < j; ++k) group.push_back(order[k].Position);
      std::sort(group.begin(), group.end());
    }
    i = j;
  }
  return groups;
}

// Drops the later items of each group, in one pass, and indexes the rest.
template <typename TItem>
void DropLater(std::vector<TItem>& items, TNameIndex<TItem>& index,
               const std::vector<std::vector<std::uint32_t>>& groups) {
  std::vector<bool> dropped(items.size());
  for (const auto& group : groups) {
    for (std::size_t k = 1; k < group.size(); ++k) dropped[group[k]] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (dropped[i]) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
  index.Rebuild(items);
}

}  // namespace

// Top down with a list of its own. A name the reader met twice made two
// items: a value's later line wins and the first keeps its place, as
// SetValue does; a key's later lines add their values and subkeys to the
// first, whose own turn comes later and sorts out what came twice in them.
void TRegKey::IndexTree() {
  std::vector<TRegKey*> pending{this};
  while (!pending.empty()) {
    TRegKey& key = *pending.back();
    pending.pop_back();
    const auto values = SameNamed(key.FValues, key.FValueIndex);
    for (const auto& group : values) {
      TRegValue& first = key.FValues[group.front()];
      TRegValue& last = key.FValues[group.back()];
      first.Type = last.Type;
      first.Data = std::move(last.Data);
    }
    if (!values.empty()) DropLater(key.FValues, key.FValueIndex, values);
    const auto keys = SameNamed(key.FSubKeys, key.FKeyIndex);
    for (const auto& group : keys) {
      TRegKey& kept = *key.FSubKeys[group.front()];
      for (std::size_t k = 1; k < group.size(); ++k) {
        TRegKey& later = *key.FSubKeys[group[k]];
        for (TRegValue& value : later.FValues) kept.FValues.push_back(std::move(value));
        for (auto& sub : later.FSubKeys) kept.FSubKeys.push_back(std::move(sub));
        later.FSubKeys.clear();
      }
    }
    if (!keys.empty()) DropLater(key.FSubKeys, key.FKeyIndex, keys);
    for (auto& sub : key.FSubKeys) pending.push_back(sub.get());
  }
}

const TRegKey* TRegKey::FindPath(const std::vector<std::string>& path) const {
  const TRegKey* key = this;
  for (const std::string& name : path) {
    key = key->FindKey(name);
    if (!key) return nullptr;
  }
  return key;
}

TRegKey* TRegKey::FindPath(const std::vector<std::string>& path) {
  return const_cast<TRegKey*>(static_cast<const TRegKey*>(this)->FindPath(path));
}

TRegKey& TRegKey::AddPath(const std::vector<std::string>& path) {
  TRegKey* key = this;
  for (const std::string& name : path) key = &key->AddKey(name);
  return *key;
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// ---- text form ----

namespace {

constexpr char kHeader[] = "REGEDIT4";
const char kHexDigits[] = "0123456789abcdef";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text) {
  text = TrimRight(text);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

bool IsAscii(std::string_view text) {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Most names and texts are ASCII, the same in both code pages.
void AppendUtf8(std::string& out, const std::string& ansi) {
  if (IsAscii(ansi)) {
    out += ansi;
  } else {
    out += AnsiToUtf8(ansi);
  }
}

// Quoted text: \\ and \" as in REGEDIT4, and \n, \r so that a value stays on
// its line.
void AppendQuoted(std::string& out, const std::string& ansi) {
  out += '"';
  const bool ascii = IsAscii(ansi);
  const std::string converted = ascii ? std::string() : AnsiToUtf8(ansi);
  const std::string& utf8 = ascii ? ansi : converted;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    const char* escaped = c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    if (!escaped) continue;
    out.append(utf8, plain, i - plain);
    out += escaped;
    plain = i + 1;
  }
  out.append(utf8, plain, std::string::npos);
  out += '"';
}

void AppendHex(std::string& out, const std::string& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (i > 0) out += ',';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
  }
}

void AppendValueLine(std::string& out, const TRegValue& value) {
  if (value.Name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.Name);
  }
  out += '=';
  if (value.Type == kRegSz) {
    AppendQuoted(out, value.Data);
  } else if (value.Type == kRegDword && value.Data.size() == 4) {
    DWORD number = 0;
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.Data[i]);
    out += "dword:";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(number >> shift) & 0x0F];
  } else if (value.Type == kRegBinary) {
    out += "hex:";
    AppendHex(out, value.Data);
  } else {
    out += Format("hex(%x):", value.Type);
    AppendHex(out, value.Data);
  }
  out += '\n';
}

// Depth first in creation order, with a stack of its own: a deep tree must
// not run out of the thread's stack. The key line's path is built in one
// buffer: when a key comes off the stack, the last key seen one level up is
// its parent.
void SerializeTree(const TRegKey& root, std::string& out) {
  struct TPending {
    const TRegKey* Key;
    std::size_t Depth;
  };
  std::vector<TPending> pending{{&root, 0}};
  std::vector<std::size_t> pathEnds;  // the path's length at each depth
  std::string path;
  while (!pending.empty()) {
    const TPending next = pending.back();
    pending.pop_back();
    const TRegKey& key = *next.Key;
    pathEnds.resize(next.Depth);
    path.resize(next.Depth == 0 ? 0 : pathEnds.back());
    if (next.Depth > 0) path += '\\';
    AppendUtf8(path, key.Name());
    pathEnds.push_back(path.size());
    if (&key != &root || !key.Values().empty()) {
      out += '[';
      out += path;
      out += "]\n";
      for (const TRegValue& value : key.Values()) AppendValueLine(out, value);
      out += '\n';
    }
    const auto& subKeys = key.SubKeys();
    for (auto it = subKeys.rbegin(); it != subKeys.rend(); ++it) pending.push_back({it->get(), next.Depth + 1});
  }
}

// Reads one line of the file; Fail() records what is wrong with it.
class TLineParser {
public:
  TLineParser(std::string_view line, int number, std::vector<TParseError>& errors)
      : FLine(line), FNumber(number), FErrors(errors) {}

  bool Fail(const std::string& message) {
    FErrors.push_back(TParseError{FNumber, message});
    return false;
  }

  // UTF-8 text of the file to 8-bit; a character without a byte is damage
  // too, since writing the '?' back would lose it.
  bool ToAnsi(std::string_view utf8, std::string& ansi) {
    if (IsAscii(utf8)) {
      ansi.assign(utf8);
      return true;
    }
    return TryUtf8ToAnsi(std::string(utf8), ansi) || Fail("text that the 8-bit code page cannot hold");
  }

  // "[HIVE\A\B]": the names below the hive, ranges of ansi.
  bool Section(const std::string& rootName, std::string& ansi, std::vector<std::string_view>& path) {
    const std::string_view body = TrimRight(FLine);
    if (body.size() < 2 || body.back() != ']') return Fail("bad key line");
    if (!ToAnsi(body.substr(1, body.size() - 2), ansi)) return false;
    if (ansi.empty() || ansi.front() == '\\' || ansi.back() == '\\' ||
        ansi.find("\\\\") != std::string::npos) {
      return Fail("bad key name");
    }
    path.clear();
    const std::string_view names(ansi);
    for (std::size_t start = 0; start <= names.size();) {
      std::size_t end = names.find('\\', start);
      if (end == std::string_view::npos) end = names.size();
      path.push_back(names.substr(start, end - start));
      start = end + 1;
      if (path.size() > MaxDepth + 1) break;
    }
    if (!SameName(path.front(), rootName)) return Fail("key outside " + rootName);
    if (path.size() > MaxDepth + 1) return Fail(Format("key deeper than %zu levels", MaxDepth));
    path.erase(path.begin());
    return true;
  }

  // "Name"=data or @=data
  bool Value(TRegValue& value) {
    if (FLine[FPos] == '@') {
      ++FPos;
      value.Name.clear();
    } else if (!QuotedText(value.Name)) {
      return false;
    }
    SkipBlanks();
    if (FPos >= FLine.size() || FLine[FPos] != '=') return Fail("'=' expected");
    ++FPos;
    SkipBlanks();
    if (FPos < FLine.size() && FLine[FPos] == '"') {
      value.Type = kRegSz;
      if (!QuotedText(value.Data)) return false;
    } else if (Take("dword:")) {
      value.Type = kRegDword;
      if (!Dword(value.Data)) return false;
    } else if (Take("hex:")) {
      value.Type = kRegBinary;
      if (!Hex(value.Data)) return false;
    } else if (Take("hex(")) {
      if (!HexType(value.Type) || !Hex(value.Data)) return false;
    } else {
      return Fail("unknown value type");
    }
    SkipBlanks();
    return FPos == FLine.size() || Fail("text after the value");
  }

  // A hex list ending in '\' goes on in the next line.
  static bool Continues(std::string_view line) {
    const std::string_view body = TrimRight(line);
    return !body.empty() && body.back() == '\\' && body.find("=hex") != std::string_view::npos;
  }

private:
  void SkipBlanks() {
    while (FPos < FLine.size() && (FLine[FPos] == ' ' || FLine[FPos] == '\t')) ++FPos;
  }

  bool Take(std::string_view word) {
    if (FLine.substr(FPos, word.size()) != word) return false;
    FPos += word.size();
    return true;
  }

  // The text up to the closing quote is taken as one range unless it holds
  // an escape.
  bool QuotedText(std::string& ansi) {
    const std::size_t start = ++FPos;  // after the opening quote
    std::size_t end = start;
    while (end < FLine.size() && FLine[end] != '"' && FLine[end] != '\\') ++end;
    if (end == FLine.size()) return Fail("unterminated text");
    if (FLine[end] == '"') {
      FPos = end + 1;
      return ToAnsi(FLine.substr(start, end - start), ansi);
    }
    std::string utf8(FLine.substr(start, end - start));
    FPos = end;
    for (;;) {
      if (FPos >= FLine.size()) return Fail("unterminated text");
      const char c = FLine[FPos++];
      if (c == '"') break;
      if (c != '\\') {
        utf8 += c;
        continue;
      }
      if (FPos >= FLine.size()) return Fail("unterminated text");
      switch (FLine[FPos++]) {
        case '\\': utf8 += '\\'; break;
        case '"': utf8 += '"'; break;
        case 'n': utf8 += '\n'; break;
        case 'r': utf8 += '\r'; break;
        default: return Fail("bad escape");
      }
    }
    return ToAnsi(utf8, ansi);
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Up to eight hex digits.
  bool HexNumber(DWORD& number) {
    number = 0;
    int digits = 0;
    for (; FPos < FLine.size() && HexDigit(FLine[FPos]) >= 0; ++FPos, ++digits) {
      number = (number << 4) | static_cast<DWORD>(HexDigit(FLine[FPos]));
    }
    return digits > 0 && digits <= 8;
  }

  bool Dword(std::string& data) {
    DWORD number = 0;
    if (!HexNumber(number)) return Fail("bad dword");
    data.resize(4);
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return true;
  }

  bool HexType(DWORD& type) {
    if (!HexNumber(type) || !Take("):")) return Fail("bad hex type");
    // Texts and numbers have their own forms; bytes of them would bypass the checks.
    if (type == kRegSz || type == kRegDword) return Fail("unknown value type");
    return true;
  }

  bool Hex(std::string& data) {
    data.clear();
    for (;;) {
      SkipBlanks();
      if (FPos >= FLine.size()) return true;
      const int high = FPos + 1 < FLine.size() ? HexDigit(FLine[FPos]) : -1;
      const int low = high >= 0 ? HexDigit(FLine[FPos + 1]) : -1;
      if (low < 0) return Fail("bad hex byte");
      data += static_cast<char>(high * 16 + low);
      FPos += 2;
      SkipBlanks();
      if (FPos < FLine.size() && FLine[FPos] == ',') ++FPos;
    }
  }

  std::string_view FLine;
  int FNumber;
  std::vector<TParseError>& FErrors;
  std::size_t FPos = 0;
};

}  // namespace

// Builds the tree line by line. Keys are appended without a look-up: a key
// line shares its first names with the line before (the file lists a key
// before its subkeys), so those keys are taken from the last line's path,
// and the rest are new unless the file names a key twice, which the tree's
// indexing merges at the end.
class TTreeBuilder {
public:
  TTreeBuilder(const std::string& text, const std::string& rootName) : FText(text), FRootName(rootName) {}

  TParseResult Run() {
    TParseResult result{std::make_unique<TRegKey>(FRootName), {}};
    TRegKey* current = nullptr;
    bool inBadSection = false;
    bool headerSeen = false;
    std::size_t start = FText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int number = 0;
    std::string joined;
    std::string sectionText;
    std::vector<std::string_view> names;
    std::vector<TRegKey*> path;  // the keys of the last key line
    TRegValue value;
    while (start < FText.size()) {
      std::string_view line = NextLine(start);
      ++number;
      const int first = number;
      if (TLineParser::Continues(line)) line = JoinContinued(line, start, number, joined);
      TLineParser parser(line, first, result.Errors);
      const std::string_view trimmed = Trim(line);
      if (!headerSeen) {
        headerSeen = true;
        if (trimmed == kHeader) continue;
        parser.Fail("REGEDIT4 header missing");
      }
      if (trimmed.empty() || trimmed[0] == ';') continue;
      if (line[0] == '[') {
        inBadSection = !parser.Section(FRootName, sectionText, names);
        current = inBadSection ? nullptr : &Walk(*result.Root, names, path);
      } else if (line[0] == '"' || line[0] == '@') {
        if (!current) {
          // The lines of a damaged key are lost with it; its line was reported.
          if (!inBadSection) parser.Fail("value outside a key");
        } else if (parser.Value(value)) {
          current->AppendValue(std::move(value));
        }
      } else {
        parser.Fail("bad line");
      }
    }
    result.Root->IndexTree();
    return result;
  }

private:
  // The line at start without its end; start moves past it.
  std::string_view NextLine(std::size_t& start) const {
    const char* begin = FText.data() + start;
    const void* newline = std::memchr(begin, '\n', FText.size() - start);
    const std::size_t end = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - FText.data())
                                    : FText.size();
    std::string_view line(begin, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // In place: a long value over many lines costs time in its length only.
  std::string_view JoinContinued(std::string_view line, std::size_t& start, int& number, std::string& joined) const {
    joined.assign(TrimRight(line));
    while (joined.back() == '\\' && start < FText.size()) {
      const std::string_view next = NextLine(start);
      joined.pop_back();  // the continuation mark
      joined.resize(TrimRight(joined).size());
      if (joined.back() != ',' && joined.back() != ':') joined += ',';
      joined += Trim(next);
      ++number;
    }
    return joined;
  }

  static TRegKey& Walk(TRegKey& root, const std::vector<std::string_view>& names, std::vector<TRegKey*>& path) {
    std::size_t same = 0;
    while (same < names.size() && same < path.size() && SameName(path[same]->Name(), names[same])) ++same;
    path.resize(same);
    for (std::size_t i = same; i < names.size(); ++i) {
      TRegKey& parent = i == 0 ? root : *path.back();
      path.push_back(&parent.AppendKey(names[i]));
    }
    return path.empty() ? root : *path.back();
  }

  const std::string& FText;
  const std::string& FRootName;
};

std::string Serialize(const TRegKey& root) {
  std::string out = std::string(kHeader) + "\n\n";
  SerializeTree(root, out);
  return out;
}

TParseResult Parse(const std::string& text, const std::string& rootName) {
  return TTreeBuilder(text, rootName).Run();
}

}  // namespace RegFile
