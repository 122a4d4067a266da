/*
 * Builds COM event sinks at run time and connects them to an automation object. Each outgoing
 * interface has one shared table of entry points. A call through it lands in a per-method thunk,
 * which passes the addresses of its arguments to Forward; Forward finds the member by slot number,
 * runs the Python handler and writes the answers back through the [out] pointers. TConnection
 * advises a new sink and keeps the cookie that ends the connection. The interpreter's lock is
 * released around Advise, Unadvise and the container's release, since the threads involved may
 * need it to finish.
 */
#include "python/src/pySink.h"

#include <atomic>
#include <cstring>
#include <sstream>
#include <vector>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "python/src/pyDispatch.h"
#include "python/src/pyVariant.h"

namespace pySink {

namespace {

using pyVariant::TVariant;
using ZelvoDrv_TLB::IEvents;
using ZelvoDrv_TLB::ISearchEvent;
using ZelvoDrv_TLB::IID_IEvents;
using ZelvoDrv_TLB::IID_ISearchEvent;

// Atomic because sinks read it on COM threads before they hold the interpreter's lock.
std::atomic<bool> Exiting{false};

// A sink is a plain object whose first field is its virtual table, the layout
// through which COM callers reach any object: one table per outgoing
// interface, its entries made from the interface's member list, so a sink
// needs no hand-written method per event.
using TEntry = void (*)();

// Shared by all sinks of one interface: each sink points into Vtbl, so the vector must not change
// or move once the first sink exists.
struct TSinkClass {
  const IID* Iid;
  const TInterfaceInfo* Info;
  std::vector<TEntry> Vtbl;
};

// Refs starts at 1 for the creator. Handler may only be called or released under the interpreter's
// lock.
struct TSink {
  const TEntry* Vtbl;
  std::atomic<ULONG> Refs;
  const TSinkClass* Class;
  py::object Handler;

