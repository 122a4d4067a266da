#pragma once
// Where the running code lives, and the file version embedded into each
// deliverable at build time.
#include <string>
#include "platform/WinTypes.h"

// Absolute path of the running program.
std::string GetExecutablePath();
// Absolute path of the module (shared library or program) that contains the
// given code address; empty when none does.
std::string GetModulePath(const void* address);

// The four 16-bit numbers of a file version: Major.Minor.Release.Build.
struct TModuleVersion {
  WORD Major = 0, Minor = 0, Release = 0, Build = 0;
};
// Reads the version embedded into a built file; false (and 0.0.0.0) when the
// file has none or cannot be read.
bool ReadModuleVersion(const std::string& path, TModuleVersion& version);
// The version of the module that contains the given code address (e.g. the
// address of a function of the caller's own module).
inline bool GetModuleVersion(const void* address, TModuleVersion& version) {
  const std::string path = GetModulePath(address);
  if (path.empty()) {
    version = TModuleVersion{};
    return false;
  }
  return ReadModuleVersion(path, version);
}
