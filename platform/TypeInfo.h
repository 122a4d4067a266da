#pragma once
// Type information from one declaration: each automation interface is
// declared once, and that declaration gives the C++ interface (its virtual
// table), the dispatch (GetIDsOfNames, Invoke) and the introspection
// (ITypeInfo, the type library listing). Server and clients include the same
// header, so they cannot disagree.
//
// Declaring an interface
// ----------------------
// List the members in virtual-table order, one row each:
//   M(kind, DISPID, Name, (parameters), "help string")
// kind is
//   Get   property read, method get_Name; the last parameter is [out,retval]
//   Put   property write, method put_Name; the last parameter is the value
//         (same DISPID as its Get, which must come first)
//   Call  method Name without a result; a value-type pointer parameter is
//         [out] (by reference for late-bound callers)
//   Func  method Name whose last parameter is its [out,retval]
// Parameters are written as in C++, with the automation names: BYTE, CHAR,
// SHORT, USHORT, LONG, ULONG, INT, UINT, LONGLONG, ULONGLONG, FLOAT, DOUBLE,
// CURRENCY (or CY), DATE, BSTR, VARIANT_BOOL, SCODE, VARIANT, IDispatch*,
// IUnknown* or any interface declared here ("IECRState*"); one more '*' for
// [out]. The parameter names are those of the type library. Use LONG, never
// `long` (64 bits here). Help strings are UTF-8 in the source.
//
// (each row but the last ends with a backslash)
//   #define IECRPort_MEMBERS(M)
//     M(Func, 1, Read, (LONG* Value), "Чтение параметров обмена")
//     M(Func, 2, Write, (LONG* Value), "Запись параметров обмена")
//     M(Get, 3, Port, (BYTE* Value), "Номер порта ККМ")
//     M(Put, 3, Port, (BYTE Value), "Номер порта ККМ")
//   ZELVO_DUAL_INTERFACE(IECRPort, IDispatch,
//                        "{0E8C3E51-5E7A-4B8E-9C52-3C1A2B7D0001}",
//                        "Параметры обмена", IECRPort_MEMBERS)
//
// gives
//   struct IECRPort : IDispatch {
//     virtual HRESULT Read(LONG* Value) = 0;      // in this order
//     virtual HRESULT Write(LONG* Value) = 0;
//     virtual HRESULT get_Port(BYTE* Value) = 0;
//     virtual HRESULT put_Port(BYTE Value) = 0;
//     static constexpr IID Iid; using ComBase = IDispatch;
//     static constexpr DISPID DispId_Read = 1, DispId_Write = 2, DispId_Port = 3;
//     static const TInterfaceInfo& InterfaceInfo();
//   };
//   constexpr IID IID_IECRPort;
// A Put makes no DispId_ constant of its own (it has its Get's). An
// interface may also derive from another dual interface; its members then
// follow the base's. An outgoing (event) interface is declared the same way.
// The rows are checked against the C++ signature when InterfaceInfo() is
// first called (std::logic_error naming interface and member), so a test
// that builds the type library finds a wrong row.
//
// The type library
// ----------------
// A set of declarations with a name, LIBID, version, locale and help string,
// and the creatable classes, in a function of the same header (one copy per
// module, like InterfaceInfo()):
//   ZELVO_MODULE_LOCAL inline const TTypeLibInfo& ZelvoDrvTypeLib() {
//     static const TTypeLibInfo lib(
//         "ZelvoDrv", LIBID_ZelvoDrv, 1, 0, 0x409, "Kelvora: ...",
//         {&IZelvo::InterfaceInfo(), &IECRPort::InterfaceInfo(), ...},
//         {{"Zelvo", CLSID_Zelvo, "Kelvora: ...", &IZelvo::InterfaceInfo(),
//           &ISearchEvent::InterfaceInfo()}});
//     return lib;
//   }
// The server implements the interfaces with TAutoObject (platform/ComObj.h),
// which answers IDispatch from InterfaceInfo(); ZELVO_COM_SERVER_EXPORTS
// registers the type library with the server. A client lists it through
// LoadRegTypeLib (platform/ComReg.h) or ITypeInfo, or reads the same
// TTypeLibInfo from the header. The sample server of the tests is a second
// example (tests/platform/ole/SampleServer.h).
#include <cstddef>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include "platform/OleAuto.h"

