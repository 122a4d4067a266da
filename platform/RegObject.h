#pragma once
// The registry objects of the window class library over the calls of
// platform/Registry.h, the same on every platform (the calls are the store's
// on Linux, the system's on Windows).
#include <cstdint>
#include "platform/Registry.h"
#include "platform/SysUtils.h"

// Raised by TRegistry when a call fails.
class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

// A transaction for a block: dropped unless Commit() was called. Both raise
// ERegistryException with RegStoreFailure()'s text when the store refuses.
class TRegTransaction {
public:
  TRegTransaction();
  ~TRegTransaction();
  TRegTransaction(const TRegTransaction&) = delete;
  TRegTransaction& operator=(const TRegTransaction&) = delete;
  void Commit();

private:
  bool FEnded = false;
};

// The window class library's registry object over the calls above: one open
// key at a time under RootKey (HKEY_CURRENT_USER by default).
class TRegistry {
public:
  TRegistry();
  explicit TRegistry(REGSAM access);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey = HKEY_CURRENT_USER;
  REGSAM Access = KEY_ALL_ACCESS;

  // key relative to RootKey (a leading '\' is allowed); true when opened.
  bool OpenKey(const std::string& key, bool canCreate);
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();
  HKEY CurrentKey() const { return FCurrentKey; }
  bool KeyExists(const std::string& key);
  bool DeleteKey(const std::string& key);  // with everything below it
  bool ValueExists(const std::string& name);
  bool DeleteValue(const std::string& name);
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();

  // Reading a missing value or one of another type raises ERegistryException
  // ("Invalid data type for '%s'").
  std::int32_t ReadInteger(const std::string& name);
  std::string ReadString(const std::string& name);  // missing value: ""
  bool ReadBool(const std::string& name);
  void WriteInteger(const std::string& name, std::int32_t value);
  void WriteString(const std::string& name, const std::string& value);
  void WriteBool(const std::string& name, bool value);

private:
  HKEY FCurrentKey = nullptr;
};
