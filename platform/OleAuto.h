#pragma once
// OLE Automation: BSTR, VARIANT_BOOL, CURRENCY, DATE, VARIANT with its
// conversions, SAFEARRAY, IDispatch and the per-thread error information.
// Layouts and semantics are those of Windows.
#include <initializer_list>
#include <string>
#include "platform/ComTypes.h"

#ifndef _WIN32
struct ITypeInfo;  // platform/TypeInfo.h
#endif

// ---------------------------------------------------------------- BSTR
//
// A BSTR points at the first character; the 32-bit byte length stands before
// it and a zero character after the last one. nullptr is the empty string.
#ifndef _WIN32
using BSTR = OLECHAR*;

ZELVO_COM_API BSTR SysAllocString(LPCOLESTR text);  // nullptr for nullptr
// text may be nullptr: zeros.
ZELVO_COM_API BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
ZELVO_COM_API UINT SysStringLen(BSTR text);  // characters; 0 for nullptr
ZELVO_COM_API UINT SysStringByteLen(BSTR text);
ZELVO_COM_API void SysFreeString(BSTR text);
// Replaces *target by a copy of text; FALSE when out of memory.
ZELVO_COM_API INT SysReAllocString(BSTR* target, LPCOLESTR text);
ZELVO_COM_API INT SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length);
#endif

// The system's 8-bit text to and from automation strings, one character per
// byte (platform/CodePage.h).
BSTR AnsiToBStr(const std::string& text);
std::string BStrToAnsi(BSTR text);
std::string OleStrToAnsi(LPCOLESTR text);  // zero-terminated
// UTF-8 source texts (help strings) to automation strings.
BSTR Utf8ToBStr(const std::string& text);

// An owned BSTR, as the WideString of the window class library.
class TBStr {
public:
  TBStr() = default;
  explicit TBStr(const std::string& ansi) : FStr(AnsiToBStr(ansi)) {}
  explicit TBStr(LPCOLESTR text) : FStr(SysAllocString(text)) {}
  TBStr(const TBStr& other) : FStr(SysAllocStringLen(other.FStr, other.Length())) {}
  TBStr(TBStr&& other) noexcept : FStr(std::exchange(other.FStr, nullptr)) {}
  ~TBStr() { SysFreeString(FStr); }
  TBStr& operator=(TBStr other) noexcept {
    std::swap(FStr, other.FStr);
    return *this;
  }
  static TBStr Attach(BSTR text) {
    TBStr result;
    result.FStr = text;
    return result;
  }

  BSTR Get() const { return FStr; }
  BSTR Detach() { return std::exchange(FStr, nullptr); }
  // For an out parameter (BSTR*): frees the current text first.
  BSTR* Put() {
    SysFreeString(std::exchange(FStr, nullptr));
    return &FStr;
  }
  UINT Length() const { return SysStringLen(FStr); }
  std::string ToAnsi() const { return BStrToAnsi(FStr); }
  WideString ToUtf16() const { return WideString(FStr ? FStr : OLESTR(""), Length()); }

private:
  BSTR FStr = nullptr;
};

// ---------------------------------------------------------------- scalars

#ifndef _WIN32
using VARIANT_BOOL = SHORT;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Money: a signed 64-bit count of ten-thousandths.
struct CURRENCY {
  LONGLONG int64;
};
using CY = CURRENCY;
#endif
constexpr LONGLONG CurrencyScale = 10000;
// The money of a count of ten-thousandths (the system's CY is a union whose
// first member is the two 32-bit halves).
inline CY CurrencyOf(LONGLONG units) {
  CY money{};
  money.int64 = units;
  return money;
}

#ifndef _WIN32
// Days since 30 December 1899; the time of day is the fraction, whose sign
// is ignored (-1.25 is 29 December 1899, 06:00).
using DATE = double;

struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
#endif

// Calendar dates and times, as the run-time library has them; a date or time
// that does not exist (all zeros, 30 February, 24:00) raises EConvertError.
DATE EncodeDate(WORD year, WORD month, WORD day);
DATE EncodeTime(WORD hour, WORD minute, WORD second, WORD millisecond);
DATE EncodeDateTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                    WORD millisecond);
bool TryEncodeDate(WORD year, WORD month, WORD day, DATE& date);
bool TryEncodeTime(WORD hour, WORD minute, WORD second, WORD millisecond, DATE& time);
// Times are rounded to the millisecond. Years 1..9999; a DATE outside them
// raises EConvertError.
void DecodeDate(DATE date, WORD& year, WORD& month, WORD& day);
void DecodeTime(DATE date, WORD& hour, WORD& minute, WORD& second, WORD& millisecond);
void DecodeDateTime(DATE date, WORD& year, WORD& month, WORD& day, WORD& hour, WORD& minute,
                    WORD& second, WORD& millisecond);