#ifdef _WIN32
// The system's ITypeInfo of interface iid from the type library among the
// resources of the module containing address: on Windows IDispatch hands
// that one out (hosts call it through the system's ITypeInfo, whose table
// is longer than the ITypeInfo declared here); TYPE_E_ELEMENTNOTFOUND
// without one.
HRESULT GetModuleTypeInfo(const void* address, REFIID iid, ITypeInfo** info);
#endif

enum class TMemberKind { Get, Put, Call, Func };

struct TParamInfo {
  std::string Name;
  std::string TypeName;         // "LONG", "BSTR", "IECRState*": the type without the out pointer
  VARTYPE Type = VT_EMPTY;      // VT_I4, VT_DISPATCH, ...
  const IID* InterfaceIid = nullptr;  // for a declared interface type
  bool Out = false;             // passed by pointer
  bool RetVal = false;          // the [out,retval] of a Get or Func
};

struct TMemberInfo;
// How a call through a thunk went, beyond its HRESULT.
struct TInvokeOutcome {
  bool Called = false;          // the member ran
  bool ArgFailed = false;       // the failure is that of one argument:
  std::size_t FailedParam = 0;  // the parameter's index
};
// Unpacks the arguments (args[k] is that of parameter k, in parameter order;
// nullptr for the retval), calls the method through the virtual table of
// intf, then stores the [out] values: the [out,retval] into result (when
// given), the others into the caller's by-reference variables.
using TInvokeThunk = HRESULT (*)(void* intf, const TMemberInfo& member, VARIANT* const* args,
                                 VARIANT* result, TInvokeOutcome& outcome);

struct TMemberInfo {
  std::string Name;
  TMemberKind Kind = TMemberKind::Call;
  DISPID DispId = DISPID_UNKNOWN;
  std::vector<TParamInfo> Params;  // all of them, the retval included
  std::string HelpString;          // 8-bit
  int VtblIndex = 0;               // slot in the virtual table (IDispatch's are 0..6)
  TInvokeThunk Thunk = nullptr;

  // Parameters a late-bound caller passes (without the retval).
  UINT ArgCount() const;
  const TParamInfo* RetVal() const;
  // "LONG SetPoint(LONG Position)", "BSTR ResultDescription [get]", ...
  std::string Signature() const;
};

// The storage a C++ parameter type has, to check the written type against.
struct TParamShape {
  char Storage;       // 'b' BYTE, 'c' CHAR, 's' SHORT, 'w' USHORT, 'l' 32-bit signed,
                      // 'u' 32-bit unsigned, 'L' LONGLONG, 'U' ULONGLONG, 'f' FLOAT,
                      // 'd' DOUBLE, 'y' CY, 'B' BSTR, 'v' VARIANT, 'i' interface
  bool Pointer;       // one level of out pointer
  bool Dispatch;      // an interface derived from IDispatch
  const IID* Iid;     // the interface's identifier
};

// What a row of a declaration gives before it is checked (the macros below).
struct TMemberDecl {
  TMemberKind Kind;
  DISPID DispId;
  const char* Name;
  const char* Params;  // the parameter list as written, "(LONG Position, LONG* Value)"
  const char* HelpString;  // UTF-8
  TInvokeThunk Thunk;
  // What the C++ signature says, one entry per parameter.
  std::vector<TParamShape> Shapes;
};

class TInterfaceInfo {
public:
  // Parses and checks the rows; a row that contradicts its C++ signature, a
  // DISPID used twice (other than by a Get/Put pair) or a name used twice
  // raises std::logic_error naming the interface and member.
  TInterfaceInfo(const char* name, const IID& iid, const TInterfaceInfo* base,
                 const char* helpString, std::vector<TMemberDecl> members);
  TInterfaceInfo(const TInterfaceInfo&) = delete;
  TInterfaceInfo& operator=(const TInterfaceInfo&) = delete;

