// POSIX termios implementation of the serial port.
#include "driver/link/CUComm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "driver/commands/untError.h"
#include "driver/link/CUCommSpeed.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace CUComm {

namespace {

const char* const PortsKey = "Software\\Kelvora\\Zelvo\\Ports";

// A refusal of the system on an open port: -3 with the driver's own text.
[[noreturn]] void RaiseOSError(int err) { untError::RaisePortFailure(err); }

// Closes what was opened, says why in the trace and raises -3.
[[noreturn]] void RaiseUnavailable(int portNumber, const std::string& path, const std::string& reason,
                                   int fd = -1) {
  if (fd >= 0) close(fd);
  OutputDebugString(Format("COM%d (%s) unavailable: %s", portNumber, path.c_str(), reason.c_str()));
  untError::RaiseError(untError::errPortUnavailable);
}

std::string ErrnoText(int err) { return std::generic_category().message(err); }

// The exclusive mode outlives the descriptor while anyone else holds the
// device (the master of a pseudo-terminal): give it back before closing.
void ReleaseDevice(int fd) {
  ioctl(fd, TIOCNXCL);
  close(fd);
}

// Line status counters of a serial driver; absent on devices without them
// (pseudo-terminals, some adapters).
struct TLineCounts {
  bool Valid = false;
  serial_icounter_struct Counts{};

  static TLineCounts Take(int fd) {
    TLineCounts result;
    result.Valid = ioctl(fd, TIOCGICOUNT, &result.Counts) == 0;
    return result;
  }
};

// Events and error flags between two readings of the counters.
void LineChanges(const TLineCounts& before, const TLineCounts& now, TCommEventTypes& events,
                 TCommErrors& errors) {
  if (!before.Valid || !now.Valid) return;
  const serial_icounter_struct& a = before.Counts;
  const serial_icounter_struct& b = now.Counts;
  if (b.brk != a.brk) {
    events.Include(evBreak);
    errors.Include(ceBreak);
  }
  if (b.frame != a.frame) errors.Include(ceFrame);
  if (b.overrun != a.overrun) errors.Include(ceOverrun);
  if (b.parity != a.parity) errors.Include(ceRxParity);
  if (b.buf_overrun != a.buf_overrun) errors.Include(ceRxOver);
  if (!errors.Empty()) events.Include(evError);
  if (b.cts != a.cts) events.Include(evCts);
  if (b.dsr != a.dsr) events.Include(evDsr);
  if (b.rng != a.rng) events.Include(evRing);
  if (b.dcd != a.dcd) events.Include(evRlsd);
}

}  // namespace

// ---- TCommEventChars ----

void TCommEventChars::Change(char& field, char value) {
  field = value;
  FOwner->ApplySettings();
}

void TCommEventChars::Assign(const TCommEventChars& source) {
  FXonChar = source.FXonChar;
  FXoffChar = source.FXoffChar;
  FErrorChar = source.FErrorChar;
  FEofChar = source.FEofChar;
  FEvtChar = source.FEvtChar;
  FOwner->ApplySettings();
}

// ---- TCommEventThread ----

namespace {
// The port whose event thread this is; nullptr on every other thread.
thread_local const TCustomComm* EventThreadComm = nullptr;
}  // namespace

TCommEventThread::TCommEventThread(TCustomComm& comm, int handle, TCommEventTypes events)
    : FComm(comm), FHandle(handle), FEvents(events) {
  FPoll = epoll_create1(EPOLL_CLOEXEC);
  FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = FWake;
  // Edge-triggered on the device: a wake-up per arrival, so bytes a handler
  // leaves unread do not make the thread spin.
  epoll_event line{};
  line.events = EPOLLIN | EPOLLET;
  line.data.fd = FHandle;
  if (FPoll < 0 || FWake < 0 || epoll_ctl(FPoll, EPOLL_CTL_ADD, FWake, &wake) != 0 ||
      epoll_ctl(FPoll, EPOLL_CTL_ADD, FHandle, &line) != 0) {
    int err = errno;
    if (FPoll >= 0) close(FPoll);
    if (FWake >= 0) close(FWake);
    RaiseOSError(err);
  }
  FThread = std::thread(&TCommEventThread::Execute, this);
}

TCommEventThread::~TCommEventThread() {
  FTerminated = true;
  WakeUp();
  FThread.join();
  close(FPoll);
  close(FWake);
}

void TCommEventThread::WakeUp() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof one);
}

void TCommEventThread::Watch(bool output) {
  if (output == FWatchOutput) return;
  epoll_event line{};
  line.events = EPOLLIN | EPOLLET;
  if (output) line.events |= EPOLLOUT;
  line.data.fd = FHandle;
  epoll_ctl(FPoll, EPOLL_CTL_MOD, FHandle, &line);
  FWatchOutput = output;
}

