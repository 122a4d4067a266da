#pragma once
// Small helpers over the registry store shared by the driver's stores.
#include <cstdint>
#include <string>

#include "platform/Registry.h"

namespace RegUtils {

// Deletes key (relative to root) with everything below it, depth first. A key
// that is not there is nothing to delete. ERegistryException when the store
// refuses.
void DeleteRegKey(HKEY root, const std::string& key);

// Opens key in reg (relative to its root), creating it when missing.
// ERegistryException when it cannot be created.
void CreateRegKey(TRegistry& reg, const std::string& key);

// The integer value name of reg's open key, or def when it is missing or of
// another type.
std::int32_t ReadIntegerDef(TRegistry& reg, const std::string& name, std::int32_t def);

}  // namespace RegUtils