bool IsValidDate(WORD year, WORD month, WORD day);
#ifndef _WIN32
// Windows forms: TRUE/FALSE instead of an exception.
ZELVO_COM_API INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date);
ZELVO_COM_API INT VariantTimeToSystemTime(DOUBLE date, SYSTEMTIME* time);
#endif

// ---------------------------------------------------------------- VARIANT

#ifndef _WIN32
using VARTYPE = USHORT;
using DISPID = LONG;
struct IDispatch;
struct IRecordInfo;  // records are not supported: VT_RECORD is a bad type here
struct SAFEARRAY;
struct VARIANT;

// VARENUM, DECIMAL, VARIANT, SAFEARRAY, DISPPARAMS and EXCEPINFO, shared with
// the C header.
#include "platform/zelvo_oleaut.h"
#endif
static_assert(sizeof(VARIANT) == 24 && alignof(VARIANT) == 8,
              "VARIANT is 24 bytes: vt, three reserved words, 16 bytes of value");
static_assert(sizeof(DECIMAL) == 16);

#ifndef _WIN32
// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;  // no DISPID_VALUE of an object
constexpr USHORT VARIANT_ALPHABOOL = 0x2;    // Booleans as "True"/"False", not "-1"/"0"

ZELVO_COM_API void VariantInit(VARIANTARG* v);
// Frees what the variant owns (BSTR, array, interface reference) and makes it
// VT_EMPTY; DISP_E_BADVARTYPE for an unknown type, DISP_E_ARRAYISLOCKED for
// a locked array (the variant is untouched). An array is destroyed as
// SafeArrayDestroy does: storage the caller made is left to the caller.
ZELVO_COM_API HRESULT VariantClear(VARIANTARG* v);
// Clears dest and makes a deep copy (strings and arrays copied, interfaces
// AddRef'd); a by-reference source is copied as a reference.
ZELVO_COM_API HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source);
// As VariantCopy, but a by-reference source gives its value.
ZELVO_COM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* source);
// Automation's conversion: numbers (I1..UI8, INT, UINT, R4, R8, CY, DATE;
// DECIMAL as a source),
// BSTR and BOOL each way; rounding to integers is to the nearest, halves to
// even; a value outside the target's range DISP_E_OVERFLOW; text that is no
// number, date or Boolean, VT_NULL, VT_ERROR or arrays to anything else
// DISP_E_TYPEMISMATCH; an object to a value through its DISPID_VALUE
// property (unless VARIANT_NOVALUEPROP). Numbers in text use '.' as the
// decimal point; dates are "dd.mm.yyyy", "dd.mm.yyyy hh:nn:ss" or "hh:nn:ss"
// (also "yyyy-mm-dd[Thh:nn:ss]" and two-digit years 1930..2029 when read).
// Booleans are -1/0 as numbers; as text "-1"/"0", or "True"/"False" with
// VARIANT_ALPHABOOL; "True"/"False" (any case) and numbers are read. A
// by-reference source gives its value. dest may be source; on failure dest
// is unchanged.
ZELVO_COM_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags,
                                        VARTYPE vt);
ZELVO_COM_API HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, LCID lcid,
                                          USHORT flags, VARTYPE vt);

// CURRENCY and doubles (halves to even; DISP_E_OVERFLOW out of range).
ZELVO_COM_API HRESULT VarCyFromR8(DOUBLE value, CY* result);
ZELVO_COM_API HRESULT VarR8FromCy(CY value, DOUBLE* result);
#endif

// "VT_I4", "VT_BSTR|VT_BYREF", ... for traces and messages.
std::string VarTypeName(VARTYPE vt);