void TCommEventThread::Execute() {
  EventThreadComm = &FComm;
  TLineCounts counts = TLineCounts::Take(FHandle);
  bool lost = false;
  int timeout = -1;
  while (true) {
    epoll_event ready[2];
    int n = epoll_wait(FPoll, ready, 2, timeout);
    if (FTerminated) break;
    if (n < 0 && errno != EINTR) {
      OutputDebugString(Format("COM%d event wait failed: %s", FComm.FPortNumber, ErrnoText(errno).c_str()));
      break;
    }
    bool input = false;
    bool hangup = false;
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.fd == FWake) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t r = read(FWake, &count, sizeof count);
      } else {
        input = input || (ready[i].events & EPOLLIN) != 0;
        hangup = hangup || (ready[i].events & (EPOLLHUP | EPOLLERR)) != 0;
      }
    }
    if (lost) continue;  // only Close is awaited now

    TCommEventTypes events;
    TCommErrors errors;
    timeout = -1;
    int writeError = 0;
    bool pending = !hangup && FComm.FlushPending(writeError);
    if (hangup || writeError != 0) {
      lost = true;
      epoll_ctl(FPoll, EPOLL_CTL_DEL, FHandle, nullptr);
      OutputDebugString(Format("COM%d device lost: %s", FComm.FPortNumber,
                               hangup ? "hang-up" : ErrnoText(writeError).c_str()));
      FComm.DeviceLost();
      events.Include(evError);
      errors.Include(ceDeviceLost);
    } else {
      TLineCounts now = TLineCounts::Take(FHandle);
      LineChanges(counts, now, events, errors);
      counts = now;
      if (input) events.Include(evRxChar);
      Watch(pending);
      if (!pending) {
        int drain = FComm.DrainWait();
        if (drain == 0) events.Include(evTxEmpty);
        if (drain > 0) timeout = drain;
      }
    }
    FComm.Dispatch(FHandle, events, errors, FEvents);
  }
  if (!lost) tcflush(FHandle, TCIOFLUSH);
}

// ---- TCustomComm ----

TCustomComm::TCustomComm() = default;

TCustomComm::~TCustomComm() { Close(); }

std::string TCustomComm::PortDevicePath(int portNumber) {
  std::string name = Format("COM%d", portNumber);
  TRegistry registry(KEY_READ);
  if (registry.OpenKeyReadOnly(PortsKey) && registry.ValueExists(name)) {
    std::string path = registry.ReadString(name);
    if (!path.empty()) return path;
  }
  return Format("/dev/ttyS%d", portNumber - 1);
}

int TCustomComm::CreateHandle() {
  std::string path;
  try {
    path = PortDevicePath(FPortNumber);
  } catch (const ERegistryException& e) {
    RaiseUnavailable(FPortNumber, "?", e.what());
  }
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) RaiseUnavailable(FPortNumber, path, ErrnoText(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
    RaiseUnavailable(FPortNumber, path, "not a character device", fd);
  if (!isatty(fd)) RaiseUnavailable(FPortNumber, path, "not a terminal", fd);
  // TIOCEXCL does not stop a privileged opener; the lock does.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    RaiseUnavailable(FPortNumber, path, errno == EWOULDBLOCK ? "busy" : ErrnoText(errno), fd);
  if (ioctl(fd, TIOCEXCL) != 0) RaiseUnavailable(FPortNumber, path, ErrnoText(errno), fd);
  return fd;
}

void TCustomComm::Open() {
  if (IsOpen()) return;
  const int fd = CreateHandle();
  {
    // The handle is in place before the thread starts, so bytes or a hang-up
    // already waiting are handled at its first wake-up.
    std::lock_guard<std::mutex> lock(FLock);
    FPending.clear();
    FTxWaiting = false;
    FLost = false;
    FHandle = fd;
    try {
      FEventThread = std::make_unique<TCommEventThread>(*this, fd, FMonitorEvents);
    } catch (...) {
      FHandle = -1;
      ReleaseDevice(fd);
      throw;
    }
  }
  try {
    ApplySettings();
  } catch (...) {
    Close();
    throw;
  }
}

void TCustomComm::Close() {
  if (!IsOpen()) return;
  if (InEventThread())
    throw Exception("The port cannot be closed from its own event thread");
  std::unique_ptr<TCommEventThread> thread;
  {
    std::lock_guard<std::mutex> lock(FLock);
    thread = std::move(FEventThread);
  }
  thread.reset();  // outside the lock: the thread takes it to send
  std::lock_guard<std::mutex> lock(FLock);
  ReleaseDevice(FHandle);
  FHandle = -1;
  FPending.clear();
  FTxWaiting = false;
}

bool TCustomComm::InEventThread() const { return EventThreadComm == this; }

void TCustomComm::SetActive(bool active) {
  if (active)
    Open();
  else
    Close();
}

template <typename T>
void TCustomComm::Change(T& field, T value) {
  field = value;
  ApplySettings();
}

void TCustomComm::SetBaudRate(TBaudrate value) { Change(FBaudRate, value); }
void TCustomComm::SetParity(TParity value) { Change(FParity, value); }
void TCustomComm::SetStopbits(TStopbits value) { Change(FStopbits, value); }
void TCustomComm::SetDatabits(TDatabits value) { Change(FDatabits, value); }
void TCustomComm::SetFlowControl(TFlowControl value) { Change(FFlowControl, value); }
void TCustomComm::SetOptions(TCommOptions value) { Change(FOptions, value); }

void TCustomComm::ApplySettings() {
  if (!IsOpen()) return;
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
  if (FDatabits == da4) RaiseOSError(EINVAL);
  t.c_cflag = (t.c_cflag & ~CSIZE) | Sizes[FDatabits];
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  static constexpr tcflag_t Parities[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                          PARENB | CMSPAR};
  t.c_cflag |= Parities[FParity];
  // Two stop bits with five data bits are 1.5 on the UART.
  if (FStopbits == sb10)
    t.c_cflag &= ~CSTOPB;
  else
    t.c_cflag |= CSTOPB;
  t.c_cc[VSTART] = static_cast<cc_t>(FEventChars.XonChar());
  t.c_cc[VSTOP] = static_cast<cc_t>(FEventChars.XoffChar());

  switch (FFlowControl) {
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
  if (FOptions.Contains(coParityCheck)) t.c_iflag |= INPCK;

  if (tcsetattr(FHandle, TCSANOW, &t) != 0) RaiseOSError(errno);
  if (int err = CUCommSpeed::SetLineSpeed(FHandle, BaudrateToBits(FBaudRate))) RaiseOSError(err);
}

int TCustomComm::Write(const std::string& data) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!IsOpen()) untError::RaiseError(untError::errNotEnabled);
  if (FLost) RaiseOSError(EIO);
  std::size_t taken = 0;
  if (FPending.empty()) {
    ssize_t n = write(FHandle, data.data(), data.size());
    if (n < 0 && errno != EAGAIN) {
      // As the event thread does with a refused write: the device is gone.
      FLost = true;
      RaiseOSError(errno);
    }
    taken = n < 0 ? 0 : static_cast<std::size_t>(n);
  }
  FPending.append(data, taken, std::string::npos);
  FTxWaiting = true;
  if (FEventThread) FEventThread->WakeUp();
  return static_cast<int>(data.size());
}

