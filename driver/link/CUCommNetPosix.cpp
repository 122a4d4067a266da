/*
 * Opens and runs a port's network device on POSIX: raw TCP to a converter, or Telnet with the COM
 * port option, through which line settings and modem lines travel as messages. Opening resolves
 * the name on a helper thread, connects and negotiates before the object is handed out. Then
 * Write, Configure and SetModemLine queue output and wake the event thread, whose WaitEvents
 * receives, answers, flushes and reports. Write also books the time the far side's UART needs for
 * the bytes, and WaitEvents uses it to judge when the output has really left.
 */
#include "driver/link/CUCommNetPosix.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>

#include "driver/link/CURfc2217.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace CUCommDevice {

std::unique_ptr<TCommDevice> OpenNetworkDevice(const std::string& port, const std::string& url, int timeoutMs) {
  // Never returns null: a bad URL, a failed connection or a refused negotiation leaves the
  // constructor as an exception.
  return std::make_unique<CUCommNetPosix::TNetDevice>(port, url, timeoutMs);
}

}  // namespace CUCommDevice

namespace CUCommNetPosix {

namespace {

using Clock = std::chrono::steady_clock;

// What a reader that never reads may leave waiting before the oldest bytes
// go, as a UART's buffer overruns.
constexpr std::size_t MaxInput = 1 << 20;

// A dead peer that sends no reset is noticed within about this long.
constexpr int KeepAliveIdleS = 10;
// An idle peer is probed after 10 s and then at 5 s intervals, three times: 25 s by these counts.
// The 20 s limit on unacknowledged data also takes precedence over the probe count on Linux.
constexpr int KeepAliveIntervalS = 5;
constexpr int KeepAliveCount = 3;
constexpr unsigned UnackedTimeoutMs = 20000;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0, since a negative time would make poll wait without end.
  return static_cast<int>(std::max<long long>(left, 0));
}

// The outcome of one name lookup, shared by the lookup's thread and the
// opener that waits for it.
struct TLookup {
  // Guards the fields below, which the lookup's thread fills in while the opener may be waiting or
  // already gone.
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  int Rc = 0;
  // errno belongs to a thread, so the lookup's thread has to carry its value over for the opener's
  // message.
  int Errno = 0;
  addrinfo* Result = nullptr;
  ~TLookup() {
    // Runs when the last of the two holders lets go. After a timeout that is the lookup's thread,
    // and the late result is freed here.
    if (Result) freeaddrinfo(Result);
  }
};

// Looks host up with a time limit: a resolver that does not answer must
// not hold the open beyond it. A literal address needs no lookup.
addrinfo* Resolve(const TNetAddress& address, int timeoutMs, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  const std::string service = std::to_string(address.Port);
  addrinfo* found = nullptr;
  if (getaddrinfo(address.Host.c_str(), service.c_str(), &hints, &found) == 0) return found;
  hints.ai_flags = AI_NUMERICSERV;
  // Shared ownership lets either side finish first. The thread also works on copies of host,
  // service and hints, because this function's own variables are gone after a timeout.
  auto lookup = std::make_shared<TLookup>();
  // Left to finish on its own when the time is up; it owns what it needs.
  std::thread([lookup, host = address.Host, service, hints] {
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    const int err = errno;
    std::lock_guard<std::mutex> lock(lookup->Lock);
    lookup->Rc = rc;
    lookup->Errno = err;
    lookup->Result = result;
    lookup->Finished = true;
    lookup->Done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->Lock);
  // The predicate covers a lookup that finished before the wait began, whose notification would
  // otherwise be missed, as well as spurious wake-ups.
  if (!lookup->Done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->Finished; })) {
    error = Format("name lookup gave no answer within %d ms", timeoutMs);
    return nullptr;
  }
  if (lookup->Rc != 0) {
    error = lookup->Rc == EAI_SYSTEM ? ErrnoText(lookup->Errno) : gai_strerror(lookup->Rc);
    return nullptr;
  }
  // Leaves null behind so that ~TLookup does not free the list now owned by the caller.
  return std::exchange(lookup->Result, nullptr);
}