// ---------------------------------------------------------------- SAFEARRAY
//
// Arrays may come from a host that built them itself, on its stack or in a
// structure, so everything is read from the descriptor as OLE Automation
// defines it, never from a private record:
// - the element kind from fFeatures: FADF_BSTR, FADF_UNKNOWN, FADF_DISPATCH
//   or FADF_VARIANT elements own what they hold; any other element is plain
//   bytes (cbElements of them);
// - with FADF_HAVEVARTYPE the element VARTYPE is the 32-bit value in the four
//   bytes before the descriptor, with FADF_HAVEIID the interface's IID is in
//   the sixteen before it (the two exclude each other);
// - storage flagged FADF_AUTO, FADF_STATIC, FADF_EMBEDDED or FADF_FIXEDSIZE
//   is never freed, and a descriptor or data block is freed only when this
//   runtime allocated it: destroying a host's array clears its elements and
//   leaves the memory to the host.
// SafeArrayCreate* write the same prefix and flags: FADF_HAVEVARTYPE, or
// FADF_HAVEIID with IID_IUnknown / IID_IDispatch for interface elements.

// SAFEARRAY and SAFEARRAYBOUND: platform/zelvo_oleaut.h.

#ifndef _WIN32
constexpr USHORT FADF_AUTO = 0x0001;       // on the stack
constexpr USHORT FADF_STATIC = 0x0002;     // statically allocated
constexpr USHORT FADF_EMBEDDED = 0x0004;   // inside a structure
constexpr USHORT FADF_FIXEDSIZE = 0x0010;  // may not be resized or reallocated
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;
#endif
// The bytes a descriptor of this runtime has in front of it.
constexpr std::size_t SafeArrayPrefixSize = 16;

#ifndef _WIN32
// Element types: VT_I1..VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY,
// VT_DATE, VT_BOOL, VT_ERROR, VT_DECIMAL, VT_BSTR, VT_VARIANT, VT_UNKNOWN,
// VT_DISPATCH. bounds: one per dimension, leftmost first (rgsabound holds
// them reversed).
ZELVO_COM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
ZELVO_COM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// The two halves of SafeArrayCreate: a zeroed descriptor with cDims set (the
// caller sets cbElements, fFeatures and the bounds), or with the element
// type's size, flags and prefix too; then data for its bounds.
ZELVO_COM_API HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** array);
ZELVO_COM_API HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array);
ZELVO_COM_API HRESULT SafeArrayAllocData(SAFEARRAY* array);
// Clears the elements (frees strings, releases interfaces, clears variants),
// then frees the data and the descriptor as far as they may be freed (see
// above); DISP_E_ARRAYISLOCKED while locked, and nothing is done.
ZELVO_COM_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
ZELVO_COM_API HRESULT SafeArrayDestroyData(SAFEARRAY* array);
ZELVO_COM_API HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* array);
// Changes the bound of the dimension stored last (whose elements lie
// furthest apart), keeping the elements that remain; those cut off are
// cleared. Refused for a locked array (DISP_E_ARRAYISLOCKED) and for storage
// the runtime may not reallocate (E_INVALIDARG).
ZELVO_COM_API HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound);
ZELVO_COM_API UINT SafeArrayGetDim(SAFEARRAY* array);
ZELVO_COM_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
// FADF_HAVEVARTYPE's prefix, else the type the flags name (VT_UNKNOWN or
// VT_DISPATCH also with FADF_HAVEIID); E_INVALIDARG when neither says.
ZELVO_COM_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// The prefix of an FADF_HAVEIID array (E_INVALIDARG without the flag).
ZELVO_COM_API HRESULT SafeArrayGetIID(SAFEARRAY* array, GUID* iid);
ZELVO_COM_API HRESULT SafeArraySetIID(SAFEARRAY* array, REFGUID iid);
// dim counts from 1, leftmost first; DISP_E_BADINDEX outside.
ZELVO_COM_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
ZELVO_COM_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// indices: one per dimension, the rightmost first (indices[0]), as in
// Windows. Get copies out into *value (a BSTR, VARIANT or interface is a copy
// the caller frees); Put copies in from value, which for BSTR, interface
// elements is the BSTR or interface pointer itself, otherwise points at the
// element's value. Both hold a lock for the time of the copy.
ZELVO_COM_API HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
ZELVO_COM_API HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices,
                                          const void* value);
// The address of an element.
ZELVO_COM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element);
ZELVO_COM_API HRESULT SafeArrayLock(SAFEARRAY* array);
ZELVO_COM_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Locks and gives the element storage.
ZELVO_COM_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
ZELVO_COM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// A new array of this runtime with the same type, bounds and elements
// (deep copies); the copy never carries the source's storage flags.
ZELVO_COM_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
// Replaces the elements of target, which has the same dimensions, bounds
// and element size, by copies of those of source.
ZELVO_COM_API HRESULT SafeArrayCopyData(SAFEARRAY* source, SAFEARRAY* target);
#endif

