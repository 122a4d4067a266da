#pragma once
// Registration of in-process servers in the registry store and creation of
// their objects by class ID or program identifier.
//
// A server registers, under HKEY_CURRENT_USER\Software\Classes (or the
// machine's, SetMachineRegistration):
//   CLSID\{clsid}                  (default) description
//   CLSID\{clsid}\InprocServer32   (default) library's absolute path, ThreadingModel
//   CLSID\{clsid}\ProgID           (default) ProgID
//   CLSID\{clsid}\VersionIndependentProgID  (default) ProgID
//   CLSID\{clsid}\TypeLib          (default) {libid}
//   ProgID                         (default) description
//   ProgID\CLSID                   (default) {clsid}
//   TypeLib\{libid}\1.0            (default) help string
//   TypeLib\{libid}\1.0\0\linux    (default) library's path ("win64" on Windows)
//   Interface\{iid}                (default) name, for each interface of the library
//   Interface\{iid}\ProxyStubClsid32  the type-library marshaller
//   Interface\{iid}\TypeLib        (default) {libid}, Version 1.0
// Clients look classes up in HKEY_CLASSES_ROOT (platform/Registry.h). Each
// library is loaded once per process (dlopen) and asked for its class
// objects through its exported DllGetClassObject. On Windows the registry
// is the system's, and the creation functions below the registration are
// ole32's own.
//
// A client:
//   CoInitialize(nullptr);
//   CLSID clsid;
//   OleCheck(CLSIDFromProgID(OLESTR("Addin.Zelvo"), &clsid));
//   TComPtr<IZelvo> drv;
//   OleCheck(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZelvo,
//                             drv.PutVoid()));
//   ...
//   drv.Reset();
//   CoUninitialize();
// An unregistered class gives REGDB_E_CLASSNOTREG; a library that will not
// load gives CO_E_DLLNOTFOUND (or CO_E_ERRORINDLL when it lacks the entry
// point) with error information naming the path and the loader's reason.
#include <exception>
#include <string>
#include "platform/ComObj.h"

#ifndef _WIN32
ZELVO_COM_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// The ProgID is a CoTaskMemAlloc'd string the caller frees.
ZELVO_COM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
ZELVO_COM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* serverInfo,
                                       REFIID iid, void** object);
ZELVO_COM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext,
                                       REFIID iid, void** object);
// Unloads every loaded server library whose DllCanUnloadNow says S_OK.
ZELVO_COM_API void CoFreeUnusedLibraries();
#endif

// 8-bit forms for programs: raise EOleSysError / EOleException.
CLSID ProgIDToClassID(const std::string& progId);
std::string ClassIDToProgID(REFCLSID clsid);
// Creates by ProgID or "{clsid}" text and returns the object's IDispatch.
TComPtr<IDispatch> CreateOleObject(const std::string& classText);
// Creates by class ID and returns the default interface asked for.
TComPtr<IUnknown> CreateComObject(REFCLSID clsid);

#ifndef _WIN32
// The type library a server registered: loads its library and asks
// DllGetTypeLib. TYPE_E_LIBNOTREGISTERED when it is not registered.
ZELVO_COM_API HRESULT LoadRegTypeLib(REFGUID libid, WORD majorVersion, WORD minorVersion,
                                     LCID lcid, ITypeLib** lib);
// The type library of a server library given by path.
ZELVO_COM_API HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib);
#endif

// Calls a server library's DllRegisterServer (or DllUnregisterServer) by
// path, as regsvr32 does. On failure message says what went wrong (8-bit).
HRESULT RegisterServerLibrary(const std::string& path, bool unregister, std::string& message);
// With machine true, servers register into HKEY_LOCAL_MACHINE\Software\Classes
// of the machine store, for every user of the machine; a user's own
// registration stays in front of it in HKEY_CLASSES_ROOT. The machine store
// takes the writes only after RegSetMachineWrites(true).
void SetMachineRegistration(bool machine);

// Shared by the registration and the loader.
namespace ComReg {
#ifdef _WIN32
inline constexpr char TypeLibPlatform[] = "win64";
#else
inline constexpr char TypeLibPlatform[] = "linux";
#endif
// "CLSID\{...}" below the classes key.
std::string ClsidKey(REFCLSID clsid);
// The failure as the thread's error information, and code.
HRESULT ReportFailure(std::exception_ptr error, HRESULT code);
}  // namespace ComReg
