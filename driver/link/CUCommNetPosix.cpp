/*
 * Connects a network port over TCP on POSIX and supplies the socket's sends, receives and waits to
 * TNetDevice. The constructor looks the host up, tries its addresses in turn until one connects,
 * then sets up TPoll and starts the port. The time limit of the open spans the lookup, the
 * connection attempts and the negotiation. On closing, remaining output is sent first, while the
 * poll and the socket still exist.
 */
#include "driver/link/CUCommNetPosix.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SysUtils.h"

namespace CUCommDevice {

std::unique_ptr<TCommDevice> OpenNetworkDevice(const std::string& port, const std::string& url, int timeoutMs) {
  return std::make_unique<CUCommNetPosix::TSocketDevice>(port, url, timeoutMs);
}

}  // namespace CUCommDevice

namespace CUCommNetPosix {

using namespace CUCommNet;

namespace {

// getaddrinfo's outcome.
struct TAddresses {
  int Rc = 0;
  int Errno = 0;  // with EAI_SYSTEM
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> List{nullptr, freeaddrinfo};
};

TAddresses Lookup(const std::string& host, const std::string& service, const addrinfo& hints) {
  TAddresses found;
  addrinfo* list = nullptr;
  found.Rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // errno belongs to the thread, and a name lookup runs on a thread of its own, so the value has
  // to travel with the result.
  found.Errno = errno;
  found.List.reset(list);
  return found;
}

// Looks host up within timeoutMs; a literal address needs no lookup. On
// failure the reason, and the number for the message (errno or an EAI_
// code).
TAddresses Resolve(const TNetAddress& address, int timeoutMs, std::string& reason, int& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  std::optional<TAddresses> looked = LookUpWithin<TAddresses>(address, timeoutMs, hints, AI_NUMERICHOST, Lookup);
  if (!looked) {
    reason = Format("name lookup gave no answer within %d ms", timeoutMs);
    error = ETIMEDOUT;
  } else if (looked->Rc == EAI_SYSTEM) {
    reason = SocketText(looked->Errno);
    error = looked->Errno;
  } else if (looked->Rc != 0) {
    reason = gai_strerror(looked->Rc);
    error = looked->Rc;
  } else {
    return std::move(*looked);
  }
  // The empty List is what tells Connect that the lookup failed.
  return {};
}

std::string AddressText(const addrinfo& ai) {
  // Stays "?" when the address cannot be turned into text; the result is for the trace only.
  char host[NI_MAXHOST] = "?";
  getnameinfo(ai.ai_addr, ai.ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  return ai.ai_family == AF_INET6 ? Format("[%s]", host) : std::string(host);
}

void Tune(int fd) {
  const int on = 1;
  // Frames are small and the link waits for each reply: no Nagle delay.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Keep-alive covers an idle connection, with its times in seconds; TCP_USER_TIMEOUT covers
  // written data that is not acknowledged and takes milliseconds. Results are not checked: an
  // option the system refuses leaves its default, and the open goes on.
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
    // Worked out anew on each turn, so that interrupting signals cannot stretch the wait.
    const int left = RemainingMs(deadline);
    if (left == 0) return ETIMEDOUT;
    const int n = poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t size = sizeof err;
    // Being writable only says that the attempt has ended; SO_ERROR tells how, with 0 for
    // connected.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0 ? errno : err;
  }
}

}  // namespace

// The lambda reads FSocket when it sends, so it can be built before Connect sets the socket.
// MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE that
// could end the process.
TSocketDevice::TSocketDevice(const std::string& port, const std::string& url, int timeoutMs)
    : TNetDevice(port, url),
      FSend(CUCommPosix::Sender(
          [this](const char* bytes, std::size_t count) { return send(FSocket, bytes, count, MSG_NOSIGNAL); })) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Outside the try because Connect closes each socket that failed and leaves none open when it
  // raises.
  Connect(timeoutMs);
  try {
    FPoll = std::make_unique<CUCommPosix::TPoll>(FSocket);
    Start(RemainingMs(deadline));
  } catch (...) {
    // A constructor that throws does not get its destructor run, so the poll and the socket are
    // released here.
    FPoll.reset();
    close(FSocket);
    throw;
  }
}

TSocketDevice::~TSocketDevice() {
  // Needs the socket still open, so it comes before both releases.
  LetOutputLeave();
  FPoll.reset();
  close(FSocket);
}

void TSocketDevice::Connect(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string reasons;
  int error = 0;
  const TAddresses found = Resolve(Address(), timeoutMs, reasons, error);
  if (!found.List) Refuse(Address().Host + ": " + reasons, error);
  for (const addrinfo* ai = found.List.get(); ai && FSocket < 0; ai = ai->ai_next) {
    const std::string where = AddressText(*ai);
    // Non-blocking, so that connect returns at once and the deadline is kept by AwaitConnect, and
    // so that Receive can report an empty socket.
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
      // Gathers one reason per failed address for the trace, joined by "; ", while error keeps
      // only the last one for the message.
      reasons += (reasons.empty() ? "" : "; ") + where + ": " +
                 (err == ETIMEDOUT ? Format("no connection within %d ms", timeoutMs) : SocketText(err));
      error = err;
    }
  }
  if (FSocket < 0) Refuse(reasons, error);
  Tune(FSocket);
}

CUCommNet::TNetDevice::TWoken TSocketDevice::Wait(int timeoutMs) {
  const CUCommPosix::TPoll::TReady ready = FPoll->Wait(timeoutMs);
  // A hang-up counts as input, so that Collect calls Receive and learns of the close or the error
  // from it.
  return {ready.Input || ready.Hangup, ready.Failure};
}

long long TSocketDevice::Send(const char* bytes, std::size_t count, int& error) { return FSend(bytes, count, error); }

long long TSocketDevice::Receive(char* buffer, std::size_t size, int& error) {
  while (true) {
    const ssize_t n = recv(FSocket, buffer, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // EAGAIN becomes 0, which Collect takes as nothing more for now; any other number ends the
    // connection.
    error = errno == EAGAIN ? 0 : errno;
    return -1;
  }
}

void TSocketDevice::Forget() { FPoll->Forget(); }

void TSocketDevice::WatchOutput(bool on) { FPoll->WatchOutput(on); }

void TSocketDevice::WakeUp() { FPoll->WakeUp(); }

bool TSocketDevice::HungUp() const { return CUCommPosix::HungUp(FSocket); }

}  // namespace CUCommNetPosix