// ---------------------------------------------------------------- IDispatch

#ifndef _WIN32
using MEMBERID = DISPID;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_ABOUTBOX = -552;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
#endif

// DISPPARAMS and EXCEPINFO: platform/zelvo_oleaut.h.

// Frees the three strings and zeroes the record.
void ClearExcepInfo(EXCEPINFO& info);

#ifndef _WIN32
struct IDispatch : IUnknown {
  ZELVO_COM_INTERFACE(IDispatch, IUnknown, "{00020400-0000-0000-C000-000000000046}")
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count,
                                                  LCID lcid, DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* excepInfo, UINT* argErr) = 0;
};
ZELVO_INTERFACE_IID(IDispatch)
#endif

// ---------------------------------------------------------------- error information

#ifndef _WIN32
struct IErrorInfo : IUnknown {
  ZELVO_COM_INTERFACE(IErrorInfo, IUnknown, "{1CF2B120-547D-101B-8E65-08002B2BD119}")
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) = 0;
};
ZELVO_INTERFACE_IID(IErrorInfo)

struct ICreateErrorInfo : IUnknown {
  ZELVO_COM_INTERFACE(ICreateErrorInfo, IUnknown, "{22F03340-547D-101B-8E65-08002B2BD119}")
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) = 0;
};
ZELVO_INTERFACE_IID(ICreateErrorInfo)

struct ISupportErrorInfo : IUnknown {
  ZELVO_COM_INTERFACE(ISupportErrorInfo, IUnknown, "{DF0B3D60-548F-101B-8E65-08002B2BD119}")
  // S_OK when the methods of interface iid leave error information.
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) = 0;
};
ZELVO_INTERFACE_IID(ISupportErrorInfo)

// The calling thread's error information: SetErrorInfo replaces it (nullptr
// clears), GetErrorInfo hands it over and clears it (S_FALSE when none).
ZELVO_COM_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
ZELVO_COM_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
ZELVO_COM_API HRESULT CreateErrorInfo(ICreateErrorInfo** info);
#endif
// Builds error information from 8-bit texts and sets it for the thread.
void SetOleErrorInfo(REFGUID iid, const std::string& source, const std::string& description,
                     const std::string& helpFile = {}, DWORD helpContext = 0);

// ---------------------------------------------------------------- TOleVariant
//
// An owned VARIANT, as OleVariant of the window class library. It has the
// VARIANT layout, so &v passes where a VARIANT* is expected.
class TOleVariant : public VARIANT {
public:
  TOleVariant() { VariantInit(this); }
  TOleVariant(const VARIANT& other);
  TOleVariant(const TOleVariant& other) : TOleVariant(static_cast<const VARIANT&>(other)) {}
  TOleVariant(TOleVariant&& other) noexcept;
  TOleVariant(LONG value);
  TOleVariant(LONGLONG value);
  TOleVariant(DOUBLE value);
  TOleVariant(bool value);
  TOleVariant(BYTE value);
  TOleVariant(CY value);
  TOleVariant(const std::string& ansi);
  TOleVariant(const char* ansi) : TOleVariant(std::string(ansi)) {}
  TOleVariant(IDispatch* value);  // AddRef'd
  TOleVariant(IUnknown* value);   // AddRef'd
  static TOleVariant FromDate(DATE value);
  static TOleVariant FromBStr(BSTR value);  // copies
  static TOleVariant Null();
  ~TOleVariant() { VariantClear(this); }
  TOleVariant& operator=(const TOleVariant& other);
  TOleVariant& operator=(TOleVariant&& other) noexcept;

  bool IsEmpty() const { return vt == VT_EMPTY; }
  bool IsNull() const { return vt == VT_NULL; }
  void Clear() { VariantClear(this); }
  // For an out parameter (VARIANT*): cleared first.
  VARIANT* Put() {
    VariantClear(this);
    return this;
  }
  // Hands the contents to a caller's VARIANT; this becomes empty.
  void Detach(VARIANT* target);

  // The value converted with VariantChangeType; EOleSysError with the
  // DISP_E_* code when it does not convert.
  TOleVariant ChangeType(VARTYPE type) const;
  LONG AsInteger() const;
  LONGLONG AsInt64() const;
  DOUBLE AsDouble() const;
  bool AsBoolean() const;
  CY AsCurrency() const;
  DATE AsDate() const;
  std::string AsString() const;  // 8-bit
};
