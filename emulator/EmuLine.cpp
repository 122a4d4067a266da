/*
 * Gives the emulator one line interface over a pseudo-terminal, a serial device or a network
 * listener. Open picks the kind, and Read, Write and the speed calls then branch on it. Closing a
 * pseudo-terminal moves its slave descriptor from FSlave to FHeldSlave, where it stays until the
 * next Open or the destructor. The port binding and the link are separate helpers that publish a
 * path in the registry or as a symbolic link and take it back when destroyed.
 */
#include "emulator/EmuLine.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>

#include "driver/link/CUCommSpeed.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"

namespace EmuLine {

namespace {

constexpr const char* PortMapKey = "Software\\Kelvora\\Zelvo\\Ports";

// Reads errno, so a caller must let no other system call come between the failure and this one;
// Point saves and restores it for that reason.
[[noreturn]] void RaiseSystem(const std::string& what) {
  throw Exception(Format("%s: %s", what.c_str(), std::strerror(errno)));
}

struct TSpeed {
  speed_t Speed;
  int Rate;
};
constexpr TSpeed Speeds[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                             {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
                             {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                             {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                             {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};

// Raw 8N1 at rate, receiver on, modem lines ignored.
void MakeRaw(int fd, int rate, bool extproc, const std::string& what) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) RaiseSystem(what);
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // A read is satisfied by a single byte and no timer runs. With VMIN 0 an idle device could
  // return 0 bytes, which TLine::Read takes as a hang-up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (extproc) tio.c_lflag |= EXTPROC;
  // A rate without a constant is no error: the speed stays as it was.
  const speed_t speed = RateToSpeed(rate);
  if (speed != 0) cfsetspeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) RaiseSystem(what);
}

}  // namespace

unsigned RateToSpeed(int rate) {
  for (const TSpeed& s : Speeds)
    if (s.Rate == rate) return s.Speed;
  return 0;
}

TLine::TLine(std::string devicePath, const std::string& listen) : FDevicePath(std::move(devicePath)) {
  if (!listen.empty()) FNet = std::make_unique<EmuNet::TListener>(listen);
}

TLine::~TLine() {
  Close();
  ReleaseHeldSlave();
}

void TLine::Open(int rate) {
  Close();
  // Close has just moved an open slave into FHeldSlave, so the release has to come after it.
  ReleaseHeldSlave();
  try {
    if (FNet) {
      FNet->Open();
      FPortPath = FNet->Url();
    } else if (IsPseudoTerminal())
      OpenPseudoTerminal(rate);
    else
      OpenDevice(rate);
  } catch (...) {
    // An opening that failed halfway leaves no descriptor behind except a slave, which Close
    // holds.
    Close();
    throw;
  }
}

void TLine::OpenPseudoTerminal(int rate) {
  FFd = posix_openpt(O_RDWR | O_NOCTTY);
  if (FFd < 0) RaiseSystem("posix_openpt");
  if (grantpt(FFd) != 0 || unlockpt(FFd) != 0) RaiseSystem("grantpt");
  char name[PATH_MAX];
  if (ptsname_r(FFd, name, sizeof name) != 0) RaiseSystem("ptsname");
  FPortPath = name;
  if (fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) | O_NONBLOCK) != 0) RaiseSystem("fcntl");
  // While no slave is open the master reports POLLHUP without pause; our own
  // slave descriptor keeps it quiet. It is never read.
  FSlave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (FSlave < 0) RaiseSystem(FPortPath);
  // The slave starts cooked with echo: raw before any traffic. EXTPROC
  // makes every later change of the settings reach the master as a packet.
  MakeRaw(FSlave, rate, true, FPortPath);
  // Packet mode puts a status byte before the data of each read on the master; Read depends on it
  // to tell settings changes from data.
  int on = 1;
  if (ioctl(FFd, TIOCPKT, &on) != 0) RaiseSystem("TIOCPKT");
}

