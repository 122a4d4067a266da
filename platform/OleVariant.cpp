// VARIANT and its conversions, where the system has no oleaut32.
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
#include "platform/OleDate.h"

using namespace OleDate;

// ---------------------------------------------------------------- VARIANT

void VariantInit(VARIANTARG* v) {
  // Zeroing everything, not just vt, leaves the pointer members null; ChangeScalar relies on that
  // when it sets an object type without an object. Old contents are overwritten without being
  // freed, so an owning variant needs VariantClear instead.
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

// A type is a known base type plus, optionally, the array and by-reference bits. VT_BYREF | VT_I4
// passes; a bare VT_VARIANT does not, as a variant can hold another only by reference or in an
// array. VT_EMPTY and VT_NULL take neither bit, having no data to point at.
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
  // A by-reference variant does not own what it points at, so it is only reset and its target
  // stays as it is.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      if (v->parray) {
        const HRESULT hr = SafeArrayDestroy(v->parray);
        // If the array cannot be destroyed, the variant keeps it and its type, so the caller still
        // has hold of it.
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
  // The bitwise copy is already complete for plain scalars and for by-reference variants, which go
  // on sharing their target. The branches below replace or add a reference to the contents that
  // need an owner of their own. dest is written last, so a failure leaves it untouched.
  VARIANT copy = source;
  if (!(source.vt & VT_BYREF)) {
    if (source.vt & VT_ARRAY) {
      if (source.parray) {
        const HRESULT hr = SafeArrayCopy(source.parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (source.vt == VT_BSTR) {
      if (source.bstrVal) {
        // Copying by stored length rather than up to the first zero keeps zero characters inside
        // the string.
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
  // value borrows its strings, arrays and objects from the source, so it must not be passed to
  // VariantClear. The callers use CopyInto or ChangeScalar to make an owned result from it.
  VariantInit(&value);
  if (!(source.vt & VT_BYREF)) {
    value = source;
    return S_OK;
  }
  if (!source.byref) return E_INVALIDARG;
  const VARTYPE vt = source.vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    // Refusing a second reference here also means that value comes out without VT_BYREF on
    // success.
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
    // Types of equal size share a branch, because only the bits are moved; value.vt, set above,
    // tells signed from unsigned.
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
  // The copy is finished before dest is cleared. A failed copy thus leaves dest as it was, and a
  // source whose contents hang on dest is still alive while being read.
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
  // dest may be the same variant as source: the value is fetched and deep-copied before dest is
  // cleared, which turns a by-reference variant into a by-value one in place.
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
  // Created once, on first use, and kept for the life of the process, so callers must not free it.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// Tries the exact forms first: signed 64-bit, then unsigned, then double. "42" becomes Signed,
// "18446744073709551615" Unsigned, and "1e3" Real, as the integer parse stops at the 'e'. The
// whole text must be used up each time; number is written only on success.
bool ParseNumber(const std::string& text, TNumber& number) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no leading plus, so it is stepped over here. The next test then refuses a
  // second sign, as in "++1" or "+-1".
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
  // An unsigned parse makes sense only without a minus; negative numbers below the signed range go
  // on to the double.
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
    // A second point does not match here and falls through to the digit test, which ends the parse
    // with S_FALSE.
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
    // Leaves room for the largest next step, times ten plus nine, so that the unsigned value
    // cannot wrap.
    if (magnitude > (ULLONG_MAX - 9) / 10) return DISP_E_OVERFLOW;
    magnitude = magnitude * 10 + static_cast<ULONGLONG>(c - '0');
    if (decimals >= 0) ++decimals;
  }
  // Catches texts without a single digit, such as an empty one, "-" or ".".
  if (!digits) return S_FALSE;
  for (int i = decimals < 0 ? 0 : decimals; i < 4; ++i) {
    if (magnitude > ULLONG_MAX / 10) return DISP_E_OVERFLOW;
    magnitude *= 10;
  }
  if (dropped == AboveHalf || (dropped == Half && magnitude % 2 != 0)) ++magnitude;
  // The negative range reaches one further than the positive one. Negating in unsigned arithmetic
  // below lets that last value become LLONG_MIN without a signed overflow.
  const ULONGLONG limit = static_cast<ULONGLONG>(LLONG_MAX) + (negative ? 1 : 0);
  if (magnitude > limit) return DISP_E_OVERFLOW;
  number.Kind = TNumber::Money;
  number.I = negative ? static_cast<LONGLONG>(0 - magnitude) : static_cast<LONGLONG>(magnitude);
  return S_OK;
}

bool ParseBool(const std::string& text, bool& value) {
  // The comma stores the flag and then returns true for "recognised", so the result says whether
  // the text was a Boolean, not which one.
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

// Moves pos only on a match, so a caller can probe for an optional character and go on from the
// same place.
bool Expect(const std::string& text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) return ++pos, true;
  return false;
}

bool ParseTimePart(const std::string& text, std::size_t& pos, DATE& time) {
  int h = 0, n = 0, s = 0;
  if (!ReadInt(text, pos, 2, h) || !Expect(text, pos, ':') || !ReadInt(text, pos, 2, n))
    return false;
  // Seconds are optional, but a second colon must be followed by digits: "12:30" passes, "12:30:"
  // does not.
  if (Expect(text, pos, ':') && !ReadInt(text, pos, 2, s)) return false;
  return TryEncodeTime(static_cast<WORD>(h), static_cast<WORD>(n), static_cast<WORD>(s), 0, time);
}

// The number of digits typed decides, not the value: "29" is 2029 and "30" is 1930, while "0029"
// stays year 29.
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
  // The first number was an hour, so parsing starts over from the beginning. The result is a bare
  // time with no day part.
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
    // Also reached by four digits without a dash, since Expect left pos alone; the digit count
    // refuses them here.
    if (firstDigits > 2 || !Expect(text, pos, '.') || !ReadInt(text, pos, 2, b) ||
        !Expect(text, pos, '.'))
      return false;
    const std::size_t yearStart = pos;
    if (!ReadInt(text, pos, 4, c)) return false;
    const int year = FullYear(c, pos - yearStart);
    if (!TryEncodeDate(static_cast<WORD>(year), static_cast<WORD>(b), static_cast<WORD>(a), date))
      return false;
  }
  // After the date comes either the end or one separator and a full time. Extra year digits fail
  // here too: in "01.02.20245" the 5 is no separator.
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
  // A value that cannot be decoded as a date is written as a plain number instead of failing.
  if (!TryDecodeDateTime(date, y, m, d, h, n, s, ms)) return Format("%.15G", date);
  // Day zero serves as "no date": 0.5 prints just "12:00:00". Zero itself has no time either, so
  // it prints its date rather than an empty text. Milliseconds are neither printed nor counted as
  // a time.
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
  // The exponent is split off so that trimming cannot reach its zeros: "1.5E+20" must not become
  // "1.5E+2". Zeros go only when there is a point, as those of "100" carry value.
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
  // Negated as unsigned, so that LLONG_MIN has a magnitude too.
  const ULONGLONG magnitude = negative ? 0 - static_cast<ULONGLONG>(value) : value;
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / CurrencyScale);
  ULONGLONG fraction = magnitude % CurrencyScale;
  if (fraction) {
    // Padding to four places keeps the leading zeros of the fraction: 10025 splits into 1 and 25,
    // becomes "0025" and prints as "1.0025". -15000 prints as "-1.5".
    std::string digits = Format("%.4llu", static_cast<unsigned long long>(fraction));
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// Rounds to an integer, halves to even.
double RoundEven(double value) {
  // For a tie, halving first moves the value off the midpoint between integers: 2.5 gives 2 *
  // round(1.25) = 2 and 3.5 gives 2 * round(1.75) = 4. A NaN stays a NaN, and the range checks of
  // the callers refuse it.
  if (std::fabs(value - std::trunc(value)) == 0.5) return 2.0 * std::round(value / 2.0);
  return std::round(value);
}

// Works on the remainder, without a double. By 10000, 25000 gives 2 and 35000 gives 4; -35000
// truncates to -3 and, being odd, moves away from zero to -4. The divisor must be positive and
// small enough for twice the remainder to fit.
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
      // The tests are negated so that NaN, which fails every comparison, is refused. The upper
      // bound is exclusive because LLONG_MAX has no exact double: it converts to 2^63, which must
      // itself be refused.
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
      // 2^64 needs its own test: ULLONG_MAX converts to exactly that double, so the comparison
      // with max alone would let it through to the cast. A value such as -0.4 rounds to negative
      // zero and is accepted as 0.
      if (!(r >= 0) || r >= 18446744073709551616.0 || r > static_cast<double>(max))
        return DISP_E_OVERFLOW;
      out = static_cast<ULONGLONG>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT ToMoney(const TNumber& n, LONGLONG& out) {
  // The largest whole number whose scaled value still fits, 922337203685477. Checking against it
  // first keeps the multiplications below from overflowing.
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
      // Scaled before rounding, so the tie rule applies to the fourth decimal, not to the whole
      // number.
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
  // The value is the 96-bit integer from Hi32 and Lo64, divided by ten to the power of scale. It
  // can stay an exact integer only with no scale and an empty high word; even 10 with scale 1 goes
  // through the double.
  if (d.scale == 0 && d.Hi32 == 0) {
    if (!negative) {
      n.Kind = TNumber::Unsigned;
      n.U = d.Lo64;
      return n;
    }
    // The magnitude 2^63 is allowed as well, since its negative is LLONG_MIN. Kind is left at its
    // default, Signed.
    if (d.Lo64 <= ULONGLONG(LLONG_MAX) + 1) {
      n.I = static_cast<LONGLONG>(0 - d.Lo64);
      return n;
    }
  }
  n.Kind = TNumber::Real;
  // Lo64 = 1250 with scale 2 and the sign set gives 12.5 here and -12.5 after the next line.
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
    // Without this, true would arrive as -1 and overflow in ToUnsigned. As it is, VT_UI1 gets 255,
    // while the signed types get -1 in the usual way.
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
      // A finite double must not turn into an infinite float; an infinity or NaN that was already
      // there passes through.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8: out.dblVal = n.AsDouble(); break;
    case VT_DATE: {
      const double d = n.AsDouble();
      // Written as negated comparisons so that NaN is refused with the values out of range.
      if (!(d >= MinDate) || !(d <= MaxDate)) return DISP_E_OVERFLOW;
      out.date = d;
      break;
    }
    case VT_CY: hr = ToMoney(n, out.cyVal.int64); break;
    // Compared without rounding, so 0.25 is true although it would be 0 as an integer.
    case VT_BOOL: out.boolVal = n.AsDouble() != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return hr;
}

// Declared ahead because ValueOfObject converts the property it fetched through ChangeScalar,
// which in turn calls ValueOfObject for objects.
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
  // An object whose value is another object is not followed further, which keeps the mutual
  // recursion from going on through a chain of objects.
  if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  return ChangeScalar(value, flags, vt, out);
}

// source by value; out receives a new owned value.
HRESULT ChangeScalar(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT& out) {
  VariantInit(&out);
  // The order of these tests matters. An equal type is copied first, so arrays, VT_NULL and
  // VT_ERROR can still be converted to themselves before the refusals below. VT_EMPTY and VT_NULL
  // as targets then accept any source, as they keep nothing of it.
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
    // A null object converts to a null object of the other type; there is nothing to query.
    if (!source.punkVal) return S_OK;
    // QueryInterface hands over a reference that out now owns, so no AddRef follows.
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
    // Boolean words convert to VT_BOOL and nothing else: "True" as a number is a type mismatch,
    // though a true VT_BOOL does convert. Numeric text such as "1" goes on to the number parsers,
    // also for VT_BOOL.
    if (ParseBool(text, flag)) {
      if (vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
      out.vt = VT_BOOL;
      out.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    // Text that is no date may still be a day number: "1.5" lacks the second point and goes on as
    // the number 1.5, while "1.5.24" is 1 May 2024.
    if (vt == VT_DATE && ParseDateText(text, date)) {
      out.vt = VT_DATE;
      out.date = date;
      return S_OK;
    }
    // Currency has its own parser so that the text reaches it without passing through a double.
    // S_FALSE, as for "1E3" or any other target type, leaves the text to ParseNumber.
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
  // Clears the type that StoreNumber had already set.
  if (FAILED(hr)) VariantInit(&out);
  return hr;
}

}  // namespace

// The locale argument is unnamed and has no effect: texts have the same fixed form for every LCID.
// Array types pass the check on vt, but ChangeScalar allows them only when the source has the same
// type.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, LCID, USHORT flags,
                            VARTYPE vt) {
  if (!dest || !source) return E_INVALIDARG;
  if (!IsValidVarType(source->vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) || (vt != VT_EMPTY && vt != VT_NULL && !IsValidVarType(vt)) ||
      vt == VT_VARIANT)
    return DISP_E_BADVARTYPE;
  VARIANT value;
  // value only borrows from source and is therefore not cleared on any path.
  HRESULT hr = Dereference(*source, value);
  if (FAILED(hr)) return hr;
  VARIANT result;
  // The conversions build std::string objects, which can throw; COM callers expect an HRESULT, not
  // an exception.
  try {
    hr = ChangeScalar(value, flags, vt, result);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // dest is touched only after success, so it keeps its value on an error, and it may be the same
  // variant as source.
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
  // NaN and values beyond the currency range return DISP_E_OVERFLOW and leave *result unchanged.
  return ToMoney(n, result->int64);
}

HRESULT VarR8FromCy(CY value, DOUBLE* result) {
  if (!result) return E_POINTER;
  *result = static_cast<double>(value.int64) / CurrencyScale;
  return S_OK;
}