std::string AddressText(const addrinfo& ai) {
  // The "?" stands if the address cannot be turned into text. The brackets added for IPv6 match
  // the form ParseUrl accepts.
  char host[NI_MAXHOST] = "?";
  getnameinfo(ai.ai_addr, ai.ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  return ai.ai_family == AF_INET6 ? Format("[%s]", host) : std::string(host);
}

void Tune(int fd) {
  const int on = 1;
  // Frames are small and the link waits for each reply: no Nagle delay.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepAliveIdleS, sizeof KeepAliveIdleS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepAliveIntervalS, sizeof KeepAliveIntervalS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KeepAliveCount, sizeof KeepAliveCount);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &UnackedTimeoutMs, sizeof UnackedTimeoutMs);
}

// The outcome of a connection under way: 0, ETIMEDOUT or the refusal.
int AwaitConnect(int fd, Clock::time_point deadline) {
  pollfd p{fd, POLLOUT, 0};
  while (true) {
    const int left = RemainingMs(deadline);
    if (left == 0) return ETIMEDOUT;
    const int n = poll(&p, 1, left);
    // A signal does not lengthen the wait: the time left is worked out again from the deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t size = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0 ? errno : err;
  }
}

std::string Byte(unsigned char value) { return std::string(1, static_cast<char>(value)); }

// The SET-CONTROL value for a handshake; 0 leaves the far side's own.
unsigned char FlowValue(TFlowControl flow) {
  switch (flow) {
    case fcNone:
      return CURfc2217::ctlNoFlow;
    case fcSoftware:
      return CURfc2217::ctlXonXoff;
    case fcCTS:
      return CURfc2217::ctlHardware;
    case fcDTR:
      return CURfc2217::ctlDsrFlow;
    case fcDefault:
      break;
  }
  // fcDefault ends here, and SettingsMessages then sends no handshake message at all.
  return 0;
}

// The messages that give the far side the settings, only those that differ
// from sent (all when sent is null).
std::string SettingsMessages(const TLineSettings& s, const TLineSettings* sent) {
  using namespace CURfc2217;
  // The messages are gathered and returned at the end, so the error raised for da4 leaves nothing
  // half sent. Going from 9600 to 19200 with the rest unchanged yields the baud rate message
  // alone.
  std::string out;
  if (!sent || sent->BaudRate != s.BaudRate) out += Message(cSetBaudRate, BaudRateValue(BaudrateToBits(s.BaudRate)));
  // Data sizes 5 to 8 are their own values; the option has no 4.
  if (s.Databits == da4) RaiseOSError(EINVAL);
  if (!sent || sent->Databits != s.Databits)
    out += Message(cSetDataSize, Byte(static_cast<unsigned char>(4 + s.Databits)));
  // NONE, ODD, EVEN, MARK, SPACE are 1 to 5, in TParity's order.
  if (!sent || sent->Parity != s.Parity) out += Message(cSetParity, Byte(static_cast<unsigned char>(1 + s.Parity)));
  // The codes do not rise with the length, 1.5 being 3 and 2 being 2, so they come from a table
  // indexed by the TStopbits value rather than from a sum as above. Its entries must stay in that
  // enum's order.
  static constexpr unsigned char Stops[] = {1, 3, 2};  // 1, 1.5, 2
  if (!sent || sent->Stopbits != s.Stopbits) out += Message(cSetStopSize, Byte(Stops[s.Stopbits]));
  const unsigned char flow = FlowValue(s.FlowControl);
  if (flow != 0 && (!sent || sent->FlowControl != s.FlowControl)) out += Message(cSetControl, Byte(flow));
  return out;
}

std::string ModemLineMessage(TModemLine line, bool on) {
  using namespace CURfc2217;
  // RTS and DTR share the SET-CONTROL command with the handshake; the value alone tells them
  // apart.
  const unsigned char value = line == mlRTS ? (on ? ctlRtsOn : ctlRtsOff) : (on ? ctlDtrOn : ctlDtrOff);
  return Message(cSetControl, Byte(value));
}

void ModemStateEvents(unsigned char state, TLineEvents& found) {
  using namespace CURfc2217;
  // Looks at the change bits, not at the present levels. Events are added to found, so several
  // notifications in one pass merge into one report.
  if (state & msDeltaCts) found.Events.Include(evCts);
  if (state & msDeltaDsr) found.Events.Include(evDsr);
  if (state & msRingEnded) found.Events.Include(evRing);
  if (state & msDeltaDcd) found.Events.Include(evRlsd);
}

void LineStateEvents(unsigned char state, TLineEvents& found) {
  using namespace CURfc2217;
  if (state & lsOverrun) found.Errors.Include(ceOverrun);
  if (state & lsParity) found.Errors.Include(ceRxParity);
  if (state & lsFraming) found.Errors.Include(ceFrame);
  if (state & lsBreak) {
    // A break is reported both ways, as an error and as an event of its own.
    found.Errors.Include(ceBreak);
    found.Events.Include(evBreak);
  }
  // Comes last because it depends on the errors collected above; without evError the reader is not
  // told to look at Errors.
  if (!found.Errors.Empty()) found.Events.Include(evError);
}

}  // namespace

