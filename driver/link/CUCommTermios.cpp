#include "driver/link/CUCommTermios.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "driver/link/CUCommSpeed.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace CUCommDevice {

std::unique_ptr<TCommDevice> OpenSerialDevice(const std::string& port, const std::string& path) {
  return std::make_unique<CUCommTermios::TTermiosDevice>(port, path);
}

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
  if (!before.Valid || !now.Valid) return;
  const serial_icounter_struct& a = before.Counts;
  const serial_icounter_struct& b = now.Counts;
  if (b.brk != a.brk) {
    found.Events.Include(evBreak);
    found.Errors.Include(ceBreak);
  }
  if (b.frame != a.frame) found.Errors.Include(ceFrame);
  if (b.overrun != a.overrun) found.Errors.Include(ceOverrun);
  if (b.parity != a.parity) found.Errors.Include(ceRxParity);
  if (b.buf_overrun != a.buf_overrun) found.Errors.Include(ceRxOver);
  if (!found.Errors.Empty()) found.Events.Include(evError);
  if (b.cts != a.cts) found.Events.Include(evCts);
  if (b.dsr != a.dsr) found.Events.Include(evDsr);
  if (b.rng != a.rng) found.Events.Include(evRing);
  if (b.dcd != a.dcd) found.Events.Include(evRlsd);
}

TTermiosDevice::TTermiosDevice(const std::string& port, const std::string& path) : FPort(port) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) RaiseUnavailable(port, path, ErrnoText(errno));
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

  FPoll = epoll_create1(EPOLL_CLOEXEC);
  FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = FWake;
  // Edge-triggered on the device: a wake-up per arrival, so bytes a handler
  // leaves unread do not make the thread spin.
  epoll_event line{};
  line.events = EPOLLIN | EPOLLET;
  line.data.fd = fd;
  if (FPoll < 0 || FWake < 0 || epoll_ctl(FPoll, EPOLL_CTL_ADD, FWake, &wake) != 0 ||
      epoll_ctl(FPoll, EPOLL_CTL_ADD, fd, &line) != 0) {
    int err = errno;
    if (FPoll >= 0) close(FPoll);
    if (FWake >= 0) close(FWake);
    ReleaseDevice(fd);
    RaiseOSError(err);
  }
  FHandle = fd;
  FCounts = TakeCounts();
}

TTermiosDevice::~TTermiosDevice() {
  if (!FLost) tcflush(FHandle, TCIOFLUSH);
  ReleaseDevice(FHandle);
  close(FPoll);
  close(FWake);
}

TTermiosDevice::TLineCounts TTermiosDevice::TakeCounts() const {
  TLineCounts result;
  result.Valid = ioctl(FHandle, TIOCGICOUNT, &result.Counts) == 0;
  return result;
}

void TTermiosDevice::Configure(const TLineSettings& s) {
  termios t{};
  if (tcgetattr(FHandle, &t) != 0) RaiseOSError(errno);
  const tcflag_t softFlow = t.c_iflag & (IXON | IXOFF | IXANY);
  const tcflag_t hardFlow = t.c_cflag & CRTSCTS;
  // Bytes pass unchanged whatever the handshake: no line editing, echo or
  // character translation.
  cfmakeraw(&t);
  // No handshake and no option until the settings below add them back.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  t.c_cflag &= ~CRTSCTS;
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;

  static constexpr tcflag_t Sizes[] = {0, CS5, CS6, CS7, CS8};
  if (s.Databits == da4) RaiseOSError(EINVAL);
  t.c_cflag = (t.c_cflag & ~CSIZE) | Sizes[s.Databits];
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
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
  if (int err = CUCommSpeed::SetLineSpeed(FHandle, bits)) RaiseOSError(err);
  std::lock_guard<std::mutex> lock(FLock);
  FRateBits = bits;
}

