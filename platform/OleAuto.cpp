#include "platform/OleAuto.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

#include "platform/CodePage.h"
#include "platform/ComObj.h"

// ---------------------------------------------------------------- BSTR

namespace {

constexpr UINT MaxBStrLength = (UINT_MAX - 16) / 2;

std::uint32_t& ByteLengthOf(BSTR text) {
  return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

std::size_t OleStrLen(LPCOLESTR text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  return length;
}

}  // namespace

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  if (length > MaxBStrLength) return nullptr;
  const std::size_t bytes = std::size_t(length) * sizeof(OLECHAR);
  char* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  BSTR result = reinterpret_cast<BSTR>(block + sizeof(std::uint32_t));
  ByteLengthOf(result) = static_cast<std::uint32_t>(bytes);
  if (text)
    std::memcpy(result, text, bytes);
  else
    std::memset(result, 0, bytes);
  result[length] = 0;
  return result;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  const std::size_t length = OleStrLen(text);
  if (length > MaxBStrLength) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

UINT SysStringByteLen(BSTR text) { return text ? ByteLengthOf(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

INT SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length) {
  if (!target) return FALSE;
  // text may lie inside *target: copy before freeing.
  BSTR copy = SysAllocStringLen(text, length);
  if (!copy) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

INT SysReAllocString(BSTR* target, LPCOLESTR text) {
  if (!text) {
    if (!target) return FALSE;
    SysFreeString(*target);
    *target = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(target, text, static_cast<UINT>(OleStrLen(text)));
}

BSTR AnsiToBStr(const std::string& text) {
  const std::u16string wide = AnsiToWide(text);
  BSTR result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!result) throw std::bad_alloc();
  return result;
}

std::string BStrToAnsi(BSTR text) {
  if (!text) return {};
  return WideToAnsi(std::u16string(text, SysStringLen(text)));
}

std::string OleStrToAnsi(LPCOLESTR text) {
  if (!text) return {};
  return WideToAnsi(std::u16string(text));
}

BSTR Utf8ToBStr(const std::string& text) { return AnsiToBStr(Utf8ToAnsi(text)); }

// ---------------------------------------------------------------- DATE

namespace {

constexpr LONGLONG MsPerDay = 86400000;

// Days since 1 January 1970 of a proleptic Gregorian date.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  y -= m <= 2;
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d) {
  z += 719468;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<LONGLONG>(yoe) + era * 400 + (m <= 2);
}

const LONGLONG DateEpoch = DaysFromCivil(1899, 12, 30);
const DATE MinDate = static_cast<DATE>(DaysFromCivil(1, 1, 1) - DaysFromCivil(1899, 12, 30));
const DATE MaxDate =
    static_cast<DATE>(DaysFromCivil(9999, 12, 31) - DaysFromCivil(1899, 12, 30)) + 0.99999999;

bool IsLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// The day number and the milliseconds of the day, the fraction's sign ignored.
bool SplitDate(DATE date, LONGLONG& day, LONGLONG& ms) {
  if (!std::isfinite(date) || date < MinDate - 1 || date > MaxDate + 1) return false;
  const double whole = std::trunc(date);
  day = static_cast<LONGLONG>(whole);
  ms = std::llround(std::fabs(date - whole) * MsPerDay);
  if (ms >= MsPerDay) {
    ms -= MsPerDay;
    day += date < 0 ? -1 : 1;
  }
  return true;
}

bool TryDecodeDateTime(DATE date, WORD& year, WORD& month, WORD& day, WORD& hour, WORD& minute,
                       WORD& second, WORD& millisecond) {
  LONGLONG dayNumber = 0, ms = 0;
  if (!SplitDate(date, dayNumber, ms)) return false;
  LONGLONG y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(dayNumber + DateEpoch, y, m, d);
  if (y < 1 || y > 9999) return false;
  year = static_cast<WORD>(y);
  month = static_cast<WORD>(m);
  day = static_cast<WORD>(d);
  hour = static_cast<WORD>(ms / 3600000);
  minute = static_cast<WORD>(ms / 60000 % 60);
  second = static_cast<WORD>(ms / 1000 % 60);
  millisecond = static_cast<WORD>(ms % 1000);
  return true;
}

[[noreturn]] void RaiseDateError() { throw EConvertError("Invalid argument to date encode"); }
[[noreturn]] void RaiseTimeError() { throw EConvertError("Invalid argument to time encode"); }

DATE CombineDateTime(DATE date, DATE time) { return date < 0 ? date - time : date + time; }

}  // namespace

bool IsValidDate(WORD year, WORD month, WORD day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool TryEncodeDate(WORD year, WORD month, WORD day, DATE& date) {
  if (!IsValidDate(year, month, day)) return false;
  date = static_cast<DATE>(DaysFromCivil(year, month, day) - DateEpoch);
  return true;
}

bool TryEncodeTime(WORD hour, WORD minute, WORD second, WORD millisecond, DATE& time) {
  if (hour >= 24 || minute >= 60 || second >= 60 || millisecond >= 1000) return false;
  time = static_cast<DATE>(LONGLONG(hour) * 3600000 + minute * 60000 + second * 1000 +
                           millisecond) /
         MsPerDay;
  return true;
}

DATE EncodeDate(WORD year, WORD month, WORD day) {
  DATE date = 0;
  if (!TryEncodeDate(year, month, day, date)) RaiseDateError();
  return date;
}

DATE EncodeTime(WORD hour, WORD minute, WORD second, WORD millisecond) {
  DATE time = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, time)) RaiseTimeError();
  return time;
}

DATE EncodeDateTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                    WORD millisecond) {
  return CombineDateTime(EncodeDate(year, month, day),
                         EncodeTime(hour, minute, second, millisecond));
}

void DecodeDateTime(DATE date, WORD& year, WORD& month, WORD& day, WORD& hour, WORD& minute,
                    WORD& second, WORD& millisecond) {
  if (!TryDecodeDateTime(date, year, month, day, hour, minute, second, millisecond))
    RaiseDateError();
}

void DecodeDate(DATE date, WORD& year, WORD& month, WORD& day) {
  WORD hour, minute, second, millisecond;
  DecodeDateTime(date, year, month, day, hour, minute, second, millisecond);
}

void DecodeTime(DATE date, WORD& hour, WORD& minute, WORD& second, WORD& millisecond) {
  WORD year, month, day;
  DecodeDateTime(date, year, month, day, hour, minute, second, millisecond);
}

INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date) {
  if (!time || !date) return FALSE;
  DATE d = 0, t = 0;
  if (!TryEncodeDate(time->wYear, time->wMonth, time->wDay, d) ||
      !TryEncodeTime(time->wHour, time->wMinute, time->wSecond, time->wMilliseconds, t))
    return FALSE;
  *date = CombineDateTime(d, t);
  return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE date, SYSTEMTIME* time) {
  if (!time) return FALSE;
  SYSTEMTIME st{};
  if (!TryDecodeDateTime(date, st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                         st.wMilliseconds))
    return FALSE;
  LONGLONG day = 0, ms = 0;
  SplitDate(date, day, ms);
  st.wDayOfWeek = static_cast<WORD>(((day + DateEpoch) % 7 + 7 + 4) % 7);  // 1970-01-01: Thursday
  *time = st;
  return TRUE;
}

