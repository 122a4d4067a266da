#pragma once
// The driver's type library as the runtime registered it: interfaces,
// members with DISPIDs, kinds, types and help strings, and the classes.
#include "cli/cliContext.h"

namespace cliDescribe {

void Describe(cliContext::TContext& c);

}  // namespace cliDescribe
