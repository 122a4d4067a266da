#include "platform/ComReg.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace {

const char ClassesKey[] = "Software\\Classes\\";

std::atomic<bool> gMachineRegistration{false};

// The hive whose Software\Classes registration writes.
HKEY RegistrationRoot() { return gMachineRegistration ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::string ClsidKey(REFCLSID clsid) { return "CLSID\\" + GUIDToString(clsid); }

std::string VersionText(const TTypeLibInfo& lib) {
  return Format("%u.%u", lib.MajorVersion(), lib.MinorVersion());
}

std::string TypeLibKey(const TTypeLibInfo& lib) {
  return "TypeLib\\" + GUIDToString(lib.Libid()) + "\\" + VersionText(lib);
}

// Writes the default value (and more named values) of a key below the
// registration root's Software\Classes.
void WriteClassKey(const std::string& key, const std::string& value,
                   std::initializer_list<std::pair<const char*, std::string>> named = {}) {
  TRegistry reg;
  reg.RootKey = RegistrationRoot();
  if (!reg.OpenKey(ClassesKey + key, true))
    throw ERegistryException(Format("Cannot create registry key '%s'", key.c_str()));
  reg.WriteString("", value);
  for (const auto& [name, text] : named) reg.WriteString(name, text);
}

void DeleteClassKey(const std::string& key) {
  TRegistry reg;
  reg.RootKey = RegistrationRoot();
  reg.DeleteKey(ClassesKey + key);
}

// The default value of a key below HKEY_CLASSES_ROOT: S_OK, else missing, or REGDB_E_READREGDB when the store itself cannot be read (which
// is no missing class).
HRESULT ReadClassValue(const std::string& key, std::string& value, HRESULT missing) {
  HKEY handle = nullptr;
  const LONG opened = RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle);
  if (opened == ERROR_ACCESS_DENIED || opened == ERROR_BADDB) return REGDB_E_READREGDB;
  if (opened != ERROR_SUCCESS) return missing;
  DWORD type = 0, length = 0;
  LONG result = RegQueryValueEx(handle, "", nullptr, &type, nullptr, &length);
  std::vector<BYTE> data(length + 1);
  if (result == ERROR_SUCCESS && type == REG_SZ)
    result = RegQueryValueEx(handle, "", nullptr, &type, data.data(), &length);
  RegCloseKey(handle);
  if (result != ERROR_SUCCESS || type != REG_SZ) return missing;
  value.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), length));
  return S_OK;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// ---------------------------------------------------------------- loaded libraries

using TGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
using TCanUnloadNow = HRESULT (*)();
using TGetTypeLib = HRESULT (*)(ITypeLib**);

struct TServerLibrary {
  std::string Path;
  void* Handle = nullptr;
  TGetClassObject GetClassObject = nullptr;
  TCanUnloadNow CanUnloadNow = nullptr;
};

class TServerLibraries {
public:
  // Loads the library of path on first use and asks it for the class
  // object, under the lock, so that CoFreeUnusedLibraries cannot unload it
  // in between (the object it hands out locks or counts in its module).
  HRESULT GetClassObject(const std::string& path, REFCLSID clsid, REFIID iid, void** object) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    HRESULT hr = S_OK;
    TServerLibrary* library = Load(path, hr);
    return library ? library->GetClassObject(clsid, iid, object) : hr;
  }

  HRESULT GetTypeLib(const std::string& path, ITypeLib** lib) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    HRESULT hr = S_OK;
    TServerLibrary* library = Load(path, hr);
    if (!library) return TYPE_E_CANTLOADLIBRARY;
    auto getTypeLib = reinterpret_cast<TGetTypeLib>(dlsym(library->Handle, "DllGetTypeLib"));
    return getTypeLib ? getTypeLib(lib) : TYPE_E_CANTLOADLIBRARY;
  }

  void FreeUnused() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::erase_if(FLibraries, [](const std::unique_ptr<TServerLibrary>& library) {
      if (!library->CanUnloadNow || library->CanUnloadNow() != S_OK) return false;
      dlclose(library->Handle);
      return true;
    });
  }

private:
  // The library of path, loaded once; nullptr with error information set
  // and hr the reason when it cannot be.
  TServerLibrary* Load(const std::string& path, HRESULT& hr) {
    char resolved[PATH_MAX];
    const std::string key = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    for (const auto& library : FLibraries)
      if (library->Path == key) return library.get();
    void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = dlerror();
      hr = CO_E_DLLNOTFOUND;
      SetOleErrorInfo(GUID_NULL, "",
                      Format("Cannot load the server library '%s': %s", path.c_str(),
                             reason ? reason : "unknown reason"));
      return nullptr;
    }
    auto library = std::make_unique<TServerLibrary>();
    library->Path = key;
    library->Handle = handle;
    library->GetClassObject = reinterpret_cast<TGetClassObject>(dlsym(handle, "DllGetClassObject"));
    library->CanUnloadNow = reinterpret_cast<TCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
    if (!library->GetClassObject) {
      dlclose(handle);
      hr = CO_E_ERRORINDLL;
      SetOleErrorInfo(GUID_NULL, "",
                      Format("The server library '%s' does not export DllGetClassObject",
                             path.c_str()));
      return nullptr;
    }
    FLibraries.push_back(std::move(library));
    return FLibraries.back().get();
  }

  // Recursive: a server's start-up may itself create objects of another.
  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TServerLibrary>> FLibraries;
};