TNetDevice::TNetDevice(const std::string& port, const std::string& url, int timeoutMs)
    : FPort(port),
      FUrl(url),
      FOutput([this](const char* bytes, std::size_t count) { return send(FSocket, bytes, count, MSG_NOSIGNAL); }),
      FOptions({CUTelnet::OptBinary, CUTelnet::OptSuppressGoAhead, CUTelnet::OptComPort},
               {CUTelnet::OptBinary, CUTelnet::OptSuppressGoAhead}) {
  TNetAddress address;
  std::string error;
  if (!ParseUrl(url, address, error)) RaiseUnavailable(port, url, error);
  FScheme = address.Scheme;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Connect gets the full time and closes the sockets that fail by itself, so it can stand outside
  // the try. From here on FSocket is open and the catch below has to close it.
  Connect(address, timeoutMs);
  try {
    FPoll = std::make_unique<CUCommPosix::TPoll>(FSocket);
    if (FScheme == nsRfc2217) Negotiate(RemainingMs(deadline));
    // Bytes that came with the negotiation are reported at the first wait.
    FUnreported = !FInput.empty();
    // Without this the first wait could block although bytes are ready, because the events seen
    // while negotiating were discarded and the socket may stay silent.
    if (FUnreported) FPoll->WakeUp();
  } catch (...) {
    FPoll.reset();
    close(FSocket);
    throw;
  }
}

TNetDevice::~TNetDevice() {
  FPoll.reset();
  close(FSocket);
}

void TNetDevice::Refuse(const std::string& reason) { RaiseUnavailable(FPort, FUrl, reason); }

void TNetDevice::Connect(const TNetAddress& address, int timeoutMs) {
  // One deadline covers the lookup and the attempts on the addresses together: with 3000 ms, a
  // lookup of 1000 leaves 2000 for them all.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string error;
  addrinfo* found = Resolve(address, timeoutMs, error);
  if (!found) Refuse(address.Host + ": " + error);
  std::string reasons;
  for (addrinfo* ai = found; ai && FSocket < 0; ai = ai->ai_next) {
    const std::string where = AddressText(*ai);
    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      // The socket is non-blocking, so a connect under way reports EINPROGRESS; its real outcome
      // is waited for here.
      if (err == EINPROGRESS) err = AwaitConnect(fd, deadline);
    }
    if (err == 0) {
      FSocket = fd;
    } else {
      if (fd >= 0) close(fd);
      reasons += (reasons.empty() ? "" : "; ") + where + ": " +
                 (err == ETIMEDOUT ? Format("no connection within %d ms", timeoutMs) : ErrnoText(err));
    }
  }
  freeaddrinfo(found);
  if (FSocket < 0) Refuse(reasons);
  Tune(FSocket);
}