// ---------------------------------------------------------------- VARIANT

void VariantInit(VARIANTARG* v) {
  std::memset(v, 0, sizeof(VARIANT));
  v->vt = VT_EMPTY;
}

namespace {

bool IsKnownScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT:
    case VT_UNKNOWN: case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool IsValidVarType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  if (!IsKnownScalar(base)) return false;
  if (base == VT_VARIANT && !(vt & (VT_ARRAY | VT_BYREF))) return false;
  if ((vt & (VT_ARRAY | VT_BYREF)) && (base == VT_EMPTY || base == VT_NULL)) return false;
  return true;
}

}  // namespace

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (!IsValidVarType(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      if (v->parray) {
        const HRESULT hr = SafeArrayDestroy(v->parray);
        if (FAILED(hr)) return hr;
      }
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

namespace {

// A deep copy of source into dest (dest not owning anything yet).
HRESULT CopyInto(VARIANT& dest, const VARIANT& source) {
  VARIANT copy = source;
  if (!(source.vt & VT_BYREF)) {
    if (source.vt & VT_ARRAY) {
      if (source.parray) {
        const HRESULT hr = SafeArrayCopy(source.parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (source.vt == VT_BSTR) {
      if (source.bstrVal) {
        copy.bstrVal = SysAllocStringLen(source.bstrVal, SysStringLen(source.bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
    } else if ((source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN) && source.punkVal) {
      source.punkVal->AddRef();
    }
  }
  dest = copy;
  return S_OK;
}

// The value a by-reference variant points at, as a by-value variant that
// shares its contents (not owning them).
HRESULT Dereference(const VARIANT& source, VARIANT& value) {
  VariantInit(&value);
  if (!(source.vt & VT_BYREF)) {
    value = source;
    return S_OK;
  }
  if (!source.byref) return E_INVALIDARG;
  const VARTYPE vt = source.vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    if (source.pvarVal->vt & VT_BYREF) return E_INVALIDARG;  // one level only
    value = *source.pvarVal;
    return S_OK;
  }
  value.vt = vt;
  if (vt & VT_ARRAY) {
    value.parray = *source.pparray;
    return S_OK;
  }
  switch (vt) {
    case VT_I1: case VT_UI1: value.bVal = *source.pbVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: value.iVal = *source.piVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR:
      value.lVal = *source.plVal;
      break;
    case VT_R4: value.fltVal = *source.pfltVal; break;
    case VT_R8: case VT_DATE: value.dblVal = *source.pdblVal; break;
    case VT_I8: case VT_UI8: case VT_CY: value.llVal = *source.pllVal; break;
    case VT_BSTR: value.bstrVal = *source.pbstrVal; break;
    case VT_DISPATCH: case VT_UNKNOWN: value.punkVal = *source.ppunkVal; break;
    case VT_DECIMAL:
      value.decVal = *source.pdecVal;
      value.vt = VT_DECIMAL;  // the decimal's first word lies over vt
      break;
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source) {
  if (!dest || !source) return E_INVALIDARG;
  if (dest == source) return S_OK;
  if (!IsValidVarType(source->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy;
  const HRESULT hr = CopyInto(copy, *source);
  if (FAILED(hr)) return hr;
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* source) {
  if (!dest || !source) return E_INVALIDARG;
  if (!IsValidVarType(source->vt)) return DISP_E_BADVARTYPE;
  VARIANT value;
  HRESULT hr = Dereference(*source, value);
  if (FAILED(hr)) return hr;
  VARIANT copy;
  hr = CopyInto(copy, value);
  if (FAILED(hr)) return hr;
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

// ---------------------------------------------------------------- conversions

namespace {

// A number on its way between two variant types.
struct TNumber {
  enum TKind { Signed, Unsigned, Real, Money } Kind = Signed;
  LONGLONG I = 0;     // Signed; Money: ten-thousandths
  ULONGLONG U = 0;    // Unsigned
  double D = 0;       // Real

  double AsDouble() const {
    switch (Kind) {
      case Signed: return static_cast<double>(I);
      case Unsigned: return static_cast<double>(U);
      case Real: return D;
      case Money: return static_cast<double>(I) / CurrencyScale;
    }
    return 0;
  }
};

std::string TrimmedAnsi(BSTR text) { return Trim(BStrToAnsi(text)); }

// Number texts have a '.' whatever the process's locale.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

bool ParseNumber(const std::string& text, TNumber& number) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  const char* digits = first + ((*first == '+') ? 1 : 0);
  if (digits == last || *digits == '+' || (*digits == '-' && digits != first)) return false;
  // from_chars would also take "inf" and "nan".
  for (const char* p = digits; p != last; ++p)
    if (!std::strchr("0123456789.eE+-", *p)) return false;
  LONGLONG i = 0;
  auto [endI, errI] = std::from_chars(digits, last, i);
  if (errI == std::errc() && endI == last) {
    number.Kind = TNumber::Signed;
    number.I = i;
    return true;
  }
  if (*digits != '-') {
    ULONGLONG u = 0;
    auto [endU, errU] = std::from_chars(digits, last, u);
    if (errU == std::errc() && endU == last) {
      number.Kind = TNumber::Unsigned;
      number.U = u;
      return true;
    }
  }
  double d = 0;
  auto [endD, errD] = std::from_chars(digits, last, d, std::chars_format::general);
  if (endD != last || !(errD == std::errc() || errD == std::errc::result_out_of_range))
    return false;
  // Out of range is too large (infinite here, an overflow for the caller) or
  // too small (zero); from_chars does not say which, strtod does.
  if (errD == std::errc::result_out_of_range) d = ::strtod_l(digits, nullptr, CLocale());
  number.Kind = TNumber::Real;
  number.D = d;
  return true;
}

// Plain decimal text ("-12.34565") as currency, exactly: the digits past
// the fourth decimal are rounded half to even as a whole, not through a
// double. S_FALSE when the text has another form (an exponent).
HRESULT ParseMoney(const std::string& text, TNumber& number) {
  std::size_t pos = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  const bool negative = pos == 1 && text[0] == '-';
  ULONGLONG magnitude = 0;  // ten-thousandths
  int decimals = -1;        // digits after the point, -1 before it
  enum { None, BelowHalf, Half, AboveHalf } dropped = None;
  bool digits = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return S_FALSE;
    digits = true;
    if (decimals == 4) {
      if (dropped == None)
        dropped = c > '5' ? AboveHalf : c == '5' ? Half : c > '0' ? BelowHalf : None;
      else if (c != '0' && dropped == Half)
        dropped = AboveHalf;
      continue;
    }
    if (magnitude > (ULLONG_MAX - 9) / 10) return DISP_E_OVERFLOW;
    magnitude = magnitude * 10 + static_cast<ULONGLONG>(c - '0');
    if (decimals >= 0) ++decimals;
  }
  if (!digits) return S_FALSE;
  for (int i = decimals < 0 ? 0 : decimals; i < 4; ++i) {
    if (magnitude > ULLONG_MAX / 10) return DISP_E_OVERFLOW;
    magnitude *= 10;
  }
  if (dropped == AboveHalf || (dropped == Half && magnitude % 2 != 0)) ++magnitude;
  const ULONGLONG limit = static_cast<ULONGLONG>(LLONG_MAX) + (negative ? 1 : 0);
  if (magnitude > limit) return DISP_E_OVERFLOW;
  number.Kind = TNumber::Money;
  number.I = negative ? static_cast<LONGLONG>(0 - magnitude) : static_cast<LONGLONG>(magnitude);
  return S_OK;
}

bool ParseBool(const std::string& text, bool& value) {
  if (AnsiCompareText(text, "True") == 0) return value = true, true;
  if (AnsiCompareText(text, "False") == 0) return value = false, true;
  return false;
}

// Reads up to maxDigits decimal digits at pos.
bool ReadInt(const std::string& text, std::size_t& pos, int maxDigits, int& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < text.size() && pos - start < std::size_t(maxDigits) && text[pos] >= '0' &&
         text[pos] <= '9')
    value = value * 10 + (text[pos++] - '0');
  return pos > start;
}

bool Expect(const std::string& text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) return ++pos, true;
  return false;
}

bool ParseTimePart(const std::string& text, std::size_t& pos, DATE& time) {
  int h = 0, n = 0, s = 0;
  if (!ReadInt(text, pos, 2, h) || !Expect(text, pos, ':') || !ReadInt(text, pos, 2, n))
    return false;
  if (Expect(text, pos, ':') && !ReadInt(text, pos, 2, s)) return false;
  return TryEncodeTime(static_cast<WORD>(h), static_cast<WORD>(n), static_cast<WORD>(s), 0, time);
}

int FullYear(int year, std::size_t digits) {
  if (digits > 2) return year;
  return year < 30 ? 2000 + year : 1900 + year;
}

bool ParseDateText(const std::string& text, DATE& result) {
  std::size_t pos = 0;
  DATE date = 0, time = 0;
  int a = 0, b = 0, c = 0;
  const std::size_t firstStart = pos;
  if (!ReadInt(text, pos, 4, a)) return false;
  const std::size_t firstDigits = pos - firstStart;
  if (pos < text.size() && text[pos] == ':') {
    pos = 0;
    if (!ParseTimePart(text, pos, time) || pos != text.size()) return false;
    result = time;
    return true;
  }
  if (firstDigits == 4 && Expect(text, pos, '-')) {  // yyyy-mm-dd
    if (!ReadInt(text, pos, 2, b) || !Expect(text, pos, '-') || !ReadInt(text, pos, 2, c))
      return false;
    if (!TryEncodeDate(static_cast<WORD>(a), static_cast<WORD>(b), static_cast<WORD>(c), date))
      return false;
  } else {  // dd.mm.yyyy
    if (firstDigits > 2 || !Expect(text, pos, '.') || !ReadInt(text, pos, 2, b) ||
        !Expect(text, pos, '.'))
      return false;
    const std::size_t yearStart = pos;
    if (!ReadInt(text, pos, 4, c)) return false;
    const int year = FullYear(c, pos - yearStart);
    if (!TryEncodeDate(static_cast<WORD>(year), static_cast<WORD>(b), static_cast<WORD>(a), date))
      return false;
  }
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    ++pos;
    if (!ParseTimePart(text, pos, time) || pos != text.size()) return false;
  }
  result = CombineDateTime(date, time);
  return true;
}

std::string FormatDate(DATE date) {
  WORD y, m, d, h, n, s, ms;
  if (!TryDecodeDateTime(date, y, m, d, h, n, s, ms)) return Format("%.15G", date);
  const bool hasDate = std::trunc(date) != 0;
  const bool hasTime = h || n || s;
  std::string text;
  if (hasDate || !hasTime) text = Format("%.2u.%.2u.%.4u", d, m, y);
  if (hasTime) {
    if (!text.empty()) text += ' ';
    text += Format("%.2u:%.2u:%.2u", h, n, s);
  }
  return text;
}

// Shortest text of a double with the given significant digits ("%G" less
// its trailing zeros).
std::string FormatReal(double value, int digits) {
  std::string text = Format("%.*G", digits, value);
  const std::size_t exp = text.find('E');
  std::string mantissa = exp == std::string::npos ? text : text.substr(0, exp);
  const std::string exponent = exp == std::string::npos ? "" : text.substr(exp);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + exponent;
}

std::string FormatMoney(LONGLONG value) {
  const bool negative = value < 0;
  const ULONGLONG magnitude = negative ? 0 - static_cast<ULONGLONG>(value) : value;
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / CurrencyScale);
  ULONGLONG fraction = magnitude % CurrencyScale;
  if (fraction) {
    std::string digits = Format("%.4llu", static_cast<unsigned long long>(fraction));
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// Rounds to an integer, halves to even.
double RoundEven(double value) {
  if (std::fabs(value - std::trunc(value)) == 0.5) return 2.0 * std::round(value / 2.0);
  return std::round(value);
}

LONGLONG DivRoundEven(LONGLONG value, LONGLONG divisor) {
  LONGLONG q = value / divisor, r = value % divisor;
  const LONGLONG twice = 2 * (r < 0 ? -r : r);
  if (twice > divisor || (twice == divisor && (q % 2 != 0))) q += value < 0 ? -1 : 1;
  return q;
}

// The number in a signed range.
HRESULT ToSigned(const TNumber& n, LONGLONG min, LONGLONG max, LONGLONG& out) {
  switch (n.Kind) {
    case TNumber::Signed:
      if (n.I < min || n.I > max) return DISP_E_OVERFLOW;
      out = n.I;
      return S_OK;
    case TNumber::Unsigned:
      if (n.U > static_cast<ULONGLONG>(max)) return DISP_E_OVERFLOW;
      out = static_cast<LONGLONG>(n.U);
      return S_OK;
    case TNumber::Money: {
      const LONGLONG v = DivRoundEven(n.I, CurrencyScale);
      if (v < min || v > max) return DISP_E_OVERFLOW;
      out = v;
      return S_OK;
    }
    case TNumber::Real: {
      const double r = RoundEven(n.D);
      if (!(r >= static_cast<double>(min)) || !(r < static_cast<double>(max) + 1.0))
        return DISP_E_OVERFLOW;
      out = static_cast<LONGLONG>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT ToUnsigned(const TNumber& n, ULONGLONG max, ULONGLONG& out) {
  switch (n.Kind) {
    case TNumber::Signed:
      if (n.I < 0 || static_cast<ULONGLONG>(n.I) > max) return DISP_E_OVERFLOW;
      out = static_cast<ULONGLONG>(n.I);
      return S_OK;
    case TNumber::Unsigned:
      if (n.U > max) return DISP_E_OVERFLOW;
      out = n.U;
      return S_OK;
    case TNumber::Money: {
      const LONGLONG v = DivRoundEven(n.I, CurrencyScale);
      if (v < 0 || static_cast<ULONGLONG>(v) > max) return DISP_E_OVERFLOW;
      out = static_cast<ULONGLONG>(v);
      return S_OK;
    }
    case TNumber::Real: {
      const double r = RoundEven(n.D);
      if (!(r >= 0) || r >= 18446744073709551616.0 || r > static_cast<double>(max))
        return DISP_E_OVERFLOW;
      out = static_cast<ULONGLONG>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT ToMoney(const TNumber& n, LONGLONG& out) {
  constexpr LONGLONG limit = LLONG_MAX / CurrencyScale;
  switch (n.Kind) {
    case TNumber::Money:
      out = n.I;
      return S_OK;
    case TNumber::Signed:
      if (n.I > limit || n.I < -limit) return DISP_E_OVERFLOW;
      out = n.I * CurrencyScale;
      return S_OK;
    case TNumber::Unsigned:
      if (n.U > static_cast<ULONGLONG>(limit)) return DISP_E_OVERFLOW;
      out = static_cast<LONGLONG>(n.U) * CurrencyScale;
      return S_OK;
    case TNumber::Real: {
      const double r = RoundEven(n.D * CurrencyScale);
      if (!(r >= -9223372036854775808.0) || !(r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
      out = static_cast<LONGLONG>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// A decimal as an integer when it is one that fits, else as a double.
TNumber NumberOfDecimal(const DECIMAL& d) {
  TNumber n;
  const bool negative = d.sign & DECIMAL_NEG;
  if (d.scale == 0 && d.Hi32 == 0) {
    if (!negative) {
      n.Kind = TNumber::Unsigned;
      n.U = d.Lo64;
      return n;
    }
    if (d.Lo64 <= ULONGLONG(LLONG_MAX) + 1) {
      n.I = static_cast<LONGLONG>(0 - d.Lo64);
      return n;
    }
  }
  n.Kind = TNumber::Real;
  n.D = (static_cast<double>(d.Hi32) * 18446744073709551616.0 + static_cast<double>(d.Lo64)) /
        std::pow(10.0, d.scale);
  if (negative) n.D = -n.D;
  return n;
}

// The number a by-value numeric or Boolean variant holds.
bool NumberOf(const VARIANT& v, TNumber& n) {
  n = TNumber{};
  switch (v.vt) {
    case VT_DECIMAL: n = NumberOfDecimal(v.decVal); return true;
    case VT_EMPTY: n.I = 0; return true;
    case VT_I1: n.I = v.cVal; return true;
    case VT_UI1: n.I = v.bVal; return true;
    case VT_I2: n.I = v.iVal; return true;
    case VT_UI2: n.I = v.uiVal; return true;
    case VT_I4: case VT_INT: n.I = v.lVal; return true;
    case VT_UI4: case VT_UINT: n.I = v.ulVal; return true;
    case VT_I8: n.I = v.llVal; return true;
    case VT_UI8: n.Kind = TNumber::Unsigned; n.U = v.ullVal; return true;
    case VT_BOOL: n.I = v.boolVal ? -1 : 0; return true;
    case VT_R4: n.Kind = TNumber::Real; n.D = v.fltVal; return true;
    case VT_R8: case VT_DATE: n.Kind = TNumber::Real; n.D = v.dblVal; return true;
    case VT_CY: n.Kind = TNumber::Money; n.I = v.cyVal.int64; return true;
    default: return false;
  }
}

HRESULT TextOf(const VARIANT& v, USHORT flags, std::string& text) {
  switch (v.vt) {
    case VT_EMPTY: text.clear(); return S_OK;
    case VT_BSTR: text = BStrToAnsi(v.bstrVal); return S_OK;
    case VT_BOOL:
      text = (flags & VARIANT_ALPHABOOL) ? (v.boolVal ? "True" : "False") : (v.boolVal ? "-1" : "0");
      return S_OK;
    case VT_R4: text = FormatReal(v.fltVal, 7); return S_OK;
    case VT_R8: text = FormatReal(v.dblVal, 15); return S_OK;
    case VT_DATE: text = FormatDate(v.date); return S_OK;
    case VT_CY: text = FormatMoney(v.cyVal.int64); return S_OK;
    case VT_UI8: text = std::to_string(v.ullVal); return S_OK;
    case VT_DECIMAL: {
      const TNumber n = NumberOfDecimal(v.decVal);
      text = n.Kind == TNumber::Real       ? FormatReal(n.D, 15)
             : n.Kind == TNumber::Unsigned ? std::to_string(n.U)
                                           : std::to_string(n.I);
      return S_OK;
    }
    default: {
      TNumber n;
      if (!NumberOf(v, n)) return DISP_E_TYPEMISMATCH;
      text = std::to_string(n.I);
      return S_OK;
    }
  }
}

// Stores a number as vt into out (a by-value scalar numeric type).
HRESULT StoreNumber(const TNumber& n, VARTYPE vt, bool fromTrue, VARIANT& out) {
  VariantInit(&out);
  out.vt = vt;
  LONGLONG i = 0;
  ULONGLONG u = 0;
  HRESULT hr = S_OK;
  // A true Boolean is all ones, also in an unsigned type.
  auto unsignedOf = [&](ULONGLONG max) {
    if (fromTrue) return u = max, S_OK;
    return ToUnsigned(n, max, u);
  };
  switch (vt) {
    case VT_I1: hr = ToSigned(n, SCHAR_MIN, SCHAR_MAX, i); out.cVal = static_cast<CHAR>(i); break;
    case VT_I2: hr = ToSigned(n, SHRT_MIN, SHRT_MAX, i); out.iVal = static_cast<SHORT>(i); break;
    case VT_I4: case VT_INT:
      hr = ToSigned(n, INT_MIN, INT_MAX, i);
      out.lVal = static_cast<LONG>(i);
      break;
    case VT_I8: hr = ToSigned(n, LLONG_MIN, LLONG_MAX, i); out.llVal = i; break;
    case VT_UI1: hr = unsignedOf(UCHAR_MAX); out.bVal = static_cast<BYTE>(u); break;
    case VT_UI2: hr = unsignedOf(USHRT_MAX); out.uiVal = static_cast<USHORT>(u); break;
    case VT_UI4: case VT_UINT: hr = unsignedOf(UINT_MAX); out.ulVal = static_cast<ULONG>(u); break;
    case VT_UI8: hr = unsignedOf(ULLONG_MAX); out.ullVal = u; break;
    case VT_R4: {
      const double d = n.AsDouble();
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8: out.dblVal = n.AsDouble(); break;
    case VT_DATE: {
      const double d = n.AsDouble();
      if (!(d >= MinDate) || !(d <= MaxDate)) return DISP_E_OVERFLOW;
      out.date = d;
      break;
    }
    case VT_CY: hr = ToMoney(n, out.cyVal.int64); break;
    case VT_BOOL: out.boolVal = n.AsDouble() != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return hr;
}

HRESULT ChangeScalar(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT& out);

// An object's value: its DISPID_VALUE property.
HRESULT ValueOfObject(IUnknown* object, USHORT flags, VARTYPE vt, VARIANT& out) {
  if (!object || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
  TComPtr<IDispatch> disp;
  if (FAILED(object->QueryInterface(IID_IDispatch, disp.PutVoid())) || !disp)
    return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  TOleVariant value;
  if (FAILED(disp->Invoke(DISPID_VALUE, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, value.Put(),
                          nullptr, nullptr)))
    return DISP_E_TYPEMISMATCH;
  if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  return ChangeScalar(value, flags, vt, out);
}

// source by value; out receives a new owned value.
HRESULT ChangeScalar(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT& out) {
  VariantInit(&out);
  if (vt == source.vt) return CopyInto(out, source);
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    out.vt = VT_NULL;
    return S_OK;
  }
  if (source.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  if (source.vt == VT_NULL || source.vt == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  if (vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;

  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (source.vt != VT_DISPATCH && source.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    out.vt = vt;
    if (!source.punkVal) return S_OK;
    if (FAILED(source.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                              reinterpret_cast<void**>(&out.punkVal)))) {
      VariantInit(&out);
      return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
  }
  if (source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN)
    return ValueOfObject(source.punkVal, flags, vt, out);

  if (vt == VT_BSTR) {
    std::string text;
    const HRESULT hr = TextOf(source, flags, text);
    if (FAILED(hr)) return hr;
    out.vt = VT_BSTR;
    out.bstrVal = AnsiToBStr(text);
    return S_OK;
  }

  TNumber n;
  bool fromTrue = source.vt == VT_BOOL && source.boolVal;
  if (source.vt == VT_BSTR) {
    const std::string text = TrimmedAnsi(source.bstrVal);
    bool flag = false;
    DATE date = 0;
    if (ParseBool(text, flag)) {
      if (vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
      out.vt = VT_BOOL;
      out.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    if (vt == VT_DATE && ParseDateText(text, date)) {
      out.vt = VT_DATE;
      out.date = date;
      return S_OK;
    }
    const HRESULT money = vt == VT_CY ? ParseMoney(text, n) : S_FALSE;
    if (FAILED(money)) return money;
    if (money == S_FALSE && !ParseNumber(text, n)) return DISP_E_TYPEMISMATCH;
    // Text never names an infinity: this one is a number too large for any type.
    if (n.Kind == TNumber::Real && std::isinf(n.D)) return DISP_E_OVERFLOW;
    fromTrue = false;
  } else if (!NumberOf(source, n)) {
    return DISP_E_TYPEMISMATCH;
  }
  const HRESULT hr = StoreNumber(n, vt, fromTrue, out);
  if (FAILED(hr)) VariantInit(&out);
  return hr;
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, LCID, USHORT flags,
                            VARTYPE vt) {
  if (!dest || !source) return E_INVALIDARG;
  if (!IsValidVarType(source->vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) || (vt != VT_EMPTY && vt != VT_NULL && !IsValidVarType(vt)) ||
      vt == VT_VARIANT)
    return DISP_E_BADVARTYPE;
  VARIANT value;
  HRESULT hr = Dereference(*source, value);
  if (FAILED(hr)) return hr;
  VARIANT result;
  try {
    hr = ChangeScalar(value, flags, vt, result);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  VariantClear(dest);
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, source, LOCALE_USER_DEFAULT, flags, vt);
}

HRESULT VarCyFromR8(DOUBLE value, CY* result) {
  if (!result) return E_POINTER;
  TNumber n;
  n.Kind = TNumber::Real;
  n.D = value;
  return ToMoney(n, result->int64);
}

HRESULT VarR8FromCy(CY value, DOUBLE* result) {
  if (!result) return E_POINTER;
  *result = static_cast<double>(value.int64) / CurrencyScale;
  return S_OK;
}

std::string VarTypeName(VARTYPE vt) {
  static const char* const names[] = {
      "VT_EMPTY", "VT_NULL", "VT_I2", "VT_I4", "VT_R4", "VT_R8", "VT_CY", "VT_DATE",
      "VT_BSTR", "VT_DISPATCH", "VT_ERROR", "VT_BOOL", "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL",
      "VT_15", "VT_I1", "VT_UI1", "VT_UI2", "VT_UI4", "VT_I8", "VT_UI8", "VT_INT", "VT_UINT",
      "VT_VOID", "VT_HRESULT"};
  const VARTYPE base = vt & VT_TYPEMASK;
  std::string text = base < std::size(names) ? names[base] : Format("VT_%u", base);
  if (vt & VT_ARRAY) text += "|VT_ARRAY";
  if (vt & VT_BYREF) text += "|VT_BYREF";
  return text;
}

// ---------------------------------------------------------------- SAFEARRAY

namespace {

constexpr USHORT StorageFlags = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE;
constexpr USHORT KindFlags = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
// Sizes past this are refused before any multiplication can wrap.
constexpr ULONGLONG MaxArrayBytes = ULONGLONG(1) << 40;

// The blocks (descriptor blocks and data) this runtime allocated: only those
// it ever frees, so that a host's own array, whatever its flags say, is
// never handed to free().
class TArrayBlocks {
public:
  void* Allocate(std::size_t size) {
    void* block = std::calloc(1, size);
    if (!block) return nullptr;
    try {
      std::lock_guard<std::mutex> lock(FLock);
      FBlocks.insert(block);
    } catch (const std::bad_alloc&) {
      std::free(block);
      return nullptr;
    }
    return block;
  }
  bool Owns(const void* block) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBlocks.count(block) != 0;
  }
  // Frees the block when it is ours; false (and nothing done) otherwise.
  bool Free(void* block) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FBlocks.erase(block)) return false;
    }
    std::free(block);
    return true;
  }

private:
  mutable std::mutex FLock;
  std::unordered_set<const void*> FBlocks;
};

TArrayBlocks& ArrayBlocks() {
  static TArrayBlocks blocks;
  return blocks;
}

char* PrefixOf(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - SafeArrayPrefixSize; }

// The VARTYPE's four bytes: the last of the prefix, just before the descriptor.
char* VartypeSlotOf(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - sizeof(DWORD); }

// Zeroed storage for count elements (one byte for none), whose zeros are
// empty strings, null interfaces and VT_EMPTY variants.
void* AllocateElements(ULONGLONG count, ULONG size) {
  return ArrayBlocks().Allocate(count ? count * size : 1);
}

// What an element holds, as fFeatures says.
enum class TElementKind { Plain, BStr, Interface, Variant };

// The kind the flags name; false for two at once.
bool KindOfFlags(USHORT features, TElementKind& kind) {
  switch (features & KindFlags) {
    case 0: kind = TElementKind::Plain; return true;
    case FADF_BSTR: kind = TElementKind::BStr; return true;
    case FADF_UNKNOWN: case FADF_DISPATCH: kind = TElementKind::Interface; return true;
    case FADF_VARIANT: kind = TElementKind::Variant; return true;
    default: return false;
  }
}

TElementKind KindOfType(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return TElementKind::BStr;
    case VT_UNKNOWN: case VT_DISPATCH: return TElementKind::Interface;
    case VT_VARIANT: return TElementKind::Variant;
    default: return TElementKind::Plain;
  }
}

// The element kind, from the flags and the VARTYPE prefix (which must agree
// where both name one), checked against cbElements so that no walk steps by
// a size the elements do not have.
HRESULT ElementKindOf(SAFEARRAY* array, TElementKind& kind) {
  if (!array || array->cbElements == 0 || !KindOfFlags(array->fFeatures, kind))
    return E_INVALIDARG;
  if (array->fFeatures & FADF_RECORD) return DISP_E_BADVARTYPE;  // no IRecordInfo here
  VARTYPE vt = VT_EMPTY;
  if ((array->fFeatures & FADF_HAVEVARTYPE) && SUCCEEDED(SafeArrayGetVartype(array, &vt))) {
    const TElementKind typed = KindOfType(vt);
    if (kind == TElementKind::Plain)
      kind = typed;
    else if (typed != kind)
      return E_INVALIDARG;
  }
  switch (kind) {
    case TElementKind::BStr: return array->cbElements == sizeof(BSTR) ? S_OK : E_INVALIDARG;
    case TElementKind::Interface:
      return array->cbElements == sizeof(IUnknown*) ? S_OK : E_INVALIDARG;
    case TElementKind::Variant: return array->cbElements == sizeof(VARIANT) ? S_OK : E_INVALIDARG;
    case TElementKind::Plain: return S_OK;
  }
  return E_INVALIDARG;
}

ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

USHORT FeatureOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEIID;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEIID;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    default: return FADF_HAVEVARTYPE;
  }
}

// The element count of the bounds; false when the elements would not fit in
// memory (a product past 64 bits would wrap to a small count).
bool ElementCount(const SAFEARRAY* array, ULONGLONG& count) {
  count = array->cDims ? 1 : 0;
  for (USHORT i = 0; i < array->cDims; ++i) {
    const ULONGLONG elements = array->rgsabound[i].cElements;
    if (elements && count > MaxArrayBytes / elements) return false;
    count *= elements;
  }
  return array->cbElements == 0 || count <= MaxArrayBytes / array->cbElements;
}

void* ElementOf(SAFEARRAY* array, ULONGLONG index) {
  return static_cast<char*>(array->pvData) + index * array->cbElements;
}

void ClearElement(TElementKind kind, void* element) {
  switch (kind) {
    case TElementKind::BStr:
      SysFreeString(*static_cast<BSTR*>(element));
      *static_cast<BSTR*>(element) = nullptr;
      break;
    case TElementKind::Interface:
      if (IUnknown* p = std::exchange(*static_cast<IUnknown**>(element), nullptr)) p->Release();
      break;
    case TElementKind::Variant: VariantClear(static_cast<VARIANT*>(element)); break;
    case TElementKind::Plain: break;
  }
}

void ClearElements(SAFEARRAY* array, TElementKind kind, ULONGLONG from, ULONGLONG to) {
  if (!array->pvData || kind == TElementKind::Plain) return;
  for (ULONGLONG i = from; i < to; ++i) ClearElement(kind, ElementOf(array, i));
}

// Copies one element into empty storage.
HRESULT CopyElement(TElementKind kind, const void* from, void* to, ULONG size) {
  switch (kind) {
    case TElementKind::BStr: {
      BSTR s = *static_cast<const BSTR*>(from);
      BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
      if (s && !copy) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(to) = copy;
      return S_OK;
    }
    case TElementKind::Interface: {
      IUnknown* p = *static_cast<IUnknown* const*>(from);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(to) = p;
      return S_OK;
    }
    case TElementKind::Variant:
      VariantInit(static_cast<VARIANT*>(to));
      return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    case TElementKind::Plain:
      std::memcpy(to, from, size);
      return S_OK;
  }
  return E_UNEXPECTED;
}

bool MayFree(const SAFEARRAY* array) { return !(array->fFeatures & StorageFlags); }

HRESULT ElementAt(SAFEARRAY* array, const LONG* indices, void*& element) {
  if (!array || !indices || !array->pvData || array->cDims == 0) return E_INVALIDARG;
  ULONGLONG offset = 0, stride = 1;
  for (USHORT i = 0; i < array->cDims; ++i) {
    const SAFEARRAYBOUND& bound = array->rgsabound[i];
    const LONGLONG index = LONGLONG(indices[i]) - bound.lLbound;
    if (index < 0 || index >= LONGLONG(bound.cElements)) return DISP_E_BADINDEX;
    offset += ULONGLONG(index) * stride;
    stride *= bound.cElements;
  }
  element = ElementOf(array, offset);
  return S_OK;
}

// Holds the array locked for the time of an element access, so that no one
// destroys it meanwhile.
class TArrayLock {
public:
  explicit TArrayLock(SAFEARRAY* array) : FArray(array) { SafeArrayLock(FArray); }
  ~TArrayLock() { SafeArrayUnlock(FArray); }
  TArrayLock(const TArrayLock&) = delete;
  TArrayLock& operator=(const TArrayLock&) = delete;

private:
  SAFEARRAY* FArray;
};

}  // namespace

HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** array) {
  if (!array) return E_POINTER;
  *array = nullptr;
  if (dims == 0 || dims > 64) return E_INVALIDARG;
  const std::size_t size =
      SafeArrayPrefixSize + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  char* block = static_cast<char*>(ArrayBlocks().Allocate(size));
  if (!block) return E_OUTOFMEMORY;
  *array = reinterpret_cast<SAFEARRAY*>(block + SafeArrayPrefixSize);
  (*array)->cDims = static_cast<USHORT>(dims);
  return S_OK;
}

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array) {
  if (!array) return E_POINTER;
  *array = nullptr;
  if (ElementSize(vt) == 0) return DISP_E_BADVARTYPE;
  const HRESULT hr = SafeArrayAllocDescriptor(dims, array);
  if (FAILED(hr)) return hr;
  SAFEARRAY* result = *array;
  result->cbElements = ElementSize(vt);
  result->fFeatures = FeatureOf(vt);
  if (result->fFeatures & FADF_HAVEIID)
    SafeArraySetIID(result, vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
  else
    *reinterpret_cast<DWORD*>(VartypeSlotOf(result)) = vt;
  return S_OK;
}

HRESULT SafeArrayAllocData(SAFEARRAY* array) {
  if (!array || array->cbElements == 0) return E_INVALIDARG;
  ULONGLONG count = 0;
  if (!ElementCount(array, count)) return E_OUTOFMEMORY;
  void* data = AllocateElements(count, array->cbElements);
  if (!data) return E_OUTOFMEMORY;
  array->pvData = data;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  if (!bounds) return nullptr;
  SAFEARRAY* array = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, dims, &array))) return nullptr;
  for (UINT i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = bounds[i];
  if (FAILED(SafeArrayAllocData(array))) {
    SafeArrayDestroyDescriptor(array);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  if (!array->pvData) return S_OK;
  TElementKind kind = TElementKind::Plain;
  ULONGLONG count = 0;
  // A descriptor whose elements cannot be walked safely keeps them as they are.
  if (SUCCEEDED(ElementKindOf(array, kind)) && ElementCount(array, count))
    ClearElements(array, kind, 0, count);
  if (MayFree(array) && ArrayBlocks().Free(array->pvData)) array->pvData = nullptr;
  return S_OK;
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  if (MayFree(array)) ArrayBlocks().Free(PrefixOf(array));
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  const HRESULT hr = SafeArrayDestroyData(array);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(array);
}

HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound) {
  if (!array || !bound || array->cDims == 0) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  TElementKind kind = TElementKind::Plain;
  HRESULT hr = ElementKindOf(array, kind);
  if (FAILED(hr)) return hr;
  if (!MayFree(array) || (array->pvData && !ArrayBlocks().Owns(array->pvData)))
    return E_INVALIDARG;
  SAFEARRAYBOUND& last = array->rgsabound[array->cDims - 1];
  ULONGLONG oldCount = 0, newCount = 0;
  ElementCount(array, oldCount);
  const SAFEARRAYBOUND old = last;
  last = *bound;
  const bool fits = ElementCount(array, newCount);
  last = old;
  if (!fits) return E_OUTOFMEMORY;
  void* data = AllocateElements(newCount, array->cbElements);
  if (!data) return E_OUTOFMEMORY;
  const ULONGLONG kept = std::min(oldCount, newCount);
  if (array->pvData) {
    // The elements move bit for bit: what they own goes with them.
    std::memcpy(data, array->pvData, kept * array->cbElements);
    ClearElements(array, kind, kept, oldCount);
    ArrayBlocks().Free(array->pvData);
  }
  array->pvData = data;
  last = *bound;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  const USHORT features = array->fFeatures;
  if (features & FADF_HAVEVARTYPE) {
    DWORD stored = 0;
    std::memcpy(&stored, VartypeSlotOf(array), sizeof(stored));
    *vt = static_cast<VARTYPE>(stored);
  } else if (features & FADF_BSTR) {
    *vt = VT_BSTR;
  } else if (features & FADF_UNKNOWN) {
    *vt = VT_UNKNOWN;
  } else if (features & FADF_DISPATCH) {
    *vt = VT_DISPATCH;
  } else if (features & FADF_VARIANT) {
    *vt = VT_VARIANT;
  } else if (features & FADF_RECORD) {
    *vt = VT_RECORD;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayGetIID(SAFEARRAY* array, GUID* iid) {
  if (!array || !iid || !(array->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
  std::memcpy(iid, PrefixOf(array), sizeof(GUID));
  return S_OK;
}

HRESULT SafeArraySetIID(SAFEARRAY* array, REFGUID iid) {
  if (!array || !(array->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
  std::memcpy(PrefixOf(array), &iid, sizeof(GUID));
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(LONGLONG(b.lLbound) + LONGLONG(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element) {
  if (!element) return E_INVALIDARG;
  return ElementAt(array, indices, *element);
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (!value) return E_INVALIDARG;
  TElementKind kind = TElementKind::Plain;
  HRESULT hr = ElementKindOf(array, kind);
  if (FAILED(hr)) return hr;
  void* element = nullptr;
  hr = ElementAt(array, indices, element);
  if (FAILED(hr)) return hr;
  TArrayLock lock(array);
  return CopyElement(kind, element, value, array->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value) {
  TElementKind kind = TElementKind::Plain;
  HRESULT hr = ElementKindOf(array, kind);
  if (FAILED(hr)) return hr;
  void* element = nullptr;
  hr = ElementAt(array, indices, element);
  if (FAILED(hr)) return hr;
  TArrayLock lock(array);
  switch (kind) {
    case TElementKind::BStr: {
      // value is the string itself.
      const BSTR source = static_cast<BSTR>(const_cast<void*>(value));
      BSTR copy = nullptr;
      hr = CopyElement(kind, &source, &copy, array->cbElements);
      if (FAILED(hr)) return hr;
      ClearElement(kind, element);
      *static_cast<BSTR*>(element) = copy;
      return S_OK;
    }
    case TElementKind::Interface: {
      auto p = static_cast<IUnknown*>(const_cast<void*>(value));
      if (p) p->AddRef();
      ClearElement(kind, element);
      *static_cast<IUnknown**>(element) = p;
      return S_OK;
    }
    case TElementKind::Variant:
      if (!value) return E_INVALIDARG;
      return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
    case TElementKind::Plain:
      if (!value) return E_INVALIDARG;
      std::memcpy(element, value, array->cbElements);
      return S_OK;
  }
  return E_UNEXPECTED;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0xFFFF) return E_UNEXPECTED;  // as Windows caps it
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayCopyData(SAFEARRAY* source, SAFEARRAY* target) {
  if (!source || !target || source->cDims != target->cDims ||
      source->cbElements != target->cbElements || !source->pvData || !target->pvData)
    return E_INVALIDARG;
  for (USHORT i = 0; i < source->cDims; ++i)
    if (source->rgsabound[i].cElements != target->rgsabound[i].cElements ||
        source->rgsabound[i].lLbound != target->rgsabound[i].lLbound)
      return E_INVALIDARG;
  TElementKind kind = TElementKind::Plain, targetKind = TElementKind::Plain;
  HRESULT hr = ElementKindOf(source, kind);
  if (SUCCEEDED(hr)) hr = ElementKindOf(target, targetKind);
  if (FAILED(hr)) return hr;
  if (kind != targetKind) return E_INVALIDARG;
  ULONGLONG count = 0;
  if (!ElementCount(source, count)) return E_INVALIDARG;
  ClearElements(target, kind, 0, count);
  for (ULONGLONG i = 0; i < count; ++i) {
    hr = CopyElement(kind, ElementOf(source, i), ElementOf(target, i), source->cbElements);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!array) return S_OK;
  TElementKind kind = TElementKind::Plain;
  HRESULT hr = ElementKindOf(array, kind);
  if (FAILED(hr)) return hr;
  SAFEARRAY* result = nullptr;
  hr = SafeArrayAllocDescriptor(array->cDims, &result);
  if (FAILED(hr)) return hr;
  // The documented prefix goes with the type it describes, read no further
  // back than the flags promise: a host that has the VARTYPE laid out only
  // the four bytes before its descriptor.
  const USHORT features = array->fFeatures & ~StorageFlags;
  if (features & FADF_HAVEIID)
    std::memcpy(PrefixOf(result), PrefixOf(array), SafeArrayPrefixSize);
  else if (features & FADF_HAVEVARTYPE)
    std::memcpy(VartypeSlotOf(result), VartypeSlotOf(array), sizeof(DWORD));
  result->fFeatures = features;
  result->cbElements = array->cbElements;
  std::memcpy(result->rgsabound, array->rgsabound, array->cDims * sizeof(SAFEARRAYBOUND));
  hr = array->pvData ? SafeArrayAllocData(result) : S_OK;
  if (SUCCEEDED(hr) && array->pvData) hr = SafeArrayCopyData(array, result);
  if (FAILED(hr)) {
    SafeArrayDestroy(result);
    return hr;
  }
  *copy = result;
  return S_OK;
}

// ---------------------------------------------------------------- EXCEPINFO

void ClearExcepInfo(EXCEPINFO& info) {
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  std::memset(&info, 0, sizeof(info));
}

// ---------------------------------------------------------------- error information

namespace {

class TErrorInfo : public TImplements<TComObject, IErrorInfo, ICreateErrorInfo> {
public:
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = FGuid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return Copy(FSource, source); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
    return Copy(FDescription, description);
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override {
    return Copy(FHelpFile, helpFile);
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_INVALIDARG;
    *helpContext = FHelpContext;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    FGuid = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override { return Assign(FSource, source); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override {
    return Assign(FDescription, description);
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) override {
    return Assign(FHelpFile, helpFile);
  }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) override {
    FHelpContext = helpContext;
    return S_OK;
  }

private:
  static HRESULT Copy(const TBStr& from, BSTR* to) {
    if (!to) return E_INVALIDARG;
    *to = SysAllocStringLen(from.Get() ? from.Get() : u"", from.Length());
    return *to ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Assign(TBStr& to, LPOLESTR from) {
    to = TBStr(from);
    return S_OK;
  }

  GUID FGuid = GUID_NULL;
  TBStr FSource, FDescription, FHelpFile;
  DWORD FHelpContext = 0;
};

thread_local TComPtr<IErrorInfo> ThreadErrorInfo;

}  // namespace

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  ThreadErrorInfo = info;
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = ThreadErrorInfo.Detach();
  return *info ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  try {
    TComPtr<TErrorInfo> object = MakeComObject<TErrorInfo>();
    *info = static_cast<ICreateErrorInfo*>(object.Get());
    (*info)->AddRef();
    return S_OK;
  } catch (const std::bad_alloc&) {
    *info = nullptr;
    return E_OUTOFMEMORY;
  }
}

void SetOleErrorInfo(REFGUID iid, const std::string& source, const std::string& description,
                     const std::string& helpFile, DWORD helpContext) {
  TComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.Put()))) return;
  create->SetGUID(iid);
  create->SetSource(TBStr(source).Get());
  create->SetDescription(TBStr(description).Get());
  create->SetHelpFile(TBStr(helpFile).Get());
  create->SetHelpContext(helpContext);
  SetErrorInfo(0, create.As<IErrorInfo>().Get());
}

// ---------------------------------------------------------------- TOleVariant

TOleVariant::TOleVariant(const VARIANT& other) {
  VariantInit(this);
  const HRESULT hr = VariantCopy(this, &other);
  if (FAILED(hr)) throw EOleSysError(SysErrorMessageOf(hr), hr);
}

TOleVariant::TOleVariant(TOleVariant&& other) noexcept {
  *static_cast<VARIANT*>(this) = other;
  VariantInit(&other);
}

TOleVariant::TOleVariant(LONG value) {
  VariantInit(this);
  vt = VT_I4;
  lVal = value;
}

TOleVariant::TOleVariant(LONGLONG value) {
  VariantInit(this);
  vt = VT_I8;
  llVal = value;
}

TOleVariant::TOleVariant(DOUBLE value) {
  VariantInit(this);
  vt = VT_R8;
  dblVal = value;
}

TOleVariant::TOleVariant(bool value) {
  VariantInit(this);
  vt = VT_BOOL;
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

TOleVariant::TOleVariant(BYTE value) {
  VariantInit(this);
  vt = VT_UI1;
  bVal = value;
}

TOleVariant::TOleVariant(CY value) {
  VariantInit(this);
  vt = VT_CY;
  cyVal = value;
}

TOleVariant::TOleVariant(const std::string& ansi) {
  VariantInit(this);
  bstrVal = AnsiToBStr(ansi);
  vt = VT_BSTR;
}

TOleVariant::TOleVariant(IDispatch* value) {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = value;
  if (value) value->AddRef();
}

TOleVariant::TOleVariant(IUnknown* value) {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = value;
  if (value) value->AddRef();
}

TOleVariant TOleVariant::FromDate(DATE value) {
  TOleVariant v;
  v.vt = VT_DATE;
  v.date = value;
  return v;
}

TOleVariant TOleVariant::FromBStr(BSTR value) {
  TOleVariant v;
  v.bstrVal = SysAllocStringLen(value, SysStringLen(value));
  if (!v.bstrVal) throw std::bad_alloc();
  v.vt = VT_BSTR;
  return v;
}

TOleVariant TOleVariant::Null() {
  TOleVariant v;
  v.vt = VT_NULL;
  return v;
}

TOleVariant& TOleVariant::operator=(const TOleVariant& other) {
  if (this != &other) {
    TOleVariant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TOleVariant& TOleVariant::operator=(TOleVariant&& other) noexcept {
  if (this != &other) {
    VariantClear(this);
    *static_cast<VARIANT*>(this) = other;
    VariantInit(&other);
  }
  return *this;
}

void TOleVariant::Detach(VARIANT* target) {
  *target = *this;
  VariantInit(this);
}

TOleVariant TOleVariant::ChangeType(VARTYPE type) const {
  TOleVariant result;
  const HRESULT hr = VariantChangeType(&result, this, 0, type);
  if (FAILED(hr)) throw EOleSysError(SysErrorMessageOf(hr), hr);
  return result;
}

LONG TOleVariant::AsInteger() const { return ChangeType(VT_I4).lVal; }
LONGLONG TOleVariant::AsInt64() const { return ChangeType(VT_I8).llVal; }
DOUBLE TOleVariant::AsDouble() const { return ChangeType(VT_R8).dblVal; }
bool TOleVariant::AsBoolean() const { return ChangeType(VT_BOOL).boolVal != VARIANT_FALSE; }
CY TOleVariant::AsCurrency() const { return ChangeType(VT_CY).cyVal; }
DATE TOleVariant::AsDate() const { return ChangeType(VT_DATE).date; }

std::string TOleVariant::AsString() const {
  if (vt == VT_BSTR) return BStrToAnsi(bstrVal);
  TOleVariant text;
  const HRESULT hr = VariantChangeType(&text, this, VARIANT_ALPHABOOL, VT_BSTR);
  if (FAILED(hr)) throw EOleSysError(SysErrorMessageOf(hr), hr);
  return BStrToAnsi(text.bstrVal);
}