TServerLibraries& Libraries() {
  static TServerLibraries libraries;
  return libraries;
}

HRESULT ReportFailure(std::exception_ptr error, HRESULT code) {
  HandleSafeCallException(error, GUID_NULL, "");
  return code;
}

}  // namespace

// ---------------------------------------------------------------- server registration

HRESULT RegisterComServer(TComModule& module, const std::string& libraryPath) {
  try {
    const TTypeLibInfo* lib = module.TypeLib();
    for (const TComObjectFactory* factory : module.Factories()) {
      const std::string clsid = GUIDToString(factory->ClassId());
      const std::string key = ClsidKey(factory->ClassId());
      const std::string progId = factory->ProgID();
      WriteClassKey(key, factory->Description());
      const char* model = ThreadingModelName(factory->ThreadingModel());
      if (*model)
        WriteClassKey(key + "\\InprocServer32", libraryPath, {{"ThreadingModel", model}});
      else
        WriteClassKey(key + "\\InprocServer32", libraryPath);
      WriteClassKey(key + "\\ProgID", progId);
      if (lib) {
        WriteClassKey(key + "\\TypeLib", GUIDToString(lib->Libid()));
        WriteClassKey(key + "\\Version", VersionText(*lib));
      }
      WriteClassKey(progId, factory->Description());
      WriteClassKey(progId + "\\CLSID", clsid);
    }
    if (lib) {
      const std::string key = TypeLibKey(*lib);
      WriteClassKey(key, lib->HelpString().empty() ? lib->Name() : lib->HelpString());
      WriteClassKey(key + "\\0\\linux", libraryPath);
      WriteClassKey(key + "\\FLAGS", "0");
      WriteClassKey(key + "\\HELPDIR", DirectoryOf(libraryPath));
    }
    return S_OK;
  } catch (...) {
    return ReportFailure(std::current_exception(), SELFREG_E_CLASS);
  }
}

HRESULT UnregisterComServer(TComModule& module, const std::string&) {
  try {
    for (const TComObjectFactory* factory : module.Factories()) {
      DeleteClassKey(ClsidKey(factory->ClassId()));
      // The ProgID may meanwhile belong to another server's class.
      std::string owner;
      TRegistry reg;
      reg.RootKey = RegistrationRoot();
      if (reg.OpenKeyReadOnly(ClassesKey + factory->ProgID() + "\\CLSID")) owner = reg.ReadString("");
      reg.CloseKey();
      if (owner.empty() || owner == GUIDToString(factory->ClassId()))
        DeleteClassKey(factory->ProgID());
    }
    if (const TTypeLibInfo* lib = module.TypeLib()) {
      DeleteClassKey(TypeLibKey(*lib));
      const std::string libKey = "TypeLib\\" + GUIDToString(lib->Libid());
      TRegistry reg;
      reg.RootKey = RegistrationRoot();
      if (reg.OpenKeyReadOnly(ClassesKey + libKey) && reg.GetKeyNames().empty()) {
        reg.CloseKey();
        DeleteClassKey(libKey);
      }
    }
    return S_OK;
  } catch (...) {
    return ReportFailure(std::current_exception(), SELFREG_E_CLASS);
  }
}

void SetMachineRegistration(bool machine) { gMachineRegistration = machine; }

HRESULT GetComServerTypeLib(TComModule& module, ITypeLib** lib) {
  if (!lib) return E_POINTER;
  *lib = nullptr;
  if (!module.TypeLib()) return TYPE_E_ELEMENTNOTFOUND;
  return CreateTypeLib(*module.TypeLib(), &module, lib);
}