  const std::string& Name() const { return FName; }
  const IID& Iid() const { return FIid; }
  const TInterfaceInfo* Base() const { return FBase; }  // nullptr for IDispatch
  const std::string& HelpString() const { return FHelpString; }  // 8-bit
  // The base's members first, then the interface's own, in vtable order.
  const std::vector<TMemberInfo>& Members() const { return FMembers; }

  // Case-insensitive (system code page); nullptr when none.
  const TMemberInfo* FindByName(const std::string& name) const;
  // The member of that DISPID for the Invoke flags: a Put for
  // DISPATCH_PROPERTYPUT(REF), a Get or method otherwise.
  const TMemberInfo* FindForInvoke(DISPID id, WORD flags) const;
  bool HasDispId(DISPID id) const;

  // IDispatch on an interface pointer of this type. The DISPID of a
  // parameter name is the parameter's position, counted from 0.
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
  // Late binding: arguments by position (rgvarg last first) and by name
  // (rgvarg[i] for the parameter rgdispidNamedArgs[i], in any order;
  // DISPID_PROPERTYPUT names the value of a property write). Every
  // parameter is required: cArgs must be their number (DISP_E_BADPARAMCOUNT)
  // and a missing one (VT_ERROR with DISP_E_PARAMNOTFOUND) gives
  // DISP_E_PARAMNOTOPTIONAL. A named DISPID the member lacks, or one given
  // twice, gives DISP_E_PARAMNOTFOUND. An [out] parameter passed by
  // reference must be a variable that can take its type (DISP_E_TYPEMISMATCH
  // before the call), and the value must convert to it (DISP_E_TYPEMISMATCH
  // after the call, the variable unchanged); passed by value it is dropped.
  // For argument failures *argErr is the rgvarg index. A failure HRESULT of
  // the member becomes DISP_E_EXCEPTION with excepInfo filled from the
  // thread's error information (the HRESULT itself when excepInfo is
  // nullptr).
  HRESULT Invoke(void* intf, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) const;

private:
  std::string FName;
  IID FIid;
  const TInterfaceInfo* FBase;
  std::string FHelpString;
  std::vector<TMemberInfo> FMembers;
};

// A creatable class of a type library.
struct TCoClassInfo {
  std::string Name;
  CLSID Clsid;
  std::string HelpString;  // UTF-8 as given; 8-bit in TTypeLibInfo::CoClasses
  const TInterfaceInfo* DefaultInterface = nullptr;
  const TInterfaceInfo* DefaultSource = nullptr;  // outgoing interface, or nullptr
};

class TTypeLibInfo {
public:
  // Texts are UTF-8 as written in the source.
  TTypeLibInfo(const char* name, const GUID& libid, WORD majorVersion, WORD minorVersion,
               LCID lcid, const char* helpString,
               std::initializer_list<const TInterfaceInfo*> interfaces,
               std::initializer_list<TCoClassInfo> coClasses);
  TTypeLibInfo(const TTypeLibInfo&) = delete;
  TTypeLibInfo& operator=(const TTypeLibInfo&) = delete;

  const std::string& Name() const { return FName; }
  const GUID& Libid() const { return FLibid; }
  WORD MajorVersion() const { return FMajor; }
  WORD MinorVersion() const { return FMinor; }
  LCID Lcid() const { return FLcid; }
  const std::string& HelpString() const { return FHelpString; }  // 8-bit
  const std::vector<const TInterfaceInfo*>& Interfaces() const { return FInterfaces; }
  const std::vector<TCoClassInfo>& CoClasses() const { return FCoClasses; }
  const TInterfaceInfo* FindInterface(const IID& iid) const;
  const TCoClassInfo* FindCoClass(const CLSID& clsid) const;
  // A readable listing: interfaces with their IIDs, members with DISPIDs,
  // kinds, types and help strings, then the classes (8-bit text).
  std::string Listing() const;

private:
  std::string FName;
  GUID FLibid;
  WORD FMajor, FMinor;
  LCID FLcid;
  std::string FHelpString;
  std::vector<const TInterfaceInfo*> FInterfaces;
  std::vector<TCoClassInfo> FCoClasses;
};

