#pragma once
// The driver's own windows from the command line: the property page on the
// current device, and the About box. They need a display (or
// QT_QPA_PLATFORM); without one the driver says so and the exit status is 1.
#include "cli/cliContext.h"

namespace cliWindows {

// ShowProperties; then the current device as the page left it.
void Properties(cliContext::TContext& c);
void About(cliContext::TContext& c);

}  // namespace cliWindows