HRESULT RegisterServerLibrary(const std::string& path, bool unregister, std::string& message) {
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    message = Format("Cannot load '%s': %s", path.c_str(), reason ? reason : "unknown reason");
    return CO_E_DLLNOTFOUND;
  }
  auto function = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
  HRESULT hr = CO_E_ERRORINDLL;
  if (!function) {
    message = Format("'%s' was loaded, but the %s entry point was not found", path.c_str(), entry);
  } else {
    // One change of the store: a registration cut short leaves the old one
    // or the new, never part of it.
    SetErrorInfo(0, nullptr);
    bool stored = RegBeginTransaction() == ERROR_SUCCESS;
    if (stored) {
      hr = function();
      stored = RegEndTransaction(SUCCEEDED(hr)) == ERROR_SUCCESS || FAILED(hr);
    }
    if (!stored) {
      hr = SELFREG_E_CLASS;
      message = Format("%s in '%s' failed: %s", entry, path.c_str(), RegStoreFailure().c_str());
    } else if (SUCCEEDED(hr)) {
      message = Format("%s in '%s' succeeded", entry, path.c_str());
    } else {
      TComPtr<IErrorInfo> info;
      TBStr description;
      if (GetErrorInfo(0, info.Put()) == S_OK && info) info->GetDescription(description.Put());
      const std::string reason =
          description.Length() ? description.ToAnsi() : SysErrorMessageOf(hr);
      message = Format("%s in '%s' failed with error 0x%.8X: %s", entry, path.c_str(),
                       static_cast<unsigned>(hr), reason.c_str());
    }
  }
  dlclose(handle);
  return hr;
}

// ---------------------------------------------------------------- client side

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::string text;
  const HRESULT hr = ReadClassValue(OleStrToAnsi(progId) + "\\CLSID", text, CO_E_CLASSSTRING);
  if (FAILED(hr)) return hr;
  return TryStringToGUID(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::string text;
  const HRESULT hr = ReadClassValue(ClsidKey(clsid) + "\\ProgID", text, REGDB_E_CLASSNOTREG);
  if (FAILED(hr)) return hr;
  const std::u16string wide = AnsiToWide(text);
  auto result = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!result) return E_OUTOFMEMORY;
  std::memcpy(result, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  *progId = result;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void*, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (CoInitializeCount() == 0) return CO_E_NOTINITIALIZED;
  if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string path;
  const HRESULT hr = ReadClassValue(ClsidKey(clsid) + "\\InprocServer32", path, REGDB_E_CLASSNOTREG);
  if (FAILED(hr)) return hr;
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  try {
    return Libraries().GetClassObject(path, clsid, iid, object);
  } catch (...) {
    return ReportFailure(std::current_exception(), E_OUTOFMEMORY);
  }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  TComPtr<IClassFactory> factory;
  const HRESULT hr =
      CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, iid, object);
}

void CoFreeUnusedLibraries() { Libraries().FreeUnused(); }

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) {
  if (!path || !lib) return E_INVALIDARG;
  *lib = nullptr;
  try {
    return Libraries().GetTypeLib(OleStrToAnsi(path), lib);
  } catch (...) {
    return ReportFailure(std::current_exception(), E_OUTOFMEMORY);
  }
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD majorVersion, WORD minorVersion, LCID,
                       ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  std::string path;
  const std::string key = Format("TypeLib\\%s\\%u.%u\\0\\linux", GUIDToString(libid).c_str(),
                                 majorVersion, minorVersion);
  const HRESULT hr = ReadClassValue(key, path, TYPE_E_LIBNOTREGISTERED);
  if (FAILED(hr)) return hr;
  if (path.empty()) return TYPE_E_LIBNOTREGISTERED;
  return LoadTypeLib(TBStr(path).Get(), lib);
}

// ---------------------------------------------------------------- 8-bit forms

CLSID ProgIDToClassID(const std::string& progId) {
  CLSID clsid{};
  const HRESULT hr = CLSIDFromProgID(TBStr(progId).Get(), &clsid);
  if (FAILED(hr))
    throw EOleSysError(Format("%s: '%s'", SysErrorMessageOf(hr).c_str(), progId.c_str()), hr);
  return clsid;
}

std::string ClassIDToProgID(REFCLSID clsid) {
  LPOLESTR progId = nullptr;
  const HRESULT hr = ProgIDFromCLSID(clsid, &progId);
  if (FAILED(hr))
    throw EOleSysError(
        Format("%s: %s", SysErrorMessageOf(hr).c_str(), GUIDToString(clsid).c_str()), hr);
  const std::string text = OleStrToAnsi(progId);
  CoTaskMemFree(progId);
  return text;
}

namespace {

TComPtr<IUnknown> Create(REFCLSID clsid, REFIID iid) {
  TComPtr<IUnknown> object;
  SetErrorInfo(0, nullptr);
  OleCheck(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.PutVoid()));
  return object;
}

}  // namespace

TComPtr<IUnknown> CreateComObject(REFCLSID clsid) { return Create(clsid, IID_IUnknown); }

TComPtr<IDispatch> CreateOleObject(const std::string& classText) {
  GUID clsid{};
  if (!TryStringToGUID(classText, clsid)) clsid = ProgIDToClassID(classText);
  TComPtr<IUnknown> object = Create(clsid, IID_IDispatch);
  TComPtr<IDispatch> result;
  result.Attach(static_cast<IDispatch*>(object.Detach()));
  return result;
}
