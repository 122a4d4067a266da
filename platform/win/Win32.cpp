/*
 * Converts text between UTF-8 and UTF-16 and asks Windows for error texts, module paths, file
 * versions and the application-data folder. Nothing is kept between calls. Paths stay wide, while
 * system messages pass through the converter to reach callers as UTF-8. A failed path or version
 * query comes back as an empty string or false.
 */
#include "platform/win/Win32.h"

#include "platform/SystemHeaders.h"
#include <shlobj.h>

#include <vector>

namespace Win32 {

std::wstring Utf8ToWide(const std::string& utf8) {
  // This call only measures. With an explicit length no terminator is counted: the bytes C3 A9
  // give n = 1, and empty input gives 0.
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

std::string SystemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer through this argument, hence the cast; the
  // block is released with LocalFree.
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

void DebugOutput(const std::string& utf8) { OutputDebugStringW(Utf8ToWide(utf8 + "\n").c_str()); }

std::wstring ModuleFileName(const void* address) {
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT takes no reference, so there is no handle to free.
  if (address &&
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<const wchar_t*>(address), &module))
    return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
    if (n == 0) return {};
    // A full buffer means a cut-off path, so the size doubles (260, 520, 1040) until n is below
    // it.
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
  // Will point into data, so the numbers are copied out before data is destroyed.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  // Each DWORD packs two numbers: 0x00020005 gives 2 and 5.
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

}  // namespace Win32
