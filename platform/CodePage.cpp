/*
 * Converts text between Windows-1251 bytes, UTF-16 and UTF-8, and maps bytes to upper or lower
 * case. Everything rests on one byte-to-character rule. Going from bytes to characters applies it
 * directly, while the way back and the case mappings use tables derived from it on first use and
 * unchanged afterwards. UTF-8 input is decoded to a code point first and then looked up in the
 * same reverse table as UTF-16. A character with no byte becomes '?', and only TryUtf8ToAnsi
 * reports that loss.
 */
#include "platform/CodePage.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Windows-1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
// 0x98 has no character and stands for U+0098 so that every byte survives.
constexpr std::array<char16_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

constexpr char16_t ByteToWide(unsigned char c) {
  if (c < 0x80) return c;
  // The last 64 bytes need no table: 0xE0 gives 0x0410 + 0x20 = U+0430.
  if (c >= 0xC0) return static_cast<char16_t>(0x0410 + (c - 0xC0));
  return kHighHalf[c - 0x80];
}

// Unicode case pairs of the Cyrillic block as far as Windows-1251 holds them.
constexpr char16_t WideUpper(char16_t w) {
  if (w >= u'a' && w <= u'z') return static_cast<char16_t>(w - 0x20);
  if (w >= 0x0430 && w <= 0x044F) return static_cast<char16_t>(w - 0x20);
  // This row lies 0x50 from its capitals, not 0x20 as the main alphabet does: U+0451 becomes
  // U+0401.
  if (w >= 0x0450 && w <= 0x045F) return static_cast<char16_t>(w - 0x50);
  if (w == 0x0491) return 0x0490;
  return w;
}

constexpr char16_t WideLower(char16_t w) {
  if (w >= u'A' && w <= u'Z') return static_cast<char16_t>(w + 0x20);
  if (w >= 0x0410 && w <= 0x042F) return static_cast<char16_t>(w + 0x20);
  if (w >= 0x0400 && w <= 0x040F) return static_cast<char16_t>(w + 0x50);
  if (w == 0x0490) return 0x0491;
  return w;
}

// The tables derived once from the byte table above.
class TCodeTables {
public:
  // The order matters: ToByte does a binary search in FReverse, so that table must be filled and
  // sorted before the case tables are built. Byte 0xB8 is U+0451, its capital is U+0401, and the
  // search finds 0xA8 for FUpper. A byte without case maps to itself.
  TCodeTables() {
    for (int c = 0; c < 256; ++c) {
      FReverse[c] = {ByteToWide(static_cast<unsigned char>(c)), static_cast<unsigned char>(c)};
    }
    std::sort(FReverse.begin(), FReverse.end());
    for (int c = 0; c < 256; ++c) {
      const char16_t w = ByteToWide(static_cast<unsigned char>(c));
      FUpper[c] = ToByte(WideUpper(w), static_cast<unsigned char>(c));
      FLower[c] = ToByte(WideLower(w), static_cast<unsigned char>(c));
    }
  }

  // fallback when the character has no byte
  unsigned char ToByte(char16_t w, unsigned char fallback) const {
    if (w < 0x80) return static_cast<unsigned char>(w);
    // Byte 0 makes the key sort no later than the entry for w, so the search lands on that entry
    // if there is one.
    const auto it = std::lower_bound(FReverse.begin(), FReverse.end(),
                                     std::pair<char16_t, unsigned char>(w, 0));
    return it != FReverse.end() && it->first == w ? it->second : fallback;
  }
  unsigned char Upper(unsigned char c) const { return FUpper[c]; }
  unsigned char Lower(unsigned char c) const { return FLower[c]; }

private:
  // Sorted by character; no two bytes share one, so a lookup has a single answer.
  std::array<std::pair<char16_t, unsigned char>, 256> FReverse{};
  std::array<unsigned char, 256> FUpper{};
  std::array<unsigned char, 256> FLower{};
};

const TCodeTables& Tables() {
  // Built at the first call, which also makes it usable from static initializers in other units;
  // the language guarantees a single construction across threads.
  static const TCodeTables tables;
  return tables;
}

// Three bytes are the longest form needed, as callers pass only 16-bit values from ByteToWide:
// U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[pos], advancing pos; false for a
// malformed, overlong or surrogate sequence (pos then skips one byte).
bool DecodeUtf8(const std::string& text, std::size_t& pos, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  int extra = 0;
  // The smallest code point that needs this sequence length; C0 80 decodes to 0, below 0x80, and
  // is refused as overlong.
  char32_t minimum = 0;
  if (lead < 0x80) {
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    cp = lead & 0x1F, extra = 1, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    cp = lead & 0x0F, extra = 2, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    cp = lead & 0x07, extra = 3, minimum = 0x10000;
  } else {
    ++pos;
    return false;
  }
  if (pos + extra >= text.size()) {  // truncated
    ++pos;
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      // Stepping over the lead alone lets the offending byte start the next character: D0 41
      // yields '?' and then 'A'.
      ++pos;
      return false;
    }
    // Each continuation byte adds six bits: D0 90 gives 0x10, then 0x10 << 6 | 0x10 = U+0410.
    cp = (cp << 6) | (next & 0x3F);
  }
  pos += extra + 1;
  return cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

}  // namespace

WCHAR AnsiCharToWide(unsigned char c) { return ByteToWide(c); }

unsigned char WideCharToAnsi(WCHAR c) { return Tables().ToByte(static_cast<char16_t>(c), '?'); }

unsigned char AnsiUpperChar(unsigned char c) { return Tables().Upper(c); }

unsigned char AnsiLowerChar(unsigned char c) { return Tables().Lower(c); }

WideString AnsiToWide(const std::string& ansi) {
  WideString wide;
  wide.reserve(ansi.size());
  for (const char c : ansi) wide += ByteToWide(static_cast<unsigned char>(c));
  return wide;
}

std::string WideToAnsi(const WideString& wide) {
  std::string ansi;
  ansi.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const WCHAR w = wide[i];
    // A surrogate pair is one character outside the code page: one '?'.
    if (w >= 0xD800 && w <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      // Skips the low half; w still holds the high half, which has no byte and so gives the '?'.
      ++i;
    }
    ansi += static_cast<char>(WideCharToAnsi(w));
  }
  return ansi;
}

std::string AnsiToUtf8(const std::string& ansi) {
  std::string utf8;
  utf8.reserve(ansi.size() * 2);
  for (const char c : ansi) AppendUtf8(utf8, ByteToWide(static_cast<unsigned char>(c)));
  return utf8;
}

// The result is filled in even when false is returned. ansi must be a different string from utf8,
// since it is cleared before the input is read.
bool TryUtf8ToAnsi(const std::string& utf8, std::string& ansi) {
  ansi.clear();
  ansi.reserve(utf8.size());
  bool exact = true;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    unsigned char byte = '?';
    // The limit keeps the cast to 16 bits from turning U+10041 into 'A'.
    if (DecodeUtf8(utf8, pos, cp) && cp <= 0xFFFF) {
      byte = Tables().ToByte(static_cast<char16_t>(cp), '?');
      // A '?' really present in the input is not a loss.
      if (byte == '?' && cp != u'?') exact = false;
    } else {
      exact = false;
    }
    ansi += static_cast<char>(byte);
  }
  return exact;
}

std::string Utf8ToAnsi(const std::string& utf8) {
  std::string ansi;
  TryUtf8ToAnsi(utf8, ansi);
  return ansi;
}
