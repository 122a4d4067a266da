#include "platform/TypeInfo.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/ComObj.h"

// ---------------------------------------------------------------- parsing the declarations

namespace {

// One spelling allowed in a declaration, the VARTYPE it stands for and the storage letter the C++
// parameter must have.
struct TTypeName {
  const char* Text;
  VARTYPE Type;
  char Storage;
};

// Several names share a letter, such as DATE and DOUBLE or VARIANT_BOOL and SHORT, so the C++ type
// alone cannot tell them apart. The declared text decides the VARTYPE and the letter only confirms
// that the storage fits.
const TTypeName TypeNames[] = {
    {"BYTE", VT_UI1, 'b'},          {"CHAR", VT_I1, 'c'},        {"SHORT", VT_I2, 's'},
    {"USHORT", VT_UI2, 'w'},        {"WORD", VT_UI2, 'w'},       {"LONG", VT_I4, 'l'},
    {"INT", VT_INT, 'l'},           {"ULONG", VT_UI4, 'u'},      {"DWORD", VT_UI4, 'u'},
    {"UINT", VT_UINT, 'u'},         {"LONGLONG", VT_I8, 'L'},    {"ULONGLONG", VT_UI8, 'U'},
    {"FLOAT", VT_R4, 'f'},          {"DOUBLE", VT_R8, 'd'},      {"DATE", VT_DATE, 'd'},
    {"CURRENCY", VT_CY, 'y'},       {"CY", VT_CY, 'y'},          {"BSTR", VT_BSTR, 'B'},
    {"VARIANT_BOOL", VT_BOOL, 's'}, {"SCODE", VT_ERROR, 'l'},    {"HRESULT", VT_ERROR, 'l'},
    {"VARIANT", VT_VARIANT, 'v'},
};

[[noreturn]] void RaiseDeclaration(const std::string& where, const std::string& what) {
  throw std::logic_error("type information of " + where + ": " + what);
}

// The cast matters because isalnum is undefined for negative values other than EOF.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "(LONG a, BSTR* b)" gives "LONG a" and "BSTR* b". A blank list gives no pieces, but an empty
// piece between commas is kept, and ParseParam then refuses it for lacking a name.
std::vector<std::string> SplitParams(const std::string& list) {
  std::string inner = list;
  if (inner.size() >= 2 && inner.front() == '(' && inner.back() == ')')
    inner = inner.substr(1, inner.size() - 2);
  std::vector<std::string> pieces;
  if (Trim(inner).empty()) return pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = inner.find(',', start);
    // For the last piece comma is npos; the huge count that results is cut by substr to the end of
    // the text.
    pieces.push_back(Trim(inner.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// Reads the name backwards from the end of the piece; what stands before it, without spaces, is
// the type. "BSTR* text" gives the name "text", the type "BSTR" and one star, which is accepted
// only if the C++ parameter is a pointer, and then marks an [out] parameter.
TParamInfo ParseParam(const std::string& piece, const TParamShape& shape,
                      const std::string& where) {
  std::size_t end = piece.size();
  std::size_t begin = end;
  while (begin > 0 && IsIdentChar(piece[begin - 1])) --begin;
  if (begin == end) RaiseDeclaration(where, "parameter without a name: '" + piece + "'");
  TParamInfo param;
  param.Name = piece.substr(begin);
  std::string type;
  for (std::size_t i = 0; i < begin; ++i)
    if (piece[i] != ' ') type += piece[i];
  std::size_t stars = 0;
  while (!type.empty() && type.back() == '*') {
    type.pop_back();
    ++stars;
  }
  const std::size_t outStars = shape.Pointer ? 1 : 0;
  param.Out = shape.Pointer;
  for (const TTypeName& name : TypeNames) {
    if (type != name.Text) continue;
    // Storage and star count must both agree with the C++ signature; otherwise the thunk would
    // convert to one type and the method would expect another.
    if (name.Storage != shape.Storage || stars != outStars)
      RaiseDeclaration(where, "'" + piece + "' does not match its C++ type");
    param.Type = name.Type;
    param.TypeName = type;
    return param;
  }
  // An unlisted name can only be an interface. It needs one star more than a value would, because
  // the value is itself a pointer: "IFoo* x" goes in and "IFoo** x" comes out.
  if (shape.Storage != 'i' || stars != outStars + 1)
    RaiseDeclaration(where, "'" + piece + "' is not an automation type");
  param.Type = shape.Dispatch ? VT_DISPATCH : VT_UNKNOWN;
  param.TypeName = type + "*";
  // A specific interface keeps its IID so that ArgToVariant can query for it; for plain IDispatch
  // and IUnknown the variant conversion already yields the right pointer.
  if (type != "IDispatch" && type != "IUnknown") param.InterfaceIid = shape.Iid;
  return param;
}

const char* KindName(TMemberKind kind) {
  switch (kind) {
    case TMemberKind::Get: return "get";
    case TMemberKind::Put: return "put";
    case TMemberKind::Call: return "call";
    case TMemberKind::Func: return "func";
  }
  return "";
}

// The one case in which two members may share a name and a DISPID: a getter and a setter of the
// same name.
bool IsPropertyPair(const TMemberInfo& a, const TMemberInfo& b) {
  return a.Name == b.Name && ((a.Kind == TMemberKind::Get && b.Kind == TMemberKind::Put) ||
                              (a.Kind == TMemberKind::Put && b.Kind == TMemberKind::Get));
}

std::string DispIdText(DISPID id) {
  return id >= 0 ? Format("0x%X", static_cast<unsigned>(id)) : Format("%d", static_cast<int>(id));
}

}  // namespace

// Counts what a caller passes; the return value travels separately in Invoke's result.
UINT TMemberInfo::ArgCount() const {
  return static_cast<UINT>(Params.size()) - (RetVal() ? 1 : 0);
}

// Points into Params, so the pointer holds only while that vector is unchanged. Null when the
// member returns nothing.
const TParamInfo* TMemberInfo::RetVal() const {
  return !Params.empty() && Params.back().RetVal ? &Params.back() : nullptr;
}

// A getter without arguments drops its parentheses, giving "get Count: LONG", while a setter reads
// "put Count(LONG value)".
std::string TMemberInfo::Signature() const {
  std::string text = std::string(KindName(Kind)) + " " + Name;
  const UINT args = ArgCount();
  if (Kind != TMemberKind::Get || args > 0) {
    text += "(";
    for (UINT i = 0; i < args; ++i) {
      if (i) text += ", ";
      if (Params[i].Out) text += "[out] ";
      text += Params[i].TypeName + " " + Params[i].Name;
    }
    text += ")";
  }
  if (const TParamInfo* retVal = RetVal()) text += ": " + retVal->TypeName;
  return text;
}

TInterfaceInfo::TInterfaceInfo(const char* name, const IID& iid, const TInterfaceInfo* base,
                               const char* helpString, std::vector<TMemberDecl> members)
    : FName(name), FIid(iid), FBase(base), FHelpString(Utf8ToAnsi(helpString)) {
  // Inherited members are copied in first, so the base must be fully constructed before this
  // interface. The copies also take part in the duplicate checks and in every lookup below.
  if (base) FMembers = base->Members();
  for (TMemberDecl& decl : members) {
    const std::string where = FName + "." + decl.Name;
    TMemberInfo member;
    member.Name = decl.Name;
    member.Kind = decl.Kind;
    member.DispId = decl.DispId;
    member.HelpString = Utf8ToAnsi(decl.HelpString);
    // The seven slots before the first member belong to IUnknown (3) and IDispatch (4). With two
    // inherited members in slots 7 and 8, the first own member gets 9, so the declaration order
    // must follow the C++ vtable.
    member.VtblIndex = 7 + static_cast<int>(FMembers.size());
    member.Thunk = decl.Thunk;
    const std::vector<std::string> pieces = SplitParams(decl.Params);
    // Checked before the loop, which uses one index for both the pieces and the shapes.
    if (pieces.size() != decl.Shapes.size())
      RaiseDeclaration(where, "the parameter list does not match the C++ signature");
    for (std::size_t i = 0; i < pieces.size(); ++i)
      member.Params.push_back(ParseParam(pieces[i], decl.Shapes[i], where));
    const bool lastOut = !member.Params.empty() && member.Params.back().Out;
    // Only Get and Func have a return value, and it has to be the last parameter. A Call may have
    // [out] parameters as well, but none of them becomes the result.
    switch (member.Kind) {
      case TMemberKind::Get:
      case TMemberKind::Func:
        if (!lastOut) RaiseDeclaration(where, "the last parameter must be the [out,retval]");
        member.Params.back().RetVal = true;
        break;
      case TMemberKind::Put:
        if (member.Params.empty() || lastOut)
          RaiseDeclaration(where, "a Put takes the value as its last parameter");
        break;
      case TMemberKind::Call:
        break;
    }
    // Runs before the member is added, so it is compared with inherited and earlier members but
    // not with itself.
    for (const TMemberInfo& other : FMembers) {
      if (other.Name == member.Name && !IsPropertyPair(other, member))
        RaiseDeclaration(where, "the name is declared twice");
      if (other.DispId == member.DispId && !IsPropertyPair(other, member))
        RaiseDeclaration(where, "DISPID " + DispIdText(member.DispId) + " is used by " +
                                    other.Name);
    }
    FMembers.push_back(std::move(member));
  }
}

const TMemberInfo* TInterfaceInfo::FindByName(const std::string& name) const {
  for (const TMemberInfo& member : FMembers)
    if (AnsiCompareText(member.Name, name) == 0) return &member;
  return nullptr;
}

// A DISPID may belong to both a getter and a setter, so the flags choose. Either put flag selects
// setters alone, even if other flags are set; without one, PROPERTYGET matches Get, and METHOD
// matches Call and Func. Returns null if the id exists but not for this kind of access.
const TMemberInfo* TInterfaceInfo::FindForInvoke(DISPID id, WORD flags) const {
  const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  for (const TMemberInfo& member : FMembers) {
    if (member.DispId != id) continue;
    switch (member.Kind) {
      case TMemberKind::Put:
        if (put) return &member;
        break;
      case TMemberKind::Get:
        if (!put && (flags & DISPATCH_PROPERTYGET)) return &member;
        break;
      case TMemberKind::Call:
      case TMemberKind::Func:
        if (!put && (flags & DISPATCH_METHOD)) return &member;
        break;
    }
  }
  return nullptr;
}

bool TInterfaceInfo::HasDispId(DISPID id) const {
  for (const TMemberInfo& member : FMembers)
    if (member.DispId == id) return true;
  return false;
}

// The first name is the member and the others are its parameters, whose ids are their zero-based
// positions, as MapArguments expects for named arguments. The return value has no id.
HRESULT TInterfaceInfo::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  const TMemberInfo* member = FindByName(OleStrToAnsi(names[0]));
  HRESULT hr = S_OK;
  ids[0] = member ? member->DispId : DISPID_UNKNOWN;
  if (!member) hr = DISP_E_UNKNOWNNAME;
  // Continues after a failure so that every entry of ids is set: names that are not found get
  // DISPID_UNKNOWN.
  for (UINT i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    if (!member) continue;
    const std::string name = OleStrToAnsi(names[i]);
    for (UINT k = 0; k < member->ArgCount(); ++k)
      if (AnsiCompareText(member->Params[k].Name, name) == 0) ids[i] = static_cast<DISPID>(k);
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

namespace {

// EXCEPINFO from the thread's error information about a failed call.
void FillExcepInfo(HRESULT hr, EXCEPINFO& info) {
  std::memset(&info, 0, sizeof(info));
  info.scode = hr;
  TComPtr<IErrorInfo> error;
  if (GetErrorInfo(0, error.Put()) == S_OK && error) {
    error->GetSource(&info.bstrSource);
    error->GetDescription(&info.bstrDescription);
    error->GetHelpFile(&info.bstrHelpFile);
    error->GetHelpContext(&info.dwHelpContext);
  }
  // Without a description from the failed method, the general text for the HRESULT is used, so the
  // caller has a message to show.
  if (SysStringLen(info.bstrDescription) == 0) {
    SysFreeString(info.bstrDescription);
    info.bstrDescription = AnsiToBStr(SysErrorMessageOf(hr));
  }
}

bool IsInterfaceType(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// Types that may be converted into one another. VT_ERROR and VT_VARIANT are not among them, so
// CanTake lets them go only to a variable of their own type or to a VARIANT.
bool IsValueType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BOOL: case VT_BSTR:
      return true;
    default:
      return false;
  }
}

// Whether a by-reference variable of type refType can take a value of
// type vt at all (whether this value converts is known only after the call).
bool CanTake(VARTYPE refType, VARTYPE vt) {
  if (refType == VT_VARIANT || refType == vt) return true;
  if (IsInterfaceType(vt)) return IsInterfaceType(refType);
  return IsValueType(vt) && IsValueType(refType);
}

// The caller's variable for an [out] parameter, checked before the call.
HRESULT CheckOutArgument(const TParamInfo& param, const VARIANT& arg) {
  if (!(arg.vt & VT_BYREF)) return S_OK;  // by value: the value is dropped
  if (!arg.byref || !CanTake(arg.vt & ~VT_BYREF, param.Type)) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

// The rgvarg index of each parameter's argument, positional ones first, then
// the named ones by their DISPIDs.
HRESULT MapArguments(const TMemberInfo& member, const DISPPARAMS& args,
                     std::vector<UINT>& slots, UINT* argErr) {
  constexpr UINT none = ~0u;
  const UINT count = member.ArgCount();
  slots.assign(count, none);
  const UINT positional = args.cArgs - args.cNamedArgs;
  // COM passes arguments in reverse order with the named ones in front. With three arguments, one
  // of them named, parameter 0 is rgvarg[2], parameter 1 is rgvarg[1] and the named one is
  // rgvarg[0].
  for (UINT k = 0; k < positional; ++k) slots[k] = args.cArgs - 1 - k;
  for (UINT i = 0; i < args.cNamedArgs; ++i) {
    const DISPID named = args.rgdispidNamedArgs[i];
    // DISPID_PROPERTYPUT names the value being assigned, which is the last parameter of a Put.
    // Other named ids are parameter positions themselves.
    const LONGLONG k =
        named == DISPID_PROPERTYPUT && member.Kind == TMemberKind::Put ? count - 1 : named;
    // Refuses an id beyond the parameters as well as one whose slot is already filled. Since no
    // slot is filled twice, equal counts mean none is left empty.
    if (k < 0 || k >= count || slots[k] != none) {
      if (argErr) *argErr = i;
      return DISP_E_PARAMNOTFOUND;
    }
    slots[k] = i;
  }
  // cArgs equals the parameter count, so every slot is taken now.
  for (UINT k = 0; k < count; ++k) {
    const VARIANT& arg = args.rgvarg[slots[k]];
    HRESULT hr = S_OK;
    // This error value is how a COM caller marks an argument as left out; there are no optional
    // parameters here, so it is refused.
    if (arg.vt == VT_ERROR && arg.scode == DISP_E_PARAMNOTFOUND)
      hr = DISP_E_PARAMNOTOPTIONAL;
    else if (member.Params[k].Out)
      hr = CheckOutArgument(member.Params[k], arg);
    if (FAILED(hr)) {
      if (argErr) *argErr = slots[k];
      return hr;
    }
  }
  return S_OK;
}

}  // namespace

// Checks run from cheap to specific, and the thunk is reached only when the member, the argument
// count and the mapping are right. Result is initialized without being cleared, so the caller must
// not pass one that still owns something.
HRESULT TInterfaceInfo::Invoke(void* intf, DISPID id, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) const {
  const TMemberInfo* member = FindForInvoke(id, flags);
  if (!member) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  DISPPARAMS& args = params ? *params : none;
  if ((args.cArgs && !args.rgvarg) || args.cNamedArgs > args.cArgs ||
      (args.cNamedArgs && !args.rgdispidNamedArgs))
    return E_INVALIDARG;
  if (args.cArgs != member->ArgCount()) return DISP_E_BADPARAMCOUNT;
  std::vector<UINT> slots;
  HRESULT hr = MapArguments(*member, args, slots, argErr);
  if (FAILED(hr)) return hr;
  // Indexed by parameter, not by rgvarg position. The entry of a return value stays null because
  // its target, result, is handed to the thunk separately.
  std::vector<VARIANT*> argv(member->Params.size(), nullptr);
  for (std::size_t k = 0; k < slots.size(); ++k) argv[k] = &args.rgvarg[slots[k]];
  if (result) VariantInit(result);
  TInvokeOutcome outcome;
  hr = member->Thunk(intf, *member, argv.data(), result, outcome);
  if (outcome.ArgFailed) {
    // The thunk reports a parameter number, while the caller expects an index into rgvarg.
    if (argErr) *argErr = slots[outcome.FailedParam];
    return hr;
  }
  // Only a failure of the method itself becomes DISP_E_EXCEPTION with details. If the method was
  // not reached, or the caller gave no EXCEPINFO, the plain HRESULT is returned.
  if (!outcome.Called || SUCCEEDED(hr) || !excepInfo) return hr;
  FillExcepInfo(hr, *excepInfo);
  return DISP_E_EXCEPTION;
}

// ---------------------------------------------------------------- argument conversion

namespace TypeInfoDetail {

// Gives an owned value of the parameter's type in converted, which must come in initialized. A
// null interface pointer is accepted and passed on as null.
HRESULT ArgToVariant(const TParamInfo& param, VARIANT* arg, VARIANT& converted) {
  if (param.Type == VT_VARIANT) return VariantCopyInd(&converted, arg);
  HRESULT hr = VariantChangeType(&converted, arg, 0, param.Type);
  if (FAILED(hr) || !param.InterfaceIid || !converted.punkVal) return hr;
  IUnknown* object = nullptr;
  // The argument may carry another interface of the object, and calling through that pointer with
  // the wrong vtable would crash, so the declared one is queried. This comes before VariantClear,
  // which might release the last reference to the object.
  hr = converted.punkVal->QueryInterface(*param.InterfaceIid, reinterpret_cast<void**>(&object));
  VariantClear(&converted);
  if (FAILED(hr) || !object) return DISP_E_TYPEMISMATCH;
  converted.vt = VT_UNKNOWN;  // released through any of its interfaces
  converted.punkVal = object;
  return S_OK;
}

namespace {

// Stores an owned by-value value into the variable a by-reference variant
// points at, freeing what it held; value.vt is the variable's type.
void StoreThrough(VARIANT& target, VARIANT& value) {
  // Types of equal width share a branch because only the bits are copied. Strings and interfaces
  // also free the old content, so the caller's variable must hold a valid value or null.
  switch (value.vt) {
    case VT_I1: case VT_UI1: *target.pbVal = value.bVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: *target.piVal = value.iVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR:
      *target.plVal = value.lVal;
      break;
    case VT_R4: *target.pfltVal = value.fltVal; break;
    case VT_R8: case VT_DATE: *target.pdblVal = value.dblVal; break;
    case VT_I8: case VT_UI8: case VT_CY: *target.pllVal = value.llVal; break;
    case VT_BSTR:
      SysFreeString(*target.pbstrVal);
      *target.pbstrVal = value.bstrVal;
      break;
    case VT_DISPATCH: case VT_UNKNOWN:
      if (*target.ppunkVal) (*target.ppunkVal)->Release();
      *target.ppunkVal = value.punkVal;
      break;
    default:
      VariantClear(&value);
      return;
  }
  VariantInit(&value);  // ownership went to the variable
}

}  // namespace

// Takes over value on every path: its content is stored, handed on or freed. The caller must not
// clear it afterwards, since after a plain copy it still has the same pointers as the target.
HRESULT OutToVariant(const TParamInfo& param, VARIANT* target, VARIANT& value) {
  // Nobody can receive the value: there is no target, or an [out] argument was passed by value.
  if (!target || (!(target->vt & VT_BYREF) && !param.RetVal)) {
    VariantClear(&value);
    return S_OK;
  }
  // Only the return value gets this far with a by-value target. The target is overwritten without
  // being cleared, which suits the result that Invoke has just initialized.
  if (!(target->vt & VT_BYREF)) {
    *target = value;
    return S_OK;
  }
  const VARTYPE refType = target->vt & ~VT_BYREF;
  if (!target->byref) {  // Invoke refuses it before the call already
    VariantClear(&value);
    return DISP_E_TYPEMISMATCH;
  }
  if (refType == VT_VARIANT) {
    VariantClear(target->pvarVal);
    *target->pvarVal = value;
    return S_OK;
  }
  // Converts in place to the type of the caller's variable. This can still fail after the method
  // has run: a LONG of 70000 does not fit a 16-bit variable and gives a type mismatch.
  if (refType != value.vt && FAILED(VariantChangeType(&value, &value, 0, refType))) {
    VariantClear(&value);
    return DISP_E_TYPEMISMATCH;
  }
  StoreThrough(*target, value);
  return S_OK;
}

}  // namespace TypeInfoDetail

// ---------------------------------------------------------------- type library

TTypeLibInfo::TTypeLibInfo(const char* name, const GUID& libid, WORD majorVersion,
                           WORD minorVersion, LCID lcid, const char* helpString,
                           std::initializer_list<const TInterfaceInfo*> interfaces,
                           std::initializer_list<TCoClassInfo> coClasses)
    : FName(name), FLibid(libid), FMajor(majorVersion), FMinor(minorVersion), FLcid(lcid),
      FHelpString(Utf8ToAnsi(helpString)), FInterfaces(interfaces) {
  // Copies each entry because the elements of an initializer_list are const and the help text has
  // to be converted. Interfaces are kept as pointers only, so they must outlive the library.
  for (TCoClassInfo coClass : coClasses) {
    coClass.HelpString = Utf8ToAnsi(coClass.HelpString);
    FCoClasses.push_back(std::move(coClass));
  }
}

const TInterfaceInfo* TTypeLibInfo::FindInterface(const IID& iid) const {
  for (const TInterfaceInfo* info : FInterfaces)
    if (info->Iid() == iid) return info;
  return nullptr;
}

const TCoClassInfo* TTypeLibInfo::FindCoClass(const CLSID& clsid) const {
  for (const TCoClassInfo& coClass : FCoClasses)
    if (coClass.Clsid == clsid) return &coClass;
  return nullptr;
}

namespace {
std::string Quoted(const std::string& help) { return help.empty() ? "" : "  \"" + help + "\""; }
}  // namespace

std::string TTypeLibInfo::Listing() const {
  std::string text = Format("library %s %s %u.%u lcid 0x%.4X", FName.c_str(),
                            GUIDToString(FLibid).c_str(), FMajor, FMinor,
                            static_cast<unsigned>(FLcid)) +
                     Quoted(FHelpString) + "\r\n";
  for (const TInterfaceInfo* info : FInterfaces) {
    text += "\r\ninterface " + info->Name() + " " + GUIDToString(info->Iid()) + " dual" +
            Quoted(info->HelpString()) + "\r\n";
    for (const TMemberInfo& member : info->Members())
      text += Format("  %-8s ", DispIdText(member.DispId).c_str()) + member.Signature() +
              Quoted(member.HelpString) + "\r\n";
  }
  for (const TCoClassInfo& coClass : FCoClasses) {
    text += "\r\ncoclass " + coClass.Name + " " + GUIDToString(coClass.Clsid) +
            Quoted(coClass.HelpString) + "\r\n";
    if (coClass.DefaultInterface)
      text += "  [default] interface " + coClass.DefaultInterface->Name() + "\r\n";
    if (coClass.DefaultSource)
      text += "  [default, source] interface " + coClass.DefaultSource->Name() + "\r\n";
  }
  return text;
}

// The runtime's own type information objects; on Windows they are the
// system's.
#ifndef _WIN32
// ---------------------------------------------------------------- ITypeInfo and ITypeLib objects

namespace {

// Keeps the server that owns a description loaded.
class TModuleLock {
public:
  explicit TModuleLock(TComModule* module) : FModule(module) {
    if (FModule) FModule->Lock();
  }
  ~TModuleLock() {
    if (FModule) FModule->Unlock();
  }
  TModuleLock(const TModuleLock&) = delete;
  TModuleLock& operator=(const TModuleLock&) = delete;
  TComModule* Module() const { return FModule; }

private:
  TComModule* FModule;
};

// A null target means the caller does not want this text. Otherwise the caller receives a new
// string and has to free it.
HRESULT PutText(const std::string& text, BSTR* target) {
  if (target) *target = AnsiToBStr(text);
  return S_OK;
}

// ITypeInfo over one interface description. The library may be null; version and locale then read
// as 0 and GetContainingTypeLib is not available.
class TTypeInfoObject : public TImplements<TComObject, ITypeInfo> {
public:
  TTypeInfoObject(const TInterfaceInfo& info, const TTypeLibInfo* lib, TComModule* module)
      : FInfo(info), FLib(lib), FLock(module) {}

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    return SafeCall([&] {
      auto result = std::make_unique<TYPEATTR>();
      std::memset(result.get(), 0, sizeof(TYPEATTR));
      result->guid = FInfo.Iid();
      result->lcid = FLib ? FLib->Lcid() : 0;
      result->memidConstructor = MEMBERID_NIL;
      result->memidDestructor = MEMBERID_NIL;
      result->typekind = TKIND_DISPATCH;
      result->cFuncs = static_cast<WORD>(FInfo.Members().size());
      result->cImplTypes = 1;
      // The vtable size in bytes: with three members and 8-byte pointers it is (7 + 3) * 8 = 80.
      result->cbSizeVft = static_cast<WORD>((7 + FInfo.Members().size()) * sizeof(void*));
      result->wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FOLEAUTOMATION;
      result->wMajorVerNum = FLib ? FLib->MajorVersion() : 0;
      result->wMinorVerNum = FLib ? FLib->MinorVersion() : 0;
      *attr = result.release();
    });
  }
  // The index counts through Members(), so inherited members come first. The return value is not
  // among cParams but described in elemdescFunc. The caller gives the result back through
  // ReleaseFuncDesc.
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) override {
    if (!desc) return E_INVALIDARG;
    if (index >= FInfo.Members().size()) return TYPE_E_ELEMENTNOTFOUND;
    return SafeCall([&] {
      const TMemberInfo& member = FInfo.Members()[index];
      auto result = std::make_unique<FUNCDESC>();
      std::memset(result.get(), 0, sizeof(FUNCDESC));
      result->memid = member.DispId;
      result->invkind = member.Kind == TMemberKind::Get   ? INVOKE_PROPERTYGET
                        : member.Kind == TMemberKind::Put ? INVOKE_PROPERTYPUT
                                                          : INVOKE_FUNC;
      result->cParams = static_cast<SHORT>(member.ArgCount());
      result->oVft = static_cast<SHORT>(member.VtblIndex * sizeof(void*));
      // Held by a smart pointer until everything is filled in, so an exception leaks neither this
      // array nor the FUNCDESC.
      auto params = std::make_unique<ELEMDESC[]>(member.ArgCount() ? member.ArgCount() : 1);
      for (UINT i = 0; i < member.ArgCount(); ++i) {
        const TParamInfo& p = member.Params[i];
        params[i].vt = static_cast<VARTYPE>(p.Type | (p.Out ? VT_BYREF : 0));
        params[i].wParamFlags = p.Out ? PARAMFLAG_FOUT : PARAMFLAG_FIN;
      }
      const TParamInfo* retVal = member.RetVal();
      result->elemdescFunc.vt = retVal ? retVal->Type : static_cast<VARTYPE>(VT_VOID);
      result->elemdescFunc.wParamFlags = retVal ? PARAMFLAG_FOUT | PARAMFLAG_FRETVAL : 0;
      result->lprgelemdescParam = params.release();
      *desc = result.release();
    });
  }
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID id, BSTR* names, UINT maxNames,
                                     UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    // The getter or method is tried first and the setter only if there is none, so a property pair
    // is described by its getter.
    const TMemberInfo* member = FInfo.FindForInvoke(id, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    if (!member) member = FInfo.FindForInvoke(id, DISPATCH_PROPERTYPUT);
    if (!member) return TYPE_E_ELEMENTNOTFOUND;
    return SafeCall([&] {
      std::vector<std::string> texts{member->Name};
      for (UINT i = 0; i < member->ArgCount(); ++i) texts.push_back(member->Params[i].Name);
      for (const std::string& text : texts) {
        // Names that do not fit are dropped without an error; count tells how many strings the
        // caller has to free.
        if (*count == maxNames) break;
        names[(*count)++] = AnsiToBStr(text);
      }
    });
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    return FInfo.GetIDsOfNames(names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    if (!instance) return E_INVALIDARG;
    return SafeCall(
        [&] { return FInfo.Invoke(instance, id, flags, params, result, excepInfo, argErr); });
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString,
                                             DWORD* helpContext, BSTR* helpFile) override {
    const std::string* memberName = &FInfo.Name();
    const std::string* help = &FInfo.HelpString();
    // MEMBERID_NIL asks about the interface itself, for which the two pointers are already set.
    if (id != MEMBERID_NIL) {
      const TMemberInfo* member = FInfo.FindForInvoke(id, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
      if (!member) member = FInfo.FindForInvoke(id, DISPATCH_PROPERTYPUT);
      if (!member) return TYPE_E_ELEMENTNOTFOUND;
      memberName = &member->Name;
      help = &member->HelpString;
    }
    return SafeCall([&] {
      PutText(*memberName, name);
      PutText(*help, docString);
      PutText("", helpFile);
      if (helpContext) *helpContext = 0;
    });
  }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override {
    if (!lib) return E_INVALIDARG;
    *lib = nullptr;
    if (!FLib) return E_NOTIMPL;
    // Compares addresses, not IIDs: the position is that of this very description in the library's
    // list.
    for (UINT i = 0; i < FLib->Interfaces().size(); ++i)
      if (FLib->Interfaces()[i] == &FInfo && index) *index = i;
    return CreateTypeLib(*FLib, FLock.Module(), lib);
  }
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  // Frees the two separate allocations made by GetFuncDesc, so the parameter array must go before
  // the structure that points to it.
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override {
    if (!desc) return;
    delete[] desc->lprgelemdescParam;
    delete desc;
  }
  const TInterfaceInfo* STDMETHODCALLTYPE GetInterfaceInfo() override { return &FInfo; }

private:
  const TInterfaceInfo& FInfo;
  const TTypeLibInfo* FLib;
  TModuleLock FLock;
};

// ITypeLib over one library description. Each ITypeInfo it hands out gets the same module and
// takes a lock of its own, so it may outlive this object.
class TTypeLibObject : public TImplements<TComObject, ITypeLib> {
public:
  TTypeLibObject(const TTypeLibInfo& lib, TComModule* module) : FLib(lib), FLock(module) {}

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override {
    return static_cast<UINT>(FLib.Interfaces().size());
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index >= FLib.Interfaces().size()) return TYPE_E_ELEMENTNOTFOUND;
    return CreateTypeInfo(*FLib.Interfaces()[index], &FLib, FLock.Module(), info);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    const TInterfaceInfo* found = FLib.FindInterface(guid);
    if (!found) return TYPE_E_ELEMENTNOTFOUND;
    return CreateTypeInfo(*found, &FLib, FLock.Module(), info);
  }
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    return SafeCall([&] {
      *attr = new TLIBATTR{FLib.Libid(), FLib.Lcid(), FLib.MajorVersion(), FLib.MinorVersion(), 0};
    });
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString,
                                             DWORD* helpContext, BSTR* helpFile) override {
    // Index -1 stands for the library itself. The size is cast to signed because otherwise -1
    // would turn into a huge unsigned number and be refused.
    if (index >= static_cast<INT>(FLib.Interfaces().size()) || index < -1)
      return TYPE_E_ELEMENTNOTFOUND;
    const TInterfaceInfo* info = index < 0 ? nullptr : FLib.Interfaces()[index];
    return SafeCall([&] {
      PutText(info ? info->Name() : FLib.Name(), name);
      PutText(info ? info->HelpString() : FLib.HelpString(), docString);
      PutText("", helpFile);
      if (helpContext) *helpContext = 0;
    });
  }
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }
  const TTypeLibInfo* STDMETHODCALLTYPE GetTypeLibInfo() override { return &FLib; }

private:
  const TTypeLibInfo& FLib;
  TModuleLock FLock;
};

template <class T, class I, class... A>
HRESULT HandOut(I** result, A&&... args) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  try {
    TComPtr<T> object = MakeComObject<T>(std::forward<A>(args)...);
    *result = static_cast<I*>(object.Get());
    (*result)->AddRef();
    return S_OK;
  } catch (...) {
    return HandleSafeCallException(std::current_exception(), GUID_NULL, "");
  }
}

}  // namespace

