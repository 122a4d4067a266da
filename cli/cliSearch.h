#pragma once
// zelvo search: the driver's search engine over the serial ports, one engine
// and one driver object per port at once, and the registers it found, added
// as logical devices on request.
#include "cli/cliContext.h"

namespace cliSearch {

void Search(cliContext::TContext& c);

}  // namespace cliSearch
