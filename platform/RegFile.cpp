#include "platform/RegFile.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace RegFile {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

constexpr DWORD kRegSz = 1;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegBinary = 3;

}  // namespace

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

TRegKey* TRegKey::FindKey(const std::string& name) const {
  const auto it = FKeyIndex.find(AnsiUpperCase(name));
  return it == FKeyIndex.end() ? nullptr : it->second;
}

TRegKey& TRegKey::AddKey(const std::string& name) {
  TRegKey*& slot = FKeyIndex[AnsiUpperCase(name)];
  if (!slot) {
    FSubKeys.push_back(std::make_unique<TRegKey>(name));
    slot = FSubKeys.back().get();
  }
  return *slot;
}

bool TRegKey::RemoveKey(const std::string& name) {
  const auto indexed = FKeyIndex.find(AnsiUpperCase(name));
  if (indexed == FKeyIndex.end()) return false;
  const TRegKey* key = indexed->second;
  FKeyIndex.erase(indexed);
  FSubKeys.erase(std::find_if(FSubKeys.begin(), FSubKeys.end(),
                              [key](const auto& sub) { return sub.get() == key; }));
  return true;
}

const TRegValue* TRegKey::FindValue(const std::string& name) const {
  const auto it = FValueIndex.find(AnsiUpperCase(name));
  return it == FValueIndex.end() ? nullptr : &FValues[it->second];
}

void TRegKey::SetValue(const std::string& name, DWORD type, std::string data) {
  const auto [it, added] = FValueIndex.emplace(AnsiUpperCase(name), FValues.size());
  if (added) {
    FValues.push_back(TRegValue{name, type, std::move(data)});
    return;
  }
  TRegValue& value = FValues[it->second];
  value.Type = type;
  value.Data = std::move(data);
}

bool TRegKey::RemoveValue(const std::string& name) {
  const auto indexed = FValueIndex.find(AnsiUpperCase(name));
  if (indexed == FValueIndex.end()) return false;
  const std::size_t position = indexed->second;
  FValueIndex.erase(indexed);
  FValues.erase(FValues.begin() + static_cast<std::ptrdiff_t>(position));
  ReindexValues(position);
  return true;
}

void TRegKey::ReindexValues(std::size_t from) {
  for (std::size_t i = from; i < FValues.size(); ++i) FValueIndex[AnsiUpperCase(FValues[i].Name)] = i;
}

void TRegKey::Clear() {
  FValues.clear();
  FValueIndex.clear();
  // Through the destructor of a holder, which frees deep trees without recursion.
  TRegKey holder("");
  holder.FSubKeys = std::move(FSubKeys);
  FSubKeys.clear();
  FKeyIndex.clear();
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

void DropTrailingBlanks(std::string& line) {
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) line.pop_back();
}
const char kHexDigits[] = "0123456789abcdef";

// Quoted text: \\ and \" as in REGEDIT4, and \n, \r so that a value stays on
// its line.
std::string Quote(const std::string& ansi) {
  std::string out = "\"";
  for (const char c : AnsiToUtf8(ansi)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + '"';
}

std::string HexBytes(const std::string& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (i > 0) out += ',';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
  }
  return out;
}

std::string ValueLine(const TRegValue& value) {
  std::string line = value.Name.empty() ? "@" : Quote(value.Name);
  line += '=';
  if (value.Type == kRegSz) {
    line += Quote(value.Data);
  } else if (value.Type == kRegDword && value.Data.size() == 4) {
    DWORD number = 0;
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.Data[i]);
    line += Format("dword:%08x", number);
  } else if (value.Type == kRegBinary) {
    line += "hex:" + HexBytes(value.Data);
  } else {
    line += Format("hex(%x):", value.Type) + HexBytes(value.Data);
  }
  return line;
}

// Depth first in creation order, with a stack of its own: a deep tree must
// not run out of the thread's stack.
void SerializeTree(const TRegKey& root, std::string& out) {
  struct TPending {
    const TRegKey* Key;
    std::string Path;
  };
  std::vector<TPending> pending{{&root, root.Name()}};
  while (!pending.empty()) {
    TPending next = std::move(pending.back());
    pending.pop_back();
    const TRegKey& key = *next.Key;
    if (&key != &root || !key.Values().empty()) {
      out += "[" + AnsiToUtf8(next.Path) + "]\n";
      for (const TRegValue& value : key.Values()) out += ValueLine(value) + "\n";
      out += "\n";
    }
    const auto& subKeys = key.SubKeys();
    for (auto it = subKeys.rbegin(); it != subKeys.rend(); ++it) {
      pending.push_back({it->get(), next.Path + "\\" + (*it)->Name()});
    }
  }
}

