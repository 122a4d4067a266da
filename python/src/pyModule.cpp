// The native half of the zelvo package: automation objects and event
// connections for the Python half (zelvo/__init__.py) to wrap.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "platform/CodePage.h"
#include "platform/Com.h"
#include "python/src/pyDispatch.h"
#include "python/src/pyDispatchType.h"
#include "python/src/pySink.h"
#include "python/src/pyVariant.h"

namespace py = pybind11;
using pyDispatch::TObject;
using pySink::TConnection;

namespace {

// The runtime wants each calling thread initialised once; Python threads
// come and go without telling, so every entry point asks.
void EnsureComInit() {
  thread_local const bool initialised = SUCCEEDED(CoInitialize(nullptr));
  (void)initialised;
}

IDispatch* InterfaceOf(py::handle value) {
  if (TObject* object = pyDispatchType::ObjectOf(value)) return object->Interface();
  if (py::isinstance<TObject>(value)) return value.cast<TObject&>().Interface();
  return nullptr;
}

}  // namespace

PYBIND11_MODULE(_zelvo, m) {
  m.doc() = "Automation objects of the Zelvo driver suite, late-bound through IDispatch";

  py::class_<TObject>(m, "Object")
      .def("put", &TObject::Put)
      .def("call", &TObject::Call)
      .def("names", &TObject::Names)
      .def("help", &TObject::Help, py::arg("name") = "")
      .def("interface_name", &TObject::InterfaceName)
      .def("identity", &TObject::Identity);

  py::class_<TConnection>(m, "Connection")
      .def("disconnect", &TConnection::Disconnect)
      .def_property_readonly("connected", &TConnection::Connected)
      .def_property_readonly("interface", &TConnection::InterfaceName)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](TConnection& c, py::args) { c.Disconnect(); });

  m.def("create", [](const std::string& classText) {
    EnsureComInit();
    return pyDispatch::Create(classText);
  });
  pyDispatchType::Register(m, m.attr("create"));
  m.def("connect", [](py::handle source, py::object handler) {
    IDispatch* object = InterfaceOf(source);
    if (!object) throw py::type_error("connect() needs an automation object");
    EnsureComInit();
    return std::make_unique<TConnection>(object, std::move(handler));
  });

  // Text properties carry the register's bytes one character each (dump
  // blocks, table values); this gives them back as bytes.
  m.def("ansi", [](const py::str& text) {
    const std::u16string wide = pyDispatch::Utf16Of(text);
    const std::string bytes = WideToAnsi(wide);
    if (AnsiToWide(bytes) != wide) throw py::value_error("the text has characters without a Windows-1251 byte");
    return py::bytes(bytes);
  });

  pyVariant::SetObjectHooks({[](IDispatch* object) {
                               return pyDispatchType::Wrap(
                                   py::cast(std::make_unique<TObject>(TComPtr<IDispatch>(object))));
                             },
                             InterfaceOf});
  py::module_::import("atexit").attr("register")(py::cpp_function(&pySink::InterpreterExiting));
}
