/*
 * Implements the server side of COM: the module's table of class factories, the conversion of
 * exceptions to HRESULTs, and the reference counting of objects. A client's request goes from the
 * module's GetClassObject to a factory, whose CreateInstance runs its creator and so makes the
 * object. Objects count themselves in the module from constructor to destructor, and factory
 * references count as locks; the module may be unloaded only when both counts are zero. The
 * factory table is guarded by the module's mutex.
 */
#include "platform/ComObj.h"

#include <new>
#include <thread>

#include "platform/CodePage.h"

// ---------------------------------------------------------------- TComModule

TComModule::~TComModule() = default;

void TComModule::AddFactory(std::unique_ptr<TComObjectFactory> factory) {
  std::lock_guard<std::mutex> lock(FLock);
  const CLSID clsid = factory->ClassId();
  // A replaced class keeps its first place: after registering A, B and a new A, the order is still
  // A, B, with the new A serving.
  if (!FServing.count(clsid)) FOrder.push_back(clsid);
  // The table borrows the pointer, so it is filled before ownership moves to FAllFactories and
  // leaves factory null.
  FServing[clsid] = factory.get();
  FAllFactories.push_back(std::move(factory));
}

TComObjectFactory* TComModule::FindFactory(REFCLSID clsid) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto found = FServing.find(clsid);
  return found == FServing.end() ? nullptr : found->second;
}

std::vector<TComObjectFactory*> TComModule::Factories() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TComObjectFactory*> result;
  for (const CLSID& clsid : FOrder) result.push_back(FServing.at(clsid));
  return result;
}

void TComModule::SetServerName(const std::string& name) {
  std::lock_guard<std::mutex> lock(FLock);
  FServerName = name;
}

std::string TComModule::ServerName() const {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FServerName.empty() || !FTypeLib) return FServerName;
  return FTypeLib->Name();
}

// Concurrent first callers wait until the start-up is done. If it throws, the flag stays unset and
// the next call tries again.
void TComModule::Startup(void (*startup)()) { std::call_once(FStarted, startup); }

HRESULT TComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  TComObjectFactory* factory = FindFactory(clsid);
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(iid, object);
}

// ---------------------------------------------------------------- exceptions

namespace {

struct TExceptionFacts {
  std::string Message;
  HRESULT Code = E_UNEXPECTED;
  std::string Source;
};

TExceptionFacts FactsOf(std::exception_ptr error) {
  TExceptionFacts facts;
  // Rethrowing lets the catch clauses sort the exception by type, so error must not be null. Their
  // order matters: std::bad_alloc derives from std::exception and has to come first to keep its
  // own code.
  try {
    std::rethrow_exception(error);
  } catch (const EOleException& e) {
    facts = {e.what(), e.ErrorCode, e.Source};
  } catch (const EOleSysError& e) {
    facts = {e.what(), e.ErrorCode, {}};
  } catch (const std::bad_alloc&) {
    facts = {SysErrorMessageOf(E_OUTOFMEMORY), E_OUTOFMEMORY, {}};
  } catch (const std::exception& e) {
    facts = {e.what(), E_UNEXPECTED, {}};
  } catch (...) {
    facts = {SysErrorMessageOf(E_UNEXPECTED), E_UNEXPECTED, {}};
  }
  // A failure must stay a failure whatever the exception carried.
  if (SUCCEEDED(facts.Code)) facts.Code = E_UNEXPECTED;
  return facts;
}

}  // namespace

std::string ExceptionMessage(std::exception_ptr error) { return FactsOf(error).Message; }

HRESULT HandleSafeCallException(std::exception_ptr error, REFIID iid, const std::string& source,
                                const std::string& helpFile) {
  const TExceptionFacts facts = FactsOf(error);
  try {
    // A source carried by the exception wins over the caller's, so an error passed on from another
    // server still names where it arose.
    SetOleErrorInfo(iid, facts.Source.empty() ? source : facts.Source, facts.Message, helpFile);
  } catch (...) {
    // Without memory for the error information the code still tells the caller.
  }
  return facts.Code;
}

// ---------------------------------------------------------------- TComObject

TComObject::TComObject(TComModule& module) : FModule(module) { FModule.ObjectCreated(); }

TComObject::~TComObject() { FModule.ObjectDestroyed(); }

HRESULT TComObject::ObjQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // GetInterface returns a plain pointer without counting it; the reference the caller receives is
  // added below.
  void* found = GetInterface(iid);
  *object = found;
  if (!found) return E_NOINTERFACE;
  ObjAddRef();
  return S_OK;
}

ULONG TComObject::ObjAddRef() { return ++FRefCount; }

ULONG TComObject::ObjRelease() {
  // Kept in a local because the object may be gone by the time the count is returned.
  const ULONG count = --FRefCount;
  if (count == 0) {
    // Asked while the object is still whole. With the separate thread, the module's object count
    // drops only when that thread runs the destructor, so until then the module refuses to unload.
    if (MustDestroyElsewhere())
      std::thread([this] { delete this; }).detach();
    else
      delete this;
  }
  return count;
}

HRESULT TComObject::SafeCallException(std::exception_ptr error) {
  return HandleSafeCallException(error, ErrorIid(), FFactory ? FFactory->ProgID() : "");
}

// The end of the chain: each TImplements level tries its own interfaces, then its base, and
// arrives here when none matched.
void* TComObject::GetInterface(REFIID) { return nullptr; }

// ---------------------------------------------------------------- TComObjectFactory

const char* ThreadingModelName(TThreadingModel model) {
  switch (model) {
    case TThreadingModel::tmSingle: return "";
    case TThreadingModel::tmApartment: return "Apartment";
    case TThreadingModel::tmFree: return "Free";
    case TThreadingModel::tmBoth: return "Both";
  }
  return "";
}

TComObjectFactory::TComObjectFactory(TComModule& module, REFCLSID clsid,
                                     const std::string& className,
                                     const std::string& description, TThreadingModel model,
                                     TCreator creator)
    : FModule(module), FClassId(clsid), FClassName(className), FDescription(description),
      FModel(model), FCreator(std::move(creator)) {
  // The module's type library has to be set before factories are registered, or an empty
  // description stays empty; ZELVO_COM_SERVER_EXPORTS keeps that order.
  if (FDescription.empty() && module.TypeLib())
    if (const TCoClassInfo* coClass = module.TypeLib()->FindCoClass(clsid))
      FDescription = coClass->HelpString;
}

// Built on each call, so it follows a later SetServerName. ServerName takes the module's mutex,
// which is not recursive, so this must not be called with it held.
std::string TComObjectFactory::ProgID() const { return FModule.ServerName() + "." + FClassName; }

HRESULT TComObjectFactory::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!InterfaceHasIid<IClassFactory>(iid)) return E_NOINTERFACE;
  *object = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG TComObjectFactory::AddRef() {
  FModule.Lock();
  return 2;  // lives as long as its module
}

// Never deletes the factory, whose owner is the module; it only gives back the lock AddRef took.
ULONG TComObjectFactory::Release() {
  FModule.Unlock();
  return 1;
}

HRESULT TComObjectFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  try {
    // Constructors and Initialize run inside the creator, and may throw.
    return FCreator(*this, iid, object);
  } catch (...) {
    return HandleSafeCallException(std::current_exception(), GUID_NULL, ProgID());
  }
}

HRESULT TComObjectFactory::LockServer(BOOL lock) {
  // Uses the same counter as AddRef and Release, so each TRUE needs its own FALSE before the
  // module can unload.
  if (lock)
    FModule.Lock();
  else
    FModule.Unlock();
  return S_OK;
}
