#pragma once
// The emulator's end of the serial line: a new pseudo-terminal whose slave
// the PC opens, or a real serial device. On a pseudo-terminal the speed the
// PC set on its side is observable (the master reads the slave's settings,
// packet mode with EXTPROC reports each change); on a device it is not.
#include <memory>
#include <string>

#include "emulator/EmuNet.h"

namespace EmuLine {

class TLine {
public:
  // A pseudo-terminal when devicePath and listen are empty; a network port
  // (EmuNet) when listen is "tcp:PORT" or "rfc2217:PORT" (raises Exception
  // when malformed).
  explicit TLine(std::string devicePath, const std::string& listen = "");
  ~TLine();
  TLine(const TLine&) = delete;
  TLine& operator=(const TLine&) = delete;

  // Opens the line at rate bit/s (the initial speed of a pseudo-terminal's
  // slave, or the device's speed). Raises Exception with the system's message.
  void Open(int rate);
  // A pseudo-terminal's slave stays held until the next Open or the line's
  // end: while a descriptor of it is open the system gives its number to no
  // new terminal, so a PC reopening the old path finds no device (as after a
  // pulled cable) instead of another program's terminal.
  void Close();
  bool IsOpen() const { return FNet ? FNet->IsOpen() : FFd >= 0; }
  bool IsPseudoTerminal() const { return FDevicePath.empty() && !FNet; }
  int Fd() const { return FNet ? FNet->Fd() : FFd; }
  // The path the PC opens: the slave's (new on every Open), the device's or
  // the network port's URL.
  const std::string& PortPath() const { return FPortPath; }

  // Settings: the PC's side changed its settings (pseudo-terminal only).
  enum class TRead { Data, Settings, Nothing, Hangup };
  // Reads what has arrived (non-blocking) into data.
  TRead Read(std::string& data);
  // Writes what the line takes now; the count written (0 when it is full).
  // Raises Exception when the line failed.
  std::size_t Write(const char* bytes, std::size_t count);

  // The speed the PC's side is set to, in bit/s; 0 when not observable.
  int ObservedRate() const;
  // A device's own speed (a pseudo-terminal has only the PC's).
  void SetRate(int rate);

private:
  void OpenPseudoTerminal(int rate);
  void OpenDevice(int rate);
  void ReleaseHeldSlave();

  std::string FDevicePath;
  std::string FPortPath;
  int FFd = -1;
  int FSlave = -1;  // kept open so that the master never sees a hang-up
  int FHeldSlave = -1;  // the closed pseudo-terminal's (Close)
  std::unique_ptr<EmuNet::TListener> FNet;
};

// The port map entry "COM<N>" = path under HKCU Software\Kelvora\Zelvo\Ports,
// through which the driver finds the emulator as port N. Removed on Unbind
// (and destruction) unless someone else has rebound it meanwhile.
class TPortBinding {
public:
  TPortBinding() = default;
  ~TPortBinding() { Unbind(); }
  TPortBinding(const TPortBinding&) = delete;
  TPortBinding& operator=(const TPortBinding&) = delete;

  void Bind(int portNumber, const std::string& path);  // raises Exception
  void Unbind();

private:
  int FPort = 0;
  std::string FPath;
};

// A symbolic link kept pointing at the current slave path.
class TPortLink {
public:
  TPortLink() = default;
  ~TPortLink() { Remove(); }
  TPortLink(const TPortLink&) = delete;
  TPortLink& operator=(const TPortLink&) = delete;

  void Point(const std::string& linkPath, const std::string& target);  // raises Exception
  void Remove();

private:
  std::string FLink;
};

unsigned RateToSpeed(int rate);  // 0 for a rate without a speed constant

}  // namespace EmuLine
