#pragma once
// The POSIX network backend: network ports (CUCommNet) on TCP sockets; also
// supplies CUCommDevice::OpenNetworkDevice on POSIX systems. The socket is
// non-blocking, and the port's event thread waits on it with CUCommPosix's
// epoll.
#include <memory>
#include <string>

#include "driver/link/CUCommNet.h"
#include "driver/link/CUCommPosix.h"

namespace CUCommNetPosix {

class TSocketDevice final : public CUCommNet::TNetDevice {
public:
  // Connects within timeoutMs (name lookup, connection and, for RFC 2217,
  // the server's consent to the COM-PORT-OPTION); -3 with the reason on
  // the trace when that fails. port names the port on the trace.
  TSocketDevice(const std::string& port, const std::string& url, int timeoutMs);
  ~TSocketDevice() override;

  void WakeUp() override;
  bool HungUp() const override;

private:
  void Connect(int timeoutMs);
  TWoken Wait(int timeoutMs) override;
  long long Send(const char* bytes, std::size_t count, int& error) override;
  long long Receive(char* buffer, std::size_t size, int& error) override;
  void Forget() override;
  void WatchOutput(bool on) override;

  int FSocket = -1;
  CUCommOutput::TOutput::TSend FSend;
  std::unique_ptr<CUCommPosix::TPoll> FPoll;
};

}  // namespace CUCommNetPosix
