#pragma once
// An automation object as Python sees it: members found by name, through the
// object's type information where it has one (so values are checked against
// the declared types before a call) and through GetIDsOfNames otherwise, and
// called through IDispatch::Invoke. Every call into the object is made with
// the interpreter's lock released: the object may wait for its port's event
// thread, which may be waiting to run a Python event handler.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Com.h"

namespace pyDispatch {

namespace py = pybind11;

// One member of an interface, from its type information.
struct TMember {
  std::string Name;  // as declared
  DISPID Id = DISPID_UNKNOWN;
  bool Method = false;  // a function or a property with parameters: attribute access gives a callable
  bool Readable = false, Writable = false;
  VARTYPE PutType = VT_VARIANT;
  std::vector<VARTYPE> ParamTypes;  // VT_BYREF added for an [out] parameter
  std::vector<std::string> ParamNames;
  VARTYPE ResultType = VT_EMPTY;  // VT_EMPTY: none
  // "SetPoint(Position: VT_I4) -> VT_I4", for help texts.
  std::string Signature() const;
};

// The members of one interface.
struct TMembers {
  TComPtr<ITypeInfo> Info;
  std::string InterfaceName;  // UTF-8
  std::vector<TMember> Items;
  // A member's help string (MEMBERID_NIL: the interface's), UTF-8; read
  // when asked for, since the table is built for every object handed out.
  std::string HelpOf(MEMBERID id) const;
  // Case-insensitive, as automation names are; nullptr when none. The
  // declared spelling is one hash look-up, any other spelling two.
  const TMember* Find(std::string_view name) const;
  // Fills the name tables Find uses, once Items is complete.
  void Index();

private:
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using TIndex = std::unordered_map<std::string, std::size_t, THash, std::equal_to<>>;
  TIndex FDeclared, FFolded;  // name as declared, and in lower case: its index in Items
};
// Read from type information; nullptr for an object that gives none. One
// table serves every object of an interface while any of them lives.
std::shared_ptr<const TMembers> MembersOf(IDispatch* object);

// A Python str as UTF-16, lone surrogates kept.
std::u16string Utf16Of(py::handle text);

// Raises zelvo.ComError for a failed call: the error information of
// excepInfo or of the thread, else the system's text of hr.
[[noreturn]] void RaiseComError(HRESULT hr, EXCEPINFO* excepInfo, std::string_view member);

class TObject {
public:
  explicit TObject(TComPtr<IDispatch> object);
  ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  IDispatch* Interface() const { return FObject.Get(); }
  // A property's value, or no object for a method (the caller binds it);
  // AttributeError for a name the object does not have. One look-up serves
  // both, attribute access being the hot path.
  py::object Attribute(std::string_view name) const;
  void Put(const std::string& name, py::handle value) const;
  // Positional and keyword arguments (by parameter name); the result, or a
  // tuple of the result and the [out] parameters when the method has any.
  py::object Call(const std::string& name, py::tuple args, py::dict kwargs) const;
  // The member names (declared spelling), for dir().
  std::vector<std::string> Names() const;
  // The interface's or a member's help text with its signature.
  std::string Help(const std::string& name) const;
  std::string InterfaceName() const;
  // COM identity: the address of the object's IUnknown, equal for every
  // interface of one object.
  std::uintptr_t Identity() const;

private:
  struct TResolved {
    DISPID Id;
    const TMember* Member;  // nullptr without type information
  };
  TResolved Resolve(std::string_view name) const;  // raises AttributeError

  TComPtr<IDispatch> FObject;
  std::shared_ptr<const TMembers> FMembers;
};

// Creates an object by program identifier or "{class id}" text.
std::unique_ptr<TObject> Create(const std::string& classText);

}  // namespace pyDispatch
