#include "shared/untVInfo.h"

#include "platform/Module.h"
#include "platform/SysUtils.h"

namespace untVInfo {

TFileVersion GetFileVersion() {
  // Any address of this unit lies in the module it was linked into.
  TModuleVersion version;
  GetModuleVersion(reinterpret_cast<const void*>(&GetFileVersion), version);
  return {version.Major, version.Minor, version.Release, version.Build};
}

std::string GetFileVersionStr() {
  const TFileVersion v = GetFileVersion();
  return Format("%d.%d.%d.%d", v.Major, v.Minor, v.Release, v.Build);
}

}  // namespace untVInfo
