/*
 * Wraps registry calls so that callers meet either a usable result or an ERegistryException.
 */
#include "driver/devices/RegUtils.h"

#include "platform/SysUtils.h"

namespace RegUtils {

void DeleteRegKey(HKEY root, const std::string& key) {
  const LONG rc = RegDeleteTree(root, key.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    throw ERegistryException(Format("Failed to delete key %s", key.c_str()));
}

void CreateRegKey(TRegistry& reg, const std::string& key) {
  // The key is given from the root, so one left open by an earlier step is closed first.
  reg.CloseKey();
  if (!reg.OpenKey(key, true))
    throw ERegistryException(Format("Failed to create key %s", key.c_str()));
}

std::int32_t ReadIntegerDef(TRegistry& reg, const std::string& name, std::int32_t def) {
  try {
    return reg.ReadInteger(name);
  } catch (const ERegistryException&) {
    // Only registry errors give def; other exceptions pass through.
    return def;
  }
}

}  // namespace RegUtils
