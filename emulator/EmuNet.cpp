/*
 * Listens on a TCP port and serves one peer at a time, passing bytes through unchanged or, in the
 * RFC 2217 form, through a Telnet decoder and escaper. Read drives the connection: with no peer it
 * tries to accept one, otherwise it receives a chunk and lets Handle queue answers to Telnet
 * commands. Outgoing bytes wait in FOut, which Flush empties as far as the non-blocking socket
 * allows. A failed or closed connection ends in Drop, which resets the peer's state and keeps the
 * listener.
 */
#include "emulator/EmuNet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/link/CURfc2217.h"
#include "platform/SysUtils.h"

namespace EmuNet {

namespace {

[[noreturn]] void RaiseSystem(const std::string& what) {
  throw Exception(Format("%s: %s", what.c_str(), std::strerror(errno)));
}

// The limit of five digits keeps std::stoi from overflowing; a value such as 70000 still passes
// here and is refused by the range check.
bool Digits(const std::string& s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

TListener::TListener(const std::string& value) {
  const std::size_t colon = value.find(':');
  const std::string kind = value.substr(0, colon);
  if (kind != "tcp" && kind != "rfc2217")
    throw Exception("--listen takes tcp:PORT or rfc2217:PORT, not \"" + value + "\"");
  FRfc2217 = kind == "rfc2217";
  // Without a colon rest is empty and fails the digit check below. The port is what follows the
  // last colon, so an IPv6 host keeps its own: "[::1]:5000" gives the host "::1" and the port
  // 5000.
  std::string rest = colon == std::string::npos ? "" : value.substr(colon + 1);
  const std::size_t last = rest.rfind(':');
  if (last != std::string::npos) {
    FHost = rest.substr(0, last);
    if (FHost.size() > 2 && FHost.front() == '[' && FHost.back() == ']') FHost = FHost.substr(1, FHost.size() - 2);
    rest = rest.substr(last + 1);
  }
  if (!Digits(rest) || std::stoi(rest) > 65535 || FHost.empty())
    throw Exception("--listen takes tcp:PORT or rfc2217:PORT with PORT 0-65535, not \"" + value + "\"");
  FPort = std::stoi(rest);
}

TListener::~TListener() { Close(); }

CUTelnet::TOptions TListener::ServerOptions() {
  using namespace CUTelnet;
  return TOptions({OptBinary, OptSuppressGoAhead}, {OptBinary, OptSuppressGoAhead, OptComPort});
}

void TListener::Open() {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(FPort);
  if (int rc = getaddrinfo(FHost.c_str(), service.c_str(), &hints, &found))
    throw Exception(Format("%s: %s", FHost.c_str(), gai_strerror(rc)));
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets the port be bound again while old connections to it are still in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool bound = fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 4) == 0;
  freeaddrinfo(found);
  if (!bound) {
    // close may overwrite errno, so the cause is saved first and put back for RaiseSystem.
    const int err = errno;
    if (fd >= 0) close(fd);
    errno = err;
    RaiseSystem(Format("listening on %s:%d", FHost.c_str(), FPort));
  }
  // With port 0 the system chooses at bind, so the real number has to be asked of the socket
  // before Url can show it.
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
  char port[NI_MAXSERV] = "0";
  getnameinfo(reinterpret_cast<sockaddr*>(&local), size, nullptr, 0, port, sizeof port, NI_NUMERICSERV);
  FPort = std::atoi(port);  // a free port stays this line's
  FListen = fd;
}

void TListener::Close() {
  Drop();
  if (FListen >= 0) close(FListen);
  FListen = -1;
}

std::string TListener::Url() const {
  const std::string host = FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost;
  return Format("%s://%s:%d", FRfc2217 ? "rfc2217" : "tcp", host.c_str(), FPort);
}

// What one peer negotiated, set or left unsent must not reach the next, so all of it goes with the
// connection. FListen is not touched.
void TListener::Drop() {
  if (FPeer >= 0) close(FPeer);
  FPeer = -1;
  FOut.clear();
  FRate = 0;
  FDecoder = CUTelnet::TDecoder();
  FOptions = ServerOptions();
}

void TListener::Accept() {
  // A failure gives -1, the same value that means no peer, so the next Read simply tries again.
  FPeer = accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (FPeer < 0) return;
  const int on = 1;
  setsockopt(FPeer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!FRfc2217) return;
  // A terminal server's opening: it asks the PC for the COM port option.
  using namespace CUTelnet;
  FOut = FOptions.RequestRemote(OptComPort) + FOptions.RequestLocal(OptBinary) + FOptions.RequestRemote(OptBinary) +
         FOptions.RequestLocal(OptSuppressGoAhead) + FOptions.RequestRemote(OptSuppressGoAhead);
  Flush();
}

// Returns false while bytes remain that the socket did not take. True means FOut is empty, either
// sent or discarded by Drop, so a caller must look at FPeer to tell the two apart.
bool TListener::Flush() {
  while (!FOut.empty() && FPeer >= 0) {
    const ssize_t n = send(FPeer, FOut.data(), FOut.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n < 0) {
      Drop();
      return true;
    }
    FOut.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

void TListener::Handle(const CUTelnet::TCommand& command, bool& settings) {
  if (command.Verb != CUTelnet::SB) {
    FOut += FOptions.Receive(command.Verb, command.Option);
    return;
  }
  if (command.Option != CUTelnet::OptComPort || command.Payload.empty()) return;
  const auto code = static_cast<unsigned char>(command.Payload[0]);
  if (code >= CURfc2217::ServerOffset) return;
  const std::string value = command.Payload.substr(1);
  if (code == CURfc2217::cSetBaudRate) {
    // A rate of 0 leaves FRate alone, yet the reply below still goes out and carries the present
    // speed.
    const unsigned rate = CURfc2217::BaudRateOf(value);
    if (rate != 0) {
      FRate = static_cast<int>(rate);
      settings = true;
    }
  }
  // Every setting is acknowledged with what the line now runs at.
  FOut += CURfc2217::Message(static_cast<unsigned char>(code + CURfc2217::ServerOffset),
                             code == CURfc2217::cSetBaudRate ? CURfc2217::BaudRateValue(static_cast<unsigned>(FRate))
                                                             : value);
}

TListener::TRead TListener::Read(std::string& data) {
  data.clear();
  if (FPeer < 0) {
    Accept();
    return TRead::Nothing;
  }
  char buffer[4096];
  const ssize_t n = recv(FPeer, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return TRead::Nothing;
  // 0 is an orderly close by the peer, a negative value here a real error; both make room for the
  // next one.
  if (n <= 0) {
    Drop();
    return TRead::Nothing;
  }
  if (!FRfc2217) {
    data.assign(buffer, static_cast<std::size_t>(n));
    return TRead::Data;
  }
  std::vector<CUTelnet::TCommand> commands;
  FDecoder.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), data, commands);
  bool settings = false;
  for (const CUTelnet::TCommand& command : commands) Handle(command, settings);
  Flush();
  // Data wins when a chunk held both; the new speed then shows only in ObservedRate.
  if (!data.empty()) return TRead::Data;
  return settings ? TRead::Settings : TRead::Nothing;
}

std::size_t TListener::Write(const char* bytes, std::size_t count) {
  if (!Flush()) return 0;
  // No PC, or it went while earlier bytes waited: these are for nobody and
  // must not wait for the next PC.
  if (FPeer < 0) return count;
  const std::string_view raw(bytes, count);
  // Flush has returned true with the peer still there, so FOut is empty and can be assigned. What
  // the socket does not take now stays in it, and Write returns 0 until it has gone.
  FOut = FRfc2217 ? CUTelnet::Escape(raw) : std::string(raw);
  Flush();
  return count;
}

}  // namespace EmuNet
