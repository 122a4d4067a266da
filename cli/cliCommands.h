#pragma once
// The commands of zelvo, one table: name, usage, help, options and handler.
// Execute finds the command of a command line, checks its arguments, runs it
// and prints its report; it gives the exit status: 0 success, 1 a failure
// ("(code) description" on stderr), 2 a wrong command line (with the usage).
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/cliArgs.h"
#include "cli/cliContext.h"

namespace cliCommands {

struct TCommand {
  std::string Name;      // one or two words: "devices add"
  std::string Usage;     // what follows the name: "DEVICE [--from N] [--to M] -o FILE"
  std::string Help;      // one or more sentences
  std::vector<cliArgs::TOptionDef> Options;
  int MinArgs = 0, MaxArgs = 0;
  // The device selection (--device, --port, --baud, --address, --fuel,
  // --repeat) applies.
  bool Selects = false;
  // Every argument goes to the handler unparsed (the emulator's own options).
  bool PassThrough = false;
  void (*Handler)(cliContext::TContext& c) = nullptr;
};

const std::vector<TCommand>& Commands();

int Execute(const std::vector<std::string>& tokens, std::ostream& out, std::ostream& err);

}  // namespace cliCommands
