// zelvo: the command-line client of the driver (see cli/README.md).
#include <iostream>
#include <string>
#include <vector>

#include "cli/cliCommands.h"
#include "cli/cliDriver.h"
#include "cli/cliSystem.h"
#include "platform/CodePage.h"

int main(int argc, char** argv) {
  const cliSystem::TConsole console;
  try {
    cliDriver::TComInit com;
    return cliCommands::Execute(cliSystem::Arguments(argc, argv), std::cout, std::cerr);
  } catch (const cliDriver::ECliError& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
