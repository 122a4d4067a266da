#include "platform/ComReg.h"

#include <atomic>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace {

const char ClassesKey[] = "Software\\Classes\\";

// Read again for each key operation, so a server registered under one setting must be unregistered
// under the same one, or the keys are looked for in the other hive.
std::atomic<bool> gMachineRegistration{false};

// The hive whose Software\Classes registration writes.
HKEY RegistrationRoot() { return gMachineRegistration ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Serves both a class's Version value and the TypeLib key, which keeps the two in step: major 1
// and minor 0 give "1.0".
std::string VersionText(const TTypeLibInfo& lib) {
  return Format("%u.%u", lib.MajorVersion(), lib.MinorVersion());
}

std::string TypeLibKey(const TTypeLibInfo& lib) {
  return "TypeLib\\" + GUIDToString(lib.Libid()) + "\\" + VersionText(lib);
}

std::string InterfaceKey(const TInterfaceInfo& intf) { return "Interface\\" + GUIDToString(intf.Iid()); }

// The system's marshaller for automation interfaces, which builds proxies and
// stubs from the type library: a client in another apartment than the
// object's (or the object's event sink in another than the caller's) is
// called through them.
const char TypeLibMarshaler[] = "{00020424-0000-0000-C000-000000000046}";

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

#ifdef _WIN32
constexpr char PathSeparators[] = "\\/";
#else
constexpr char PathSeparators[] = "/";
#endif

// Cuts before the last separator: "/opt/a/x.so" gives "/opt/a", and a bare "x.so" gives "." so
// that HELPDIR still names a directory.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(PathSeparators);
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

namespace ComReg {

std::string ClsidKey(REFCLSID clsid) { return "CLSID\\" + GUIDToString(clsid); }

// The code passed in is returned whatever was thrown, so the cause itself is found only in the
// error information.
HRESULT ReportFailure(std::exception_ptr error, HRESULT code) {
  HandleSafeCallException(error, GUID_NULL, "");
  return code;
}

}  // namespace ComReg

using ComReg::ClsidKey;
using ComReg::ReportFailure;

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
      // The ProgID carries no version, so it is the version-independent one too.
      WriteClassKey(key + "\\VersionIndependentProgID", progId);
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
      WriteClassKey(key + "\\0\\" + ComReg::TypeLibPlatform, libraryPath);
      WriteClassKey(key + "\\FLAGS", "0");
      WriteClassKey(key + "\\HELPDIR", DirectoryOf(libraryPath));
      for (const TInterfaceInfo* intf : lib->Interfaces()) {
        const std::string iface = InterfaceKey(*intf);
        WriteClassKey(iface, intf->Name());
        WriteClassKey(iface + "\\ProxyStubClsid32", TypeLibMarshaler);
        WriteClassKey(iface + "\\TypeLib", GUIDToString(lib->Libid()), {{"Version", VersionText(*lib)}});
      }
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
      for (const TInterfaceInfo* intf : lib->Interfaces()) DeleteClassKey(InterfaceKey(*intf));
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

#ifndef _WIN32
HRESULT GetComServerTypeLib(TComModule& module, ITypeLib** lib) {
  if (!lib) return E_POINTER;
  *lib = nullptr;
  if (!module.TypeLib()) return TYPE_E_ELEMENTNOTFOUND;
  return CreateTypeLib(*module.TypeLib(), &module, lib);
}
#endif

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
  // The text is copied before the COM string is freed, because the caller of ProgIDFromCLSID owns
  // that string.
  const std::string text = OleStrToAnsi(progId);
  CoTaskMemFree(progId);
  return text;
}

namespace {

TComPtr<IUnknown> Create(REFCLSID clsid, REFIID iid) {
  TComPtr<IUnknown> object;
  // Clears error information left by an earlier call; otherwise OleCheck could report that old
  // description for this failure.
  SetErrorInfo(0, nullptr);
  OleCheck(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.PutVoid()));
  return object;
}

}  // namespace

TComPtr<IUnknown> CreateComObject(REFCLSID clsid) { return Create(clsid, IID_IUnknown); }

TComPtr<IDispatch> CreateOleObject(const std::string& classText) {
  GUID clsid{};
  // Braced text is tried first, and anything that does not parse is looked up as a ProgID, which
  // raises EOleSysError when unknown.
  if (!TryStringToGUID(classText, clsid)) clsid = ProgIDToClassID(classText);
  TComPtr<IUnknown> object = Create(clsid, IID_IDispatch);
  TComPtr<IDispatch> result;
  // The cast holds because Create asked for IID_IDispatch, so the stored pointer already is an
  // IDispatch. Detach and Attach move the one reference across without AddRef or Release.
  result.Attach(static_cast<IDispatch*>(object.Detach()));
  return result;
}