  HRESULT Forward(int slot, void* const* args);
};

// Bytes a value of this type takes in a VARIANT's union. The default of 8 serves the wide types,
// such as VT_R8, VT_CY, VT_DATE and VT_I8.
std::size_t SizeOf(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN: return sizeof(void*);
    default: return 8;
  }
}

// The value a parameter's slot holds; an [out] slot holds the pointer to it.
const void* ValueAddress(const TParamInfo& param, void* slot) {
  // Slots hold addresses of the thunk's arguments. For an [in] long that is the address of the
  // long itself; for an [out] BSTR* it is the address of the pointer, so one more step is needed,
  // and the result is null if the caller passed null.
  return param.Out ? *static_cast<void* const*>(slot) : slot;
}

py::object ValueOf(const TParamInfo& param, void* slot) {
  const void* address = ValueAddress(param, slot);
  if (!address) return py::none();
  VARIANT value;  // borrows a string or interface: never cleared
  VariantInit(&value);
  value.vt = param.Type;
  // The union's members share one start, so two bytes copied here for a VT_I2 are read back as
  // iVal.
  std::memcpy(&value.llVal, address, SizeOf(param.Type));
  return pyVariant::ToPython(value);
}

// Needs an [out] parameter whose pointer is not null; Forward checks both first.
void Store(const TParamInfo& param, void* slot, VARIANT& value) {
  void* target = *static_cast<void* const*>(slot);
  if (param.Type == VT_BSTR) {
    BSTR* text = static_cast<BSTR*>(target);
    // Frees the driver's default text before its pointer is overwritten; SysFreeString accepts
    // null.
    SysFreeString(*text);
    *text = value.bstrVal;
    value.vt = VT_EMPTY;  // the caller owns it now
  } else {
    std::memcpy(target, &value.llVal, SizeOf(param.Type));
  }
}

void TraceFailure(const std::string& member, py::error_already_set& error) {
  std::string text;
  try {
    py::object lines = py::module_::import("traceback")
                           .attr("format_exception")(error.type(), error.value(),
                                                     error.trace() ? error.trace() : py::none());
    text = py::str(py::str("").attr("join")(lines));
  } catch (const std::exception&) {
    // Formatting the traceback runs Python code and can fail itself; the plain message is used
    // then.
    text = error.what();
  }
  std::istringstream in(text);
  OutputDebugString("zelvo: the Python handler of " + member + " failed; the request stays unanswered");
  for (std::string line; std::getline(in, line);) OutputDebugString(Utf8ToAnsi(line));
}

// A dict's name that is none of the request's answers (a typo, a field the
// register sends) would be dropped without a word: the handler is refused.
void CheckAnswerName(const TMemberInfo& member, py::handle key) {
  // A key that is not a str can match no parameter, so it goes straight to the error.
  if (py::isinstance<py::str>(key)) {
    const std::string name = key.cast<std::string>();
    for (const TParamInfo& p : member.Params)
      if (p.Out && p.Name == name) return;
  }
  std::string answers;
  for (const TParamInfo& p : member.Params)
    if (p.Out) answers += (answers.empty() ? "" : ", ") + p.Name;
  throw py::type_error(member.Name + " has no answer " + py::repr(key).cast<std::string>() + " (its answers: " +
                       answers + ")");
}

// Runs one event from start to end. Returns E_NOTIMPL when the handler lacks the method, E_FAIL
// when it raises or gives a bad answer, and S_OK once the answers are stored.
HRESULT TSink::Forward(int slot, void* const* args) {
  // Must come before the lock is requested: a thread that asks for it while the interpreter
  // finalises may never return.
  if (Exiting.load() || !Py_IsInitialized()) return E_UNEXPECTED;
  const TMemberInfo* member = nullptr;
  for (const TMemberInfo& m : Class->Info->Members())
    if (m.VtblIndex == slot) member = &m;
  if (!member) return E_UNEXPECTED;
  // Declared outside the try block, so the lock is still held while the catch blocks read the
  // Python error.
  py::gil_scoped_acquire locked;
  try {
    py::object method = py::getattr(Handler, member->Name.c_str(), py::none());
    if (method.is_none()) return E_NOTIMPL;
    py::object request = py::module_::import("types").attr("SimpleNamespace")();
    // Fills in every parameter. An [out] one shows the value its pointer leads to, or None if that
    // pointer is null.
    for (std::size_t k = 0; k < member->Params.size(); ++k)
      py::setattr(request, member->Params[k].Name.c_str(), ValueOf(member->Params[k], args[k]));
    py::object answer = method(request);
    if (py::isinstance<py::dict>(answer)) {
      for (auto [key, value] : py::reinterpret_borrow<py::dict>(answer)) {
        CheckAnswerName(*member, key);
        py::setattr(request, key, value);
      }
    } else if (PyLong_Check(answer.ptr()) && !PyBool_Check(answer.ptr())) {
      // bool is a subclass of int in Python, hence the extra test: a handler returning True gets
      // the type error below and not a Result of 1.
      py::setattr(request, "Result", answer);
    } else if (!answer.is_none()) {
      throw py::type_error(member->Name + " must return None, an int (the Result) or a dict of answers");
    }
    // Every answer is converted before any is stored, so a bad one leaves
    // the driver's defaults in place.
    std::vector<TVariant> converted(member->Params.size());
    for (std::size_t k = 0; k < member->Params.size(); ++k) {
      const TParamInfo& p = member->Params[k];
      // Inputs are never written back, even if the handler changed them, and an answer the caller
      // gave no place for is skipped.
      if (!p.Out || !ValueAddress(p, args[k])) continue;
      py::object value = py::getattr(request, p.Name.c_str());
      // Sums and prices travel as decimal text.
      if (p.Type == VT_BSTR && PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) value = py::str(value);
      pyVariant::FromPythonAs(value, p.Type, &converted[k]);
    }
    for (std::size_t k = 0; k < member->Params.size(); ++k) {
      const TParamInfo& p = member->Params[k];
      if (p.Out && ValueAddress(p, args[k])) Store(p, args[k], *&converted[k]);
    }
    return S_OK;
  } catch (py::error_already_set& e) {
    TraceFailure(member->Name, e);
  } catch (const std::exception& e) {
    OutputDebugString("zelvo: the Python handler of " + member->Name + " failed: " + Utf8ToAnsi(e.what()));
  }
  return E_FAIL;
}

// Can run on whichever thread drops the last reference, so it takes the lock itself before the
// handler's reference is given up.
void Destroy(TSink* sink) {
  if (Exiting.load() || !Py_IsInitialized()) {
    // No interpreter to hand the handler's reference back to.
    sink->Handler.release();
    // release() has emptied Handler, so this delete frees the sink without touching a Python
    // count.
    delete sink;
    return;
  }
  py::gil_scoped_acquire locked;
  delete sink;
}

HRESULT STDMETHODCALLTYPE SinkQueryInterface(TSink* self, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // Only IUnknown, IDispatch and the sink's own interface are answered, all with the same pointer,
  // as one table serves the three.
  if (iid != IID_IUnknown && iid != IID_IDispatch && iid != *self->Class->Iid) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ++self->Refs;
  *object = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE SinkAddRef(TSink* self) { return ++self->Refs; }
ULONG STDMETHODCALLTYPE SinkRelease(TSink* self) {
  // The count is taken from the decrement itself: once another thread may drop its reference, self
  // must not be read again.
  const ULONG left = --self->Refs;
  if (left == 0) Destroy(self);
  return left;
}
HRESULT STDMETHODCALLTYPE SinkGetTypeInfoCount(TSink*, UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE SinkGetTypeInfo(TSink*, UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE SinkGetIDsOfNames(TSink* self, REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) {
  return self->Class->Info->GetIDsOfNames(names, count, ids);
}
// A late-bound caller goes through the same table.
HRESULT STDMETHODCALLTYPE SinkInvoke(TSink* self, DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  return self->Class->Info->Invoke(self, id, flags, params, result, excepInfo, argErr);
}

template <auto Method>
struct TThunk;
// Takes the argument types from the interface's method pointer, so Call has that method's
// signature with the object pointer as an explicit first parameter.
template <class I, class... A, HRESULT (STDMETHODCALLTYPE I::*Method)(A...)>
struct TThunk<Method> {
  // One number per method, written by AddEntry while the table is built and only read afterwards.
  static inline int Slot = 0;
  static HRESULT STDMETHODCALLTYPE Call(TSink* self, A... args) {
    // The closing nullptr keeps the array from being empty for a method without parameters.
    void* const slots[] = {static_cast<void*>(&args)..., nullptr};
    return self->Forward(Slot, slots);
  }
};

template <auto Method>
void AddEntry(TSinkClass& c) {
  // Read before the push, so it is the index the entry is about to get. BaseClass supplies seven
  // entries, so the first event method gets slot 7, which Forward compares with VtblIndex.
  TThunk<Method>::Slot = static_cast<int>(c.Vtbl.size());
  c.Vtbl.push_back(reinterpret_cast<TEntry>(&TThunk<Method>::Call));
}

// The order is fixed by COM: three IUnknown methods, then four of IDispatch.
TSinkClass BaseClass(const IID& iid, const TInterfaceInfo& info) {
  return {&iid,
          &info,
          {reinterpret_cast<TEntry>(&SinkQueryInterface), reinterpret_cast<TEntry>(&SinkAddRef),
           reinterpret_cast<TEntry>(&SinkRelease), reinterpret_cast<TEntry>(&SinkGetTypeInfoCount),
           reinterpret_cast<TEntry>(&SinkGetTypeInfo), reinterpret_cast<TEntry>(&SinkGetIDsOfNames),
           reinterpret_cast<TEntry>(&SinkInvoke)}};
}

#define ZELVO_PY_SINK_ENTRY(kind, id, name, params, help) AddEntry<&Interface::ZELVO_TI_NAME_##kind(name)>(c);

// Built on the first call and kept for the life of the process. The member list's order decides
// the table's order, so it has to match the interface's.
const TSinkClass& EventsClass() {
  static const TSinkClass events = [] {
    using Interface = IEvents;
    TSinkClass c = BaseClass(IID_IEvents, IEvents::InterfaceInfo());
    IEvents_MEMBERS(ZELVO_PY_SINK_ENTRY)
    return c;
  }();
  return events;
}

const TSinkClass& SearchClass() {
  static const TSinkClass search = [] {
    using Interface = ISearchEvent;
    TSinkClass c = BaseClass(IID_ISearchEvent, ISearchEvent::InterfaceInfo());
    ISearchEvent_MEMBERS(ZELVO_PY_SINK_ENTRY)
    return c;
  }();
  return search;
}

#undef ZELVO_PY_SINK_ENTRY

}  // namespace

TConnection::TConnection(IDispatch* source, py::object handler) {
  TComPtr<IConnectionPointContainer> container;
  if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) || !container)
    pyDispatch::RaiseComError(CONNECT_E_NOCONNECTION, nullptr, "connect");
  HRESULT hr = CONNECT_E_NOCONNECTION;
  // IEvents is tried first; ISearchEvent only if the object has no connection point for it.
  for (const TSinkClass* c : {&EventsClass(), &SearchClass()}) {
    TComPtr<IConnectionPoint> point;
    if (FAILED(container->FindConnectionPoint(*c->Iid, point.Put())) || !point) continue;
    // One reference, handed to the connection point by Advise.
    TSink* sink = new TSink{c->Vtbl.data(), {1}, c, std::move(handler)};
    IUnknown* unknown = reinterpret_cast<IUnknown*>(sink);
    {
      py::gil_scoped_release unlocked;
      hr = point->Advise(unknown, &FCookie);
    }
    // Drops the creator's reference. After a successful Advise the connection point holds its own;
    // after a refusal this destroys the sink.
    SinkRelease(sink);
    // A refusal ends the search, because the handler has already been moved into the sink just
    // dropped.
    if (FAILED(hr)) break;
    FContainer = container;
    FIid = *c->Iid;
    FInterfaceName = c->Info->Name();
    return;
  }
  FCookie = 0;
  pyDispatch::RaiseComError(hr, nullptr, "connect");
}

TConnection::~TConnection() {
  Disconnect();
  // The last reference to a Port object closes its port and waits for the
  // event thread, which may be waiting for the interpreter's lock.
  py::gil_scoped_release unlocked;
  FContainer.Reset();
}

void TConnection::Disconnect() {
  if (!FCookie) return;
  // Cleared before Unadvise, so a second call, even one made while this one waits, finds nothing
  // to do.
  const DWORD cookie = std::exchange(FCookie, 0);
  TComPtr<IConnectionPoint> point;
  // Unadvise may release the sink, and Destroy then needs the lock.
  py::gil_scoped_release unlocked;
  if (SUCCEEDED(FContainer->FindConnectionPoint(FIid, point.Put())) && point) point->Unadvise(cookie);
  // Let go here explicitly: point is declared before unlocked, so its destructor would run with
  // the lock held again.
  point.Reset();
}

// Registered with atexit by the module. From here on Forward returns E_UNEXPECTED and Destroy
// abandons the handler's reference.
void InterpreterExiting() { Exiting.store(true); }

}  // namespace pySink