// Reads one line of the file; Fail() records what is wrong with it.
class TLineParser {
public:
  TLineParser(const std::string& line, int number, std::vector<TParseError>& errors)
      : FLine(line), FNumber(number), FErrors(errors) {}

  bool Fail(const std::string& message) {
    FErrors.push_back(TParseError{FNumber, message});
    return false;
  }

  // UTF-8 text of the file to 8-bit; a character without a byte is damage
  // too, since writing the '?' back would lose it.
  bool ToAnsi(const std::string& utf8, std::string& ansi) {
    return TryUtf8ToAnsi(utf8, ansi) || Fail("text that the 8-bit code page cannot hold");
  }

  // "[HIVE\A\B]": the names below the hive.
  bool Section(const std::string& rootName, std::vector<std::string>& path) {
    const std::string body = TrimRight(FLine);
    if (body.size() < 2 || body.back() != ']') return Fail("bad key line");
    std::string ansi;
    if (!ToAnsi(body.substr(1, body.size() - 2), ansi)) return false;
    if (ansi.empty() || ansi.front() == '\\' || ansi.back() == '\\' ||
        ansi.find("\\\\") != std::string::npos) {
      return Fail("bad key name");
    }
    path = SplitPath(ansi);
    if (!SameName(path.front(), rootName)) return Fail("key outside " + rootName);
    path.erase(path.begin());
    if (path.size() > MaxDepth) return Fail(Format("key deeper than %zu levels", MaxDepth));
    return true;
  }

  // "Name"=data or @=data
  bool Value(TRegValue& value) {
    if (FLine[FPos] == '@') {
      ++FPos;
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
  static bool Continues(const std::string& line) {
    const std::string body = TrimRight(line);
    return !body.empty() && body.back() == '\\' && body.find("=hex") != std::string::npos;
  }

private:
  void SkipBlanks() {
    while (FPos < FLine.size() && (FLine[FPos] == ' ' || FLine[FPos] == '\t')) ++FPos;
  }

  bool Take(const char* word) {
    const std::size_t length = std::char_traits<char>::length(word);
    if (FLine.compare(FPos, length, word) != 0) return false;
    FPos += length;
    return true;
  }

  bool QuotedText(std::string& ansi) {
    std::string utf8;
    ++FPos;  // the opening quote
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
    data.clear();
    for (int i = 0; i < 4; ++i) data += static_cast<char>((number >> (8 * i)) & 0xFF);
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

  const std::string& FLine;
  int FNumber;
  std::vector<TParseError>& FErrors;
  std::size_t FPos = 0;
};

}  // namespace

std::string Serialize(const TRegKey& root) {
  std::string out = std::string(kHeader) + "\n\n";
  SerializeTree(root, out);
  return out;
}

TParseResult Parse(const std::string& text, const std::string& rootName) {
  TParseResult result{std::make_unique<TRegKey>(rootName), {}};
  TRegKey* current = nullptr;
  bool inBadSection = false;
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int number = 0;
  bool headerSeen = false;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    ++number;
    const int first = number;
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // In place: a long value over many lines costs time in its length only.
    if (TLineParser::Continues(line)) {
      DropTrailingBlanks(line);
      while (line.back() == '\\' && start < text.size()) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string next = text.substr(start, end - start);
        if (!next.empty() && next.back() == '\r') next.pop_back();
        line.pop_back();  // the continuation mark
        DropTrailingBlanks(line);
        if (line.back() != ',' && line.back() != ':') line += ',';
        line += Trim(next);
        start = end + 1;
        ++number;
      }
    }
    TLineParser parser(line, first, result.Errors);
    const std::string trimmed = Trim(line);
    if (!headerSeen) {
      headerSeen = true;
      if (trimmed == kHeader) continue;
      parser.Fail("REGEDIT4 header missing");
    }
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (line[0] == '[') {
      std::vector<std::string> path;
      inBadSection = !parser.Section(rootName, path);
      current = inBadSection ? nullptr : &result.Root->AddPath(path);
    } else if (line[0] == '"' || line[0] == '@') {
      TRegValue value;
      if (!current) {
        // The lines of a damaged key are lost with it; its line was reported.
        if (!inBadSection) parser.Fail("value outside a key");
      } else if (parser.Value(value)) {
        current->SetValue(value.Name, value.Type, std::move(value.Data));
      }
    } else {
      parser.Fail("bad line");
    }
  }
  return result;
}

}  // namespace RegFile
