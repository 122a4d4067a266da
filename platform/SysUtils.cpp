/*
 * Formats text printf-style, converts between numbers and 8-bit strings, trims, and compares
 * without regard to case, byte by byte. The signed and unsigned parsers share one digit loop that
 * is given the limits of the target type, so a number out of range raises the same EConvertError
 * as a stray character. Nothing is kept between calls.
 */
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "platform/CodePage.h"

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf only measures and uses up args, so the second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

namespace {

[[noreturn]] void RaiseNotInteger(const std::string& text) {
  throw EConvertError(Format("'%s' is not a valid integer value", text.c_str()));
}

// Decimal digits after an optional sign, within [-negLimit, posLimit].
std::uint64_t ParseDecimal(const std::string& text, bool allowSign, std::uint64_t posLimit,
                           std::uint64_t negLimit, bool& negative) {
  std::size_t pos = 0;
  negative = false;
  if (allowSign && !text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    pos = 1;
  }
  // Catches an empty text as well as a lone sign.
  if (pos == text.size()) RaiseNotInteger(text);
  const std::uint64_t limit = negative ? negLimit : posLimit;
  std::uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') RaiseNotInteger(text);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so value cannot wrap. With limit 2147483647 and digit 7 the
    // bound is 214748364, so 2147483647 passes; with digit 8 it is 214748363, and 2147483648 is
    // refused.
    if (value > (limit - digit) / 10) RaiseNotInteger(text);
    value = value * 10 + digit;
  }
  return value;
}

template <typename T>
T StrToSigned(const std::string& text) {
  using U = std::make_unsigned_t<T>;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  bool negative = false;
  const std::uint64_t value = ParseDecimal(text, true, max, max + 1, negative);
  // Two's complement negation in the unsigned type keeps the minimum in range.
  return static_cast<T>(negative ? static_cast<U>(-static_cast<U>(value)) : static_cast<U>(value));
}

// Without the cast, Cyrillic letters would be negative where char is signed and count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::int32_t StrToInt(const std::string& text) { return StrToSigned<std::int32_t>(text); }

std::int64_t StrToInt64(const std::string& text) { return StrToSigned<std::int64_t>(text); }

std::uint64_t StrToUInt64(const std::string& text) {
  bool negative = false;
  // Signs are refused here, so negative stays false, the limit of 0 goes unused and even "+1"
  // raises.
  return ParseDecimal(text, false, std::numeric_limits<std::uint64_t>::max(), 0, negative);
}

std::string TrimLeft(const std::string& text) {
  std::size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  return text.substr(first);
}

std::string TrimRight(const std::string& text) {
  std::size_t last = text.size();
  while (last > 0 && IsBlank(text[last - 1])) --last;
  return text.substr(0, last);
}

std::string Trim(const std::string& text) { return TrimLeft(TrimRight(text)); }

std::string AnsiUpperCase(const std::string& text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(AnsiUpperChar(static_cast<unsigned char>(c)));
  return result;
}

std::string AnsiLowerCase(const std::string& text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(AnsiLowerChar(static_cast<unsigned char>(c)));
  return result;
}

// Orders by the code of the upper-cased bytes; if one text is a prefix of the other, the shorter
// comes first, so "ab" against "ABC" gives -1.
int AnsiCompareText(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int ca = AnsiUpperChar(static_cast<unsigned char>(a[i]));
    const int cb = AnsiUpperChar(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