// ---------------------------------------------------------------- ITypeInfo, ITypeLib
//
// The parts that dispatch and introspection need, in Windows order, plus one
// member each that gives the C++ description behind them. On Windows hosts
// get the system's, from the type library among the module's resources.

#ifndef _WIN32
enum TYPEKIND { TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH,
                TKIND_COCLASS, TKIND_ALIAS, TKIND_UNION };
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4,
                  INVOKE_PROPERTYPUTREF = 8 };
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
};

struct ELEMDESC {
  VARTYPE vt;           // the automation type, VT_BYREF added for an [out] parameter
  USHORT wParamFlags;   // PARAMFLAG_*
};

struct FUNCDESC {
  MEMBERID memid;
  INVOKEKIND invkind;
  SHORT cParams;         // without the retval
  SHORT oVft;            // byte offset in the virtual table
  ELEMDESC* lprgelemdescParam;
  ELEMDESC elemdescFunc;  // the retval's type, VT_VOID for none
  WORD wFuncFlags;
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

struct ITypeLib;

struct ITypeInfo : IUnknown {
  ZELVO_COM_INTERFACE(ITypeInfo, IUnknown, "{00020401-0000-0000-C000-000000000046}")
  virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) = 0;
  // index over Members(), the base's included.
  virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
  // The member's name, then its parameter names.
  virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID id, BSTR* names, UINT maxNames,
                                             UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(void* instance, MEMBERID id, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* excepInfo, UINT* argErr) = 0;
  // MEMBERID_NIL (-1) for the interface itself. Any out pointer may be null.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString,
                                                     DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) = 0;
  // The description behind it (lives as long as its server is loaded, which
  // this reference guarantees).
  virtual const TInterfaceInfo* STDMETHODCALLTYPE GetInterfaceInfo() = 0;
};
ZELVO_INTERFACE_IID(ITypeInfo)
constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

struct ITypeLib : IUnknown {
  ZELVO_COM_INTERFACE(ITypeLib, IUnknown, "{00020402-0000-0000-C000-000000000046}")
  virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;  // interfaces only
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) = 0;
  // index -1 for the library itself.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString,
                                                     DWORD* helpContext, BSTR* helpFile) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) = 0;
  virtual const TTypeLibInfo* STDMETHODCALLTYPE GetTypeLibInfo() = 0;
};
ZELVO_INTERFACE_IID(ITypeLib)

class TComModule;  // platform/ComObj.h
// COM objects over the descriptions; each holds a lock on module (when
// given) so that the server that owns the description stays loaded.
HRESULT CreateTypeInfo(const TInterfaceInfo& info, const TTypeLibInfo* lib, TComModule* module,
                       ITypeInfo** result);
HRESULT CreateTypeLib(const TTypeLibInfo& lib, TComModule* module, ITypeLib** result);

// The dispatch helpers of OLE Automation over type information: Invoke and
// GetIDsOfNames of instance through info, and one argument of a call,
// converted (position 0 is the first parameter, found among the positional
// arguments or by its DISPID among the named ones; DISP_E_PARAMNOTFOUND
// when it is in neither, DISP_E_TYPEMISMATCH with *argErr when it does not
// convert).
ZELVO_COM_API HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID id, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                 UINT* argErr);
ZELVO_COM_API HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count,
                                        DISPID* ids);
ZELVO_COM_API HRESULT DispGetParam(DISPPARAMS* params, UINT position, VARTYPE vt,
                                   VARIANT* result, UINT* argErr);
#endif

// ---------------------------------------------------------------- the declaration macros

