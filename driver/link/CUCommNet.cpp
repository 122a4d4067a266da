/*
 * Runs a serial port over a TCP connection, either as a raw byte stream (tcp) or through Telnet
 * with its COM port option (rfc2217). The constructor parses the URL, connects and, for rfc2217,
 * negotiates. After that the port's event thread sits in WaitEvents, which receives into FInput,
 * answers Telnet commands and flushes FOutput, while Read takes from FInput under FInputLock.
 * Write, Configure and SetModemLine hand their bytes to FOutput and then call WakeUp, so that the
 * event thread deals with what is left. Once the connection is lost, WaitEvents reports nothing
 * more.
 */
#include "driver/link/CUCommNet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "driver/link/CURfc2217.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace CUCommNet {

namespace {

using Clock = std::chrono::steady_clock;

// What a reader that never reads may leave waiting before the oldest bytes
// go, as a UART's buffer overruns.
constexpr std::size_t MaxInput = 1 << 20;

// A dead peer that sends no reset is noticed within about this long.
constexpr int KeepAliveIdleS = 10;
// Probing starts after 10 quiet seconds and repeats every 5, so three unanswered probes take 10 +
// 3 * 5 = 25 s. Sent data may stay unacknowledged for 20 s; on Linux that limit also overrides the
// probe count.
constexpr int KeepAliveIntervalS = 5;
constexpr int KeepAliveCount = 3;
constexpr unsigned UnackedTimeoutMs = 20000;

// Never negative, because poll takes a negative time as no limit at all. Fractions are cut off:
// 0.9 ms left gives 0, which the callers treat as time up.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

bool ValidHostName(const std::string& host) {
  // The cast is needed: isalnum is undefined for a negative char, which a byte above 127 can be.
  return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
         });
}

bool ValidIPv6(const std::string& host) {
  // Looks at the characters, not the structure, so ":::" passes here and is left for the resolver
  // to reject. Letters beyond hex are let in for a zone name, as in fe80::1%eth0.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%' ||
                  std::isalnum(static_cast<unsigned char>(c));
         });
}

// Looks host up with a time limit: a resolver that does not answer must
// not hold the open beyond it.
addrinfo* Resolve(const TNetAddress& address, int timeoutMs, std::string& error) {
  // Owned by the lookup until it is done; one that cannot be cancelled is
  // left to finish on its own (a few bytes, only when the resolver hangs).
  struct TRequest {
    std::string Host;
    std::string Service;
    addrinfo Hints{};
    gaicb Block{};
  };
  // On the heap, because the resolver's own thread reads the strings and writes the result through
  // these pointers, possibly after this function has returned.
  auto request = std::make_unique<TRequest>();
  request->Host = address.Host;
  request->Service = std::to_string(address.Port);
  request->Hints.ai_family = AF_UNSPEC;
  request->Hints.ai_socktype = SOCK_STREAM;
  request->Block.ar_name = request->Host.c_str();
  request->Block.ar_service = request->Service.c_str();
  request->Block.ar_request = &request->Hints;
  gaicb* list[] = {&request->Block};
  if (int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr)) {
    error = gai_strerror(rc);
    return nullptr;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int rc;
  while ((rc = gai_error(&request->Block)) == EAI_INPROGRESS) {
    int left = RemainingMs(deadline);
    if (left == 0) break;
    // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500000000 ns. A signal
    // may end the wait early, so the loop asks for the state again and waits for the rest.
    const timespec wait{left / 1000, (left % 1000) * 1000000L};
    gai_suspend(list, 1, &wait);
  }
  if (rc == EAI_INPROGRESS) {
    // After a successful cancel nothing uses the block any more and it can be freed. Otherwise the
    // lookup has either finished in the meantime, and its result still counts, or is running, and
    // the block must outlive this call.
    if (gai_cancel(&request->Block) == EAI_CANCELED) {
      error = "name lookup timed out";
      return nullptr;
    }
    rc = gai_error(&request->Block);
    if (rc == EAI_INPROGRESS) {
      request.release();  // still running: it writes into the block later
      error = "name lookup timed out";
      return nullptr;
    }
  }
  if (rc != 0) {
    error = rc == EAI_SYSTEM ? ErrnoText(errno) : gai_strerror(rc);
    return nullptr;
  }
  // The list is not freed with the request: it passes to the caller, who calls freeaddrinfo.
  return request->Block.ar_result;
}

