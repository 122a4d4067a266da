// What this project adds to OLE Automation on every platform: 8-bit texts to
// and from BSTR, type names, EXCEPINFO and error information helpers, TOleVariant.
#include "platform/OleAuto.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/CodePage.h"
#include "platform/ComObj.h"

// ---------------------------------------------------------------- BSTR

BSTR AnsiToBStr(const std::string& text) {
  const WideString wide = AnsiToWide(text);
  // The explicit length keeps zero characters inside the text. An empty text still gives an
  // allocated BSTR of length 0, so nullptr here can only mean that memory ran out.
  BSTR result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!result) throw std::bad_alloc();
  return result;
}

std::string BStrToAnsi(BSTR text) {
  if (!text) return {};
  // The length comes from the BSTR's prefix, so embedded zeros survive; OleStrToAnsi stops at the
  // first one.
  return WideToAnsi(WideString(text, SysStringLen(text)));
}

std::string OleStrToAnsi(LPCOLESTR text) {
  if (!text) return {};
  return WideToAnsi(WideString(text));
}

BSTR Utf8ToBStr(const std::string& text) { return AnsiToBStr(Utf8ToAnsi(text)); }

std::string VarTypeName(VARTYPE vt) {
  // Indexed by the VARTYPE number itself, so the order is fixed and the unassigned 15 needs its
  // placeholder.
  static const char* const names[] = {
      "VT_EMPTY", "VT_NULL", "VT_I2", "VT_I4", "VT_R4", "VT_R8", "VT_CY", "VT_DATE",
      "VT_BSTR", "VT_DISPATCH", "VT_ERROR", "VT_BOOL", "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL",
      "VT_15", "VT_I1", "VT_UI1", "VT_UI2", "VT_UI4", "VT_I8", "VT_UI8", "VT_INT", "VT_UINT",
      "VT_VOID", "VT_HRESULT"};
  // The flags are masked off for the lookup and appended afterwards: VT_ARRAY with VT_BSTR
  // (0x2008) gives base 8 and "VT_BSTR|VT_ARRAY". A base past the table, such as 26, becomes
  // "VT_26".
  const VARTYPE base = vt & VT_TYPEMASK;
  std::string text = base < std::size(names) ? names[base] : Format("VT_%u", base);
  if (vt & VT_ARRAY) text += "|VT_ARRAY";
  if (vt & VT_BYREF) text += "|VT_BYREF";
  return text;
}

// ---------------------------------------------------------------- EXCEPINFO

void ClearExcepInfo(EXCEPINFO& info) {
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  // With the pointers zeroed, a second call frees nothing twice.
  std::memset(&info, 0, sizeof(info));
}

void SetOleErrorInfo(REFGUID iid, const std::string& source, const std::string& description,
                     const std::string& helpFile, DWORD helpContext) {
  TComPtr<ICreateErrorInfo> create;
  // On failure the thread keeps whatever error information it had before.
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
  // VariantCopy clears its destination first, so the raw memory must already be a valid empty
  // variant.
  VariantInit(this);
  const HRESULT hr = VariantCopy(this, const_cast<VARIANT*>(&other));
  if (FAILED(hr)) throw EOleSysError(SysErrorMessageOf(hr), hr);
}

TOleVariant::TOleVariant(TOleVariant&& other) noexcept {
  *static_cast<VARIANT*>(this) = other;
  // The bits now belong to this object, so the source is reset without being freed; VariantClear
  // would release what was just taken over.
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
  // Balances the Release that VariantClear does in the destructor. A null pointer is stored as
  // VT_DISPATCH all the same.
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
  // A null value has length 0 and becomes an allocated empty string.
  v.bstrVal = SysAllocStringLen(value, SysStringLen(value));
  if (!v.bstrVal) throw std::bad_alloc();
  // Set only once the string exists; if the allocation throws, v is still VT_EMPTY when it is
  // destroyed.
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
    // Copying first means that a failed copy throws while the old value is still intact.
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

// The target is overwritten without being cleared, so anything it owned must be freed beforehand.
void TOleVariant::Detach(VARIANT* target) {
  *target = *this;
  VariantInit(this);
}

TOleVariant TOleVariant::ChangeType(VARTYPE type) const {
  TOleVariant result;
  // The result goes to a separate variant, so this one keeps its type and value despite the cast.
  const HRESULT hr = VariantChangeType(&result, const_cast<TOleVariant*>(this), 0, type);
  if (FAILED(hr)) throw EOleSysError(SysErrorMessageOf(hr), hr);
  return result;
}

// Halves round to even: 2.5 gives 2 and 3.5 gives 4.
LONG TOleVariant::AsInteger() const { return ChangeType(VT_I4).lVal; }
LONGLONG TOleVariant::AsInt64() const { return ChangeType(VT_I8).llVal; }
DOUBLE TOleVariant::AsDouble() const { return ChangeType(VT_R8).dblVal; }
bool TOleVariant::AsBoolean() const { return ChangeType(VT_BOOL).boolVal != VARIANT_FALSE; }
CY TOleVariant::AsCurrency() const { return ChangeType(VT_CY).cyVal; }
DATE TOleVariant::AsDate() const { return ChangeType(VT_DATE).date; }

std::string TOleVariant::AsString() const {
  if (vt == VT_BSTR) return BStrToAnsi(bstrVal);
  TOleVariant text;
  // Unlike ChangeType(VT_BSTR), this passes VARIANT_ALPHABOOL, so a Boolean reads "True" or
  // "False" and not "-1" or "0".
  const HRESULT hr = VariantChangeType(&text, const_cast<TOleVariant*>(this), VARIANT_ALPHABOOL, VT_BSTR);
  if (FAILED(hr)) throw EOleSysError(SysErrorMessageOf(hr), hr);
  return BStrToAnsi(text.bstrVal);
}
