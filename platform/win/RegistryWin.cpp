// The calls of platform/Registry.h on Windows: the system's registry through
// its wide calls, names and strings converted from and to Windows-1251 as the
// rest of the program has them. Each call is atomic in the system; a
// transaction only brackets its changes (the system has no cheap way to make
// several of them one), which is enough for one program saving its settings.
#include <cstring>
#include <cstdint>

#include "platform/CodePage.h"
#include "platform/RegBuffer.h"
#include "platform/Registry.h"
#include "platform/win/Win32.h"

namespace {

std::wstring Name(const char* text) { return text ? AnsiToWide(text) : std::wstring(); }

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

LONG HandOutName(const std::wstring& wide, char* name, DWORD* length) {
  return RegBuffer::HandOutName(WideToAnsi(wide), name, length);
}

thread_local int TransactionDepth = 0;

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Win32::TRegKey opened = nullptr;
  const LONG error = Win32::RegOpen(key, Name(subKey), sam, &opened);
  *result = static_cast<HKEY>(opened);
  return error;
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM sam, void*,
                    HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Win32::TRegKey created = nullptr;
  unsigned long how = 0;
  const LONG error = Win32::RegCreate(key, Name(subKey), sam, &created, &how);
  *result = static_cast<HKEY>(created);
  if (disposition) *disposition = static_cast<DWORD>(how);
  return error;
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char*, DWORD*,
                  void*) {
  std::wstring wide;
  const LONG error = Win32::RegEnumName(key, index, false, wide);
  return error == ERROR_SUCCESS ? HandOutName(wide, name, nameLength) : error;
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, DWORD* type,
                  BYTE* data, DWORD* dataLength) {
  std::wstring wide;
  LONG error = Win32::RegEnumName(key, index, true, wide);
  if (error != ERROR_SUCCESS) return error;
  error = HandOutName(wide, name, nameLength);
  if (error != ERROR_SUCCESS || (!type && !data && !dataLength)) return error;
  return RegQueryValueEx(key, WideToAnsi(wide).c_str(), nullptr, type, data, dataLength);
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data,
                     DWORD* dataLength) {
  unsigned long kind = 0;
  std::string bytes;
  const LONG error = Win32::RegQuery(key, Name(name), kind, bytes);
  if (error != ERROR_SUCCESS) return error;
  if (type) *type = static_cast<DWORD>(kind);
  if (IsText(kind)) {
    std::wstring wide(bytes.size() / 2, L'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
    bytes = WideToAnsi(wide);
  }
  return RegBuffer::HandOutData(bytes, IsText(kind), data, dataLength);
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data,
                   DWORD dataLength) {
  if (!data && dataLength) return ERROR_INVALID_PARAMETER;
  std::string bytes(reinterpret_cast<const char*>(data), dataLength);
  if (IsText(type)) {
    const std::wstring wide = AnsiToWide(bytes.substr(0, strnlen(bytes.c_str(), bytes.size()))) + L'\0';
    bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  }
  return Win32::RegSet(key, Name(name), type, bytes);
}

LONG RegDeleteValue(HKEY key, const char* name) { return Win32::DeleteRegValue(key, Name(name)); }

LONG RegDeleteKey(HKEY key, const char* subKey) { return Win32::DeleteRegKey(key, Name(subKey)); }

LONG RegDeleteTree(HKEY key, const char* subKey) { return Win32::DeleteRegTree(key, Name(subKey)); }

// The system's access rights decide what may be written, and there is
// nothing cached to forget.
void RegSetMachineWrites(bool) {}
void RegReloadStores() {}

LONG RegBeginTransaction() {
  ++TransactionDepth;
  return ERROR_SUCCESS;
}

LONG RegEndTransaction(bool) {
  if (TransactionDepth == 0) return ERROR_INVALID_PARAMETER;
  --TransactionDepth;
  return ERROR_SUCCESS;
}

// The system keeps no words of its own beyond the error code.
std::string RegStoreFailure() { return {}; }
