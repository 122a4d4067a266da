#pragma once
// The POSIX network backend: network ports (CUNetAddress) on TCP sockets;
// also supplies CUCommDevice::OpenNetworkDevice on POSIX systems. Over
// "tcp://HOST:PORT" the bytes go as they are (the line's speed is set on the
// converter), over "rfc2217://HOST:PORT" Telnet-framed with the port's line
// settings and modem lines sent to the far side's serial line. A host name
// is looked up on every open.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/link/CUCommDevice.h"
#include "driver/link/CUCommPosix.h"
#include "driver/link/CUNetAddress.h"
#include "driver/link/CUTelnet.h"

namespace CUCommNetPosix {

using namespace CUCommDevice;

using namespace CUNetAddress;

class TNetDevice : public TCommDevice {
public:
  // Connects within timeoutMs (name lookup, connection and, for RFC 2217,
  // the server's consent to the COM-PORT-OPTION); -3 with the reason on
  // the trace when that fails. port names the port on the trace.
  TNetDevice(const std::string& port, const std::string& url, int timeoutMs);
  ~TNetDevice() override;

  void Configure(const TLineSettings& settings) override;
  void Write(const std::string& data) override;
  int Read(void* buffer, int count) override;
  void SetModemLine(TModemLine line, bool on) override;
  TLineEvents WaitEvents() override;
  void WakeUp() override;
  bool HungUp() const override;

private:
  void Connect(const TNetAddress& address, int timeoutMs);
  void Negotiate(int timeoutMs);
  // Takes what the socket has; false when the peer closed or failed
  // (reason set).
  bool Receive(TLineEvents& found, std::string& reason);
  void Handle(const CUTelnet::TCommand& command, TLineEvents& found);
  [[noreturn]] void Refuse(const std::string& reason);
  // Ms until the far side's line has sent what was written (the end of
  // sending is not observable through the connection: the port reports it
  // when a UART at the port's rate would); 0 when it has.
  int WireMs();

  std::string FPort;
  std::string FUrl;
  TScheme FScheme = nsTcp;
  int FSocket = -1;
  CUCommPosix::TOutput FOutput;
  std::unique_ptr<CUCommPosix::TPoll> FPoll;
  CUTelnet::TDecoder FDecoder;
  CUTelnet::TOptions FOptions;
  std::mutex FSettingsLock;  // the two below
  bool FSettingsSent = false;
  TLineSettings FSent;  // as last sent to the far side

  std::atomic<unsigned> FRateBits{9600};
  std::mutex FWireLock;
  std::chrono::steady_clock::time_point FWireDone;
  // Event thread, after the constructor.
  bool FUnreported = false;
  int FTimeout = -1;

  std::mutex FInputLock;
  std::string FInput;  // data bytes received and not read yet
};

}  // namespace CUCommNetPosix