namespace TypeInfoDetail {

template <class T>
struct TMethodTraits;
template <class I, class... A>
struct TMethodTraits<HRESULT (I::*)(A...)> {
  using Interface = I;
  using Args = std::tuple<A...>;
  static constexpr std::size_t Arity = sizeof...(A);
};

template <class T>
constexpr char StorageOf() {
#ifndef _WIN32
  static_assert(!std::is_same_v<T, long> && !std::is_same_v<T, unsigned long>,
                "use LONG/ULONG: long is 64 bits here");
#endif
  static_assert(!std::is_same_v<T, bool>, "use VARIANT_BOOL for automation Booleans");
  if constexpr (std::is_same_v<T, BYTE>) return 'b';
  else if constexpr (std::is_same_v<T, CHAR>) return 'c';
  else if constexpr (std::is_same_v<T, SHORT>) return 's';
  else if constexpr (std::is_same_v<T, USHORT>) return 'w';
  else if constexpr (std::is_same_v<T, LONG>) return 'l';
  else if constexpr (std::is_same_v<T, ULONG>) return 'u';
  else if constexpr (std::is_same_v<T, LONGLONG>) return 'L';
  else if constexpr (std::is_same_v<T, ULONGLONG>) return 'U';
  else if constexpr (std::is_same_v<T, FLOAT>) return 'f';
  else if constexpr (std::is_same_v<T, DOUBLE>) return 'd';
  else if constexpr (std::is_same_v<T, CY>) return 'y';
  else if constexpr (std::is_same_v<T, BSTR>) return 'B';
  else if constexpr (std::is_same_v<T, VARIANT>) return 'v';
  else if constexpr (std::is_pointer_v<T> &&
                     std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>) return 'i';
  else static_assert(sizeof(T) == 0, "not an automation type");
}

// A pointer that is neither a BSTR nor an interface is an [out] parameter.
template <class T>
constexpr bool IsOutParam = std::is_pointer_v<T> && !std::is_same_v<T, BSTR> &&
                            !std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

template <class T>
TParamShape ShapeOf() {
  constexpr bool isOut = IsOutParam<T>;
  using V = std::conditional_t<isOut, std::remove_pointer_t<T>, T>;
  TParamShape shape{StorageOf<V>(), isOut, false, nullptr};
  if constexpr (std::is_pointer_v<V> && !std::is_same_v<V, BSTR>) {
    using I = std::remove_pointer_t<V>;
    shape.Dispatch = std::is_base_of_v<IDispatch, I>;
    shape.Iid = &UuidOf<I>();
  }
  return shape;
}

// Converts an [in] argument to the parameter's type (an interface queried
// for the declared one) into converted, which is empty on entry.
HRESULT ArgToVariant(const TParamInfo& param, VARIANT* arg, VARIANT& converted);
// Moves an [out] value (owned, of the parameter's type) to target: the
// result for the retval, the caller's variable for a by-reference argument;
// freed when there is neither. DISP_E_TYPEMISMATCH (value freed, variable
// unchanged) when it does not convert to the variable's type.
HRESULT OutToVariant(const TParamInfo& param, VARIANT* target, VARIANT& value);

// One parameter of a call: the value passed to the method and what goes
// back. An [out] parameter starts empty, whatever the caller's variable holds.
template <class T>
struct TArg {
  static constexpr bool IsOut = IsOutParam<T>;
  using V = std::conditional_t<IsOut, std::remove_pointer_t<T>, T>;

  TOleVariant Value;  // the converted [in] argument (owns strings, interfaces)
  V Local{};          // the [out] value

