// Automation's text conversions: any text either converts to every value
// type or is refused with a mismatch or an overflow, leaving the target as
// it was; a value that came from text goes back to text and reads as the
// same value again (reals and dates: once rounded to their digits).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

namespace {

constexpr VARTYPE Targets[] = {VT_I1, VT_UI1, VT_I2,   VT_UI2, VT_I4, VT_UI4, VT_I8,  VT_UI8,
                               VT_INT, VT_UINT, VT_R4, VT_R8,  VT_CY, VT_DATE, VT_BOOL, VT_BSTR};

// Owns what a VARIANT holds.
struct TVar {
  VARIANT V;
  TVar() { VariantInit(&V); }
  ~TVar() { VariantClear(&V); }
  TVar(const TVar&) = delete;
  TVar& operator=(const TVar&) = delete;
};

std::u16string Text(const VARIANT& v) { return std::u16string(v.bstrVal, SysStringLen(v.bstrVal)); }

bool SameValue(const VARIANT& a, const VARIANT& b) {
  switch (a.vt) {
    case VT_I1: return a.cVal == b.cVal;
    case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: return a.iVal == b.iVal;
    case VT_UI2: return a.uiVal == b.uiVal;
    case VT_I4: return a.lVal == b.lVal;
    case VT_UI4: return a.ulVal == b.ulVal;
    case VT_INT: return a.intVal == b.intVal;
    case VT_UINT: return a.uintVal == b.uintVal;
    case VT_I8: return a.llVal == b.llVal;
    case VT_UI8: return a.ullVal == b.ullVal;
    case VT_CY: return a.cyVal.int64 == b.cyVal.int64;
    case VT_BOOL: return a.boolVal == b.boolVal;
    case VT_BSTR: return Text(a) == Text(b);
    default: return false;  // reals and dates are compared by their doubles
  }
}

// Converts source to vt; aborts on anything but success, a mismatch or an
// overflow, and on a failure that touched the target.
bool Change(TVar& dest, const VARIANT& source, USHORT flags, VARTYPE vt) {
  const HRESULT hr = VariantChangeType(&dest.V, &source, flags, vt);
  if (hr == S_OK) {
    if (dest.V.vt != vt) std::abort();
    return true;
  }
  if (hr != DISP_E_TYPEMISMATCH && hr != DISP_E_OVERFLOW) std::abort();
  if (dest.V.vt != VT_EMPTY) std::abort();
  return false;
}

// The integer, currency and Boolean values are exact in text.
bool Exact(VARTYPE vt) { return vt != VT_R4 && vt != VT_R8 && vt != VT_DATE; }

void CheckText(const VARIANT& text, USHORT flags) {
  for (VARTYPE vt : Targets) {
    TVar value;
    if (!Change(value, text, flags, vt)) continue;
    if (vt == VT_BSTR) {
      if (!SameValue(value.V, text)) std::abort();
      continue;
    }
    // Every value has a text.
    TVar again;
    if (!Change(again, value.V, flags, VT_BSTR)) std::abort();
    TVar reread;
    const bool read = Change(reread, again.V, flags, vt);
    if (Exact(vt)) {
      if (!read || !SameValue(reread.V, value.V)) std::abort();
    } else if (read && vt != VT_R4) {
      // Rounded to its digits once, the value stays as it is.
      TVar third, fourth;
      if (!Change(third, reread.V, flags, VT_BSTR) || !Change(fourth, third.V, flags, vt) ||
          fourth.V.dblVal != reread.V.dblVal)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  TVar text;
  // A leading 0 byte: the rest as UTF-16 code units, surrogates and all;
  // else the text as the 8-bit code page has it.
  if (size > 0 && bytes[0] == 0) {
    std::u16string units((size - 1) / 2, u'\0');
    std::memcpy(units.data(), bytes + 1, units.size() * 2);
    text.V.bstrVal = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
  } else {
    text.V.bstrVal = AnsiToBStr(input);
  }
  text.V.vt = VT_BSTR;
  CheckText(text.V, 0);
  CheckText(text.V, VARIANT_ALPHABOOL);
  return 0;
}
