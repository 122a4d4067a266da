// The calls of platform/Registry.h on Windows: the system's registry through
// its wide calls, names and strings converted from and to Windows-1251 as the
// rest of the program has them. Each call is atomic in the system; a
// transaction only brackets its changes (the system has no cheap way to make
// several of them one), which is enough for one program saving its settings.
#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "platform/RegBuffer.h"
#include "platform/Registry.h"

namespace {

std::wstring Name(const char* text) { return text ? AnsiToWide(text) : std::wstring(); }

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

LONG HandOutName(const std::wstring& wide, char* name, DWORD* length) {
  return RegBuffer::HandOutName(WideToAnsi(wide), name, length);
}

// The index-th subkey's (or value's) name, however long.
LONG EnumName(HKEY key, DWORD index, bool value, std::wstring& name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    DWORD length = DWORD(buffer.size());
    const LONG error = value ? RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)
                             : RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_MORE_DATA && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error == ERROR_SUCCESS) name.assign(buffer.data(), length);
    return error;
  }
}

// The value's type and bytes, however large.
LONG Query(HKEY key, const std::wstring& name, DWORD& type, std::string& data) {
  for (;;) {
    DWORD size = DWORD(data.size());
    const LONG error =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    // A value may grow between the two calls: ask again.
    if (error == ERROR_MORE_DATA || (error == ERROR_SUCCESS && data.empty() && size)) {
      data.resize(size);
      continue;
    }
    if (error == ERROR_SUCCESS) data.resize(size);
    return error;
  }
}

thread_local int TransactionDepth = 0;

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return RegOpenKeyExW(key, Name(subKey).c_str(), 0, sam, result);
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM sam, void*,
                    HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return RegCreateKeyExW(key, Name(subKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, result,
                         disposition);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char*, DWORD*,
                  void*) {
  std::wstring wide;
  const LONG error = EnumName(key, index, false, wide);
  return error == ERROR_SUCCESS ? HandOutName(wide, name, nameLength) : error;
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, DWORD* type,
                  BYTE* data, DWORD* dataLength) {
  std::wstring wide;
  LONG error = EnumName(key, index, true, wide);
  if (error != ERROR_SUCCESS) return error;
  error = HandOutName(wide, name, nameLength);
  if (error != ERROR_SUCCESS || (!type && !data && !dataLength)) return error;
  return RegQueryValueEx(key, WideToAnsi(wide).c_str(), nullptr, type, data, dataLength);
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data,
                     DWORD* dataLength) {
  DWORD kind = 0;
  std::string bytes;
  const LONG error = Query(key, Name(name), kind, bytes);
  if (error != ERROR_SUCCESS) return error;
  if (type) *type = kind;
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
  return RegSetValueExW(key, Name(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        DWORD(bytes.size()));
}

LONG RegDeleteValue(HKEY key, const char* name) { return RegDeleteValueW(key, Name(name).c_str()); }

LONG RegDeleteKey(HKEY key, const char* subKey) { return RegDeleteKeyW(key, Name(subKey).c_str()); }

LONG RegDeleteTree(HKEY key, const char* subKey) {
  return RegDeleteTreeW(key, subKey && *subKey ? Name(subKey).c_str() : nullptr);
}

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
