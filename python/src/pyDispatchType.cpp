/*
 * Defines the Python type zelvo.Dispatch through the C API, as a thin shell round a TObject.
 * Register must run first, since it builds the type and stores the function that Init calls to
 * create an object from text. Init gives an instance its Object and the Raw pointer into it, and
 * attribute access, comparison and hashing then work through Raw. Bodies that use pybind11 or the
 * TObject run in Guarded, so that their failures reach the interpreter as Python errors.
 */
#include "python/src/pyDispatchType.h"

#include <pybind11/stl.h>

#include <string_view>

namespace pyDispatchType {

namespace {

using pyDispatch::TObject;

struct TDispatch {
  PyObject_HEAD
  PyObject* Object;  // the module's Object; nullptr until initialised
  // Borrowed: it stays valid because Object holds a reference to the Python object that owns it.
  TObject* Raw;      // its TObject
};

// Set once by Register; the module lives as long as the interpreter.
PyTypeObject* DispatchType = nullptr;
PyObject* CreateFunction = nullptr;

TDispatch* Self(PyObject* self) { return reinterpret_cast<TDispatch*>(self); }

// Runs body, turning a C++ exception into the Python error it stands for;
// nullptr (-1 for setters) with the error set.
template <class F>
auto Guarded(F&& body, decltype(body()) failed) -> decltype(body()) {
  // The interpreter's C frames cannot pass on a C++ exception. Both pybind11 kinds derive from
  // std::exception and must be caught before it, or an AttributeError would turn into a
  // RuntimeError.
  try {
    return body();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return failed;
}

// Raw is still null when a subclass has its own __init__ that does not call this type's, or when
// only __new__ has run.
TObject& Initialised(PyObject* self) {
  TObject* raw = Self(self)->Raw;
  if (!raw) throw py::type_error("the Dispatch object was never initialised");
  return *raw;
}

// The view points into the UTF-8 copy that the str itself keeps, so it must not outlive name.
std::string_view NameOf(PyObject* name) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) throw py::error_already_set();
  return {text, static_cast<std::size_t>(size)};
}

// A member of the object: a property's value, or the method bound to it.
PyObject* MemberOf(PyObject* self, PyObject* name) {
  return Guarded(
      [&]() -> PyObject* {
        const std::string_view text = NameOf(name);
        TObject& object = Initialised(self);
        py::object value = object.Attribute(text);
        // An empty object, as opposed to one holding None, is Attribute's sign for a method.
        if (value) return value.release().ptr();
        // Looked up on the first method access and kept for good. If the import throws, the static
        // stays uninitialised and the next access tries again.
        static PyObject* const method = py::object(py::module_::import("zelvo").attr("Method")).release().ptr();
        return PyObject_CallFunctionObjArgs(method, Self(self)->Object, name, nullptr);
      },
      nullptr);
}

bool Underscores(PyObject* name, Py_ssize_t count) {
  if (PyUnicode_GET_LENGTH(name) < count) return false;
  for (Py_ssize_t i = 0; i < count; ++i)
    if (PyUnicode_READ_CHAR(name, i) != '_') return false;
  return true;
}

// A name of the type itself (a dunder, _obj, what a subclass adds) is found
// the ordinary way; any other one is a member of the object. Member names
// never start with an underscore, so those skip the ordinary look-up, whose
// failure would format an AttributeError only to drop it.
PyObject* GetAttr(PyObject* self, PyObject* name) {
  if (!PyUnicode_Check(name)) return PyObject_GenericGetAttr(self, name);
  // Only for the exact type: a subclass may define names of its own, which have to be found before
  // the object's members.
  if (!Underscores(name, 1) && Py_TYPE(self) == DispatchType) return MemberOf(self, name);
  PyObject* found = PyObject_GenericGetAttr(self, name);
  if (found || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
  // Python probes for optional dunder names, and those end here without a question to the object.
  // A missing name with a single underscore still goes on to MemberOf.
  if (Underscores(name, 2)) {
    PyErr_SetObject(PyExc_AttributeError, name);
    return nullptr;
  }
  // MemberOf runs Python code, which must not start with an error still set.
  PyErr_Clear();
  return MemberOf(self, name);
}

// Every assignment is one to the object's property.
int SetAttr(PyObject* self, PyObject* name, PyObject* value) {
  // A null value means del, which is left to the ordinary way.
  if (!value || !PyUnicode_Check(name)) return PyObject_GenericSetAttr(self, name, value);
  return Guarded(
      [&] {
        const std::string_view text = NameOf(name);
        Initialised(self).Put(std::string(text), value);
        return 0;
      },
      -1);
}

int Init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"what", nullptr};
  PyObject* what = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Dispatch", const_cast<char**>(keywords), &what)) return -1;
  return Guarded(
      [&] {
        py::object object = py::reinterpret_borrow<py::object>(what);
        // An existing TObject is wrapped as it is; anything else is turned into text and names the
        // class to create.
        if (!py::isinstance<TObject>(object)) object = py::reinterpret_borrow<py::object>(CreateFunction)(py::str(object));
        TDispatch* d = Self(self);
        // __init__ can be called again on a live instance, so a previous Object is given up here.
        Py_XSETREF(d->Object, object.release().ptr());
        d->Raw = &py::handle(d->Object).cast<TObject&>();
        return 0;
      },
      -1);
}

void Dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(Self(self)->Object);
  type->tp_free(self);
  // An instance of a heap type owns a reference to its type. It is dropped last, since tp_free is
  // still read from the type.
  Py_DECREF(type);
}

PyObject* RichCompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  return Guarded(
      [&]() -> PyObject* {
        const TObject* theirs = ObjectOf(other);
        const bool same = theirs && Self(self)->Raw && Self(self)->Raw->Identity() == theirs->Identity();
        // Covers both operators: for != on different objects, same is false and op == Py_EQ is
        // false, so the answer is True. A value that is no Dispatch compares as different.
        return py::bool_(same == (op == Py_EQ)).release().ptr();
      },
      nullptr);
}

// Built from the same Identity as equality, so that equal wrappers land in the same dictionary
// slot.
Py_hash_t Hash(PyObject* self) {
  return Guarded([&] { return py::hash(py::int_(Initialised(self).Identity())); }, Py_hash_t(-1));
}

PyObject* Repr(PyObject* self) {
  return Guarded(
      [&] { return py::str("<zelvo.Dispatch " + Initialised(self).InterfaceName() + ">").release().ptr(); },
      nullptr);
}

// Replaces the default listing: dir() shows the object's members only, and nothing for an object
// without type information.
PyObject* Dir(PyObject* self, PyObject*) {
  return Guarded([&] { return py::cast(Initialised(self).Names()).release().ptr(); }, nullptr);
}

PyObject* GetObject(PyObject* self, void*) {
  if (!Self(self)->Object) {
    PyErr_SetString(PyExc_AttributeError, "_obj");
    return nullptr;
  }
  // A getter must hand out a reference that the caller owns.
  Py_INCREF(Self(self)->Object);
  return Self(self)->Object;
}

PyMethodDef Methods[] = {{"__dir__", Dir, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};
PyGetSetDef GetSets[] = {{"_obj", GetObject, nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr, nullptr}};

const char Doc[] =
    "An automation object created by program identifier or \"{class id}\"\n"
    "text, or one that another object handed out.";

PyType_Slot Slots[] = {
    {Py_tp_doc, const_cast<char*>(Doc)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(Init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_getattro, reinterpret_cast<void*>(GetAttr)},
    {Py_tp_setattro, reinterpret_cast<void*>(SetAttr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(RichCompare)},
    {Py_tp_hash, reinterpret_cast<void*>(Hash)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {Py_tp_methods, Methods},
    {Py_tp_getset, GetSets},
    {0, nullptr},
};

PyType_Spec TypeSpec = {"zelvo.Dispatch", sizeof(TDispatch), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, Slots};

}  // namespace

void Register(py::module_& module, py::object create) {
  PyObject* type = PyType_FromSpec(&TypeSpec);
  if (!type) throw py::error_already_set();
  DispatchType = reinterpret_cast<PyTypeObject*>(type);
  CreateFunction = create.release().ptr();
  // add_object takes a reference of its own; the one from PyType_FromSpec stays with DispatchType.
  module.add_object("Dispatch", py::handle(type));
}

// Calls the type as Python code would, so Init runs and takes the object over. Register must have
// run before.
py::object Wrap(py::object object) {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(DispatchType))(std::move(object));
}

// Gives nullptr for a value of another type, for an instance not yet initialised and before
// Register. The pointer is borrowed from value.
TObject* ObjectOf(py::handle value) {
  if (!DispatchType || !PyObject_TypeCheck(value.ptr(), DispatchType)) return nullptr;
  return Self(value.ptr())->Raw;
}

}  // namespace pyDispatchType
