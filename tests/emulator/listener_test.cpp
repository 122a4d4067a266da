// The emulator's network line at socket level: what one PC leaves behind
// never reaches the next.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "emulator/EmuNet.h"

namespace {

// A PC's connection to the listener's port on 127.0.0.1.
class TPc {
public:
  explicit TPc(int port, int receiveBuffer = 0) {
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "no connection";
  }
  ~TPc() { Reset(); }
  TPc(const TPc&) = delete;
  TPc& operator=(const TPc&) = delete;

  // Closes at once, unread bytes and all: the peer sees a reset.
  void Reset() {
    if (FFd < 0) return;
    const linger now{1, 0};
    setsockopt(FFd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(FFd);
    FFd = -1;
  }
  // What arrives within timeoutMs, up to count bytes.
  std::string Receive(std::size_t count, int timeoutMs) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t n = recv(FFd, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

private:
  int FFd = -1;
};

int PortOf(const EmuNet::TListener& listener) {
  const std::string url = listener.Url();
  return std::stoi(url.substr(url.rfind(':') + 1));
}

// Reads until the listener has taken the waiting PC (a raw line sends nothing
// on its own when it does).
void AcceptPc(EmuNet::TListener& listener, int listening) {
  std::string data;
  for (int i = 0; i < 200 && listener.Fd() == listening; ++i) {
    listener.Read(data);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(listening, listener.Fd()) << "the PC was not taken";
}

TEST(EmuNetListener, BytesForAPcThatWentNeverReachTheNext) {
  EmuNet::TListener listener("tcp:0");
  listener.Open();
  const int listening = listener.Fd();
  const std::string chunk(4096, 'x');
  {
    // A PC that reads nothing: the socket fills until bytes wait in the
    // listener, then the PC goes with a reset.
    TPc first(PortOf(listener), 4096);
    AcceptPc(listener, listening);
    int taken = 0;
    while (listener.Write(chunk.data(), chunk.size()) != 0) ASSERT_LT(++taken, 100000) << "the socket never filled";
    first.Reset();
    // The next bytes meet the reset: they and those waiting are for nobody.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 50 && listener.Fd() != listening; ++i) {
      listener.Write(chunk.data(), chunk.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(listening, listener.Fd()) << "the reset was not noticed";
  }
  TPc second(PortOf(listener));
  AcceptPc(listener, listening);
  const std::string reply = "reply";
  ASSERT_EQ(reply.size(), listener.Write(reply.data(), reply.size()));
  EXPECT_EQ(reply, second.Receive(reply.size() + 1, 500));
}

}  // namespace
