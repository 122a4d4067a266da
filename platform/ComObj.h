#pragma once
// The server side: the base of COM and automation objects, the exception
// guard of interface methods, class factories and the server's own table of
// them, and the four entry points of a server library.
//
// An automation object:
//   class ToleThing : public TAutoObject<IThing, IConnectionPointContainer> {
//   public:
//     void Initialize() override;          // after construction
//     HRESULT STDMETHODCALLTYPE get_Name(BSTR* Value) override {
//       return SafeCall([&] { *Value = AnsiToBStr(FName); });
//     }
//     ...
//   };
// IDispatch is answered from IThing::InterfaceInfo(); QueryInterface from the
// listed interfaces (and their bases); ISupportErrorInfo is included. A class
// derived from an object adds interfaces with TImplements:
//   class Tole1C : public TImplements<ToleMain, IInitDone, ILanguageExtender> {...};
// Objects are made with MakeComObject<T>(args...) (reference counted from
// the start, Initialize called) or by their class factory.
//
// A server library declares its factories in one start-up function and
// exports the entry points with ZELVO_COM_SERVER_EXPORTS (see the end).
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "platform/OleAuto.h"
#include "platform/Module.h"
#include "platform/TypeInfo.h"

class TComObjectFactory;

// The state of one server module (shared library or program): its object
// and lock counts, its class factories, its name and type library. Each
// module has its own (ThisComModule), although the code is shared.
class TComModule {
public:
  TComModule() = default;
  TComModule(const TComModule&) = delete;
  TComModule& operator=(const TComModule&) = delete;
  ~TComModule();

  void ObjectCreated() { ++FObjects; }
  void ObjectDestroyed() { --FObjects; }
  LONG ObjectCount() const { return FObjects; }
  void Lock() { ++FLocks; }
  void Unlock() { --FLocks; }
  LONG LockCount() const { return FLocks; }
  bool CanUnloadNow() const { return FObjects == 0 && FLocks == 0; }

  // A later factory for the same class ID replaces the earlier one, which
  // stays alive (a client may hold it) but no longer serves the class.
  void AddFactory(std::unique_ptr<TComObjectFactory> factory);
  TComObjectFactory* FindFactory(REFCLSID clsid) const;
  // The serving factories, in the order their classes were first registered.
  std::vector<TComObjectFactory*> Factories() const;

  // The first half of every program identifier ("Addin" gives
  // "Addin.Zelvo"); the type library's name until set.
  void SetServerName(const std::string& name);
  std::string ServerName() const;
  void SetTypeLib(const TTypeLibInfo* lib) { FTypeLib = lib; }
  const TTypeLibInfo* TypeLib() const { return FTypeLib; }

  // Runs the server's start-up (factory registration) once.
  void Startup(void (*startup)());

  // The bodies of the entry points.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
  HRESULT CanUnloadNowResult() const { return CanUnloadNow() ? S_OK : S_FALSE; }

private:
  std::atomic<LONG> FObjects{0};
  std::atomic<LONG> FLocks{0};
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TComObjectFactory>> FAllFactories;
  std::vector<CLSID> FOrder;
  std::map<CLSID, TComObjectFactory*> FServing;
  std::string FServerName;
  const TTypeLibInfo* FTypeLib = nullptr;
  std::once_flag FStarted;
};

// This module's state: hidden, so that every shared object and program has
// its own copy.
ZELVO_MODULE_LOCAL inline TComModule& ThisComModule() {
  static TComModule module;
  return module;
}

// The platform's standard conversion of an exception that escapes an
// interface method: sets the thread's error information (description = the
// message, source, iid) and returns the HRESULT: the exception's ErrorCode
// for EOleSysError, E_OUTOFMEMORY for std::bad_alloc, E_UNEXPECTED for any
// other (a non-standard exception gets the text of E_UNEXPECTED).
HRESULT HandleSafeCallException(std::exception_ptr error, REFIID iid, const std::string& source,
                                const std::string& helpFile = {});
// The message of an exception (8-bit), as the conversion uses it.
std::string ExceptionMessage(std::exception_ptr error);

class TComObject {
public:
  // module is the one of the code that constructs the object.
  explicit TComObject(TComModule& module = ThisComModule());
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;
  virtual ~TComObject();

  // The post-construction initialisation (MakeComObject and the factories
  // call it once, with the object already referenced).
  virtual void Initialize() {}