bool TCustomComm::FlushPending(int& error) {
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

int TCustomComm::DrainWait() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FTxWaiting) return -1;
  int queued = 0;
  if (ioctl(FHandle, TIOCOUTQ, &queued) != 0 || queued <= 0) {
    FTxWaiting = false;
    return 0;
  }
  // Time for the queued characters at up to 11 bits each, then look again.
  return static_cast<int>(static_cast<long long>(queued) * 11000 / BaudrateToBits(FBaudRate)) + 1;
}

void TCustomComm::DeviceLost() {
  std::lock_guard<std::mutex> lock(FLock);
  FLost = true;
  FPending.clear();
  FTxWaiting = false;
}

int TCustomComm::Read(void* buffer, int count) {
  std::lock_guard<std::mutex> lock(FLock);
  if (count <= 0) return 0;
  while (true) {
    ssize_t n = read(FHandle, buffer, static_cast<std::size_t>(count));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN) return 0;
    if (errno != EINTR) RaiseOSError(errno);
  }
}

void TCustomComm::ModemLine(int line, bool on) {
  if (!IsOpen()) return;
  if (ioctl(FHandle, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return;
  // A device without modem lines (a pseudo-terminal) ignores the call.
  if (errno != ENOTTY && errno != EINVAL) RaiseOSError(errno);
}

void TCustomComm::SetRTS(bool on) { ModemLine(TIOCM_RTS, on); }
void TCustomComm::SetDTR(bool on) { ModemLine(TIOCM_DTR, on); }

void TCustomComm::Dispatch(int handle, TCommEventTypes events, TCommErrors errors, TCommEventTypes monitored) {
  int waiting = 0;
  if (events.Contains(evRxChar) && ioctl(handle, FIONREAD, &waiting) != 0) waiting = 0;
  auto fire = [&](TCommEventType type, const auto& handler, auto... args) {
    if (!monitored.Contains(type) || !events.Contains(type) || !handler) return;
    // A handler's failure must not end the event thread.
    try {
      handler(this, args...);
    } catch (const std::exception& e) {
      OutputDebugString(Format("COM%d event handler failed: %s", FPortNumber, e.what()));
    }
  };
  fire(evBreak, OnBreak);
  fire(evCts, OnCts);
  fire(evDsr, OnDsr);
  fire(evError, OnError, errors);
  fire(evRing, OnRing);
  fire(evRlsd, OnRlsd);
  if (waiting > 0) fire(evRxChar, OnRxChar, waiting);
  fire(evRxFlag, OnRxFlag);
  fire(evTxEmpty, OnTxEmpty);
}

}  // namespace CUComm
