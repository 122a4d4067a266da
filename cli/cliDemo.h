#pragma once
// The emulator in the foreground, and the demo: the driver registered in a
// private registry store, a COM port bound to an emulated register, and the
// register shown as a user sees it.
#include "cli/cliContext.h"

namespace cliDemo {

// Runs the zelvo-emulator program beside this one with the arguments given.
void RunEmulator(cliContext::TContext& c);
void Demo(cliContext::TContext& c);

}  // namespace cliDemo