  static V Read(VARIANT& v) {
    if constexpr (std::is_same_v<V, BYTE>) return v.bVal;
    else if constexpr (std::is_same_v<V, CHAR>) return v.cVal;
    else if constexpr (std::is_same_v<V, SHORT>) return v.iVal;
    else if constexpr (std::is_same_v<V, USHORT>) return v.uiVal;
    else if constexpr (std::is_same_v<V, LONG>) return v.lVal;
    else if constexpr (std::is_same_v<V, ULONG>) return v.ulVal;
    else if constexpr (std::is_same_v<V, LONGLONG>) return v.llVal;
    else if constexpr (std::is_same_v<V, ULONGLONG>) return v.ullVal;
    else if constexpr (std::is_same_v<V, FLOAT>) return v.fltVal;
    else if constexpr (std::is_same_v<V, DOUBLE>) return v.dblVal;
    else if constexpr (std::is_same_v<V, CY>) return v.cyVal;
    else if constexpr (std::is_same_v<V, BSTR>) return v.bstrVal;
    else if constexpr (std::is_same_v<V, VARIANT>) return v;
    else return static_cast<V>(v.punkVal);  // the interface ArgToVariant queried
  }
  static void Write(VARIANT& v, V value) {
    if constexpr (std::is_same_v<V, BYTE>) v.bVal = value;
    else if constexpr (std::is_same_v<V, CHAR>) v.cVal = value;
    else if constexpr (std::is_same_v<V, SHORT>) v.iVal = value;
    else if constexpr (std::is_same_v<V, USHORT>) v.uiVal = value;
    else if constexpr (std::is_same_v<V, LONG>) v.lVal = value;
    else if constexpr (std::is_same_v<V, ULONG>) v.ulVal = value;
    else if constexpr (std::is_same_v<V, LONGLONG>) v.llVal = value;
    else if constexpr (std::is_same_v<V, ULONGLONG>) v.ullVal = value;
    else if constexpr (std::is_same_v<V, FLOAT>) v.fltVal = value;
    else if constexpr (std::is_same_v<V, DOUBLE>) v.dblVal = value;
    else if constexpr (std::is_same_v<V, CY>) v.cyVal = value;
    else if constexpr (std::is_same_v<V, BSTR>) v.bstrVal = value;
    else if constexpr (std::is_same_v<V, VARIANT>) v = value;
    else v.punkVal = value;
  }

  HRESULT Load(const TParamInfo& param, VARIANT* arg) {
    if constexpr (IsOut)
      return S_OK;
    else
      return ArgToVariant(param, arg, Value);
  }
  T Pass() {
    if constexpr (IsOut) return &Local;
    else return Read(Value);
  }
  // After the call: an [out] value goes to target (the caller's reference or
  // the result), or is freed when there is none.
  HRESULT Store(const TParamInfo& param, VARIANT* target) {
    if constexpr (IsOut) {
      VARIANT out;
      VariantInit(&out);
      if constexpr (std::is_same_v<V, VARIANT>) {
        out = Local;
      } else {
        out.vt = param.Type;
        Write(out, Local);
      }
      Local = V{};
      return OutToVariant(param, target, out);
    } else {
      return S_OK;
    }
  }
};

template <auto Method, std::size_t... K>
HRESULT InvokeWith(void* intf, [[maybe_unused]] const TMemberInfo& member,
                   [[maybe_unused]] VARIANT* const* argv, [[maybe_unused]] VARIANT* result,
                   TInvokeOutcome& outcome, std::index_sequence<K...>) {
  using Traits = TMethodTraits<decltype(Method)>;
  using I = typename Traits::Interface;
  std::tuple<TArg<std::tuple_element_t<K, typename Traits::Args>>...> args;
  HRESULT hr = S_OK;
  // The first failure of an argument, with its parameter.
  [[maybe_unused]] auto note = [&](HRESULT argHr, std::size_t k) {
    if (SUCCEEDED(argHr) || outcome.ArgFailed) return;
    hr = argHr;
    outcome.ArgFailed = true;
    outcome.FailedParam = k;
  };
  (note(FAILED(hr) ? S_OK : std::get<K>(args).Load(member.Params[K], argv[K]), K), ...);
  if (FAILED(hr)) return hr;
  outcome.Called = true;
  hr = (static_cast<I*>(intf)->*Method)(std::get<K>(args).Pass()...);
  [[maybe_unused]] const bool ok = SUCCEEDED(hr);
  (note(std::get<K>(args).Store(member.Params[K],
                                !ok ? nullptr : member.Params[K].RetVal ? result : argv[K]),
        K),
   ...);
  return hr;
}

template <auto Method>
HRESULT Invoke(void* intf, const TMemberInfo& member, VARIANT* const* args, VARIANT* result,
               TInvokeOutcome& outcome) {
  using Traits = TMethodTraits<decltype(Method)>;
  return InvokeWith<Method>(intf, member, args, result, outcome,
                            std::make_index_sequence<Traits::Arity>{});
}

template <auto Method, std::size_t... K>
std::vector<TParamShape> ShapesWith(std::index_sequence<K...>) {
  using Args = typename TMethodTraits<decltype(Method)>::Args;
  return {ShapeOf<std::tuple_element_t<K, Args>>()...};
}

template <auto Method>
TMemberDecl Member(TMemberKind kind, DISPID id, const char* name, const char* params,
                   const char* help) {
  using Traits = TMethodTraits<decltype(Method)>;
  return {kind, id, name, params, help, &Invoke<Method>,
          ShapesWith<Method>(std::make_index_sequence<Traits::Arity>{})};
}

template <class B>
const TInterfaceInfo* BaseInfo() {
  if constexpr (requires { B::InterfaceInfo(); })
    return &B::InterfaceInfo();
  else
    return nullptr;
}

}  // namespace TypeInfoDetail

