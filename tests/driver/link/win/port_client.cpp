// The link driver on a Windows serial port, for port_failure.sh: it opens
// COM<n> (the first argument), then runs one step a line of standard input
// and prints its outcome as one line, the driver's result code and message
// in UTF-8 ("0 Ошибок нет", "-3 Порт недоступен: ..."), so that the script
// can take the register's line away and bring it back between steps.
//   state       reads the register's state: a command and its reply
//   databits N  sets the open port's data bits (4 to 8)
//   lost        waits up to a minute for the port to see that its device went
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "driver/commands/untCmd.h"
#include "driver/commands/untError.h"
#include "driver/devices/untDevice.h"
#include "driver/link/CUComm.h"
#include "driver/link/untDriver.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace {

// The link driver with its port in reach, for the settings.
class TPortDriver : public untDriver::TDriver {
public:
  using TCustomDriver::Port;
};

void Print(const std::string& line) {
  std::printf("%s\n", AnsiToUtf8(line).c_str());
  std::fflush(stdout);
}

// What the driver's client would get: its result code and text; anything
// else (a system exception that escaped the driver's codes) as itself.
void Outcome(const std::function<void()>& step) {
  try {
    step();
    Print("0 " + untError::GetErrorText(untError::errNoErrors));
  } catch (const untError::ECustomError& e) {
    Print(std::to_string(e.Code) + " " + e.Message());
  } catch (const std::exception& e) {
    Print(std::string("exception ") + e.what());
  }
}

bool WaitLost(TPortDriver& driver) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!driver.Port().Lost()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: port_client PORT\n");
    return 2;
  }
  TPortDriver driver;
  Outcome([&] {
    driver.Devices().Current().SetPortNumber(StrToInt(argv[1]));
    driver.SetEnabled(true);
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string step;
    int bits = 0;
    words >> step;
    if (step == "state") {
      Outcome([&] {
        untCmd::TECRState state;
        driver.Execute(state);
      });
    } else if (step == "databits" && words >> bits && bits >= 4 && bits <= 8) {
      Outcome([&] { driver.Port().SetDatabits(static_cast<CUComm::TDatabits>(bits - 4)); });
    } else if (step == "lost") {
      Print(WaitLost(driver) ? "lost" : "not lost");
    } else {
      Print("unknown step: " + line);
    }
  }
  return 0;
}
