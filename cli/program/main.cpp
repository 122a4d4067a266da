// zelvo: the command-line client of the driver (see cli/README.md).
#include <iostream>
#include <string>
#include <vector>

#include "cli/cliCommands.h"
#include "cli/cliDriver.h"
#include "platform/CodePage.h"

int main(int argc, char** argv) {
  try {
    cliDriver::TComInit com;
    return cliCommands::Execute(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  } catch (const cliDriver::ECliError& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