#define ZELVO_TI_NAME_Get(name) get_##name
#define ZELVO_TI_NAME_Put(name) put_##name
#define ZELVO_TI_NAME_Call(name) name
#define ZELVO_TI_NAME_Func(name) name

#define ZELVO_TI_VIRTUAL(kind, id, name, params, help) \
  virtual HRESULT STDMETHODCALLTYPE ZELVO_TI_NAME_##kind(name) params = 0;

#define ZELVO_TI_MEMBER(kind, id, name, params, help)                              \
  ::TypeInfoDetail::Member<&Self::ZELVO_TI_NAME_##kind(name)>(::TMemberKind::kind, \
                                                              id, #name, #params, help),

#define ZELVO_TI_DISPID_Get(id, name) static constexpr DISPID DispId_##name = id;
#define ZELVO_TI_DISPID_Put(id, name)
#define ZELVO_TI_DISPID_Call(id, name) static constexpr DISPID DispId_##name = id;
#define ZELVO_TI_DISPID_Func(id, name) static constexpr DISPID DispId_##name = id;
#define ZELVO_TI_DISPID(kind, id, name, params, help) ZELVO_TI_DISPID_##kind(id, name)

#define ZELVO_TI_CHECK_Get(id, name)
#define ZELVO_TI_CHECK_Put(id, name) \
  static_assert(DispId_##name == (id), "a Put needs the DISPID of its Get, declared before it");
#define ZELVO_TI_CHECK_Call(id, name)
#define ZELVO_TI_CHECK_Func(id, name)
#define ZELVO_TI_CHECK(kind, id, name, params, help) ZELVO_TI_CHECK_##kind(id, name)

#define ZELVO_DUAL_INTERFACE(Name, BaseName, iidText, help, MEMBERS)                     \
  struct Name : BaseName {                                                               \
    using ComBase = BaseName;                                                            \
    static constexpr IID Iid = GuidOf(iidText);                                          \
    MEMBERS(ZELVO_TI_VIRTUAL)                                                            \
    MEMBERS(ZELVO_TI_DISPID)                                                             \
    MEMBERS(ZELVO_TI_CHECK)                                                              \
    /* One copy per module (an interface in an unnamed namespace has no other). */      \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wattributes\"")     \
    ZELVO_MODULE_LOCAL static const TInterfaceInfo& InterfaceInfo() {                    \
      using Self = Name;                                                                 \
      static const TInterfaceInfo info(#Name, Iid, ::TypeInfoDetail::BaseInfo<BaseName>(), \
                                       help, {MEMBERS(ZELVO_TI_MEMBER)});                \
      return info;                                                                       \
    }                                                                                    \
    _Pragma("GCC diagnostic pop")                                                        \
  };                                                                                     \
  ZELVO_INTERFACE_IID(Name)
