#pragma once
// What a command's handler gets: its arguments and options, the device
// selection of the command line, the report it fills and, on first need,
// the driver object.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/cliArgs.h"
#include "cli/cliDriver.h"
#include "cli/cliOutput.h"

namespace cliContext {

class TContext {
public:
  TContext(cliArgs::TParsed args, cliDriver::TSelection selection, bool json, std::ostream& out);
  ~TContext();
  TContext(const TContext&) = delete;
  TContext& operator=(const TContext&) = delete;

  const cliArgs::TParsed& Args() const { return FArgs; }
  const std::string& Arg(std::size_t index) const { return FArgs.Args.at(index); }
  std::size_t ArgCount() const { return FArgs.Args.size(); }
  const cliDriver::TSelection& Selection() const { return FSelection; }
  bool Json() const { return FJson; }
  // For commands that print as they go (listen, demo).
  std::ostream& Out() const { return FOut; }
  cliOutput::TReport& Report() { return FReport; }

  // The driver object, with the command line's RepeatCount.
  cliDriver::TZelvo& Driver();
  // The same with the device selection applied and the port open: for
  // commands that talk to the register.
  cliDriver::TZelvo& Register();

private:
  cliArgs::TParsed FArgs;
  cliDriver::TSelection FSelection;
  bool FJson;
  std::ostream& FOut;
  cliOutput::TReport FReport;
  std::unique_ptr<cliDriver::TZelvo> FDriver;
  bool FSelected = false;
};

}  // namespace cliContext
