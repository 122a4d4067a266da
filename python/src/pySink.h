#pragma once
// A Python object as the event sink of an automation object: IEvents of a
// Port object (petrol-mode requests) or ISearchEvent of the driver object.
// Each call arrives on the port's event thread, takes the interpreter's lock
// and calls the handler's method of the member's name with one request
// object: its attributes are the call's parameters, the answers among them
// pre-set to the driver's defaults. What the method returns becomes the
// answer: None keeps the request's answer attributes as the method left them,
// an int is the Result, a dict sets answers by name. A handler without that
// method, or one that raises, leaves the request unanswered; the exception
// goes to the trace channel.
#include <pybind11/pybind11.h>

#include <string>

#include "platform/Com.h"

namespace pySink {

namespace py = pybind11;

class TConnection {
public:
  // Connects handler to the first of the object's outgoing interfaces it
  // has; raises zelvo.ComError when it has none or refuses the sink.
  TConnection(IDispatch* source, py::object handler);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Safe to call again, and from inside a handler.
  void Disconnect();
  bool Connected() const { return FCookie != 0; }
  const std::string& InterfaceName() const { return FInterfaceName; }

private:
  TComPtr<IConnectionPointContainer> FContainer;
  IID FIid{};
  std::string FInterfaceName;
  DWORD FCookie = 0;
};

// From the interpreter's exit on, sinks answer nothing and touch no Python
// object: the interpreter cannot be entered from another thread while it
// finalises.
void InterpreterExiting();

}  // namespace pySink
