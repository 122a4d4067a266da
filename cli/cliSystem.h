#pragma once
// What zelvo needs of the operating system beyond the standard library: the
// command line and the console as UTF-8, terminals, Ctrl+C, the environment,
// file names and the serial devices. POSIX on Linux, Win32 on Windows; only
// this unit includes the system's headers, and it takes and gives standard
// types only.
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace cliSystem {

// The arguments after the program's name, UTF-8 (on Windows from the wide
// command line, whatever the system's 8-bit code page).
std::vector<std::string> Arguments(int argc, char** argv);

// The program's text goes out as UTF-8 on std::cout and std::cerr. While
// this lives on Windows, a stream that is a console is written as UTF-16
// (WriteConsoleW, whatever the console's code page) and understands the
// terminal sequences of the progress bar; a pipe or a file gets the UTF-8
// bytes. Nothing changes on Linux.
class TConsole {
public:
  TConsole();
  ~TConsole();
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

bool StdinIsTerminal();
bool StderrIsTerminal();
// One line typed at the terminal, UTF-8, without its end; false at the end
// of the input.
bool ReadTerminalLine(std::string& line);

void SetEnvironment(const std::string& name, const std::string& value);

// This computer's local time of t.
std::tm LocalTime(std::time_t t);

// A file named by UTF-8 text (a command line argument), for the standard
// library's file streams.
std::filesystem::path FilePath(const std::string& utf8);

// The serial devices of this computer: /dev/ttyS*, ttyUSB*, ttyACM* and
// their /dev/serial/by-id names on Linux; on Windows \\.\COM<N> for each
// COM<N> the system has, with the system's device name.
struct TSerialDevice {
  std::string Path;
  std::vector<std::string> Aliases;
};
std::vector<TSerialDevice> SerialDevices();
// True when path names a serial device that is there now (a character
// device on Linux, a COM device of the system on Windows).
bool IsSerialDevice(const std::string& path);
// The same file, links resolved where the system has them; path itself when
// it cannot be resolved.
std::string Canonical(const std::string& path);

// While this lives, the first Ctrl+C sets Interrupted(); a second one ends
// the program at once, as without it.
class TInterruptCatch {
public:
  TInterruptCatch();
  ~TInterruptCatch();
  TInterruptCatch(const TInterruptCatch&) = delete;
  TInterruptCatch& operator=(const TInterruptCatch&) = delete;
  bool Interrupted() const;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// While this lives, Ctrl+C and the request to end (SIGTERM; Ctrl+Break on
// Windows) no longer end the program but Wait. Made before the threads that
// must not take the signals start (on Linux they inherit the mask).
class TStopWait {
public:
  TStopWait();
  ~TStopWait();
  TStopWait(const TStopWait&) = delete;
  TStopWait& operator=(const TStopWait&) = delete;
  // True when one came within ms. On Windows the thread's apartment
  // dispatches the calls into its objects meanwhile.
  bool Wait(int ms);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace cliSystem
