#include "platform/win/Win32.h"

#include "platform/SystemHeaders.h"
#include <shlobj.h>

#include <vector>

namespace Win32 {

std::wstring Utf8ToWide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

std::string WideToUtf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

namespace {

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (n) {
    result = WideToUtf8(std::wstring(text, n));
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  }
  LocalFree(text);
  return result.empty() ? "error " + std::to_string(code) : result;
}

}  // namespace

void DebugOutput(const std::string& utf8) { OutputDebugStringW(Utf8ToWide(utf8 + "\n").c_str()); }

std::wstring ModuleFileName(const void* address) {
  HMODULE module = nullptr;
  if (address &&
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<const wchar_t*>(address), &module))
    return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

bool FileVersion(const std::wstring& path, unsigned short (&version)[4]) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  version[0] = HIWORD(info->dwFileVersionMS);
  version[1] = LOWORD(info->dwFileVersionMS);
  version[2] = HIWORD(info->dwFileVersionLS);
  version[3] = LOWORD(info->dwFileVersionLS);
  return true;
}

std::wstring AppDataFolder() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return std::wstring(path, wcslen(path));
}

void* ModuleTypeInfo(const std::wstring& path, const void* iid) {
  ITypeLib* lib = nullptr;
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) return nullptr;
  ITypeInfo* info = nullptr;
  if (FAILED(lib->GetTypeInfoOfGuid(*static_cast<const GUID*>(iid), &info))) info = nullptr;
  lib->Release();
  return info;
}

void* LoadLibraryFile(const std::wstring& path, std::string& failure) {
  HMODULE library = LoadLibraryW(path.c_str());
  if (!library) failure = SystemMessage(GetLastError());
  return library;
}

void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

long RegOpen(TRegKey key, const std::wstring& subKey, unsigned long sam, TRegKey* result) {
  HKEY opened = nullptr;
  const LONG error = RegOpenKeyExW(static_cast<HKEY>(key), subKey.c_str(), 0, sam, &opened);
  *result = opened;
  return error;
}

long RegCreate(TRegKey key, const std::wstring& subKey, unsigned long sam, TRegKey* result,
               unsigned long* disposition) {
  HKEY created = nullptr;
  DWORD how = 0;
  const LONG error = RegCreateKeyExW(static_cast<HKEY>(key), subKey.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, sam, nullptr, &created, &how);
  *result = created;
  if (disposition) *disposition = how;
  return error;
}


long RegEnumName(TRegKey key, unsigned long index, bool value, std::wstring& name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    DWORD length = DWORD(buffer.size());
    const LONG error =
        value ? RegEnumValueW(static_cast<HKEY>(key), index, buffer.data(), &length, nullptr,
                              nullptr, nullptr, nullptr)
              : RegEnumKeyExW(static_cast<HKEY>(key), index, buffer.data(), &length, nullptr,
                              nullptr, nullptr, nullptr);
    if (error == ERROR_MORE_DATA && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error == ERROR_SUCCESS) name = std::wstring(buffer.data(), length);
    return error;
  }
}

long RegQuery(TRegKey key, const std::wstring& name, unsigned long& type, std::string& data) {
  for (;;) {
    DWORD kind = 0, size = DWORD(data.size());
    LONG error = RegQueryValueExW(static_cast<HKEY>(key), name.c_str(), nullptr, &kind,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
    // A value may grow between the two calls: ask again.
    if (error == ERROR_MORE_DATA || (error == ERROR_SUCCESS && data.empty() && size)) {
      data.resize(size);
      continue;
    }
    if (error == ERROR_SUCCESS) data.resize(size);
    type = kind;
    return error;
  }
}

long RegSet(TRegKey key, const std::wstring& name, unsigned long type, const std::string& data) {
  return RegSetValueExW(static_cast<HKEY>(key), name.c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
}

long DeleteRegValue(TRegKey key, const std::wstring& name) {
  return RegDeleteValueW(static_cast<HKEY>(key), name.c_str());
}

long DeleteRegKey(TRegKey key, const std::wstring& subKey) {
  return RegDeleteKeyW(static_cast<HKEY>(key), subKey.c_str());
}

long DeleteRegTree(TRegKey key, const std::wstring& subKey) {
  return RegDeleteTreeW(static_cast<HKEY>(key), subKey.empty() ? nullptr : subKey.c_str());
}

}  // namespace Win32