  // What the IUnknown members of every interface of the object do.
  HRESULT ObjQueryInterface(REFIID iid, void** object);
  ULONG ObjAddRef();
  ULONG ObjRelease();
  ULONG RefCount() const { return FRefCount; }

  // The exception guard: runs body (returning void or an HRESULT) and turns
  // an escaping exception into SafeCallException's HRESULT.
  template <class F>
  HRESULT SafeCall(F&& body) noexcept {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        body();
        return S_OK;
      } else {
        return body();
      }
    } catch (...) {
      return SafeCallException(std::current_exception());
    }
  }
  // The conversion SafeCall applies; by default the standard one with
  // ErrorIid() and the class's program identifier as the source.
  virtual HRESULT SafeCallException(std::exception_ptr error);

  TComModule& Module() const { return FModule; }
  // The factory that made the object, nullptr for one made directly.
  const TComObjectFactory* Factory() const { return FFactory; }

protected:
  // The pointer for iid, or nullptr; each interface level extends it.
  virtual void* GetInterface(REFIID iid);
  // The interface the error information names.
  virtual const IID& ErrorIid() const { return GUID_NULL; }
  // True when the last Release comes on a thread that the destructor must
  // wait for (a port's event thread, running the client's event handler):
  // the object is then deleted on a thread of its own.
  virtual bool MustDestroyElsewhere() const { return false; }

private:
  template <class T, class... A>
  friend TComPtr<T> NewComObject(const TComObjectFactory* factory, A&&... args);

  std::atomic<ULONG> FRefCount{0};
  TComModule& FModule;
  const TComObjectFactory* FFactory = nullptr;
};

// Makes an object, referenced, with Initialize called (an exception from it
// frees the object and propagates).
template <class T, class... A>
TComPtr<T> NewComObject(const TComObjectFactory* factory, A&&... args) {
  TComPtr<T> object(new T(std::forward<A>(args)...));
  TComObject* base = object.Get();
  base->FFactory = factory;
  base->Initialize();
  return object;
}
template <class T, class... A>
TComPtr<T> MakeComObject(A&&... args) {
  return NewComObject<T>(nullptr, std::forward<A>(args)...);
}

// Adds interfaces to Base (TComObject or an object class): their IUnknown
// members, and QueryInterface for them and their bases.
template <class Base, class... Intfs>
class TImplements : public Base, public Intfs... {
public:
  using Base::Base;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return this->ObjQueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->ObjAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return this->ObjRelease(); }

protected:
  void* GetInterface(REFIID iid) override {
    void* found = nullptr;
    ((found = found ? found : InterfaceHasIid<Intfs>(iid) ? static_cast<Intfs*>(this) : nullptr),
     ...);
    return found ? found : Base::GetInterface(iid);
  }
};

// An automation object: IDefault (a ZELVO_DUAL_INTERFACE) answers IDispatch
// from its type information; ISupportErrorInfo says yes for every interface
// of the object.
template <class IDefault, class... Others>
class TAutoObject : public TImplements<TComObject, IDefault, ISupportErrorInfo, Others...> {
  using Impl = TImplements<TComObject, IDefault, ISupportErrorInfo, Others...>;

public:
  using Impl::Impl;

  static const TInterfaceInfo& DispatchInfo() { return IDefault::InterfaceInfo(); }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
#ifdef _WIN32
    return GetModuleTypeInfo(reinterpret_cast<const void*>(&TAutoObject::DispatchInfo),
                             IDefault::Iid, info);
#else
    return CreateTypeInfo(DispatchInfo(), this->Module().TypeLib(), &this->Module(), info);
#endif
  }
  // riid is reserved and must be IID_NULL, as IDispatch defines it.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispatchInfo().GetIDsOfNames(names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return this->SafeCall([&] {
      return DispatchInfo().Invoke(static_cast<IDefault*>(this), id, flags, params, result,
                                   excepInfo, argErr);
    });
  }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return this->GetInterface(iid) ? S_OK : S_FALSE;
  }

protected:
  const IID& ErrorIid() const override { return IDefault::Iid; }
};

// ---------------------------------------------------------------- class factories

enum class TThreadingModel { tmSingle, tmApartment, tmFree, tmBoth };
// The registry's ThreadingModel value ("" for tmSingle: no value).
const char* ThreadingModelName(TThreadingModel model);