HRESULT CreateTypeInfo(const TInterfaceInfo& info, const TTypeLibInfo* lib, TComModule* module,
                       ITypeInfo** result) {
  return HandOut<TTypeInfoObject>(result, info, lib, module);
}

HRESULT CreateTypeLib(const TTypeLibInfo& lib, TComModule* module, ITypeLib** result) {
  return HandOut<TTypeLibObject>(result, lib, module);
}

// ---------------------------------------------------------------- dispatch helpers

HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!info) return E_INVALIDARG;
  return info->Invoke(instance, id, flags, params, result, excepInfo, argErr);
}

HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!info) return E_INVALIDARG;
  return info->GetIDsOfNames(names, count, ids);
}

HRESULT DispGetParam(DISPPARAMS* params, UINT position, VARTYPE vt, VARIANT* result,
                     UINT* argErr) {
  if (!params || !result || (params->cArgs && !params->rgvarg) ||
      params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  const UINT positional = params->cArgs - params->cNamedArgs;
  UINT index = ~0u;
  if (position < positional) {
    index = params->cArgs - 1 - position;
  } else {
    for (UINT i = 0; i < params->cNamedArgs; ++i)
      if (params->rgdispidNamedArgs[i] == static_cast<DISPID>(position)) index = i;
  }
  if (index == ~0u) return DISP_E_PARAMNOTFOUND;
  VariantInit(result);
  const HRESULT hr = VariantChangeType(result, &params->rgvarg[index], 0, vt);
  if (FAILED(hr)) {
    if (argErr) *argErr = index;
    return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}
#endif
