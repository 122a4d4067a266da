#pragma once
// The few Win32 services the platform layer is built on under Windows, with
// standard types at the interface: wide strings, and results as Win32 error
// codes.
#include <string>

namespace Win32 {

// UTF-8 and the system's wide characters.
std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);

// A line for the system's debug output (a debugger or DebugView shows it).
void DebugOutput(const std::string& utf8);
// The file of the module containing address; nullptr: the program's.
std::wstring ModuleFileName(const void* address);
// The four numbers of the version resource's fixed file version.
bool FileVersion(const std::wstring& path, unsigned short (&version)[4]);
// The user's application-data folder (%APPDATA%, e.g. C:\Users\NAME\AppData\Roaming).
std::wstring AppDataFolder();

// The system's ITypeInfo (a new reference) of the interface iid (its 16
// bytes) in the type library among the resources of the file at path;
// nullptr when there is none.
void* ModuleTypeInfo(const std::wstring& path, const void* iid);

// LoadLibrary: nullptr and the system's message (UTF-8) on failure.
void* LoadLibraryFile(const std::wstring& path, std::string& failure);
void* LibrarySymbol(void* library, const char* name);

// The registry, with wide names; a key is an HKEY, results are Win32 error
// codes.
using TRegKey = void*;
long RegOpen(TRegKey key, const std::wstring& subKey, unsigned long sam, TRegKey* result);
long RegCreate(TRegKey key, const std::wstring& subKey, unsigned long sam, TRegKey* result,
               unsigned long* disposition);
// The index-th subkey's (or value's) name.
long RegEnumName(TRegKey key, unsigned long index, bool value, std::wstring& name);
long RegQuery(TRegKey key, const std::wstring& name, unsigned long& type, std::string& data);
long RegSet(TRegKey key, const std::wstring& name, unsigned long type, const std::string& data);
long DeleteRegValue(TRegKey key, const std::wstring& name);
long DeleteRegKey(TRegKey key, const std::wstring& subKey);
long DeleteRegTree(TRegKey key, const std::wstring& subKey);

}  // namespace Win32
