#pragma once
// The file version of the deliverable this unit is compiled into: each
// deliverable links its own copy, so the version read is its own.
#include <string>

#include "platform/WinTypes.h"

namespace untVInfo {

struct TFileVersion {
  WORD Major = 0;
  WORD Minor = 0;
  WORD Release = 0;
  WORD Build = 0;
};

// The version embedded into the module that runs this code; zeros when it
// has none.
TFileVersion GetFileVersion();
// The same as "%d.%d.%d.%d": Major, Minor, Release, Build.
std::string GetFileVersionStr();

}  // namespace untVInfo
