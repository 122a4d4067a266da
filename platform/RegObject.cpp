/*
 * Puts two owning objects over the registry calls: a guard that brackets a group of changes in a
 * transaction, and a key object that holds at most one open handle. Opening, testing or deleting a
 * key works from RootKey, while value access and listing use the handle left by the last
 * successful open. Without an open key, listings are empty and tests return false, but typed reads
 * and writes throw ERegistryException. The two objects share no state here; a caller combines them
 * by keeping a guard alive around its writes.
 */
#include "platform/RegObject.h"

#include <vector>

namespace {

// The store's own words when it gave them, else the code.
std::string FailureText(const char* action, LONG result) {
  const std::string failure = RegStoreFailure();
  return failure.empty() ? Format("Cannot %s the registry store (error %ld)", action, static_cast<long>(result))
                         : failure;
}

}  // namespace

TRegTransaction::TRegTransaction() {
  const LONG result = RegBeginTransaction();
  // A throw here means the destructor never runs, so a begin that failed is not matched by an end.
  if (result != ERROR_SUCCESS) throw ERegistryException(FailureText("lock", result));
}

TRegTransaction::~TRegTransaction() {
  // The result is dropped, since a destructor must not throw.
  if (!FEnded) RegEndTransaction(false);
}

void TRegTransaction::Commit() {
  // Set before the call: if the write fails and the throw below unwinds the block, the destructor
  // must not end the transaction a second time.
  FEnded = true;
  const LONG result = RegEndTransaction(true);
  if (result != ERROR_SUCCESS) throw ERegistryException(FailureText("write", result));
}

// ---- TRegistry ----

namespace {

[[noreturn]] void RaiseInvalidType(const std::string& name) {
  throw ERegistryException(Format("Invalid data type for '%s'", name.c_str()));
}

[[noreturn]] void RaiseSetFailed(const std::string& name) {
  throw ERegistryException(Format("Failed to set data for '%s'", name.c_str()));
}

std::vector<std::string> ListNames(HKEY key, bool values) {
  std::vector<std::string> names;
  if (!key) return names;
  for (DWORD index = 0;; ++index) {
    std::vector<char> buffer(256);
    LONG result;
    for (;;) {
      // Reset on each try, because the call overwrites it; the same index is retried with 1024
      // bytes, then 4096, and so on.
      auto length = static_cast<DWORD>(buffer.size());
      result = values ? RegEnumValue(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)
                      : RegEnumKeyEx(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (result != ERROR_MORE_DATA) break;
      buffer.resize(buffer.size() * 4);
    }
    // The end of the list and a failure both stop here, keeping the names gathered so far.
    if (result != ERROR_SUCCESS) break;
    names.emplace_back(buffer.data());
  }
  return names;
}

}  // namespace

TRegistry::TRegistry() = default;

TRegistry::TRegistry(REGSAM access) : Access(access) {}

TRegistry::~TRegistry() { CloseKey(); }

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  HKEY opened = nullptr;
  const LONG result =
      canCreate ? RegCreateKeyEx(RootKey, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, Access,
                                 nullptr, &opened, nullptr)
                : RegOpenKeyEx(RootKey, key.c_str(), 0, Access, &opened);
  if (result != ERROR_SUCCESS) return false;
  // The old key is closed only once the new one is open, so a failed open leaves the current key
  // usable.
  CloseKey();
  FCurrentKey = opened;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyEx(RootKey, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  CloseKey();
  FCurrentKey = opened;
  return true;
}

void TRegistry::CloseKey() {
  if (FCurrentKey) RegCloseKey(FCurrentKey);
  FCurrentKey = nullptr;
}

bool TRegistry::KeyExists(const std::string& key) {
  HKEY opened = nullptr;
  // A key that exists but cannot be opened for reading also gives false.
  if (RegOpenKeyEx(RootKey, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

bool TRegistry::DeleteKey(const std::string& key) {
  return RegDeleteTree(RootKey, key.c_str()) == ERROR_SUCCESS;
}

bool TRegistry::ValueExists(const std::string& name) {
  return FCurrentKey &&
         RegQueryValueEx(FCurrentKey, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(const std::string& name) {
  return FCurrentKey && RegDeleteValue(FCurrentKey, name.c_str()) == ERROR_SUCCESS;
}

std::vector<std::string> TRegistry::GetKeyNames() { return ListNames(FCurrentKey, false); }

std::vector<std::string> TRegistry::GetValueNames() { return ListNames(FCurrentKey, true); }

std::int32_t TRegistry::ReadInteger(const std::string& name) {
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD length = sizeof value;
  // A value longer than four bytes fails the call; the type check then rejects other types that
  // happen to fit.
  if (!FCurrentKey ||
      RegQueryValueEx(FCurrentKey, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                      &length) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    RaiseInvalidType(name);
  }
  // Keeps the bits, so a stored 0xFFFFFFFF comes back as -1, matching WriteInteger.
  return static_cast<std::int32_t>(value);
}

std::string TRegistry::ReadString(const std::string& name) {
  if (!FCurrentKey) RaiseInvalidType(name);
  // Asks for the size, then reads; again if another writer grew it between.
  for (;;) {
    DWORD type = REG_NONE;
    DWORD length = 0;
    LONG result = RegQueryValueEx(FCurrentKey, name.c_str(), nullptr, &type, nullptr, &length);
    if (result == ERROR_FILE_NOT_FOUND) return "";
    if (result != ERROR_SUCCESS || type != REG_SZ) RaiseInvalidType(name);
    std::string buffer(length, '\0');
    result = RegQueryValueEx(FCurrentKey, name.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer.data()), &length);
    if (result == ERROR_MORE_DATA) continue;
    // The type is checked again because the value may have been replaced between the two calls.
    if (result != ERROR_SUCCESS || type != REG_SZ) RaiseInvalidType(name);
    buffer.resize(length - 1);
    return buffer;
  }
}

bool TRegistry::ReadBool(const std::string& name) { return ReadInteger(name) != 0; }

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  const auto data = static_cast<DWORD>(value);
  if (!FCurrentKey || RegSetValueEx(FCurrentKey, name.c_str(), 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&data), sizeof data) != ERROR_SUCCESS) {
    RaiseSetFailed(name);
  }
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  // The size counts the terminator: "abc" is passed as 4 bytes.
  if (!FCurrentKey ||
      RegSetValueEx(FCurrentKey, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                    static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS) {
    RaiseSetFailed(name);
  }
}

void TRegistry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }
