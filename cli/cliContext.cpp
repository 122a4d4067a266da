/*
 * Builds the driver in two stages: Driver creates it and sets the attempt count, and Register adds
 * the selection and enables it, once per context.
 */
#include "cli/cliContext.h"

namespace cliContext {

TContext::TContext(cliArgs::TParsed args, cliDriver::TSelection selection, bool json, std::ostream& out)
    : FArgs(std::move(args)), FSelection(selection), FJson(json), FOut(out) {}

TContext::~TContext() = default;

cliDriver::TZelvo& TContext::Driver() {
  if (!FDriver) {
    FDriver = std::make_unique<cliDriver::TZelvo>();
    if (FSelection.Repeat) FDriver->Check((*FDriver)->put_RepeatCount(*FSelection.Repeat));
  }
  return *FDriver;
}

cliDriver::TZelvo& TContext::Register() {
  cliDriver::TZelvo& driver = Driver();
  if (!FSelected) {
    driver.Select(FSelection);
    driver.Enable();
    // Set last, so that after a throw the next call tries again.
    FSelected = true;
  }
  return driver;
}

}  // namespace cliContext
