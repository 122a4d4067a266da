#pragma once
// The Windows network backend: network ports (CUCommNet) on Winsock
// sockets; also supplies CUCommDevice::OpenNetworkDevice on Windows. The
// socket is non-blocking; its input, its close and room for output after a
// send that would have blocked signal a Winsock event, on which the port's
// event thread waits together with the wake-up event. A device holds a
// reference to Winsock (WSAStartup) while it is open, and a name lookup for
// as long as it runs. Only this unit of the link includes <winsock2.h>.
#include <memory>
#include <string>

#include "driver/link/CUCommNet.h"

namespace CUCommNetWin32 {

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
  struct TSystem;  // Winsock, the socket and the two events
  void Connect(int timeoutMs);
  TWoken Wait(int timeoutMs) override;
  long long Send(const char* bytes, std::size_t count, int& error) override;
  long long Receive(char* buffer, std::size_t size, int& error) override;
  void Forget() override;
  void WatchOutput(bool on) override;

  std::unique_ptr<TSystem> FSystem;
};

}  // namespace CUCommNetWin32
