/*
 * Turns Python attribute reads, assignments and calls into IDispatch::Invoke calls, and their
 * results back into Python objects. A TObject takes its member table from MembersOf when it is
 * built. Attribute, Put and Call each go through Resolve for the DISPID and, where there is a
 * table, the declared types, then fill a DISPPARAMS and hand it to InvokeChecked. A failed HRESULT
 * there or in Create ends in RaiseComError, which throws. Objects of one interface share a table
 * through a map in MembersOf that relies on the interpreter's lock.
 */
#include "python/src/pyDispatch.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/CodePage.h"
#include "python/src/pyVariant.h"

namespace pyDispatch {

namespace {

using pyVariant::TVariant;

// A null BSTR gives an empty string. The conversion goes through a Python str, so the
// interpreter's lock must be held; freeing text stays with the caller.
std::string Utf8Of(BSTR text) { return text ? std::string(py::str(pyVariant::ToPython(TOleVariant::FromBStr(text)))) : ""; }

// The four-iterator std::equal also compares lengths, so a mere prefix does not match. The bytes
// are taken as unsigned char because std::tolower is undefined for negative values, which bytes of
// non-ASCII UTF-8 could otherwise be.
bool SameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

std::string Folded(std::string_view name) {
  std::string text(name);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// IUnknown's and IDispatch's own members are not the object's.
bool IsPlumbing(const std::string& name) {
  static const char* const names[] = {"QueryInterface", "AddRef",        "Release", "GetTypeInfoCount",
                                      "GetTypeInfo",    "GetIDsOfNames", "Invoke"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

// The getter and the setter of a property are separate FUNCDESCs with one name and one id, so they
// meet in one TMember here. The reference returned lasts only until the next push_back to Items.
TMember& MemberFor(TMembers& members, const std::string& name, DISPID id) {
  for (TMember& m : members.Items)
    if (m.Id == id && m.Name == name) return m;
  TMember m;
  m.Name = name;
  m.Id = id;
  members.Items.push_back(std::move(m));
  return members.Items.back();
}

void AddFunction(TMembers& members, ITypeInfo* info, const FUNCDESC& desc) {
  // One slot for the function's own name, one for each parameter and one to spare.
  std::vector<BSTR> names(static_cast<std::size_t>(desc.cParams) + 2, nullptr);
  UINT count = 0;
  if (FAILED(info->GetNames(desc.memid, names.data(), static_cast<UINT>(names.size()), &count)) || count == 0) return;
  std::vector<std::string> texts;
  for (UINT i = 0; i < count; ++i) {
    texts.push_back(Utf8Of(names[i]));
    SysFreeString(names[i]);
  }
  if (IsPlumbing(texts[0])) return;
  TMember& m = MemberFor(members, texts[0], desc.memid);
  const bool isGet = desc.invkind == INVOKE_PROPERTYGET;
  const bool isPut = desc.invkind == INVOKE_PROPERTYPUT || desc.invkind == INVOKE_PROPERTYPUTREF;
  if (isPut) {
    m.Writable = true;
    // The last parameter of a setter is the new value; those before it, if there are any, are
    // indices.
    if (desc.cParams > 0) m.PutType = desc.lprgelemdescParam[desc.cParams - 1].vt;
  } else {
    m.Readable = isGet;
    // A getter with parameters counts as a method too, because its value cannot be read until they
    // are given.
    m.Method = !isGet || desc.cParams > 0;
    m.ResultType = desc.elemdescFunc.vt == VT_VOID ? VARTYPE(VT_EMPTY) : desc.elemdescFunc.vt;
    for (SHORT k = 0; k < desc.cParams; ++k) {
      m.ParamTypes.push_back(desc.lprgelemdescParam[k].vt);
      // texts[0] is the function's name, so parameter k is named by texts[k + 1]. If GetNames
      // gives only "SetPoint" and "Position" for two parameters, the second (k = 1) finds no
      // texts[2] and becomes "arg2".
      m.ParamNames.push_back(static_cast<std::size_t>(k) + 1 < texts.size() ? texts[k + 1]
                                                                           : "arg" + std::to_string(k + 1));
    }
  }
}

// The variants of one call, in rgvarg order (the last argument first).
class TArgs {
public:
  explicit TArgs(std::size_t count) : FItems(count) {
    for (VARIANT& v : FItems) VariantInit(&v);
  }
  // VariantClear does not free what a VT_BYREF variant points at, so Call has to clear its [out]
  // variants itself.
  ~TArgs() {
    for (VARIANT& v : FItems) VariantClear(&v);
  }
  TArgs(const TArgs&) = delete;
  TArgs& operator=(const TArgs&) = delete;
  // Argument k counting from the first.
  VARIANT* At(std::size_t k) { return &FItems[FItems.size() - 1 - k]; }
  VARIANT* Data() { return FItems.empty() ? nullptr : FItems.data(); }
  UINT Count() const { return static_cast<UINT>(FItems.size()); }

private:
  std::vector<VARIANT> FItems;
};

// Makes the call and converts its result, or throws through RaiseComError, so callers need not
// look at an HRESULT. The arguments must be complete variants by now, since nothing may touch
// Python objects while the lock is released.
py::object InvokeChecked(IDispatch* object, DISPID id, WORD flags, DISPPARAMS& params, std::string_view name) {
  TVariant result;
  EXCEPINFO info{};
  UINT argErr = 0;
  HRESULT hr;
  {
    py::gil_scoped_release unlocked;
    hr = object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &info, &argErr);
  }
  // The inner block has ended, so the lock is held again for building the exception or the result.
  // RaiseComError clears info itself; the line after it does so on success.
  if (FAILED(hr)) RaiseComError(hr, &info, name);
  ClearExcepInfo(info);
  return pyVariant::ToPython(result.Get());
}

py::object ComErrorClass() { return py::module_::import("zelvo._error").attr("ComError"); }

}  // namespace

std::u16string Utf16Of(py::handle text) {
  // The codec with an explicit byte order writes no byte order mark, so the bytes are just the
  // code units, two bytes each: "AB" gives 4 bytes and a length of 2.
  py::bytes encoded = py::reinterpret_steal<py::bytes>(
      PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass"));
  if (!encoded) throw py::error_already_set();
  const std::string bytes = encoded;
  return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
}

std::string TMember::Signature() const {
  std::string text = Name;
  if (Method) {
    text += "(";
    for (std::size_t k = 0; k < ParamNames.size(); ++k)
      text += (k ? ", " : "") + ParamNames[k] + ": " + VarTypeName(ParamTypes[k]);
    text += ")";
    if (ResultType != VT_EMPTY) text += " -> " + VarTypeName(ResultType);
  } else {
    text += ": " + VarTypeName(Readable ? ResultType : PutType);
    if (!Writable) text += " [read-only]";
    else if (!Readable) text += " [write-only]";
  }
  return text;
}

std::string TMembers::HelpOf(MEMBERID id) const {
  BSTR doc = nullptr;
  std::string text;
  if (SUCCEEDED(Info->GetDocumentation(id, nullptr, &doc, nullptr, nullptr))) text = Utf8Of(doc);
  SysFreeString(doc);
  return text;
}

// Returns a pointer into Items, good as long as the table lives. A declared spelling takes
// precedence over a match that ignores case.
const TMember* TMembers::Find(std::string_view name) const {
  if (auto declared = FDeclared.find(name); declared != FDeclared.end()) return &Items[declared->second];
  const auto folded = FFolded.find(Folded(name));
  return folded == FFolded.end() ? nullptr : &Items[folded->second];
}

void TMembers::Index() {
  // The first of two names equal but for case wins, as a search in
  // declaration order would give.
  for (std::size_t i = 0; i < Items.size(); ++i) {
    // emplace leaves an existing key alone, which is what lets the first name win. The tables hold
    // positions in Items, so Items must not be reordered or shortened afterwards.
    FDeclared.emplace(Items[i].Name, i);
    FFolded.emplace(Folded(Items[i].Name), i);
  }
}

std::shared_ptr<const TMembers> MembersOf(IDispatch* object) {
  UINT count = 0;
  TComPtr<ITypeInfo> info;
  if (FAILED(object->GetTypeInfoCount(&count)) || count == 0 ||
      FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put())) || !info)
    return nullptr;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return nullptr;
  // Copied out because ReleaseTypeAttr ends the life of attr.
  const WORD functions = attr->cFuncs;
  const GUID iid = attr->guid;
  info->ReleaseTypeAttr(attr);
  // Under the interpreter's lock, as every caller is.
  static std::map<GUID, std::weak_ptr<const TMembers>>* const known =
      new std::map<GUID, std::weak_ptr<const TMembers>>();
  // An interface without an identifier of its own is no key to share by.
  const bool keyed = !(iid == GUID_NULL);
  if (keyed)
    if (std::shared_ptr<const TMembers> shared = (*known)[iid].lock()) return shared;
  auto members = std::make_shared<TMembers>();
  members->Info = info;
  BSTR name = nullptr;
  if (SUCCEEDED(info->GetDocumentation(-1, &name, nullptr, nullptr, nullptr))) members->InterfaceName = Utf8Of(name);
  SysFreeString(name);
  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* desc = nullptr;
    // A function that cannot be described is left out of the table and the rest are still read.
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    AddFunction(*members, info.Get(), *desc);
    info->ReleaseFuncDesc(desc);
  }
  members->Index();
  if (keyed) (*known)[iid] = members;
  return members;
}

void RaiseComError(HRESULT hr, EXCEPINFO* excepInfo, std::string_view member) {
  std::string description, source;
  HRESULT code = hr;
  if (hr == DISP_E_EXCEPTION && excepInfo) {
    // An object may put off filling in the texts until asked, so this call has to come before they
    // are read.
    if (excepInfo->pfnDeferredFillIn) excepInfo->pfnDeferredFillIn(excepInfo);
    description = Utf8Of(excepInfo->bstrDescription);
    source = Utf8Of(excepInfo->bstrSource);
    // DISP_E_EXCEPTION only says that the object raised an error; a nonzero scode tells which one
    // and takes its place.
    if (excepInfo->scode) code = excepInfo->scode;
  } else {
    TComPtr<IErrorInfo> info;
    // GetErrorInfo answers S_FALSE when the thread has no error object. SUCCEEDED would accept
    // that, hence the comparison with S_OK.
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
      TBStr text, from;
      info->GetDescription(text.Put());
      info->GetSource(from.Put());
      description = Utf8Of(text.Get());
      source = Utf8Of(from.Get());
    }
  }
  // The texts have been copied into description and source by now, so the BSTRs can go.
  if (excepInfo) ClearExcepInfo(*excepInfo);
  if (description.empty()) description = AnsiToUtf8(SysErrorMessageOf(code));
  // The cast makes Python see the code as a positive number: 0x80020009 arrives as 2147614729, not
  // as -2147352567.
  py::object error =
      ComErrorClass()(py::int_(static_cast<std::uint32_t>(code)), description, source, std::string(member));
  PyErr_SetObject(ComErrorClass().ptr(), error.ptr());
  throw py::error_already_set();
}

