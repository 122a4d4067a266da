#pragma once
// zelvo.Dispatch, the Python type of an automation object: attribute access
// is the type's own slot, so reading a property is one look-up in the
// interface's name table and one Invoke, with no failed ordinary look-up,
// no Python-level __getattr__ and no argument parsing on the way.
#include <pybind11/pybind11.h>

#include "python/src/pyDispatch.h"

namespace pyDispatchType {

namespace py = pybind11;

// Adds the type to module as Dispatch. Dispatch(what) takes an Object of
// the module or a program identifier or "{class id}" text, which create
// makes into one.
void Register(py::module_& module, py::object create);

// A new Dispatch over object (an Object of the module).
py::object Wrap(py::object object);

// The TObject of a Dispatch (or of a subclass of it); nullptr for anything
// else.
pyDispatch::TObject* ObjectOf(py::handle value);

}  // namespace pyDispatchType
