// platform/Module.h on Windows: module file names from the loader and the
// file version from the version resource (platform/win/Version.rc.in).
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/win/Win32.h"

std::string GetExecutablePath() { return WideToAnsi(Win32::ModuleFileName(nullptr)); }

std::string GetModulePath(const void* address) {
  return address ? WideToAnsi(Win32::ModuleFileName(address)) : std::string();
}

bool ReadModuleVersion(const std::string& path, TModuleVersion& version) {
  unsigned short numbers[4] = {};
  const bool found = Win32::FileVersion(AnsiToWide(path), numbers);
  version = {numbers[0], numbers[1], numbers[2], numbers[3]};
  return found;
}