void TLine::OpenDevice(int rate) {
  FFd = open(FDevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (FFd < 0) RaiseSystem(FDevicePath);
  FPortPath = FDevicePath;
  MakeRaw(FFd, rate, false, FDevicePath);
  // Discards what was queued in both directions before the port had these settings.
  tcflush(FFd, TCIOFLUSH);
}

void TLine::Close() {
  if (FNet) FNet->Close();
  if (FFd >= 0) close(FFd);
  if (FSlave >= 0) {
    // An older held slave is closed first, or its descriptor would leak when overwritten. A second
    // Close finds FSlave at -1 and leaves the held one alone.
    ReleaseHeldSlave();
    FHeldSlave = FSlave;
  }
  FSlave = FFd = -1;
}

void TLine::ReleaseHeldSlave() {
  if (FHeldSlave >= 0) close(FHeldSlave);
  FHeldSlave = -1;
}

TLine::TRead TLine::Read(std::string& data) {
  if (FNet) {
    switch (FNet->Read(data)) {
      case EmuNet::TListener::TRead::Data: return TRead::Data;
      case EmuNet::TListener::TRead::Settings: return TRead::Settings;
      case EmuNet::TListener::TRead::Nothing: break;
    }
    return TRead::Nothing;
  }
  data.clear();
  char buffer[4096];
  const ssize_t n = read(FFd, buffer, sizeof buffer);
  // EAGAIN and EINTR only mean that nothing is there yet; any other error counts as a hang-up.
  if (n < 0) return errno == EAGAIN || errno == EINTR ? TRead::Nothing : TRead::Hangup;
  if (n == 0) return TRead::Hangup;
  if (!IsPseudoTerminal()) {
    data.assign(buffer, static_cast<std::size_t>(n));
    return TRead::Data;
  }
  // Packet mode: a status byte, then data only when it is TIOCPKT_DATA.
  if (buffer[0] != TIOCPKT_DATA) return (buffer[0] & TIOCPKT_IOCTL) ? TRead::Settings : TRead::Nothing;
  // A status byte alone carries no data. Otherwise the first byte is cut off: a read of 6 yields 5
  // bytes.
  if (n == 1) return TRead::Nothing;
  data.assign(buffer + 1, static_cast<std::size_t>(n - 1));
  return TRead::Data;
}

std::size_t TLine::Write(const char* bytes, std::size_t count) {
  if (FNet) return FNet->Write(bytes, count);
  if (FFd < 0) return 0;
  const ssize_t n = write(FFd, bytes, count);
  if (n >= 0) return static_cast<std::size_t>(n);
  // A full line is no failure: 0 tells the caller that nothing was taken, and the bytes remain its
  // own to send again.
  if (errno == EAGAIN || errno == EINTR) return 0;
  RaiseSystem(FPortPath);
}

int TLine::ObservedRate() const {
  if (FNet) return FNet->ObservedRate();
  if (!IsPseudoTerminal() || FFd < 0) return 0;
  // On the master this reads the slave's settings, which the PC set. The
  // termios2 call also sees a speed set as a plain number (BOTHER), which
  // cfgetospeed cannot express.
  unsigned input = 0, output = 0;
  if (CUCommSpeed::GetLineSpeed(FFd, input, output) != 0) return 0;
  return static_cast<int>(output);
}

void TLine::SetRate(int rate) {
  // A network line returns here as well, since its FFd stays -1.
  if (IsPseudoTerminal() || FFd < 0) return;
  termios tio{};
  const speed_t speed = RateToSpeed(rate);
  if (speed == 0 || tcgetattr(FFd, &tio) != 0) return;
  // Bytes already queued leave at the old speed before the new one is set.
  tcdrain(FFd);
  cfsetspeed(&tio, speed);
  tcsetattr(FFd, TCSANOW, &tio);
}

// ---- Port map -------------------------------------------------------------

void TPortBinding::Bind(int portNumber, const std::string& path) {
  TRegistry reg;
  if (!reg.OpenKey(PortMapKey, true)) throw Exception(Format("cannot open the port map key %s", PortMapKey));
  reg.WriteString(Format("COM%d", portNumber), path);
  // Remembered only after the write, so a Bind that raised leaves a new binding with nothing to
  // undo.
  FPort = portNumber;
  FPath = path;
}

void TPortBinding::Unbind() {
  // Port 0 marks an unbound object, so the destructor does nothing after an explicit Unbind.
  if (FPort == 0) return;
  try {
    TRegistry reg;
    const std::string name = Format("COM%d", FPort);
    if (reg.OpenKey(PortMapKey, false) && reg.ValueExists(name) && reg.ReadString(name) == FPath)
      reg.DeleteValue(name);
  } catch (const std::exception&) {
    // The map is left as it is; nothing else can be done on the way out.
  }
  FPort = 0;
  FPath.clear();
}

// ---- Link -----------------------------------------------------------------

void TPortLink::Point(const std::string& linkPath, const std::string& target) {
  const std::string temp = linkPath + ".new";
  // symlink refuses an existing name, so a leftover temporary link has to go first. The rename
  // then replaces the old link in one step, and a reader finds either the old target or the new
  // one, never a gap.
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0) RaiseSystem(temp);
  if (rename(temp.c_str(), linkPath.c_str()) != 0) {
    // The cleanup's unlink may overwrite errno, and the message should name the rename's failure.
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    RaiseSystem(linkPath);
  }
  FLink = linkPath;
}

void TPortLink::Remove() {
  if (FLink.empty()) return;
  unlink(FLink.c_str());
  FLink.clear();
}

}  // namespace EmuLine
