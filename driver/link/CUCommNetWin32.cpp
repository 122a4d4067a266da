// Winsock's headers come before anything that includes <windows.h>, which
// would bring in the older <winsock.h> instead.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include "driver/link/CUCommNetWin32.h"

#include <algorithm>
#include <climits>

#include "platform/SysUtils.h"

namespace CUCommDevice {

std::unique_ptr<TCommDevice> OpenNetworkDevice(const std::string& port, const std::string& url, int timeoutMs) {
  return std::make_unique<CUCommNetWin32::TSocketDevice>(port, url, timeoutMs);
}

}  // namespace CUCommDevice

namespace CUCommNetWin32 {

using namespace CUCommNet;

namespace {

// Options of newer systems that mingw's headers lack (ws2ipdef.h): the
// number of keep-alive probes (TCP_KEEPCNT, Windows 10 1703) and the limit
// in seconds on retransmitting unacknowledged data (TCP_MAXRT). A system
// without them refuses them, and its own defaults hold.
constexpr int TcpKeepCount = 16;
constexpr int TcpMaxRetransmitS = 5;

// One reference to Winsock: each user starts it and cleans up after
// itself, and the system counts them.
class TWinsock {
public:
  TWinsock() {
    WSADATA data;
    FError = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~TWinsock() {
    if (FError == 0) WSACleanup();
  }
  TWinsock(const TWinsock&) = delete;
  TWinsock& operator=(const TWinsock&) = delete;
  int Error() const { return FError; }

private:
  int FError;
};

// getaddrinfo's outcome, with the reference to Winsock that the lookup and
// its list need (the list goes first).
struct TAddresses {
  std::unique_ptr<TWinsock> Winsock = std::make_unique<TWinsock>();
  int Rc = 0;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> List{nullptr, freeaddrinfo};
};

TAddresses Lookup(const std::string& host, const std::string& service, const addrinfo& hints) {
  TAddresses found;
  found.Rc = found.Winsock->Error();
  if (found.Rc != 0) return found;
  addrinfo* list = nullptr;
  found.Rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  found.List.reset(list);
  return found;
}

// Looks host up within timeoutMs; a literal address needs no lookup. On
// failure the reason, and Winsock's number for the message.
TAddresses Resolve(const TNetAddress& address, int timeoutMs, std::string& reason, int& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  std::optional<TAddresses> looked = LookUpWithin<TAddresses>(address, timeoutMs, hints, AI_NUMERICHOST, Lookup);
  if (!looked) {
    reason = Format("name lookup gave no answer within %d ms", timeoutMs);
    error = WSAETIMEDOUT;
  } else if (looked->Rc != 0) {
    reason = SocketText(looked->Rc);
    error = looked->Rc;
  } else {
    return std::move(*looked);
  }
  return {};
}

std::string AddressText(const addrinfo& ai) {
  char host[NI_MAXHOST] = "?";
  getnameinfo(ai.ai_addr, static_cast<socklen_t>(ai.ai_addrlen), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  return ai.ai_family == AF_INET6 ? Format("[%s]", host) : std::string(host);
}

template <typename T>
void SetOption(SOCKET s, int level, int option, T value) {
  setsockopt(s, level, option, reinterpret_cast<const char*>(&value), sizeof value);
}

void Tune(SOCKET s) {
  // Frames are small and the link waits for each reply: no Nagle delay.
  SetOption<BOOL>(s, IPPROTO_TCP, TCP_NODELAY, TRUE);
  SetOption<BOOL>(s, SOL_SOCKET, SO_KEEPALIVE, TRUE);
  tcp_keepalive keepAlive{1, KeepAliveIdleS * 1000, KeepAliveIntervalS * 1000};
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr, nullptr);
  SetOption<DWORD>(s, IPPROTO_TCP, TcpKeepCount, KeepAliveCount);
  SetOption<DWORD>(s, IPPROTO_TCP, TcpMaxRetransmitS, UnackedTimeoutMs / 1000);
}

// The outcome of a connection under way: 0, WSAETIMEDOUT or the refusal.
int AwaitConnect(SOCKET s, Clock::time_point deadline) {
  const int left = RemainingMs(deadline);
  if (left == 0) return WSAETIMEDOUT;
  fd_set connected, failed;
  FD_ZERO(&connected);
  FD_ZERO(&failed);
  FD_SET(s, &connected);
  FD_SET(s, &failed);
  timeval limit{left / 1000, left % 1000 * 1000};
  const int n = select(0, nullptr, &connected, &failed, &limit);
  if (n == SOCKET_ERROR) return WSAGetLastError();
  if (n == 0) return WSAETIMEDOUT;
  if (!FD_ISSET(s, &failed)) return 0;
  int err = 0;
  int size = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &size) != 0) return WSAGetLastError();
  return err != 0 ? err : WSAENOTCONN;
}

int Chunk(std::size_t count) { return static_cast<int>(std::min<std::size_t>(count, INT_MAX)); }

}  // namespace