void TNetDevice::Negotiate(int timeoutMs) {
  using namespace CUTelnet;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  FOutput.Write(FOptions.RequestLocal(OptComPort) + FOptions.RequestLocal(OptBinary) +
                    FOptions.RequestRemote(OptBinary) + FOptions.RequestLocal(OptSuppressGoAhead) +
                    FOptions.RequestRemote(OptSuppressGoAhead),
                false);
  // Data must not go out before the far side runs the line at the port's
  // settings, which it takes only once it has agreed to the option.
  while (!FOptions.LocalOn(OptComPort)) {
    if (FOptions.LocalRefused(OptComPort)) Refuse("the server refuses the COM port option (RFC 2217)");
    int error = 0;
    FOutput.Flush(error);
    if (error != 0) Refuse(ErrnoText(error));
    const int left = RemainingMs(deadline);
    pollfd p{FSocket, POLLIN, 0};
    if (left == 0 || poll(&p, 1, left) == 0)
      Refuse(Format("no COM port option (RFC 2217) negotiated within %d ms", timeoutMs));
    TLineEvents ignored;
    std::string reason;
    if (!Receive(ignored, reason)) Refuse(reason);
  }
}

bool TNetDevice::Receive(TLineEvents& found, std::string& reason) {
  // Data and commands are collected separately while the socket is drained. The commands are then
  // handled before FInputLock is taken, so a reader is held up just for the append.
  std::string data;
  std::vector<CUTelnet::TCommand> commands;
  bool open = true;
  char buffer[4096];
  while (true) {
    ssize_t n = recv(FSocket, buffer, sizeof buffer, 0);
    if (n > 0) {
      if (FScheme == nsRfc2217)
        FDecoder.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), data, commands);
      else
        data.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // A recv of 0 means an orderly close; errno says nothing then, hence the fixed text.
    reason = n == 0 ? "connection closed by the far side" : ErrnoText(errno);
    open = false;
    break;
  }
  for (const CUTelnet::TCommand& command : commands) Handle(command, found);
  if (!data.empty()) {
    std::lock_guard<std::mutex> lock(FInputLock);
    FInput += data;
    if (FInput.size() > MaxInput) {
      FInput.erase(0, FInput.size() - MaxInput);
      found.Errors.Include(ceRxOver);
      found.Events.Include(evError);
    }
    found.Events.Include(evRxChar);
    found.Waiting = static_cast<int>(FInput.size());
  }
  return open;
}

void TNetDevice::Handle(const CUTelnet::TCommand& command, TLineEvents& found) {
  if (command.Verb != CUTelnet::SB) {
    const std::string answer = FOptions.Receive(command.Verb, command.Option);
    // An empty answer means no reply is due to this command.
    if (!answer.empty()) FOutput.Write(answer, false);
    return;
  }
  if (command.Option != CUTelnet::OptComPort || command.Payload.size() < 2) return;
  const auto code = static_cast<unsigned char>(command.Payload[0]);
  const auto value = static_cast<unsigned char>(command.Payload[1]);
  switch (code) {
    case CURfc2217::cNotifyModemState + CURfc2217::ServerOffset:
      ModemStateEvents(value, found);
      break;
    case CURfc2217::cNotifyLineState + CURfc2217::ServerOffset:
      LineStateEvents(value, found);
      break;
    case CURfc2217::cSetBaudRate + CURfc2217::ServerOffset: {
      // The rate follows the code byte, so the payload is passed on without its first byte.
      const unsigned rate = CURfc2217::BaudRateOf(std::string_view(command.Payload).substr(1));
      std::lock_guard<std::mutex> lock(FSettingsLock);
      if (FSettingsSent && rate != BaudrateToBits(FSent.BaudRate))
        OutputDebugString(Format("%s (%s): the server runs the line at %u bit/s", FPort.c_str(), FUrl.c_str(), rate));
      break;
    }
    default:
      break;
  }
}

void TNetDevice::Configure(const TLineSettings& settings) {
  // Set before the early return, because Write needs the rate for a raw stream too.
  FRateBits = BaudrateToBits(settings.BaudRate);
  if (FScheme != nsRfc2217) return;  // the converter's own settings hold
  std::lock_guard<std::mutex> lock(FSettingsLock);
  const std::string messages = SettingsMessages(settings, FSettingsSent ? &FSent : nullptr);
  if (!messages.empty()) FOutput.Write(messages, false);
  // Recorded after SettingsMessages has succeeded: settings it refuses do not become the base for
  // the next comparison.
  FSent = settings;
  FSettingsSent = true;
  WakeUp();
}

