#include "driver/link/CUCommTermios.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "driver/link/CUCommAccess.h"
#include "driver/link/CUCommSpeed.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace CUCommDevice {

std::unique_ptr<TCommDevice> OpenSerialDevice(const std::string& port, const std::string& path) {
  return std::make_unique<CUCommTermios::TTermiosDevice>(port, path);
}

// Port numbers start at 1 and ttyS numbers at 0, so port 1 is /dev/ttyS0.
std::string SerialDevicePath(int portNumber) { return Format("/dev/ttyS%d", portNumber - 1); }

}  // namespace CUCommDevice

namespace CUCommTermios {

namespace {

// The exclusive mode outlives the descriptor while anyone else holds the
// device (the master of a pseudo-terminal): give it back before closing.
void ReleaseDevice(int fd) {
  ioctl(fd, TIOCNXCL);
  close(fd);
}

}  // namespace

void TTermiosDevice::LineChanges(const TLineCounts& before, const TLineCounts& now, TLineEvents& found) {
  // Without two valid readings there is nothing to compare, so no event is reported.
  if (!before.Valid || !now.Valid) return;
  const serial_icounter_struct& a = before.Counts;
  const serial_icounter_struct& b = now.Counts;
  // Counters are tested for inequality only: a step from 4 to 7 gives one event, and a counter
  // that wrapped still shows as changed.
  if (b.brk != a.brk) {
    found.Events.Include(evBreak);
    found.Errors.Include(ceBreak);
  }
  if (b.frame != a.frame) found.Errors.Include(ceFrame);
  if (b.overrun != a.overrun) found.Errors.Include(ceOverrun);
  if (b.parity != a.parity) found.Errors.Include(ceRxParity);
  if (b.buf_overrun != a.buf_overrun) found.Errors.Include(ceRxOver);
  // Has to follow all the flag checks above; a break therefore raises evError as well as evBreak.
  if (!found.Errors.Empty()) found.Events.Include(evError);
  if (b.cts != a.cts) found.Events.Include(evCts);
  if (b.dsr != a.dsr) found.Events.Include(evDsr);
  if (b.rng != a.rng) found.Events.Include(evRing);
  if (b.dcd != a.dcd) found.Events.Include(evRlsd);
}

TTermiosDevice::TTermiosDevice(const std::string& port, const std::string& path)
    : FPort(port),
      FOutput(CUCommPosix::Sender([this](const char* bytes, std::size_t count) { return write(FHandle, bytes, count); }),
              RaiseOSError) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    RaiseUnavailable(port, path, err == EACCES ? ErrnoText(err) + "; " + CUCommAccess::AccessHint(path) : ErrnoText(err));
  }
  auto refuse = [&](const std::string& reason) {
    close(fd);
    RaiseUnavailable(port, path, reason);
  };
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) refuse("not a character device");
  if (!isatty(fd)) refuse("not a terminal");
  // TIOCEXCL does not stop a privileged opener; the lock does.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) refuse(errno == EWOULDBLOCK ? "busy" : ErrnoText(errno));
  if (ioctl(fd, TIOCEXCL) != 0) refuse(ErrnoText(errno));
  try {
    FPoll = std::make_unique<CUCommPosix::TPoll>(fd);
  } catch (...) {
    ReleaseDevice(fd);
    throw;
  }
  FHandle = fd;
  FCounts = TakeCounts();
}

TTermiosDevice::~TTermiosDevice() {
  if (!FOutput.Lost()) {
    const long left = AwaitOutput([this]() -> long {
      int error = 0, queued = 0;
      FOutput.Flush(error);
      if (error != 0 || ioctl(FHandle, TIOCOUTQ, &queued) != 0) return -1;
      return queued + static_cast<long>(FOutput.Waiting());
    });
    // Output is discarded only when it is stuck, so that closing does not
    // wait on it in the system: on a pseudo-terminal discarding it would
    // also take what the other side has not read yet.
    tcflush(FHandle, left != 0 ? TCIOFLUSH : TCIFLUSH);
  }
  FPoll.reset();
  ReleaseDevice(FHandle);
}

TTermiosDevice::TLineCounts TTermiosDevice::TakeCounts() const {
  TLineCounts result;
  result.Valid = ioctl(FHandle, TIOCGICOUNT, &result.Counts) == 0;
  return result;
}