void TTermiosDevice::Write(const std::string& data) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FLost) RaiseOSError(EIO);
    std::size_t taken = 0;
    if (FPending.empty()) {
      ssize_t n = write(FHandle, data.data(), data.size());
      if (n < 0 && errno != EAGAIN) RaiseOSError(errno);
      taken = n < 0 ? 0 : static_cast<std::size_t>(n);
    }
    FPending.append(data, taken, std::string::npos);
    FTxWaiting = true;
  }
  WakeUp();
}

int TTermiosDevice::Read(void* buffer, int count) {
  if (count <= 0) return 0;
  while (true) {
    ssize_t n = read(FHandle, buffer, static_cast<std::size_t>(count));
    if (n >= 0) return static_cast<int>(n);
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

void TTermiosDevice::WakeUp() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof one);
}

void TTermiosDevice::Watch(bool output) {
  if (output == FWatchOutput) return;
  epoll_event line{};
  line.events = EPOLLIN | EPOLLET;
  if (output) line.events |= EPOLLOUT;
  line.data.fd = FHandle;
  epoll_ctl(FPoll, EPOLL_CTL_MOD, FHandle, &line);
  FWatchOutput = output;
}

bool TTermiosDevice::FlushPending(int& error) {
  std::lock_guard<std::mutex> lock(FLock);
  while (!FPending.empty()) {
    ssize_t n = write(FHandle, FPending.data(), FPending.size());
    if (n < 0) {
      if (errno == EAGAIN) return true;
      if (errno == EINTR) continue;
      error = errno;
      FPending.clear();
      return false;
    }
    FPending.erase(0, static_cast<std::size_t>(n));
  }
  return false;
}

int TTermiosDevice::DrainWait() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FTxWaiting) return -1;
  int queued = 0;
  if (ioctl(FHandle, TIOCOUTQ, &queued) != 0 || queued <= 0) {
    FTxWaiting = false;
    return 0;
  }
  // Time for the queued characters at up to 11 bits each, then look again.
  return static_cast<int>(static_cast<long long>(queued) * 11000 / FRateBits) + 1;
}

TLineEvents TTermiosDevice::WaitEvents() {
  TLineEvents found;
  epoll_event ready[2];
  int n = epoll_wait(FPoll, ready, 2, FTimeout);
  bool input = false;
  bool hangup = false;
  int failure = n < 0 && errno != EINTR ? errno : 0;
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.fd == FWake) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t r = read(FWake, &count, sizeof count);
    } else {
      input = input || (ready[i].events & EPOLLIN) != 0;
      hangup = hangup || (ready[i].events & (EPOLLHUP | EPOLLERR)) != 0;
    }
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FLost) return found;  // only the port's Close is awaited now
  }
  FTimeout = -1;
  int writeError = 0;
  bool pending = !hangup && failure == 0 && FlushPending(writeError);
  if (hangup || writeError != 0 || failure != 0) {
    epoll_ctl(FPoll, EPOLL_CTL_DEL, FHandle, nullptr);
    OutputDebugString(Format("%s device lost: %s", FPort.c_str(),
                             hangup ? "hang-up" : ErrnoText(writeError ? writeError : failure).c_str()));
    {
      std::lock_guard<std::mutex> lock(FLock);
      FLost = true;
      FPending.clear();
      FTxWaiting = false;
    }
    found.Events.Include(evError);
    found.Errors.Include(ceDeviceLost);
    return found;
  }
  TLineCounts now = TakeCounts();
  LineChanges(FCounts, now, found);
  FCounts = now;
  if (input) {
    found.Events.Include(evRxChar);
    if (ioctl(FHandle, FIONREAD, &found.Waiting) != 0) found.Waiting = 0;
  }
  Watch(pending);
  if (!pending) {
    int drain = DrainWait();
    if (drain == 0) found.Events.Include(evTxEmpty);
    if (drain > 0) FTimeout = drain;
  }
  return found;
}

}  // namespace CUCommTermios
