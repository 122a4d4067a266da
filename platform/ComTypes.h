#pragma once
// The component object model as the system uses it: GUIDs, HRESULT codes,
// IUnknown and IClassFactory, the task allocator and the per-thread
// initialisation count. Names, layouts and semantics are those of Windows;
// here there is no marshalling, no out-of-process server and no apartment
// beyond the initialisation count. On Windows all of it is the system's and
// only the project's additions (TComPtr, GuidOf, UuidOf, OleCheck) remain.
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include "platform/SysUtils.h"
#include "platform/WinTypes.h"

#ifdef _WIN32
// On Windows the system is the component object model: its headers give the
// types, codes, interfaces and calls, and only what the project adds on top
// is declared below.
#include "platform/SystemHeaders.h"
// The entry points of a server DLL, exported for the system's COM.
#define ZELVO_STDAPI extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
// A DLL's names are its own unless exported.
#define ZELVO_MODULE_LOCAL
#else
#define STDMETHODCALLTYPE
// The entry points of a server library: C linkage, visible to dlsym.
#define ZELVO_STDAPI extern "C" __attribute__((visibility("default"))) HRESULT
// Module-private (one copy per shared object and program).
#define ZELVO_MODULE_LOCAL __attribute__((visibility("hidden")))
// The flat functions a host or client calls by name: C linkage and the names
// ole32 and oleaut32 export them under, so that programs in C, Python
// (ctypes) or Pascal can host a server. platform/zelvo_com.h declares them
// for C.
#define ZELVO_COM_API extern "C" __attribute__((visibility("default")))

using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LCID = DWORD;
using CHAR = char;
using FLOAT = float;
using DOUBLE = double;
// A literal automation string, as the system's OLESTR("text").
#define OLESTR(text) u##text

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
#endif

constexpr HRESULT MakeHResult(DWORD value) { return static_cast<HRESULT>(value); }

#ifndef _WIN32
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHResult(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = MakeHResult(0x8002000C);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHResult(0x8002000F);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHResult(0x8002801D);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHResult(0x80029C4A);

constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201);
constexpr HRESULT SELFREG_E_TYPELIB = MakeHResult(0x80040200);

constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHResult(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202);
constexpr HRESULT CONNECT_E_OVERRIDDEN = MakeHResult(0x80040203);

#endif

// The Windows system message of a code ("Catastrophic failure", ...), 8-bit;
// "Unknown error 0x%.8X" for codes without one.
std::string SysErrorMessageOf(HRESULT hr);

// ---------------------------------------------------------------- GUID

#ifndef _WIN32
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr IID IID_NULL = GUID_NULL;
#endif
// Order for maps keyed by GUID.
bool operator<(const GUID& a, const GUID& b);

namespace ComDetail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Parses "{8-4-4-4-12}"; false for any other text.
constexpr bool ParseGuid(const char* text, std::size_t length, GUID& guid) {
  if (length != 38 || text[0] != '{' || text[37] != '}') return false;
  unsigned char bytes[16] = {};
  std::size_t pos = 1;
  for (int i = 0; i < 16; ++i) {
    if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
      if (text[pos] != '-') return false;
      ++pos;
    }
    int hi = HexDigit(text[pos]), lo = HexDigit(text[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
    pos += 2;
  }
  guid.Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
  guid.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return true;
}
}  // namespace ComDetail

// A GUID constant from its text form, checked at compile time:
//   constexpr CLSID CLSID_Zelvo = GuidOf("{...}");
consteval GUID GuidOf(const char (&text)[39]) {
  GUID guid{};
  if (!ComDetail::ParseGuid(text, 38, guid)) throw "malformed GUID text";
  return guid;
}

// "{8-4-4-4-12}" in upper case, the registry's form.
std::string GUIDToString(REFGUID guid);
// Raises EConvertError "'%s' is not a valid GUID value" for other text.
GUID StringToGUID(const std::string& text);
// false for malformed text.
bool TryStringToGUID(const std::string& text, GUID& guid);
#ifndef _WIN32
// Windows forms: StringFromGUID2 writes 39 characters with the terminator
// and returns that count (0 when cch is too small); CLSIDFromString gives
// CO_E_CLASSSTRING for malformed text.
ZELVO_COM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cch);
ZELVO_COM_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
ZELVO_COM_API HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// The text form in a CoTaskMemAlloc'd string the caller frees.
ZELVO_COM_API HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
#endif

// ---------------------------------------------------------------- interfaces
//
// An interface is an abstract struct whose virtual table starts with
// IUnknown's three members. Each carries its identifier and base:
//   struct IFoo : IUnknown {
//     ZELVO_COM_INTERFACE(IFoo, IUnknown, "{...}")
//     virtual HRESULT STDMETHODCALLTYPE Bar(LONG x) = 0;
//   };
// which also makes IID_IFoo. Automation interfaces are declared with
// ZELVO_DUAL_INTERFACE of platform/TypeInfo.h instead.
#define ZELVO_COM_INTERFACE(Name, BaseName, text) \
  using ComBase = BaseName;                        \
  static constexpr IID Iid = GuidOf(text);

#define ZELVO_INTERFACE_IID(Name) inline constexpr IID IID_##Name = Name::Iid;