void TTermiosDevice::Configure(const TLineSettings& s) {
  termios t{};
  if (tcgetattr(FHandle, &t) != 0) RaiseOSError(errno);
  // Kept for fcDefault, which puts the device's own handshake back after the lines below have
  // cleared it.
  const tcflag_t softFlow = t.c_iflag & (IXON | IXOFF | IXANY);
  const tcflag_t hardFlow = t.c_cflag & CRTSCTS;
  // Bytes pass unchanged whatever the handshake: no line editing, echo or
  // character translation.
  cfmakeraw(&t);
  // No handshake and no option until the settings below add them back.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  t.c_cflag &= ~CRTSCTS;
  // CLOCAL makes the driver ignore carrier, so its loss does not hang up the line; CREAD turns the
  // receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;

  static constexpr tcflag_t Sizes[] = {0, CS5, CS6, CS7, CS8};
  // termios has no size below five bits, so da4 is refused before the table is used.
  if (s.Databits == da4) RaiseOSError(EINVAL);
  t.c_cflag = (t.c_cflag & ~CSIZE) | Sizes[s.Databits];
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  // In TParity order. CMSPAR fixes the parity bit: with PARODD it is mark, without it space.
  static constexpr tcflag_t Parities[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                          PARENB | CMSPAR};
  t.c_cflag |= Parities[s.Parity];
  // Two stop bits with five data bits are 1.5 on the UART.
  if (s.Stopbits == sb10)
    t.c_cflag &= ~CSTOPB;
  else
    t.c_cflag |= CSTOPB;
  t.c_cc[VSTART] = static_cast<cc_t>(s.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(s.XoffChar);

  switch (s.FlowControl) {
    case fcDefault:
      t.c_iflag |= softFlow;
      t.c_cflag |= hardFlow;
      break;
    case fcCTS:
      t.c_cflag |= CRTSCTS;
      break;
    case fcDTR:  // no DSR/DTR handshake in termios
      // Raised before tcsetattr, so the device keeps its previous settings.
      RaiseOSError(ENOTSUP);
    case fcSoftware:
      t.c_iflag |= IXON | IXOFF;
      break;
    case fcNone:
      break;
  }
  if (s.Options.Contains(coParityCheck)) t.c_iflag |= INPCK;

  if (tcsetattr(FHandle, TCSANOW, &t) != 0) RaiseOSError(errno);
  const unsigned bits = BaudrateToBits(s.BaudRate);
  // Comes after tcsetattr, which would write the old speed back over it. If the rate is refused,
  // the other settings are already in force.
  if (int err = CUCommSpeed::SetLineSpeed(FHandle, bits)) RaiseOSError(err);
  FRateBits = bits;
}

void TTermiosDevice::Write(const std::string& data) {
  FOutput.Write(data);
  // The event thread must take a turn to flush what was not accepted and to start watching for the
  // end of sending.
  WakeUp();
}

int TTermiosDevice::Read(void* buffer, int count) {
  if (count <= 0) return 0;
  while (true) {
    ssize_t n = read(FHandle, buffer, static_cast<std::size_t>(count));
    if (n >= 0) return static_cast<int>(n);
    // No data shows up either as a count of 0, because VMIN and VTIME are 0, or as EAGAIN; callers
    // get 0 for both.
    if (errno == EAGAIN) return 0;
    if (errno != EINTR) RaiseOSError(errno);
  }
}

void TTermiosDevice::SetModemLine(TModemLine line, bool on) {
  int bits = line == mlRTS ? TIOCM_RTS : TIOCM_DTR;
  if (ioctl(FHandle, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
  // A device without modem lines (a pseudo-terminal) ignores the call.
  if (errno != ENOTTY && errno != EINVAL) RaiseOSError(errno);
}

void TTermiosDevice::WakeUp() { FPoll->WakeUp(); }

bool TTermiosDevice::HungUp() const { return CUCommPosix::HungUp(FHandle); }

// With 96 bytes queued at 9600 bits per second this gives 96 * 11000 / 9600 + 1 = 111 ms. The
// added 1 keeps a short queue from rounding down to 0, which would mean empty. A failed query
// counts as empty.
int TTermiosDevice::OutputQueueMs() const {
  int queued = 0;
  if (ioctl(FHandle, TIOCOUTQ, &queued) != 0 || queued <= 0) return 0;
  // Time for the queued characters at up to 11 bits each, then look again.
  return static_cast<int>(static_cast<long long>(queued) * 11000 / FRateBits) + 1;
}

TLineEvents TTermiosDevice::WaitEvents() {
  TLineEvents found;
  const CUCommPosix::TPoll::TReady ready = FPoll->Wait(std::exchange(FTimeout, -1));
  if (FOutput.Lost()) return found;  // only the port's Close is awaited now
  int writeError = 0;
  bool pending = !ready.Hangup && ready.Failure == 0 && FOutput.Flush(writeError);
  if (ready.Hangup || writeError != 0 || ready.Failure != 0) {
    FPoll->Forget();
    FOutput.Lose(found);
    OutputDebugString(Format("%s device lost: %s", FPort.c_str(),
                             ready.Hangup ? "hang-up" : ErrnoText(writeError ? writeError : ready.Failure).c_str()));
    return found;
  }
  TLineCounts now = TakeCounts();
  LineChanges(FCounts, now, found);
  FCounts = now;
  if (ready.Input) {
    found.Events.Include(evRxChar);
    if (ioctl(FHandle, FIONREAD, &found.Waiting) != 0) found.Waiting = 0;
  }
  FPoll->WatchOutput(pending);
  FTimeout = pending ? -1 : FOutput.Settle([this] { return OutputQueueMs(); }, found);
  return found;
}

}  // namespace CUCommTermios