struct TSocketDevice::TSystem {
  TWinsock Winsock;  // first in, last out
  SOCKET Socket = INVALID_SOCKET;
  // The socket's events; manual reset, reset by WSAEnumNetworkEvents.
  WSAEVENT Network = WSACreateEvent();
  HANDLE Wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: ends one wait

  TSystem() = default;
  TSystem(const TSystem&) = delete;
  TSystem& operator=(const TSystem&) = delete;
  ~TSystem() {
    if (Socket != INVALID_SOCKET) closesocket(Socket);
    if (Network != WSA_INVALID_EVENT) WSACloseEvent(Network);
    if (Wake) CloseHandle(Wake);
  }
};

TSocketDevice::TSocketDevice(const std::string& port, const std::string& url, int timeoutMs)
    : TNetDevice(port, url), FSystem(std::make_unique<TSystem>()) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  TSystem& s = *FSystem;
  if (const int err = s.Winsock.Error()) Refuse(SocketText(err), err);
  if (s.Network == WSA_INVALID_EVENT || !s.Wake) Refuse(SocketText(int(GetLastError())));
  Connect(timeoutMs);
  if (WSAEventSelect(s.Socket, s.Network, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    const int err = WSAGetLastError();
    Refuse(SocketText(err), err);
  }
  Start(RemainingMs(deadline));
}

TSocketDevice::~TSocketDevice() { LetOutputLeave(); }

void TSocketDevice::Connect(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string reasons;
  int error = 0;
  const TAddresses found = Resolve(Address(), timeoutMs, reasons, error);
  if (!found.List) Refuse(Address().Host + ": " + reasons, error);
  SOCKET& connected = FSystem->Socket;
  for (const addrinfo* ai = found.List.get(); ai && connected == INVALID_SOCKET; ai = ai->ai_next) {
    const std::string where = AddressText(*ai);
    const SOCKET s = WSASocketW(ai->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    int err = s == INVALID_SOCKET ? WSAGetLastError() : 0;
    u_long nonBlocking = 1;
    if (err == 0 && ioctlsocket(s, FIONBIO, &nonBlocking) != 0) err = WSAGetLastError();
    if (err == 0 && connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) err = AwaitConnect(s, deadline);
    }
    if (err == 0) {
      connected = s;
    } else {
      if (s != INVALID_SOCKET) closesocket(s);
      reasons += (reasons.empty() ? "" : "; ") + where + ": " +
                 (err == WSAETIMEDOUT ? Format("no connection within %d ms", timeoutMs) : SocketText(err));
      error = err;
    }
  }
  if (connected == INVALID_SOCKET) Refuse(reasons, error);
  Tune(connected);
}

CUCommNet::TNetDevice::TWoken TSocketDevice::Wait(int timeoutMs) {
  TSystem& s = *FSystem;
  const HANDLE waits[] = {s.Wake, s.Network};
  TWoken woken;
  if (WaitForMultipleObjects(2, waits, FALSE, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs)) == WAIT_FAILED) {
    woken.Failure = int(GetLastError());
    return woken;
  }
  // Resets the event; the socket's input is then read in full, so that
  // every later arrival signals it again.
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(s.Socket, s.Network, &events) != 0) woken.Failure = WSAGetLastError();
  woken.Input = (events.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0;
  return woken;
}

long long TSocketDevice::Send(const char* bytes, std::size_t count, int& error) {
  const int n = send(FSystem->Socket, bytes, Chunk(count), 0);
  if (n != SOCKET_ERROR) return n;
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return 0;
  error = err;
  return -1;
}

long long TSocketDevice::Receive(char* buffer, std::size_t size, int& error) {
  const int n = recv(FSystem->Socket, buffer, Chunk(size), 0);
  if (n != SOCKET_ERROR) return n;
  const int err = WSAGetLastError();
  error = err == WSAEWOULDBLOCK ? 0 : err;
  return -1;
}

void TSocketDevice::Forget() {
  WSAEventSelect(FSystem->Socket, FSystem->Network, 0);
  WSAResetEvent(FSystem->Network);
}

// Room for output is signalled only after a send that would have blocked:
// nothing to switch.
void TSocketDevice::WatchOutput(bool) {}

void TSocketDevice::WakeUp() { SetEvent(FSystem->Wake); }

bool TSocketDevice::HungUp() const {
  // A look at the next byte, which stays: none at all means the far side
  // has closed, a failure that it reset the connection.
  char next;
  const int n = recv(FSystem->Socket, &next, 1, MSG_PEEK);
  return n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

}  // namespace CUCommNetWin32