std::string AddressText(const addrinfo& ai) {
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
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    // A connect that has ended, well or badly, makes the socket writable; SO_ERROR tells which, 0
    // meaning connected.
    int err = 0;
    socklen_t size = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0 ? errno : err;
  }
}

}  // namespace

bool IsNetworkUrl(const std::string& value) {
  const std::size_t colon = value.find("://");
  return colon != std::string::npos && colon > 0 &&
         std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool ParseUrl(const std::string& url, TNetAddress& address, std::string& error) {
  const std::size_t mark = url.find("://");
  if (mark == std::string::npos) {
    error = "not a URL (tcp://HOST:PORT or rfc2217://HOST:PORT)";
    return false;
  }
  const std::string scheme = url.substr(0, mark);
  if (scheme == "tcp") {
    address.Scheme = nsTcp;
  } else if (scheme == "rfc2217") {
    address.Scheme = nsRfc2217;
  } else {
    error = "unknown scheme \"" + scheme + "\" (tcp or rfc2217)";
    return false;
  }
  const std::string rest = url.substr(mark + 3);
  std::size_t portAt;
  // For "[::1]:4000" the bracket closes at 4, so the host is "::1" and portAt is 5, the colon
  // before the port. The brackets keep the address's own colons from being taken for that one.
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || !ValidIPv6(rest.substr(1, close - 1))) {
      error = "bad IPv6 address";
      return false;
    }
    address.Host = rest.substr(1, close - 1);
    portAt = close + 1;
  } else {
    portAt = rest.find(':');
    address.Host = rest.substr(0, portAt);
    if (!ValidHostName(address.Host)) {
      error = address.Host.empty() ? "no host" : "bad host name \"" + address.Host + "\"";
      return false;
    }
  }
  if (portAt >= rest.size() || rest[portAt] != ':') {
    error = "no port (HOST:PORT)";
    return false;
  }
  const std::string port = rest.substr(portAt + 1);
  // The length is checked before stoi runs, so the number has at most five digits and cannot
  // overflow: "99999" converts and then fails the range check.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
      std::stoi(port) < 1 || std::stoi(port) > 65535) {
    error = "bad port \"" + port + "\" (1-65535)";
    return false;
  }
  address.Port = std::stoi(port);
  return true;
}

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
  // Taken before Connect, so the negotiation gets what the connection has left: of 3000 ms, a
  // connect of 1000 leaves it about 2000.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Connect(address, timeoutMs);
  try {
    FPoll = std::make_unique<CUCommPoll::TPoll>(FSocket);
    if (FScheme == nsRfc2217) Negotiate(RemainingMs(deadline));
    // Bytes that came with the negotiation are reported at the first wait.
    FUnreported = !FInput.empty();
    // Negotiate throws away the events of its Receive calls. If the far side then stays quiet, the
    // first WaitEvents would block with these bytes waiting, so it is woken in advance.
    if (FUnreported) FPoll->WakeUp();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the socket has to be
    // closed here.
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
  // Must come before Refuse, which does not return.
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
    // WaitEvents does not run while the object is being constructed, so this loop has to send for
    // itself, including the answers Handle queues.
    FOutput.Flush(error);
    if (error != 0) Refuse(ErrnoText(error));
    const int left = RemainingMs(deadline);
    pollfd p{FSocket, POLLIN, 0};
    // A poll that fails, for instance on a signal, goes on to Receive, which finds nothing to read
    // and returns true; the loop then polls again with the time left.
    if (left == 0 || poll(&p, 1, left) == 0)
      Refuse(Format("no COM port option (RFC 2217) negotiated within %d ms", timeoutMs));
    TLineEvents ignored;
    std::string reason;
    if (!Receive(ignored, reason)) Refuse(reason);
  }
}