// Makes one object per creation. Owned by its module; its references lock
// the module (a held factory keeps the server loaded).
class TComObjectFactory : public IClassFactory {
public:
  // Creates the object and queries it for iid.
  using TCreator = std::function<HRESULT(const TComObjectFactory& factory, REFIID iid,
                                         void** object)>;
  TComObjectFactory(TComModule& module, REFCLSID clsid, const std::string& className,
                    const std::string& description, TThreadingModel model, TCreator creator);
  virtual ~TComObjectFactory() = default;

  const CLSID& ClassId() const { return FClassId; }
  const std::string& ClassName() const { return FClassName; }
  // ServerName.ClassName
  std::string ProgID() const;
  const std::string& Description() const { return FDescription; }  // 8-bit
  TThreadingModel ThreadingModel() const { return FModel; }
  TComModule& Module() const { return FModule; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // CLASS_E_NOAGGREGATION for an outer object; a failing construction gives
  // the standard conversion of its exception.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
  TComModule& FModule;
  CLSID FClassId;
  std::string FClassName;
  std::string FDescription;
  TThreadingModel FModel;
  TCreator FCreator;
};

// Registers the factory of class T with this module: the start-up of a
// server calls it for each creatable class (a later one for the same class
// ID serves it from then on). description is 8-bit; empty takes the class's
// help string from the module's type library.
template <class T>
TComObjectFactory& RegisterComFactory(REFCLSID clsid, const std::string& className,
                                      const std::string& description = {},
                                      TThreadingModel model = TThreadingModel::tmApartment,
                                      TComModule& module = ThisComModule()) {
  auto factory = std::make_unique<TComObjectFactory>(
      module, clsid, className, description, model,
      [](const TComObjectFactory& self, REFIID iid, void** object) {
        return NewComObject<T>(&self)->ObjQueryInterface(iid, object);
      });
  TComObjectFactory& result = *factory;
  module.AddFactory(std::move(factory));
  return result;
}

// ---------------------------------------------------------------- server entry points

// Register and unregister every serving factory of module and its type
// library under HKEY_CURRENT_USER\Software\Classes (platform/ComReg.h).
HRESULT RegisterComServer(TComModule& module, const std::string& libraryPath);
HRESULT UnregisterComServer(TComModule& module, const std::string& libraryPath);
#ifdef _WIN32
// The system reads the type library from the module's resources.
#define ZELVO_COM_SERVER_TYPELIB_EXPORT
#else
// The runtime's LoadRegTypeLib asks the server library for it.
HRESULT GetComServerTypeLib(TComModule& module, ITypeLib** lib);
#define ZELVO_COM_SERVER_TYPELIB_EXPORT                  \
  ZELVO_STDAPI DllGetTypeLib(ITypeLib** lib) {           \
    ZelvoServerStart();                                  \
    return GetComServerTypeLib(ThisComModule(), lib);    \
  }
#endif

// Exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer (and on Linux DllGetTypeLib) from a server library. typeLib is an
// expression giving its TTypeLibInfo; startup a function that sets the
// server name (if not the type library's) and registers the factories:
//   static void Startup() {
//     RegisterComFactory<ToleMain>(CLSID_Zelvo, "Zelvo");
//     RegisterComFactory<TolePort>(CLSID_Port, "Port", "", TThreadingModel::tmFree);
//   }
//   ZELVO_COM_SERVER_EXPORTS(ZelvoDrvTypeLib(), Startup)
#define ZELVO_COM_SERVER_EXPORTS(typeLib, startup)                                 \
  static void ZelvoServerStart() {                                                 \
    ThisComModule().Startup([] {                                                   \
      ThisComModule().SetTypeLib(&(typeLib));                                      \
      startup();                                                                   \
    });                                                                            \
  }                                                                                \
  ZELVO_STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {            \
    ZelvoServerStart();                                                            \
    return ThisComModule().GetClassObject(clsid, iid, object);                     \
  }                                                                                \
  ZELVO_STDAPI DllCanUnloadNow() { return ThisComModule().CanUnloadNowResult(); }        \
  ZELVO_STDAPI DllRegisterServer() {                                                     \
    ZelvoServerStart();                                                            \
    return RegisterComServer(ThisComModule(),                                      \
                             GetModulePath(reinterpret_cast<void*>(&ZelvoServerStart))); \
  }                                                                                \
  ZELVO_STDAPI DllUnregisterServer() {                                                   \
    ZelvoServerStart();                                                            \
    return UnregisterComServer(ThisComModule(),                                    \
                               GetModulePath(reinterpret_cast<void*>(&ZelvoServerStart))); \
  }                                                                                \
  ZELVO_COM_SERVER_TYPELIB_EXPORT
