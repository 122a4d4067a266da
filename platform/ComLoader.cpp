// Creation of objects of registered in-process servers: the class look-ups
// in HKEY_CLASSES_ROOT and the server libraries loaded with dlopen, where the
// system has no ole32 (on Windows its own CoCreateInstance loads the DLL).
#include "platform/ComReg.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"

using ComReg::ClsidKey;
using ComReg::ReportFailure;

namespace {

// The default value of a key below HKEY_CLASSES_ROOT: S_OK, else missing, or
// REGDB_E_READREGDB when the store itself cannot be read (which is no
// missing class).
HRESULT ReadClassValue(const std::string& key, std::string& value, HRESULT missing) {
  HKEY handle = nullptr;
  const LONG opened = RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle);
  if (opened == ERROR_ACCESS_DENIED || opened == ERROR_BADDB) return REGDB_E_READREGDB;
  if (opened != ERROR_SUCCESS) return missing;
  DWORD type = 0, length = 0;
  LONG result = RegQueryValueEx(handle, "", nullptr, &type, nullptr, &length);
  // The extra byte keeps the buffer non-empty and leaves a zero after a value stored without its
  // terminator.
  std::vector<BYTE> data(length + 1);
  if (result == ERROR_SUCCESS && type == REG_SZ)
    result = RegQueryValueEx(handle, "", nullptr, &type, data.data(), &length);
  // Closed before the result is judged, so that every outcome releases the key.
  RegCloseKey(handle);
  if (result != ERROR_SUCCESS || type != REG_SZ) return missing;
  // The stored length may count the terminator: "abc" stored as 4 bytes gives a string of 3.
  value.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), length));
  return S_OK;
}

// ---------------------------------------------------------------- loaded libraries

using TGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
using TCanUnloadNow = HRESULT (*)();
using TGetTypeLib = HRESULT (*)(ITypeLib**);

// One loaded server. Path is the resolved name Load compares by. GetClassObject is set in every
// entry of the table, as Load refuses a library without it, but CanUnloadNow may be null.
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
    // hr matters only when Load gave nothing; otherwise the server's own result is returned.
    return library ? library->GetClassObject(clsid, iid, object) : hr;
  }

  HRESULT GetTypeLib(const std::string& path, ITypeLib** lib) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    HRESULT hr = S_OK;
    TServerLibrary* library = Load(path, hr);
    // The caller gets the type library code instead of Load's hr, but the error information Load
    // has set still tells the reason.
    if (!library) return TYPE_E_CANTLOADLIBRARY;
    // Looked up on demand: a library without this export can still serve class objects.
    auto getTypeLib = reinterpret_cast<TGetTypeLib>(dlsym(library->Handle, "DllGetTypeLib"));
    return getTypeLib ? getTypeLib(lib) : TYPE_E_CANTLOADLIBRARY;
  }

  void FreeUnused() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::erase_if(FLibraries, [](const std::unique_ptr<TServerLibrary>& library) {
      // A library that does not export DllCanUnloadNow is kept for good, and so is one that
      // answers S_FALSE because objects or locks remain.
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
    // Two spellings of one file, such as a symbolic link and its target, resolve to one key and
    // share one entry. When the path cannot be resolved it is used as given, so a bare file name
    // still reaches the search dlopen does itself.
    const std::string key = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    for (const auto& library : FLibraries)
      if (library->Path == key) return library.get();
    // RTLD_NOW makes an unresolved symbol fail here, with a reason, and not in the middle of a
    // later call. RTLD_LOCAL keeps the exports of one server, which all have the same names, from
    // being bound to by another.
    void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // dlerror forgets its message once read, so it is called once and the pointer kept.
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
      // The handle is not in the table yet, so nothing else would close it.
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
  // Held by pointer so that an entry keeps its address when the vector grows: a server called from
  // GetClassObject may cause another Load on the same thread while the outer call still uses its
  // entry.
  std::vector<std::unique_ptr<TServerLibrary>> FLibraries;
};

TServerLibraries& Libraries() {
  static TServerLibraries libraries;
  return libraries;
}

}  // namespace

// Opens the library just for this call, outside the table of loaded servers, and closes it again
// at the end. The message is filled on success as well as on failure.
HRESULT RegisterServerLibrary(const std::string& path, bool unregister, std::string& message) {
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    message = Format("Cannot load '%s': %s", path.c_str(), reason ? reason : "unknown reason");
    return CO_E_DLLNOTFOUND;
  }
  auto function = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
  // Stands as the result when the entry point is missing.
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
      // The outcome of the entry point decides whether its changes are kept. If it failed, trouble
      // in ending the transaction is not counted as a store failure, so the message below gives
      // the server's own error, not the later one.
      stored = RegEndTransaction(SUCCEEDED(hr)) == ERROR_SUCCESS || FAILED(hr);
    }
    // Also reached when the transaction could not begin; the entry point has then not run at all.
    if (!stored) {
      hr = SELFREG_E_CLASS;
      message = Format("%s in '%s' failed: %s", entry, path.c_str(), RegStoreFailure().c_str());
    } else if (SUCCEEDED(hr)) {
      message = Format("%s in '%s' succeeded", entry, path.c_str());
    } else {
      // Declared in this block so that the error object is released before dlclose, as its code
      // may belong to the library. The information was cleared before the call, so what is found
      // here was set since then.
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
  // A value that is no GUID counts as an unknown program identifier.
  return TryStringToGUID(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::string text;
  const HRESULT hr = ReadClassValue(ClsidKey(clsid) + "\\ProgID", text, REGDB_E_CLASSNOTREG);
  if (FAILED(hr)) return hr;
  const WideString wide = AnsiToWide(text);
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
  // Only in-process servers are supported; a request for just a local or remote server finds no
  // class.
  if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string path;
  const HRESULT hr = ReadClassValue(ClsidKey(clsid) + "\\InprocServer32", path, REGDB_E_CLASSNOTREG);
  if (FAILED(hr)) return hr;
  // The key can exist with an empty default value, which names no library to load.
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  // Exceptions are turned into an HRESULT here, because callers of this API expect a code.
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
  // The factory reference is held until the object exists and is dropped on return; from then on
  // the object must keep its server loaded by itself.
  return factory->CreateInstance(outer, iid, object);
}

// Loaded servers stay in memory until this is called; releasing the last object does not unload
// them.
void CoFreeUnusedLibraries() { Libraries().FreeUnused(); }

// The path names a server library, which is loaded like any other server and asked through its
// DllGetTypeLib export.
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
  // The version must match exactly: 2.1 reads the key "2.1\0" below the library's GUID, and a
  // registered 2.2 is not tried. The locale argument is ignored.
  const std::string key = Format("TypeLib\\%s\\%u.%u\\0\\%s", GUIDToString(libid).c_str(),
                                 majorVersion, minorVersion, ComReg::TypeLibPlatform);
  const HRESULT hr = ReadClassValue(key, path, TYPE_E_LIBNOTREGISTERED);
  if (FAILED(hr)) return hr;
  if (path.empty()) return TYPE_E_LIBNOTREGISTERED;
  return LoadTypeLib(TBStr(path).Get(), lib);
}