// FObject is declared before FMembers and so is initialised first; MembersOf therefore sees the
// pointer after it has been moved in.
TObject::TObject(TComPtr<IDispatch> object) : FObject(std::move(object)), FMembers(MembersOf(FObject.Get())) {}

TObject::~TObject() {
  // The last reference to a Port object stops its event thread, which may be
  // waiting for the interpreter's lock to run a handler.
  py::gil_scoped_release unlocked;
  // Released here, not by the member's own destructor, which would run after the body with the
  // lock already taken again.
  FObject.Reset();
}

// An object with a table is never asked through GetIDsOfNames, so a name absent from the table is
// an error at once. The Member pointer in the result points into FMembers and must not outlive
// this object.
TObject::TResolved TObject::Resolve(std::string_view name) const {
  if (FMembers) {
    if (const TMember* m = FMembers->Find(name)) return {m->Id, m};
  } else {
    std::u16string wide = Utf16Of(py::str(name.data(), name.size()));
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(FObject->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return {id, nullptr};
  }
  throw py::attribute_error(InterfaceName() + " has no member '" + std::string(name) + "'");
}

py::object TObject::Attribute(std::string_view name) const {
  const TResolved r = Resolve(name);
  if (r.Member && r.Member->Method) return py::object();
  if (r.Member && !r.Member->Readable) throw py::attribute_error(r.Member->Name + " is write-only");
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  // Without type information a name may be a property or a method.
  const WORD flags = r.Member ? DISPATCH_PROPERTYGET : DISPATCH_PROPERTYGET | DISPATCH_METHOD;
  return InvokeChecked(FObject.Get(), r.Id, flags, params, name);
}

void TObject::Put(const std::string& name, py::handle value) const {
  const TResolved r = Resolve(name);
  if (r.Member && !r.Member->Writable) throw py::attribute_error(r.Member->Name + " is read-only");
  TArgs args(1);
  if (r.Member) pyVariant::FromPythonAs(value, r.Member->PutType & ~VT_BYREF, args.At(0));
  else pyVariant::FromPython(value, args.At(0));
  // Automation requires the new value of a property to be passed as a named argument with this id,
  // so cNamedArgs is 1 although the caller gave no name.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.Data(), &named, 1, 1};
  InvokeChecked(FObject.Get(), r.Id, DISPATCH_PROPERTYPUT, params, name);
}

py::object TObject::Call(const std::string& name, py::tuple args, py::dict kwargs) const {
  const TResolved r = Resolve(name);
  if (!r.Member) {
    // Without type information the arguments go as they are, positional only.
    if (!kwargs.empty()) throw py::type_error(name + "() takes no keyword arguments here");
    TArgs values(args.size());
    for (std::size_t k = 0; k < args.size(); ++k) pyVariant::FromPython(args[k], values.At(k));
    DISPPARAMS params{values.Data(), nullptr, values.Count(), 0};
    return InvokeChecked(FObject.Get(), r.Id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, params, name);
  }
  const TMember& m = *r.Member;
  const std::size_t count = m.ParamNames.size();
  // One slot for each declared parameter, null until a positional or keyword argument fills it.
  // That is how a value given twice and a missing one are noticed below.
  std::vector<py::object> given(count);
  if (args.size() > count)
    throw py::type_error(m.Name + "() takes " + std::to_string(count) + " arguments (" + std::to_string(args.size()) +
                         " given)");
  for (std::size_t k = 0; k < args.size(); ++k) given[k] = args[k];
  for (auto [key, value] : kwargs) {
    const std::string keyName = py::str(key);
    std::size_t k = 0;
    while (k < count && !SameName(m.ParamNames[k], keyName)) ++k;
    if (k == count) throw py::type_error(m.Name + "() has no parameter '" + keyName + "'");
    if (given[k]) throw py::type_error(m.Name + "() got '" + keyName + "' twice");
    given[k] = py::reinterpret_borrow<py::object>(value);
  }
  TArgs values(count);
  // Sized once and not resized later, because the arguments keep the addresses of its elements.
  std::vector<VARIANT> outs(count);  // what the [out] references point at
  std::vector<std::size_t> outIndices;
  for (std::size_t k = 0; k < count; ++k) {
    const VARTYPE type = m.ParamTypes[k];
    if (type & VT_BYREF) {
      if (given[k])
        throw py::type_error(m.Name + "() returns '" + m.ParamNames[k] + "' after its result; it takes no value");
      // [out]: the object writes through a reference to a variant of ours.
      VariantInit(&outs[k]);
      // For declared parameters (Position, Value) with Value an [out], k = 1 puts the reference in
      // rgvarg[0] and Position goes to rgvarg[1]. Python then gets the tuple (result, outs[1]).
      values.At(k)->vt = VT_BYREF | VT_VARIANT;
      values.At(k)->pvarVal = &outs[k];
      outIndices.push_back(k);
      continue;
    }
    if (!given[k]) throw py::type_error(m.Name + "() is missing '" + m.ParamNames[k] + "'");
    pyVariant::FromPythonAs(given[k], type, values.At(k));
  }
  DISPPARAMS params{values.Data(), nullptr, values.Count(), 0};
  py::object result;
  try {
    result = InvokeChecked(FObject.Get(), r.Id, DISPATCH_METHOD, params, name);
  } catch (...) {
    // The object may have written some of the [out] values before it failed, and TArgs does not
    // clear them.
    for (std::size_t k : outIndices) VariantClear(&outs[k]);
    throw;
  }
  if (outIndices.empty()) return result;
  py::list all;
  all.append(result);
  for (std::size_t k : outIndices) {
    all.append(pyVariant::ToPython(outs[k]));
    VariantClear(&outs[k]);
  }
  return py::tuple(all);
}

std::vector<std::string> TObject::Names() const {
  std::vector<std::string> names;
  if (FMembers)
    for (const TMember& m : FMembers->Items) names.push_back(m.Name);
  return names;
}

std::string TObject::Help(const std::string& name) const {
  if (name.empty()) {
    std::string text = InterfaceName();
    if (!FMembers) return text;
    const std::string help = FMembers->HelpOf(-1);
    if (!help.empty()) text += ": " + help;
    for (const TMember& m : FMembers->Items) {
      const std::string memberHelp = FMembers->HelpOf(m.Id);
      text += "\n  " + m.Signature() + (memberHelp.empty() ? "" : "  " + memberHelp);
    }
    return text;
  }
  const TResolved r = Resolve(name);
  if (!r.Member) return name;
  const std::string help = FMembers->HelpOf(r.Id);
  return r.Member->Signature() + (help.empty() ? "" : "\n\n" + help);
}

std::string TObject::InterfaceName() const {
  return FMembers && !FMembers->InterfaceName.empty() ? FMembers->InterfaceName : "IDispatch";
}

// The reference taken here is dropped on return, so the number identifies the object only while
// something else keeps it alive.
std::uintptr_t TObject::Identity() const {
  TComPtr<IUnknown> unknown;
  FObject->QueryInterface(IID_IUnknown, unknown.PutVoid());
  return reinterpret_cast<std::uintptr_t>(unknown.Get());
}

std::unique_ptr<TObject> Create(const std::string& classText) {
  const std::u16string wide = Utf16Of(py::str(classText));
  CLSID clsid{};
  // A leading brace selects class id text; anything else, the empty string included, is looked up
  // as a program identifier.
  HRESULT hr = !wide.empty() && wide[0] == u'{' ? CLSIDFromString(wide.c_str(), &clsid)
                                                : CLSIDFromProgID(wide.c_str(), &clsid);
  TComPtr<IDispatch> object;
  if (SUCCEEDED(hr)) {
    py::gil_scoped_release unlocked;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.PutVoid());
  }
  // With no EXCEPINFO to pass, the error text comes from the thread's error object or from the
  // system.
  if (FAILED(hr)) RaiseComError(hr, nullptr, classText);
  return std::make_unique<TObject>(std::move(object));
}

}  // namespace pyDispatch
