#pragma once
// Python values to and from automation variants. Without a declared type a
// value takes the variant type that holds it (int as VT_I4 while it fits, else
// VT_I8); with one (a parameter's or a property's type from the type
// information) it is checked against that type first, so a value that does not
// fit raises OverflowError or TypeError before any call is made.
#include <pybind11/pybind11.h>

#include <functional>

#include "platform/OleAuto.h"

namespace pyVariant {

namespace py = pybind11;

// How automation objects cross (set once by the module): Wrap makes the
// Python object for an interface a variant carries, Unwrap gives the
// interface of such an object (nullptr for any other value; no reference).
struct TObjectHooks {
  std::function<py::object(IDispatch* object)> Wrap;
  std::function<IDispatch*(py::handle value)> Unwrap;
};
void SetObjectHooks(TObjectHooks hooks);

// A variant owned for the length of a scope.
class TVariant {
public:
  TVariant() { VariantInit(&FValue); }
  ~TVariant() { VariantClear(&FValue); }
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
  VARIANT* operator&() { return &FValue; }
  const VARIANT& Get() const { return FValue; }

private:
  VARIANT FValue;
};

// The Python value of a variant (a by-reference one gives its target's).
// Integers become int, VT_R4/VT_R8 float, VT_BOOL bool, VT_BSTR str, VT_DATE
// datetime, VT_CY decimal.Decimal, VT_EMPTY/VT_NULL None, arrays lists (nested
// for more dimensions), interfaces the factory's objects.
py::object ToPython(const VARIANT& value);

// Fills target (VT_EMPTY on entry) with value; the type follows the value.
void FromPython(py::handle value, VARIANT* target);
// As FromPython, converted to the declared type (VT_VARIANT: any value).
void FromPythonAs(py::handle value, VARTYPE declared, VARIANT* target);

}  // namespace pyVariant