void TNetDevice::Write(const std::string& data) {
  {
    // The far side's UART sends them one after the other, 10 bits a byte.
    std::lock_guard<std::mutex> lock(FWireLock);
    const Clock::time_point now = Clock::now();
    // An idle line starts counting from now; on a busy one the new bytes queue behind those
    // already booked.
    if (FWireDone < now) FWireDone = now;
    // Ten bits a byte, in microseconds: 96 bytes at 9600 bit/s take 96 * 10000000 / 9600 = 100000,
    // or 100 ms. The size is that before Escape, since Telnet's doubling does not reach the serial
    // line. Booking comes before FOutput.Write, so the event thread cannot find the output empty
    // with this time still missing.
    FWireDone += std::chrono::microseconds(static_cast<long long>(data.size()) * 10000000 / FRateBits);
  }
  FOutput.Write(FScheme == nsRfc2217 ? CUTelnet::Escape(data) : data);
  WakeUp();
}

int TNetDevice::Read(void* buffer, int count) {
  std::lock_guard<std::mutex> lock(FInputLock);
  const std::size_t n = std::min(FInput.size(), static_cast<std::size_t>(std::max(count, 0)));
  std::memcpy(buffer, FInput.data(), n);
  FInput.erase(0, n);
  return static_cast<int>(n);
}

void TNetDevice::SetModemLine(TModemLine line, bool on) {
  if (FScheme != nsRfc2217) return;  // a raw stream has no modem lines
  FOutput.Write(ModemLineMessage(line, on), false);
  WakeUp();
}

void TNetDevice::WakeUp() { FPoll->WakeUp(); }

bool TNetDevice::HungUp() const { return CUCommPosix::HungUp(FSocket); }

int TNetDevice::WireMs() {
  std::lock_guard<std::mutex> lock(FWireLock);
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(FWireDone - Clock::now()).count();
  // Rounded up, so that 2500 microseconds gives 3 ms and the last fraction gives 1. Rounding down
  // would report 0 while the line is still sending.
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

TLineEvents TNetDevice::WaitEvents() {
  TLineEvents found;
  // The timeout holds for this one wait and goes back to -1, so a pass that leaves early does not
  // pass an old value on.
  const CUCommPosix::TPoll::TReady ready = FPoll->Wait(std::exchange(FTimeout, -1));
  if (FOutput.Lost()) return found;  // only the port's Close is awaited now
  std::string reason;
  bool open = ready.Failure == 0;
  if (!open) reason = ErrnoText(ready.Failure);
  // Cleared as it is read: the bytes from the negotiation are announced once.
  if (open && std::exchange(FUnreported, false)) {
    std::lock_guard<std::mutex> lock(FInputLock);
    found.Events.Include(evRxChar);
    found.Waiting = static_cast<int>(FInput.size());
  }
  if (open && (ready.Input || ready.Hangup)) open = Receive(found, reason);
  int writeError = 0;
  const bool pending = open && FOutput.Flush(writeError);
  // A failed flush counts as a lost connection even when receiving went well, and its error
  // becomes the reason traced.
  if (writeError != 0) {
    open = false;
    reason = ErrnoText(writeError);
  }
  if (!open) {
    CUCommPosix::LoseDevice(*FPoll, FOutput, found);
    OutputDebugString(Format("%s (%s) connection lost: %s", FPort.c_str(), FUrl.c_str(), reason.c_str()));
    return found;
  }
  // The socket may take bytes long before the far side's UART has sent them: the 96 bytes above
  // leave here at once but need 100 ms there. WireMs supplies that remaining time, and the value
  // returned limits the next wait, so the check is made again without new input.
  FTimeout = CUCommPosix::AwaitOutput(*FPoll, FOutput, pending, [this] { return WireMs(); }, found);
  return found;
}

}  // namespace CUCommNetPosix