#ifndef _WIN32
struct IUnknown {
  static constexpr IID Iid = GuidOf("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
  ~IUnknown() = default;  // released, never deleted through an interface
};
ZELVO_INTERFACE_IID(IUnknown)

struct IClassFactory : IUnknown {
  ZELVO_COM_INTERFACE(IClassFactory, IUnknown, "{00000001-0000-0000-C000-000000000046}")
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
ZELVO_INTERFACE_IID(IClassFactory)
#endif

// The base a system interface derives from, for those of the system's own
// headers that carry no ComBase (only a base other than IUnknown is named).
template <class I>
struct TSystemComBase {
  using Type = IUnknown;
};

// The identifier of an interface type, like __uuidof.
template <class I>
const IID& UuidOf() {
#ifdef _WIN32
  if constexpr (!requires { I::Iid; }) return __uuidof(I);
  else
#endif
    return I::Iid;
}

// True when I is IID or one of its bases has it.
template <class I>
bool InterfaceHasIid(REFIID iid) {
  if (iid == UuidOf<I>()) return true;
  if constexpr (requires { typename I::ComBase; })
    return InterfaceHasIid<typename I::ComBase>(iid);
  else if constexpr (!std::is_same_v<I, IUnknown>)
    return InterfaceHasIid<typename TSystemComBase<I>::Type>(iid);
  else
    return false;
}

// ---------------------------------------------------------------- TComPtr
//
// A counted interface reference, as a Delphi interface variable:
//   TComPtr<IZelvo> drv;
//   OleCheck(CoCreateInstance(CLSID_Zelvo, nullptr, CLSCTX_INPROC_SERVER,
//                             IID_IZelvo, drv.PutVoid()));
//   TComPtr<IDispatch> disp = drv.As<IDispatch>();
template <class I>
class TComPtr {
public:
  TComPtr() = default;
  TComPtr(std::nullptr_t) {}
  // Takes one more reference.
  TComPtr(I* p) : FPtr(p) {
    if (FPtr) FPtr->AddRef();
  }
  TComPtr(const TComPtr& other) : TComPtr(other.FPtr) {}
  TComPtr(TComPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
  template <class J>
    requires std::is_convertible_v<J*, I*>
  TComPtr(const TComPtr<J>& other) : TComPtr(static_cast<I*>(other.Get())) {}
  ~TComPtr() { Reset(); }
  TComPtr& operator=(TComPtr other) noexcept {
    std::swap(FPtr, other.FPtr);
    return *this;
  }

  I* Get() const { return FPtr; }
  I* operator->() const { return FPtr; }
  I& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  void Reset() {
    if (FPtr) std::exchange(FPtr, nullptr)->Release();
  }
  // Adopts a reference the caller already owns.
  void Attach(I* p) {
    Reset();
    FPtr = p;
  }
  I* Detach() { return std::exchange(FPtr, nullptr); }
  // For an out parameter (I**): releases the current reference first.
  I** Put() {
    Reset();
    return &FPtr;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // QueryInterface; empty when the object has no J.
  template <class J>
  TComPtr<J> As() const {
    TComPtr<J> result;
    if (FPtr) FPtr->QueryInterface(UuidOf<J>(), result.PutVoid());
    return result;
  }
  // Hands one reference out through an out parameter (S_OK, or E_POINTER).
  HRESULT CopyTo(I** target) const {
    if (!target) return E_POINTER;
    *target = FPtr;
    if (FPtr) FPtr->AddRef();
    return S_OK;
  }

private:
  I* FPtr = nullptr;
};

template <class I, class J>
bool operator==(const TComPtr<I>& a, const TComPtr<J>& b) {
  return a.Get() == b.Get();
}

// ---------------------------------------------------------------- errors

// A failure HRESULT as an exception: OleCheck raises it; the exception guard
// of an automation object returns ErrorCode instead of E_UNEXPECTED.
class EOleSysError : public Exception {
public:
  EOleSysError(const std::string& message, HRESULT errorCode)
      : Exception(message), ErrorCode(errorCode) {}
  HRESULT ErrorCode;
};

// A failure with the error information the callee left (late binding,
// OleCheck after a call that set it).
class EOleException : public EOleSysError {
public:
  EOleException(const std::string& message, HRESULT errorCode, const std::string& source,
                const std::string& helpFile = {}, DWORD helpContext = 0)
      : EOleSysError(message, errorCode), Source(source), HelpFile(helpFile),
        HelpContext(helpContext) {}
  std::string Source;
  std::string HelpFile;
  DWORD HelpContext;
};

// Raises for a failure code: EOleException with the thread's error
// information when there is some, else EOleSysError with the system text.
void OleCheck(HRESULT hr);

// ---------------------------------------------------------------- runtime

#ifndef _WIN32
// The task allocator: memory that crosses an interface (arrays, strings the
// caller frees).
ZELVO_COM_API void* CoTaskMemAlloc(std::size_t size);
ZELVO_COM_API void* CoTaskMemRealloc(void* block, std::size_t size);
ZELVO_COM_API void CoTaskMemFree(void* block);

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);

// Per-thread count: the first call on a thread gives S_OK, later ones S_FALSE,
// each balanced by CoUninitialize. A mode different from the thread's first
// gives RPC_E_CHANGED_MODE (and is not counted).
ZELVO_COM_API HRESULT CoInitialize(void* reserved);
ZELVO_COM_API HRESULT CoInitializeEx(void* reserved, DWORD coInit);
ZELVO_COM_API void CoUninitialize();
// The thread's count (0 when not initialised).
int CoInitializeCount();

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER;
#endif