bool TNetDevice::Receive(TLineEvents& found, std::string& reason) {
  std::string data;
  std::vector<CUTelnet::TCommand> commands;
  bool open = true;
  char buffer[4096];
  while (true) {
    // Reads until the socket is empty. When the far side closes, the bytes that came before are
    // still decoded and stored below, and false is returned after that.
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
    reason = n == 0 ? "connection closed by the far side" : ErrnoText(errno);
    open = false;
    break;
  }
  for (const CUTelnet::TCommand& command : commands) Handle(command, found);
  if (!data.empty()) {
    std::lock_guard<std::mutex> lock(FInputLock);
    FInput += data;
    if (FInput.size() > MaxInput) {
      // Drops the oldest bytes: with 1048676 in the buffer the first 100 go and the newest 1048576
      // stay. The reader learns of the gap from ceRxOver.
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
    if (!answer.empty()) FOutput.Write(answer, false);
    return;
  }
  // A COM port message is one code byte followed by its value, so anything shorter than two bytes
  // is skipped. The codes below are the client's plus ServerOffset.
  if (command.Option != CUTelnet::OptComPort || command.Payload.size() < 2) return;
  const auto code = static_cast<unsigned char>(command.Payload[0]);
  const auto value = static_cast<unsigned char>(command.Payload[1]);
  switch (code) {
    case CURfc2217::cNotifyModemState + CURfc2217::ServerOffset:
      CURfc2217::ModemStateEvents(value, found);
      break;
    case CURfc2217::cNotifyLineState + CURfc2217::ServerOffset:
      CURfc2217::LineStateEvents(value, found);
      break;
    case CURfc2217::cSetBaudRate + CURfc2217::ServerOffset: {
      const unsigned rate = CURfc2217::BaudRateOf(std::string_view(command.Payload).substr(1));
      // Configure may be replacing FSent on another thread. A differing rate is traced and nothing
      // else: FSent is left as it is.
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
  if (FScheme != nsRfc2217) return;  // the converter's own settings hold
  std::lock_guard<std::mutex> lock(FSettingsLock);
  // Comparing, sending and recording happen under one lock, so two callers cannot interleave and
  // leave FSent different from what was sent last. The first call passes null and so sends the
  // full set.
  const std::string messages = CURfc2217::SettingsMessages(settings, FSettingsSent ? &FSent : nullptr);
  if (!messages.empty()) FOutput.Write(messages, false);
  FSent = settings;
  FSettingsSent = true;
  WakeUp();
}

void TNetDevice::Write(const std::string& data) {
  // Byte 255 starts a command in Telnet, so data goes through Escape there; a raw stream is sent
  // as it is.
  FOutput.Write(FScheme == nsRfc2217 ? CUTelnet::Escape(data) : data);
  WakeUp();
}

int TNetDevice::Read(void* buffer, int count) {
  std::lock_guard<std::mutex> lock(FInputLock);
  // A negative count reads nothing. With 10 bytes waiting and a count of 4, four are returned and
  // six stay for the next call.
  const std::size_t n = std::min(FInput.size(), static_cast<std::size_t>(std::max(count, 0)));
  std::memcpy(buffer, FInput.data(), n);
  FInput.erase(0, n);
  return static_cast<int>(n);
}

void TNetDevice::SetModemLine(TModemLine line, bool on) {
  if (FScheme != nsRfc2217) return;  // a raw stream has no modem lines
  FOutput.Write(CURfc2217::ModemLineMessage(line, on), false);
  WakeUp();
}

void TNetDevice::WakeUp() { FPoll->WakeUp(); }

TLineEvents TNetDevice::WaitEvents() {
  TLineEvents found;
  const CUCommPoll::TPoll::TReady ready = FPoll->Wait(-1);
  if (FOutput.Lost()) return found;  // only the port's Close is awaited now
  std::string reason;
  bool open = ready.Failure == 0;
  if (!open) reason = ErrnoText(ready.Failure);
  if (open && std::exchange(FUnreported, false)) {
    std::lock_guard<std::mutex> lock(FInputLock);
    found.Events.Include(evRxChar);
    found.Waiting = static_cast<int>(FInput.size());
  }
  // A hang-up is read too: the last bytes may still be waiting, and recv supplies the reason.
  if (open && (ready.Input || ready.Hangup)) open = Receive(found, reason);
  int writeError = 0;
  // Comes after Receive, so that the answers Handle has just queued leave in the same pass.
  const bool pending = open && FOutput.Flush(writeError);
  if (writeError != 0) {
    open = false;
    reason = ErrnoText(writeError);
  }
  if (!open) {
    FPoll->Forget();
    // From here on Lost ends later calls right after the wait, so the loss is reported once.
    // Events gathered earlier in this pass are returned along with it.
    FOutput.Lose();
    OutputDebugString(Format("%s (%s) connection lost: %s", FPort.c_str(), FUrl.c_str(), reason.c_str()));
    found.Events.Include(evError);
    found.Errors.Include(ceDeviceLost);
    return found;
  }
  FPoll->WatchOutput(pending);
  // The callback gives 0, so evTxEmpty takes no account of the time the far side's line still
  // needs.
  if (!pending && FOutput.Drain([] { return 0; }) == 0) found.Events.Include(evTxEmpty);
  return found;
}

}  // namespace CUCommNet
